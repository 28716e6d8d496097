// Temporary directories, existence and handle counts on Windows.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/files.h"

namespace zav::test {

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof base, base);
  // When the buffer is too small, GetTempPathA returns the size it needs instead of failing with
  // 0, so both ends of the range are checked.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::string folder(base, length);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // Shared by all TempDir objects in the process, so two made within the same clock tick still get
  // different names.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "\\zav-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64()) + "-" + std::to_string(++counter);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name that is already taken is worth another attempt; other errors would recur, so
    // they go straight to the throw.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectoryA failed");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting NORMAL replaces the old attributes, which clears the read-only one.
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
  // Directories have attributes as well, so they count as existing.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetVariable(const std::string& name, const char* value) {
  // The C runtime's copy, which host code reads (getenv) and which cannot hold an empty value,
  // then the process environment, which the library reads (GetEnvironmentVariableA).
  return _putenv_s(name.c_str(), value != nullptr ? value : "") == 0 &&
         SetEnvironmentVariableA(name.c_str(), value) != 0;
}

// Handles rather than descriptors: what the process holds open.
int OpenDescriptorCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

}  // namespace zav::test
