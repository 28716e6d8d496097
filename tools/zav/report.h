// The tool's one-line messages on standard error: "zav: COMMAND: FILE: cause".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zav::cli {

// The names that messages use for "-".
inline constexpr char kStandardOutput[] = "standard output";
inline constexpr char kStandardInput[] = "standard input";

void Fail(std::string_view command, std::string_view file, std::string_view cause);

// A library result: its message, the reason when one is known, then its name in parentheses.
void FailResult(std::string_view command, std::string_view file, const std::error_code& code,
                std::string_view reason = "");

// The files of one library call: what messages call them, and the paths the library was given.
struct CallFiles {
  std::string input_name;
  std::string input;
  std::string output_name;  // empty for a call without output
  std::string output;
};

class StandardInputFile;

// The files of a call that reads operand: "-" is standard input, loaded into input and named so
// in messages. False, with the failure reported, when standard input cannot be held.
bool TakeInputOperand(std::string_view command, const std::string& operand,
                      StandardInputFile* input, CallFiles* files);

// A failed library call: the message names the key file, the output or the input, whichever
// the code is about, with the reason the tool finds by looking at that path.
void FailCall(std::string_view command, const CallFiles& files, const std::error_code& code);

// A usage error: the reason, then the command's usage line. Returns the usage exit status.
int FailUsage(std::string_view command, std::string_view reason);

// The key file the library will read: the first of the places of zav_key_sources() (zav_host.h)
// that holds a file, else the last of them; zav.key beside libzav.so as an absolute path. For
// messages only; the library applies the rule itself.
std::string KeyFileForMessages();

// The library's built-in place: the build's fixed file, else zav.key beside the library.
std::string BuiltInKeyFile();

}  // namespace zav::cli
