// Snapshots of the tool tests' directory on POSIX: mode, inode and content of every entry.
#include <sys/stat.h>

#include <filesystem>

#include "tool_fixture.h"

namespace zav::test {

Snapshot ToolTest::Take() const {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    std::string state =
        "mode " + std::to_string(info.st_mode) + " inode " + std::to_string(info.st_ino);
    if (S_ISREG(info.st_mode) && info.st_size > (1 << 20)) {
      // Big sparse files stand for sizes; their bytes are all zero.
      state += " size " + std::to_string(info.st_size) + " mtime " +
               std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    } else if (S_ISREG(info.st_mode)) {
      Bytes content = ReadFile(entry.path());
      state += " content " + std::string(content.begin(), content.end());
    } else if (S_ISLNK(info.st_mode)) {
      state += " link " + std::filesystem::read_symlink(entry.path()).string();
    }
    snapshot[entry.path().string()] = state;
  }
  return snapshot;
}

}  // namespace zav::test
