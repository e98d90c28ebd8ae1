// kbx build: a song source into a song image.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/kbx_commands.h"
#include "tools/song_build_options.h"
#include "tools/song_compiler.h"
#include "tools/song_input.h"

namespace lanterns::kbx {

namespace {

// When `output` is empty, the image is written beside the source with a ".kbx" extension.
struct BuildArgs {
  std::string source;
  std::string output;
  std::string bank = song::defaultBankPath();
  bool explain = false;
};

// Refuses non-source inputs before compiling. The `--explain` lines go to stdout and the warnings
// to stderr even when errors follow. Any compile error returns 2 and writes nothing.
int runBuild(const BuildArgs& args) {
  const std::string refusal = notASourceReason(args.source);
  if (!refusal.empty()) {
    std::fprintf(stderr, "kbx: %s: %s\n", args.source.c_str(), refusal.c_str());
    return 2;
  }
  const song::CompileOptions options = song::projectCompileOptions(args.bank);
  song::CompileResult result = song::compileSongFile(args.source, options);
  if (args.explain) {
    for (const std::string& line : result.conversions) std::printf("%s\n", line.c_str());
  }
  for (const song::Diagnostic& d : result.warnings) std::fprintf(stderr, "%s\n", song::formatWarning(d).c_str());
  if (!result.errors.empty()) {
    for (const song::Diagnostic& d : result.errors) std::fprintf(stderr, "%s\n", song::formatDiagnostic(d).c_str());
    std::fprintf(stderr, "kbx: %s: %zu error%s; no image written\n", args.source.c_str(), result.errors.size(),
                 result.errors.size() == 1 ? "" : "s");
    return 2;
  }
  std::string out = args.output;
  // For example, "songs/a.toml" becomes "songs/a.kbx".
  if (out.empty()) out = std::filesystem::path(args.source).replace_extension(".kbx").string();
  // Written beside the target and renamed, so that a failed write never leaves half an image.
  const std::string part = out + ".part";
  std::ofstream file(part, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(result.image.data()), static_cast<std::streamsize>(result.image.size()));
  file.close();
  std::error_code renamed;
  // The rename is attempted only if the stream wrote and closed cleanly. If either step fails, the
  // part file is removed and 1 is returned.
  if (file) std::filesystem::rename(part, out, renamed);
  if (!file || renamed) {
    std::filesystem::remove(part, renamed);
    std::fprintf(stderr, "kbx: %s: cannot write the image\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void addBuildCommand(CLI::App& app) {
  auto args = std::make_shared<BuildArgs>();
  CLI::App* cmd = app.add_subcommand("build", "Compile a song source (TOML) into a song image");
  cmd->add_option("SONG", args->source, "Song source file")->required();
  cmd->add_option("-o,--output", args->output, "Image file to write (default: SONG with .kbx)");
  cmd->add_option("--bank", args->bank, "Sound bank whose wave names granular samplers may use")->capture_default_str();
  cmd->add_flag("--explain", args->explain, "List every value written with a unit and the byte it became");
  cmd->callback([args] { exitStatus() = runBuild(*args); });
}

}  // namespace lanterns::kbx
