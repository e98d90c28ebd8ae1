// kbx: render, play, inspect and compile song images.
#include "tools/kbx_commands.h"

int main(int argc, char** argv) {
  CLI::App app{"kbx: render, play, inspect and compile Lanterns song images"};
  app.require_subcommand(1);
  lanterns::kbx::addRenderCommand(app);

  lanterns::kbx::addInfoCommand(app);

  lanterns::kbx::addPlayCommand(app);

  lanterns::kbx::addGsmEncodeCommand(app);

  lanterns::kbx::addBankCommand(app);

  lanterns::kbx::addBuildCommand(app);

  lanterns::kbx::addDecompileCommand(app);

  lanterns::kbx::addGraphCommand(app);

  lanterns::kbx::addAnalyzeCommand(app);

  CLI11_PARSE(app, argc, argv);
  return lanterns::kbx::exitStatus();
}
