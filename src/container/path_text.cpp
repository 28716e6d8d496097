// Copies of path text, the same on every platform.
#include "container/path_text.h"

#include <cstdlib>
#include <cstring>

namespace zav {

char* CopyString(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace zav
