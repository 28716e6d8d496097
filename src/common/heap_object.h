// Objects and text on the C heap: a failed allocation is a null pointer. The C++ runtime's
// nothrow operator new catches a std::bad_alloc inside, which links the exception runtime and its
// emergency pool into the library (and into every load of the DLL); malloc needs neither.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace zav {

template <typename T, typename... Args>
T* NewObject(Args&&... args) {
  void* memory = std::malloc(sizeof(T));
  return memory == nullptr ? nullptr : ::new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void DeleteObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  std::free(object);
}

// A NUL-terminated copy of text[0, length) from malloc, or null.
inline char* CopyString(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace zav
