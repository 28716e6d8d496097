// Temporary directories, existence and descriptor counts on POSIX.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/files.h"

namespace zav::test {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset; otherwise the pattern would start at the file system root.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zav-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore permissions a test may have taken away, so the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before increment descends, so a subdirectory left with mode 0000 can be entered on
    // the next step. Links are left out because chmod would change their target.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool SetVariable(const std::string& name, const char* value) {
  // A null value removes the variable, while an empty string sets it to empty. The 1 lets setenv
  // replace an existing value.
  return value != nullptr ? setenv(name.c_str(), value, 1) == 0 : unsetenv(name.c_str()) == 0;
}

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // With descriptors 0, 1 and 2 open, opendir adds a fourth, so four entries are counted and 3 is
  // returned. The -1 above means the count is unknown.
  return count - 1;  // the directory stream's own descriptor
}

}  // namespace zav::test
