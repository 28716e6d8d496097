// Paths on POSIX: '/' is the only separator.
#include <cstring>

#include "container/path_text.h"

namespace zav {

std::size_t DirectoryPrefixLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

}  // namespace zav
