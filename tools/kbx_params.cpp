// kbx params: the device types, and every parameter of one, read from the tables the compiler
// itself converts values with, so the reference cannot say what the compiler does not do.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/did_you_mean.h"
#include "tools/kbx_commands.h"
#include "tools/song_columns.h"
#include "tools/song_params_reference.h"

namespace lanterns::kbx {

namespace {

// Kept in a shared_ptr by addParamsCommand, so that the option binding and the callback both still
// reach it after that function returns.
struct ParamsArgs {
  std::string type;
};

// With no TYPE, lists every device type; otherwise lists one type's parameters. Status 2 means the
// name was refused.
int runParams(const ParamsArgs& args) {
  if (args.type.empty()) {
    std::printf("%-4s %-16s %-10s %s\n", "type", "name", "kind", "parameters");
    for (const song::ParamsType& t : song::paramsTypes()) {
      // The last column gives the parameter count, plus a note when some parameters repeat once
      // per channel.
      std::printf("%-4d %-16s %-10s %d%s\n", t.type, t.name, t.instrument ? "instrument" : "effect", t.parameters,
                  t.perChannel ? " (those ending in N, once per channel)" : "");
    }
    std::printf("\nkbx params TYPE lists one type's parameters.\n");
    return 0;
  }
  const int type = song::typeFromName(args.type);
  // A result of zero or less is taken as no such type. All type names are then offered for the
  // suggestion.
  if (type <= 0) {
    std::vector<std::string> names;
    for (const song::ParamsType& t : song::paramsTypes()) names.push_back(t.name);
    std::fprintf(stderr, "kbx params: \"%s\" is not a device type%s (kbx params lists them)\n", args.type.c_str(),
                 didYouMean(args.type, names).c_str());
    return 2;
  }
  const std::vector<song::ParamReference> rows = song::paramsReference(type);
  // The starting widths equal the header words ("name" 4, "unit" 4, "range" 5, "byte 0" 6), so
  // each column is at least as wide as its heading and grows to its longest entry.
  size_t nameWidth = 4, unitWidth = 4, rangeWidth = 5, zeroWidth = 6;
  for (const song::ParamReference& r : rows) {
    nameWidth = std::max(nameWidth, r.name.size());
    unitWidth = std::max(unitWidth, r.unit.size());
    rangeWidth = std::max(rangeWidth, r.range.size());
    zeroWidth = std::max(zeroWidth, r.zero.size());
  }
  std::printf("%s (type %d): one column per parameter, in stream order\n\n", song::typeName(type), type);
  // Each %-*s takes its width as an int argument just before the string, which is why the size_t
  // widths are cast.
  std::printf("%-6s %-*s %-*s %-*s %-*s %s\n", "column", static_cast<int>(nameWidth), "name",
              static_cast<int>(unitWidth), "unit", static_cast<int>(rangeWidth), "range",
              static_cast<int>(zeroWidth), "byte 0", "example");
  for (const song::ParamReference& r : rows) {
    std::printf("%-6s %-*s %-*s %-*s %-*s %s\n", r.column.c_str(), static_cast<int>(nameWidth), r.name.c_str(),
                static_cast<int>(unitWidth), r.unit.c_str(), static_cast<int>(rangeWidth), r.range.c_str(),
                static_cast<int>(zeroWidth), r.zero.c_str(), r.example.c_str());
  }
  return 0;
}

}  // namespace

void addParamsCommand(CLI::App& app) {
  auto args = std::make_shared<ParamsArgs>();
  CLI::App* cmd = app.add_subcommand("params", "List the device types, or every parameter of one, with its unit and range");
  // TYPE is optional; when it is left empty, runParams prints the table of types.
  cmd->add_option("TYPE", args->type, "A device type's name (PolySynth) or number")->type_name("TYPE");
  // The callback runs during app.parse and stores the status that main returns.
  cmd->callback([args] { exitStatus() = runParams(*args); });
}

}  // namespace lanterns::kbx
