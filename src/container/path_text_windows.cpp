// Paths on Windows: '\' and '/' separate, and a drive's colon ends the directory part of "C:name".
#include "container/path_text.h"

namespace zav {

std::size_t DirectoryPrefixLength(const char* path) {
  std::size_t prefix = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) prefix = i + 1;
  }
  return prefix;
}

}  // namespace zav
