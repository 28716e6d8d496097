/*
 * Owns a module handle from LoadLibraryA until the destructor frees it, looks up exports through
 * it, and records Windows error numbers as text.
 */
#include <windows.h>

#include "support/loaded_library.h"

namespace zav::test {

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(reinterpret_cast<void*>(LoadLibraryA(path.c_str()))) {
  if (handle_ == nullptr) error_ = "LoadLibraryA failed with " + std::to_string(GetLastError());
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Find(const char* name) const {
  // Returning early keeps the message from the failed load in error_.
  if (handle_ == nullptr) return nullptr;
  void* found = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (found == nullptr) error_ = "GetProcAddress failed with " + std::to_string(GetLastError());
  return found;
}

}  // namespace zav::test
