// Path text: copies (CopyString, common/heap_object.h), and where the directory part of a path
// ends on this platform.
#pragma once

#include <cstddef>

#include "common/heap_object.h"

namespace zav {

// Length of the directory part of path including its final separator; 0 when there is none.
// POSIX only: Windows splits its paths on the UTF-16 text (wide_path_windows.h), since a byte of a
// double-byte code page can look like a separator.
std::size_t DirectoryPrefixLength(const char* path);

}  // namespace zav
