// The zav tool's command line: global options, then a command with its options and operands;
// the global options may follow the command too.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands.h"
#include "platform.h"
#include "report.h"
#include "text_output.h"
#include "usage.h"
#include "zav.hpp"
#include "zav_version.h"

namespace zav::cli {
namespace {

// Turns argv into a call of one command's run function. Main consumes leading --key options,
// answers a leading help or version option itself, and looks up the next word in kCommands.
// RunCommand parses the remaining words into an Arguments as that row's flags and operand bounds
// allow, and the result of run becomes the exit status. The Take helpers return -1 for a word that
// is not theirs, 0 once it is consumed, or a usage status to return at once. --key sets a variable
// of the process instead of a field in Arguments, so it must be handled before run is called.
struct Command {
  std::string_view name;
  int (*run)(const Arguments&);
  bool takes_force;
  bool takes_in_place;
  bool takes_key_access;  // --mode and --group
  std::size_t min_operands;
  std::size_t max_operands;
};

// No operand count can exceed SIZE_MAX, so the upper-bound check in RunCommand needs no special
// case for an unlimited command.
constexpr std::size_t kAnyNumber = SIZE_MAX;

int PrintHelp(std::string_view command) {
  // The flush is part of the result: output still in stdio's buffer may fail only when it is
  // written out, for example on a full disk.
  return WriteText(stdout, HelpText(command)) == 0 && std::fflush(stdout) == 0 ? kExitSuccess
                                                                               : kExitFailure;
}

int PrintVersion() {
  std::string text = std::string("zav ") + ZAV_VERSION_TEXT + " (library " +
                     zav::Session::library_version() + ")\n";
  return WriteText(stdout, text) == 0 && std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

// help [COMMAND]: the text that --help prints, for the tool or for COMMAND.
int RunHelp(const Arguments& arguments) {
  if (arguments.operands.empty()) return PrintHelp("");
  const std::string& command = arguments.operands[0];
  if (!IsCommand(command)) return FailUsage("help", "unknown command '" + command + "'");
  return PrintHelp(command);
}

int RunVersion(const Arguments&) { return PrintVersion(); }

// After name and function, each row gives force, in-place, key access, then minimum and maximum
// operands. RunKeygen reads operands[0] unchecked, so its minimum must stay 1. RunCommand also
// compares the names "keygen" and "help" directly, so renaming either row means changing those
// tests.
constexpr Command kCommands[] = {
    {"encode", RunEncode, true, true, false, 1, 2},
    {"decode", RunDecode, true, true, false, 1, 2},
    {"cat", RunCat, false, false, false, 1, kAnyNumber},
    {"info", RunInfo, false, false, false, 1, kAnyNumber},
    {"keygen", RunKeygen, true, false, true, 1, 1},
    {"help", RunHelp, false, false, false, 0, 1},
    {"version", RunVersion, false, false, false, 0, 0},
};

bool IsHelpOption(std::string_view word) {
  return word == "--help" || word == "-h" || platform::IsPlatformHelpWord(word);
}

// --key FILE or --key=FILE at argv[*i]: sets the key file and returns 0, moving *i past the
// option; returns -1 when the word is not --key, or the usage exit status.
int TakeKeyOption(std::string_view command, int argc, char** argv, int* i) {
  std::string_view word = argv[*i];
  std::string_view key_file;
  if (word == "--key") {
    if (*i + 1 == argc) return FailUsage(command, "--key needs a file name");
    // The next word is taken whatever it looks like: "--key --force" names a file called --force.
    // The increment leaves *i on the value, and the caller's loop steps past it.
    key_file = argv[++*i];
  } else if (word.starts_with("--key=")) {
    key_file = word.substr(6);
  } else {
    return -1;
  }
  if (key_file.empty()) return FailUsage(command, "--key needs a file name");
  // The library reads the variable when it first needs the key, after this.
  if (!platform::SetKeyFileVariable(std::string(key_file))) {
    return FailUsage(command, "--key: cannot set ZAV_KEY_FILE");
  }
  return 0;
}

// --NAME VALUE or --NAME=VALUE at argv[*i]: sets *value and returns 0, moving *i past the
// option; returns -1 when the word is not --NAME, or the usage exit status.
int TakeValueOption(std::string_view command, std::string_view name, int argc, char** argv, int* i,
                    std::string* value) {
  std::string_view word = argv[*i];
  std::string option = "--" + std::string(name);
  if (word == option) {
    if (*i + 1 == argc) return FailUsage(command, option + " needs a value");
    *value = argv[++*i];
  } else if (word.starts_with(option + "=")) {
    *value = word.substr(option.size() + 1);
  } else {
    return -1;
  }
  // Catches both empty spellings, "--mode=" and "--mode" followed by an empty word.
  if (value->empty()) return FailUsage(command, option + " needs a value");
  return 0;
}

// keygen's --mode or --group at argv[*i], as TakeValueOption.
int TakeAccessOption(std::string_view command, int argc, char** argv, int* i,
                     Arguments* arguments) {
  int taken = TakeValueOption(command, "mode", argc, argv, i, &arguments->mode);
  // Only -1 moves on to --group; 0 or a usage status from --mode is already the final answer.
  return taken >= 0 ? taken : TakeValueOption(command, "group", argc, argv, i, &arguments->group);
}

// first is the index just after the command's name. An option the command does not take fails its
// own branch and falls through to the unknown-option message, so that test must stay after the
// option branches. Once "--" is seen, each later word is an operand unless it is empty.
int RunCommand(const Command& command, int argc, char** argv, int first) {
  Arguments arguments;
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && IsHelpOption(word)) {
      // Help must be the only word after the command: "zav encode --help" passes, "zav encode a
      // --help" is a usage error.
      if (argc - first != 1) {
        return FailUsage(command.name, std::string(word) + " takes no other arguments");
      }
      return PrintHelp(command.name);
    } else if (!options_done && (word == "--force" || word == "-f") && command.takes_force) {
      arguments.force = true;
    } else if (!options_done && word == "--in-place" && command.takes_in_place) {
      arguments.in_place = true;
    } else if (!options_done && command.name == "keygen" &&
               (word == "--protect" || word.starts_with("--protect="))) {
      // The scope is read only after "=", which ends the 10 characters of "--protect=". In
      // "--protect machine" the scope is user and machine becomes an operand.
      std::string_view scope = word == "--protect" ? "user" : word.substr(10);
      if (scope != "user" && scope != "machine") {
        return FailUsage(command.name,
                         "--protect takes user or machine, not '" + std::string(scope) + "'");
      }
      if (!platform::CanProtectKeys()) {
        return FailUsage(command.name,
                         "--protect: key files are protected with DPAPI, which only Windows has");
      }
      arguments.protect = scope;
    } else if (int taken = options_done || !command.takes_key_access
                               ? -1
                               : TakeAccessOption(command.name, argc, argv, &i, &arguments);
               taken >= 0) {
      if (taken != 0) return taken;
    } else if (int status = options_done ? -1 : TakeKeyOption(command.name, argc, argv, &i);
               status >= 0) {
      if (status != 0) return status;
    } else if (!options_done && word.size() > 1 && word[0] == '-') {
      // A lone "-" is too short for this test and is kept as an operand.
      return FailUsage(command.name, "unknown option '" + std::string(word) + "'");
    } else if (word.empty()) {
      return FailUsage(command.name, "an empty file name");
    } else {
      arguments.operands.emplace_back(word);
    }
  }
  std::size_t count = arguments.operands.size();
  // With --in-place the limit drops from 2 to 1, so "encode --in-place a b" is refused.
  std::size_t max = arguments.in_place ? 1 : command.max_operands;
  if (count < command.min_operands) {
    return FailUsage(command.name, "a file name is missing");
  }
  if (count > max) {
    return FailUsage(command.name, arguments.in_place       ? "--in-place takes no DST"
                                   : max == 0               ? "takes no arguments"
                                   : command.name == "help" ? "one COMMAND at most"
                                                            : "too many file names");
  }
  return command.run(arguments);
}

int Main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    if (IsHelpOption(word) || word == "--version") {
      // Help or version must be the last word, though --key may come before it.
      if (i + 1 != argc) {
        return FailUsage("", std::string(word) + " takes no other arguments");
      }
      return word == "--version" ? PrintVersion() : PrintHelp("");
    }
    if (int status = TakeKeyOption("", argc, argv, &i); status >= 0) {
      if (status != 0) return status;
    } else if (word.size() > 1 && word[0] == '-') {
      return FailUsage("", "unknown option '" + std::string(word) + "'");
    } else {
      // Leaves i at the command's name; if the loop runs out instead, i equals argc and no command
      // was given.
      break;
    }
  }
  if (i == argc) return FailUsage("", "no command given");
  std::string_view name = argv[i];
  for (const Command& command : kCommands) {
    if (command.name == name) return RunCommand(command, argc, argv, i + 1);
  }
  return FailUsage("", "unknown command '" + std::string(name) + "'");
}

}  // namespace
}  // namespace zav::cli

int main(int argc, char** argv) {
  if (!zav::cli::platform::PrepareStandardStreams()) return zav::cli::kExitFailure;
  return zav::cli::Main(argc, argv);
}
