// Snapshots of the tool tests' directory on Windows: attributes, file identity and content of
// every entry.
#include <windows.h>

#include <filesystem>

#include "tool_fixture.h"

namespace zav::test {

// Walks the test directory recursively and maps each path to a string of attributes, file index
// and content, so comparing two maps shows entries added, removed, replaced or rewritten.
Snapshot ToolTest::Take() const {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    std::string path = entry.path().string();
    // Access 0 is enough to query metadata; backup semantics let directories open, and the reparse
    // flag opens a link itself, not its target.
    HANDLE handle = CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Zeroed, so an entry that cannot be opened gets attributes 0 and takes the small-file branch
    // below.
    BY_HANDLE_FILE_INFORMATION info = {};
    if (handle != INVALID_HANDLE_VALUE) {
      GetFileInformationByHandle(handle, &info);
      CloseHandle(handle);
    }
    uint64_t size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    std::string state = "attributes " + std::to_string(info.dwFileAttributes) + " index " +
                        std::to_string(info.nFileIndexHigh) + ":" +
                        std::to_string(info.nFileIndexLow);
    bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file of exactly 1,048,576 bytes is still recorded by content; one byte more, by size and
    // write time.
    if (!directory && size > (1 << 20)) {
      state += " size " + std::to_string(size) + " written " +
               std::to_string(info.ftLastWriteTime.dwHighDateTime) + ":" +
               std::to_string(info.ftLastWriteTime.dwLowDateTime);
    } else if (!directory) {
      Bytes content = ReadFile(path);
      state += " content " + std::string(content.begin(), content.end());
    }
    snapshot[path] = state;
  }
  return snapshot;
}

}  // namespace zav::test
