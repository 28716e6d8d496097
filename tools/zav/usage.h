// Usage lines and help texts of the tool and its commands.
#pragma once

#include <string_view>

namespace zav::cli {

// "usage: zav ..." for the command, or for the tool when command is empty or unknown.
std::string_view UsageLine(std::string_view command);
std::string_view HelpText(std::string_view command);
// Whether command is one of the tool's commands.
bool IsCommand(std::string_view command);

}  // namespace zav::cli
