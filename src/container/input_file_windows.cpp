// Input files on Windows through the wide file functions, on the host's narrow path converted
// once from the process's ANSI code page (UTF-8 where its manifest says so). The handle is kept
// in the C runtime's descriptor table and only ever turned back into it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "common/wide_path_windows.h"
#include "container/input_file.h"
#include "zav.h"

namespace zav {
namespace {

// ReadFile moves at most a DWORD at a time; stay well below it.
constexpr std::size_t kLargestTransfer = 1u << 30;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

uint32_t InputFile::Open(const char* path) {
  Close();
  WidePath wide;
  uint32_t result = wide.FromHost(path, ZAV_READ_FAILED);
  if (result == ZAV_OK) result = wide.Resolve(ZAV_READ_FAILED);
  if (result != ZAV_OK) return result;
  // Shared for reading: a file that someone holds open for writing cannot be opened, and nobody
  // can open it for writing while it is read. Deletion is shared too, which changes nothing of
  // what is read and lets a file be read that its owner keeps for deletion when it closes (the
  // tool's copy of standard input). A directory cannot be opened this way.
  HANDLE handle =
      CreateFileW(wide.text(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ZAV_READ_FAILED;
  BY_HANDLE_FILE_INFORMATION info;
  bool is_disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (is_disk && (!GetFileInformationByHandle(handle, &info) ||
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    CloseHandle(handle);
    return ZAV_READ_FAILED;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return ZAV_READ_FAILED;
  }
  fd_ = fd;
  // What the read-only attribute says, in the form of permission bits.
  permissions_ = is_disk && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  ahead_pos_ = ahead_end_ = 0;
  return ZAV_OK;
}

bool InputFile::Size(uint64_t* size) {
  LARGE_INTEGER end;
  if (GetFileType(HandleOf(fd_)) != FILE_TYPE_DISK || !GetFileSizeEx(HandleOf(fd_), &end) ||
      end.QuadPart < 0) {
    return false;
  }
  *size = static_cast<uint64_t>(end.QuadPart);
  return Seek(0);
}

bool InputFile::Seek(uint64_t offset) {
  ahead_pos_ = ahead_end_ = 0;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  LARGE_INTEGER now;
  return SetFilePointerEx(HandleOf(fd_), to, &now, FILE_BEGIN) &&
         static_cast<uint64_t>(now.QuadPart) == offset;
}

long InputFile::ReadSome(uint8_t* out, std::size_t size) {
  DWORD chunk = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
  DWORD got = 0;
  if (!ReadFile(HandleOf(fd_), out, chunk, &got, nullptr)) return -1;
  return static_cast<long>(got);
}

void InputFile::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  ahead_pos_ = ahead_end_ = 0;
}

}  // namespace zav
