// The tool's text on standard output and standard error, one implementation per platform
// (text_output_posix.cpp, text_output_windows.cpp).
#pragma once

#include <cstdio>
#include <string_view>

namespace zav::cli {

// Writes text, UTF-8 as the tool's messages and a text file's lines are, to stream (stdout or
// stderr). A file or a pipe gets the bytes as they are; a Windows console gets the text through
// the wide console call, so that a name in any script shows as itself whatever the console's
// code page. Returns 0 or an errno value.
int WriteText(std::FILE* stream, std::string_view text);

}  // namespace zav::cli
