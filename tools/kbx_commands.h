// The subcommands of the kbx tool; each file adds one to the command line parser.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace lanterns::kbx {

// Every command stores its exit status here: 0 success, 1 failure, 2 a file it refuses or a
// command line it cannot follow.
int& exitStatus();

// `text` as a whole number from `lo` to `hi`, read in 64 bits. Otherwise prints
// "kbx: OPTION takes WHAT from LO to HI, not "TEXT"" and returns nothing (a usage error).
std::optional<int64_t> numberOption(const char* option, const std::string& text, int64_t lo, int64_t hi,
                                    const char* what);

// The bank a source's wave names are looked up in, for a command given a system folder.
std::string bankUnder(const std::string& systemDir);

void addRenderCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);
void addGsmEncodeCommand(CLI::App& app);
void addBankCommand(CLI::App& app);
void addBuildCommand(CLI::App& app);
void addDecompileCommand(CLI::App& app);
void addGraphCommand(CLI::App& app);
void addAnalyzeCommand(CLI::App& app);
void addParamsCommand(CLI::App& app);

}  // namespace lanterns::kbx
