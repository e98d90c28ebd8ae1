// kbx: render, play, inspect and compile song images and sources.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/system_dir.h"
#include "host/version.h"
#include "tools/did_you_mean.h"
#include "tools/kbx_commands.h"

namespace {

// One line for a command line that cannot be followed, naming the argument; always status 2.
int usageError(CLI::App& app, const std::string& command, const CLI::ParseError& e) {
  // e.what() is CLI11's message for the failure; the steps below turn it into one line that begins
  // with "kbx" or "kbx COMMAND" and ends with a pointer to the right --help.
  std::string what = e.what();
  CLI::App* sub = nullptr;
  // A filter that accepts everything lists every subcommand. sub stays null when command is empty
  // or names none of them, and then no option names are looked up below.
  for (CLI::App* s : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (s->get_name() == command) sub = s;
  }
  // For example, command "render" gives "kbx render: ", and an empty command gives "kbx: ".
  const std::string prefix = command.empty() ? "kbx: " : "kbx " + command + ": ";
  const std::string extras = "The following argument was not expected: ";
  const std::string extrasMany = "The following arguments were not expected: ";
  std::string extra;
  // CLI11 words its leftover-arguments message in a singular and a plural form. rfind(x, 0) == 0
  // tests for a prefix, and what follows the prefix is the list of leftover words.
  if (what.rfind(extras, 0) == 0) extra = what.substr(extras.size());
  if (what.rfind(extrasMany, 0) == 0) extra = what.substr(extrasMany.size());
  if (!extra.empty()) {
    // The first unknown option if there is one: a value after it is only its consequence.
    std::istringstream words(extra);
    std::string first, w;
    while (words >> w) {
      // Keeps the first word unless a later word of two or more characters starts with '-' and the
      // kept one does not. For "foo --bar x", "foo" is replaced by "--bar", and "x" then leaves
      // it. For "--a --b", "--a" stays. A lone "-" never counts as an option.
      if (first.empty() || (w.size() > 1 && w[0] == '-' && first[0] != '-')) first = w;
    }
    std::string hint;
    // A suggestion is only possible when the subcommand is known, because its options are the
    // candidates.
    if (sub != nullptr && first.size() > 1 && first[0] == '-') {
      std::vector<std::string> names;
      // Candidates are written as typed on a command line: long names with "--", short names with
      // "-".
      for (const CLI::Option* o : sub->get_options()) {
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
      }
      // Any "=value" is cut off before matching, so "--outptu=x.wav" is compared as "--outptu".
      hint = lanterns::didYouMean(first.substr(0, first.find('=')), names);
      std::fprintf(stderr, "%sunknown option \"%s\"%s (see kbx %s --help)\n", prefix.c_str(), first.c_str(), hint.c_str(),
                   command.c_str());
    } else {
      // With no command, this reads "(see kbx --help)"; with "render" it reads "(see kbx render
      // --help)".
      std::fprintf(stderr, "%sunexpected argument \"%s\" (see kbx %s--help)\n", prefix.c_str(), first.c_str(),
                   command.empty() ? "" : (command + " ").c_str());
    }
    return 2;
  }
  // "--output: 1 required TEXT missing": the option was given without its value.
  const size_t colon = what.find(": ");
  // An ArgumentMismatch whose text starts with '-' names the option before ": ". That option was
  // given with the wrong number of values.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos && what[0] == '-') {
    const std::string option = what.substr(0, colon);
    std::string takes;
    if (sub != nullptr) {
      for (const CLI::Option* o : sub->get_options()) {
        // check_name matches any of the option's names. The option's description then tells the
        // user what value it expects, and the last match wins.
        if (o->check_name(option)) takes = o->get_description();
      }
    }
    // For example, "kbx render: --output needs a value (WAV file to write ...)". The parentheses
    // are left out when no description was found.
    std::fprintf(stderr, "%s%s needs a value%s%s%s\n", prefix.c_str(), option.c_str(), takes.empty() ? "" : " (",
                 takes.c_str(), takes.empty() ? "" : ")");
    return 2;
  }
  // Lowercases the first letter only when the second letter is lowercase, so that the text reads
  // on after the prefix. A capitalised word such as "Could" becomes "could", while an all-capitals
  // word such as "TYPE" keeps its case.
  if (what.size() > 1 && std::islower(static_cast<unsigned char>(what[1]))) {
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  }
  std::fprintf(stderr, "%s%s (see kbx %s--help)\n", prefix.c_str(), what.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kbx: render, play, inspect and compile Lanterns song images and sources", "kbx"};
  // Exactly one subcommand must be given. Bare "kbx" is caught further down, before parsing.
  app.require_subcommand(1);
  // The same options on every platform: on Windows "/path" is a file, never an option.
  app.allow_windows_style_options(false);
  // The version text also names the sound bank under the default system folder, the same folder
  // the --system-dir options default to.
  const std::string version = std::string("kbx ") + lanterns::kVersion + "\nsound bank: " +
                              lanterns::defaultSystemDir() + "/drivers/gm.dls";
  app.set_version_flag("-V,--version", version, "Print the version, the commit and the sound bank used, and exit");
  app.footer("Every command that reads a song takes a song image or a song source (.toml).\n"
             "kbx --version prints the version; kbx help COMMAND, or kbx COMMAND --help, a command's options.\n"
             "Exit status: 0 done, 1 failed (a file that cannot be written, an interrupted render),\n"
             "2 a file refused or a command line that cannot be followed.");
  lanterns::kbx::addRenderCommand(app);
  lanterns::kbx::addInfoCommand(app);
  lanterns::kbx::addPlayCommand(app);
  lanterns::kbx::addGsmEncodeCommand(app);
  lanterns::kbx::addBankCommand(app);
  lanterns::kbx::addBuildCommand(app);
  lanterns::kbx::addDecompileCommand(app);
  lanterns::kbx::addGraphCommand(app);
  lanterns::kbx::addAnalyzeCommand(app);
  lanterns::kbx::addParamsCommand(app);

  // Every registered subcommand name, used both to test a command word and to suggest near misses.
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) commands.push_back(sub->get_name());
  auto known = [&](const std::string& name) { return std::find(commands.begin(), commands.end(), name) != commands.end(); };

