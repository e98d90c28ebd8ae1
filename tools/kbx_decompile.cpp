// kbx decompile: a song image back into a song source that compiles to the same bytes.
#include <cstdio>
#include <fstream>

#include "tools/image_file.h"
#include "tools/kbx_commands.h"
#include "tools/song_decompiler.h"

namespace lanterns::kbx {

namespace {

struct DecompileArgs {
  std::string image;
  std::string output;
};

int runDecompile(const DecompileArgs& args) {
  std::optional<SongImage> image = loadImageFile(args.image);
  if (!image) return 2;
  const std::string text = song::decompileSong(*image, args.image);
  if (args.output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::ofstream file(args.output, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::fprintf(stderr, "kbx: %s: cannot write the source\n", args.output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void addDecompileCommand(CLI::App& app) {
  auto args = std::make_shared<DecompileArgs>();
  CLI::App* cmd = app.add_subcommand("decompile", "Write a song image as a song source (TOML)");
  cmd->add_option("IMAGE", args->image, "Song image file")->required();
  cmd->add_option("-o,--output", args->output, "Source file to write (default: standard output)");
  cmd->callback([args] { exitStatus() = runDecompile(*args); });
}

}  // namespace lanterns::kbx
