// kbx decompile: a song image back into a song source that compiles to the same bytes.
#include <cstdio>
#include <fstream>

#include "host/system_dir.h"
#include "tools/song_input.h"
#include "tools/kbx_commands.h"
#include "tools/song_build_options.h"
#include "tools/song_decompiler.h"

namespace lanterns::kbx {

namespace {

struct DecompileArgs {
  std::string image;
  std::string output;
};

int runDecompile(const DecompileArgs& args) {
  std::optional<SongInput> input = loadSongInput(args.image, song::defaultBankPath());
  if (!input) return 2;
  const std::string text = song::decompileSong(input->image, args.image);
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
  CLI::App* cmd = app.add_subcommand("decompile", "Write a song image (or the image a source compiles to) as a song source (TOML)");
  cmd->add_option("SONG", args->image, "Song image, or song source (.toml)")->required();
  cmd->add_option("-o,--output", args->output, "Source file to write (default: standard output)");
  cmd->callback([args] { exitStatus() = runDecompile(*args); });
}

}  // namespace lanterns::kbx
