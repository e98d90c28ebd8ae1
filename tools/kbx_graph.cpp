// kbx graph: the device graph of a song image (or source) as Graphviz dot.
#include <cstdio>

#include "tools/image_file.h"
#include "tools/kbx_commands.h"
#include "tools/song_build_options.h"
#include "tools/song_compiler.h"
#include "tools/song_decompiler.h"

namespace lanterns::kbx {

namespace {

struct GraphArgs {
  std::string input;
};

int runGraph(const GraphArgs& args) {
  // A source gives the devices its own names; an image gets the decompiler's.
  if (args.input.size() > 5 && args.input.compare(args.input.size() - 5, 5, ".toml") == 0) {
    song::CompileResult result = song::compileSongFile(args.input, song::projectCompileOptions(song::defaultBankPath()));
    if (!result.errors.empty()) {
      for (const song::Diagnostic& d : result.errors) std::fprintf(stderr, "%s\n", song::formatDiagnostic(d).c_str());
      return 2;
    }
    ImageError error;
    std::optional<SongImage> image = SongImage::parse(result.image, &error);
    if (!image) return 1;
    std::fputs(song::graphDot(*image, result.deviceNames).c_str(), stdout);
    return 0;
  }
  std::optional<SongImage> image = loadImageFile(args.input);
  if (!image) return 2;
  std::fputs(song::graphDot(*image, song::decompiledDeviceNames(*image)).c_str(), stdout);
  return 0;
}

}  // namespace

void addGraphCommand(CLI::App& app) {
  auto args = std::make_shared<GraphArgs>();
  CLI::App* cmd = app.add_subcommand("graph", "Print the device graph as Graphviz dot (kbx graph song.kbx | dot -Tsvg)");
  cmd->add_option("IMAGE", args->input, "Song image file, or a song source (.toml) for its device names")->required();
  cmd->callback([args] { exitStatus() = runGraph(*args); });
}

}  // namespace lanterns::kbx
