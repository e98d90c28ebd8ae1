// The subcommands of the kbx tool; each file adds one to the command line parser.
#pragma once

#include <CLI/CLI.hpp>

namespace lanterns::kbx {

// Every command stores its exit status here: 0 success, 1 failure, 2 a file it refuses.
int& exitStatus();

void addRenderCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);
void addGsmEncodeCommand(CLI::App& app);
void addBankCommand(CLI::App& app);
void addBuildCommand(CLI::App& app);
void addDecompileCommand(CLI::App& app);
void addGraphCommand(CLI::App& app);
void addAnalyzeCommand(CLI::App& app);

}  // namespace lanterns::kbx
