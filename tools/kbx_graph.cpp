// kbx graph: the device graph of a song image (or source) as Graphviz dot.
#include <cstdio>

#include "tools/kbx_commands.h"
#include "tools/song_build_options.h"
#include "tools/song_input.h"
#include "tools/song_decompiler.h"

namespace lanterns::kbx {

namespace {

struct GraphArgs {
  std::string input;
};

int runGraph(const GraphArgs& args) {
  std::optional<SongInput> input = loadSongInput(args.input, song::defaultBankPath());
  if (!input) return 2;
  // A source gives the devices its own names; an image gets the decompiler's.
  const std::vector<std::string> names =
      input->fromSource ? input->deviceNames : song::decompiledDeviceNames(input->image);
  std::fputs(song::graphDot(input->image, names).c_str(), stdout);
  return 0;
}

}  // namespace

void addGraphCommand(CLI::App& app) {
  auto args = std::make_shared<GraphArgs>();
  CLI::App* cmd = app.add_subcommand("graph", "Print the device graph as Graphviz dot (kbx graph song.kbx | dot -Tsvg)");
  cmd->add_option("SONG", args->input, "Song image, or song source (.toml) for its device names")->required();
  cmd->callback([args] { exitStatus() = runGraph(*args); });
}

}  // namespace lanterns::kbx
