// A shared library loaded at run time from a path, as a host that does not link it loads it.
#pragma once

#include <string>

namespace zav::test {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The export of that name, or null.
  void* Find(const char* name) const;
  // Why loading or the last look-up failed.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  mutable std::string error_;
};

}  // namespace zav::test
