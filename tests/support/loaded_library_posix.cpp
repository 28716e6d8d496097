/*
 * Owns a dlopen handle from construction to destruction and looks up symbols through it.
 */
#include <dlfcn.h>

#include "support/loaded_library.h"

namespace zav::test {

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  // Copied at once, because a later dl call may overwrite the text dlerror returns.
  if (handle_ == nullptr) error_ = dlerror();
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedLibrary::Find(const char* name) const {
  void* found = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  if (found == nullptr && handle_ != nullptr) error_ = dlerror();
  return found;
}

}  // namespace zav::test
