// A library of the system loaded from the system folder for the moment it is needed, so that
// zav.dll imports none but kernel32 and the C runtime, and no copy of the same name in the
// program's folder or the search path is ever taken instead.
#pragma once

#include <windows.h>

namespace zav {

class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name)
      : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The function of that name as type F, or null (also when the library did not load).
  template <typename F>
  F Find(const char* name) const {
    if (module_ == nullptr) return nullptr;
    // A function pointer's own type goes through the loader's generic one.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

}  // namespace zav
