// The checks behind the reasons on Windows: each repeats, without side effects, the step of the
// library that can fail, and names what stands in its way.
#include <windows.h>
#include <string.h>

#include <string>

#include "file_formats.h"
#include "reasons.h"
#include "windows_errno.h"

namespace zav::cli {
namespace {

constexpr long long kKeyFileBytes = static_cast<long long>(kKeyMaterialBytes);
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Errno(int error) { return strerror(error); }

std::string LastErrorReason(const char* held_open) {
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION ? held_open : Errno(ErrnoOf(error));
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string FolderOf(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// Opens as the library does: shared for reading only.
std::string OpenForReadingReason(const std::string& path, LARGE_INTEGER* size, bool* disk) {
  if (IsFolder(path)) return Errno(EISDIR);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return LastErrorReason("the file is open for writing elsewhere");
  *disk = GetFileType(file) == FILE_TYPE_DISK;
  if (!*disk || !GetFileSizeEx(file, size)) size->QuadPart = -1;
  CloseHandle(file);
  return "";
}

}  // namespace

std::string ReadFailureReason(const std::string& path) {
  LARGE_INTEGER size;
  bool disk = false;
  std::string reason = OpenForReadingReason(path, &size, &disk);
  if (!reason.empty()) return reason;
  if (!disk) return "not a regular file";
  return "";
}

std::string WriteFailureReason(const std::string& path) {
  if (IsFolder(path)) return Errno(EISDIR);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return LastErrorReason("the file is open elsewhere");
  } else {
    bool disk = GetFileType(file) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    bool read_only = disk && GetFileInformationByHandle(file, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(file);
    if (!disk) return "";  // written as it is, never replaced
    if (read_only) return "the file is read-only";
    // Replacing it deletes the old file: a holder that does not share deletion prevents that.
    HANDLE probe = CreateFileA(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return LastErrorReason("the file is open elsewhere");
    CloseHandle(probe);
  }
  // A regular target is replaced by a new file beside it, so its folder must take one.
  std::string folder = FolderOf(path);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Errno(ErrnoOf(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Errno(ENOTDIR);
  return "";
}

std::string KeyFailureReason(const std::string& path) {
  LARGE_INTEGER size;
  bool disk = false;
  std::string reason = OpenForReadingReason(path, &size, &disk);
  if (!reason.empty()) return reason;
  if (!disk) return "key file is not a regular file";
  if (size.QuadPart != kKeyFileBytes) {
    return "key file is " + std::to_string(static_cast<long long>(size.QuadPart)) +
           " bytes, must be " + std::to_string(kKeyFileBytes);
  }
  return "";
}

}  // namespace zav::cli