  // No arguments at all prints the help to standard error with status 2, because nothing can be
  // run.
  if (argc < 2) {
    std::fputs(app.help().c_str(), stderr);
    return 2;
  }
  const std::string first = argv[1];
  // Handled before CLI11 parses anything, so "kbx version" works with no such subcommand, and any
  // words after it are ignored.
  if (first == "--version" || first == "-V" || first == "version") {
    std::printf("%s\n", version.c_str());
    return 0;
  }
  // "help" is not a registered subcommand. Plain "kbx help" asks for the help, so it goes to
  // standard output with status 0.
  if (first == "help") {
    if (argc == 2) {
      std::fputs(app.help().c_str(), stdout);
      return 0;
    }
    const std::string topic = argv[2];
    if (!known(topic)) {
      std::fprintf(stderr, "kbx: help: unknown command \"%s\"%s\n", topic.c_str(), lanterns::didYouMean(topic, commands).c_str());
      return 2;
    }
    // known(topic) has just confirmed the name, so get_subcommand finds it.
    std::fputs(app.get_subcommand(topic)->help().c_str(), stdout);
    return 0;
  }
  // --help and -h skip these checks, so that CLI11 raises its own help request during parse.
  if (first != "--help" && first != "-h") {
    // An option before any command, such as "kbx -o x.wav render", is refused here with an
    // example. The empty() test keeps first[0] from being read on an empty argument.
    if (first.empty() || first[0] == '-') {
      std::fprintf(stderr, "kbx: unknown option \"%s\"; a command comes first, such as kbx render SONG (see kbx --help)\n",
                   first.c_str());
      return 2;
    }
    if (!known(first)) {
      std::string hint = lanterns::didYouMean(first, commands);
      // With no close match, the whole list is shown instead, as " (commands: a, b, ...)".
      if (hint.empty()) {
        for (const std::string& c : commands) hint += (hint.empty() ? " (commands: " : ", ") + c;
        hint += ")";
      }
      std::fprintf(stderr, "kbx: unknown command \"%s\"%s\n", first.c_str(), hint.c_str());
      return 2;
    }
  }
  try {
    // A successful parse runs the chosen subcommand's callback, which stores its result in
    // exitStatus().
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CLI11's exit() prints the requested help or version text and returns its status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // When the line began with --help or -h, no command word is known, so the error is reported
    // under "kbx: " alone.
    return usageError(app, first == "--help" || first == "-h" ? std::string() : first, e);
  }
  return lanterns::kbx::exitStatus();
}
