// Failure messages, and the key file path that the library's rule names.
#include "report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "platform.h"
#include "reasons.h"
#include "standard_input.h"
#include "text_output.h"
#include "usage.h"
#include "zav.hpp"

namespace zav::cli {

void Fail(std::string_view command, std::string_view file, std::string_view cause) {
  // What the command printed before it, for a file before this one, comes first, also where
  // both streams go to one pipe (2>&1 | ...); a failed flush is the final flush's to report.
  std::fflush(stdout);
  (void)WriteText(stderr, "zav: " + std::string(command) + ": " + std::string(file) + ": " +
                              std::string(cause) + "\n");
}

void FailResult(std::string_view command, std::string_view file, const std::error_code& code,
                std::string_view reason) {
  // The library's sentence alone: the tool names the key file and the hint itself.
  std::string cause = code.category() == zav::category()
                          ? zav_result_message(static_cast<uint32_t>(code.value()))
                          : code.message();
  if (!reason.empty()) cause += ": " + std::string(reason);
  Fail(command, file, cause + " (" + zav::name(code) + ")");
}

void FailCall(std::string_view command, const CallFiles& files, const std::error_code& code) {
  if (code == zav::result::key_unavailable) {
    std::string key = KeyFileForMessages();
    FailResult(command, key, code, KeyFailureReason(key));
    // Once per run, though cat may meet the missing key for each of its files.
    static bool hinted = false;
    if (!hinted) {
      (void)WriteText(stderr,
                      "zav: a key file is given with --key FILE or ZAV_KEY_FILE=FILE; "
                      "zav keygen FILE makes a new one\n");
      hinted = true;
    }
  } else if (code == zav::result::write_failed && !files.output_name.empty()) {
    std::string reason = files.output_name == files.output ? WriteFailureReason(files.output) : "";
    FailResult(command, files.output_name, code, reason);
  } else if (code == zav::result::read_failed) {
    FailResult(command, files.input_name, code, ReadFailureReason(files.input));
  } else {
    FailResult(command, files.input_name, code);
  }
}

int FailUsage(std::string_view command, std::string_view reason) {
  std::string text = command.empty() ? "zav: " : "zav: " + std::string(command) + ": ";
  text += std::string(reason) + "\n" + std::string(UsageLine(command)) + "\n";
  // The help of the command, where the command is known, else the tool's.
  std::string help = IsCommand(command) ? "zav " + std::string(command) + " --help" : "zav --help";
  text += "Try '" + help + "' for more information.\n";
  (void)WriteText(stderr, text);
  return kExitUsage;
}

std::string KeyFileForMessages() {
  // The places in the library's order (zav_host.h), and the first that holds a file, as the
  // library takes it; the last place when none does.
  std::string key_file = platform::KeyFileVariable();
  std::string credentials = platform::CredentialsDirectory();
  uint32_t sources[ZAV_KEY_SOURCES_MAX];
  uint32_t count = zav_key_sources(key_file.c_str(), credentials.c_str(), sources);
  std::string path;
  for (uint32_t i = 0; i < count; ++i) {
    if (sources[i] == ZAV_KEY_SOURCE_VARIABLE) {
      path = key_file;
    } else if (sources[i] == ZAV_KEY_SOURCE_CREDENTIALS) {
      path = credentials + "/" ZAV_KEY_FILE_NAME;
    } else {
      path = BuiltInKeyFile();
    }
    if (!platform::NothingAt(path)) break;
  }
  return path;
}

std::string BuiltInKeyFile() {
  // The build's fixed place, where it has one (as the library was built with).
  constexpr std::string_view kFixedKeyFile = ZAV_FIXED_KEY_FILE;
  if (!kFixedKeyFile.empty()) return std::string(kFixedKeyFile);
  // The version text lives in the library's own read-only data, so its address names the
  // library's file even where a function address would name this executable's stub.
  return platform::KeyFileBesideLibraryAt(zav_pcGetVersion());
}

bool TakeInputOperand(std::string_view command, const std::string& operand,
                      StandardInputFile* input, CallFiles* files) {
  *files = CallFiles{operand, operand, "", ""};
  if (operand != "-") return true;
  files->input_name = kStandardInput;
  if (int error = input->Load(); error != 0) {
    Fail(command, kStandardInput, std::strerror(error));
    return false;
  }
  files->input = input->path();
  return true;
}

}  // namespace zav::cli
