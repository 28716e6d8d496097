// The tool's one-line messages on standard error: "zav: COMMAND: FILE: cause".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zav::cli {

// The name that messages use for "-".
inline constexpr char kStandardOutput[] = "standard output";

void Fail(std::string_view command, std::string_view file, std::string_view cause);

// A library result: its message, then its name in parentheses.
void FailResult(std::string_view command, std::string_view file, const std::error_code& code);

// A usage error: the reason, then the command's usage line. Returns the usage exit status.
int FailUsage(std::string_view command, std::string_view reason);

// The key file the library will read: $ZAV_KEY_FILE, else zav.key beside libzav.so. For messages
// only; the library applies the rule itself.
std::string KeyFileForMessages();

}  // namespace zav::cli
