// Path text: copies, and where the directory part of a path ends on this platform.
#pragma once

#include <cstddef>

namespace zav {

// A NUL-terminated copy of text[0, length) from malloc, or null.
char* CopyString(const char* text, std::size_t length);

// Length of the directory part of path including its final separator; 0 when there is none.
// POSIX only: Windows splits its paths on the UTF-16 text (path_text_windows.h), since a byte of a
// double-byte code page can look like a separator.
std::size_t DirectoryPrefixLength(const char* path);

}  // namespace zav
