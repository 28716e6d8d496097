// Files on Windows through the ANSI file functions: the host's narrow paths are handed over
// unchanged, so they are in the process's ANSI code page (or UTF-8 where its manifest says so).
// Each handle is kept in the C runtime's descriptor table, so that InputFile and OutputFile have
// one layout on every platform; the descriptor is only ever turned back into its handle.
#include <io.h>
#include <windows.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "container/file_io.h"
#include "zav.h"

namespace zav {
namespace {

constexpr int kTemporaryNameAttempts = 64;
constexpr char kTemporaryPrefix[] = ".zav-tmp-";
constexpr std::size_t kTemporaryHexDigits = 16;
// ReadFile and WriteFile move at most a DWORD at a time; stay well below it.
constexpr std::size_t kLargestTransfer = 1u << 30;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The descriptor that owns the handle from now on, or -1 (the handle closed).
int Adopt(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool WriteAll(HANDLE handle, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD done = 0;
    if (!WriteFile(handle, data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

// Length of the directory part of path including its final separator (or the drive's colon in
// "C:name"); 0 when there is none.
std::size_t DirectoryPrefixLength(const char* path) {
  std::size_t prefix = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) prefix = i + 1;
  }
  return prefix;
}

char* CopyString(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

uint64_t NameEntropy(int attempt) {
  static unsigned counter = 0;
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  uint64_t x = static_cast<uint64_t>(ticks.QuadPart) ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
               (static_cast<uint64_t>(GetCurrentThreadId()) << 24) ^
               (static_cast<uint64_t>(++counter) << 20) ^ static_cast<uint64_t>(attempt);
  // SplitMix64 finaliser: spreads the bits so that neighbouring names differ everywhere.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

uint32_t InputFile::Open(const char* path) {
  Close();
  // Shared for reading only: a file that someone holds open for writing cannot be opened, and
  // nobody can open it for writing while it is read. A directory cannot be opened this way.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ZAV_READ_FAILED;
  BY_HANDLE_FILE_INFORMATION info;
  bool is_disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (is_disk && (!GetFileInformationByHandle(handle, &info) ||
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    CloseHandle(handle);
    return ZAV_READ_FAILED;
  }
  int fd = Adopt(handle, _O_RDONLY | _O_BINARY);
  if (fd < 0) return ZAV_READ_FAILED;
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

uint32_t OutputFile::Open(const char* path, unsigned /*new_file_mode: no mode bits here*/) {
  Abandon();
  // Opening the existing path for writing applies the same rules as writing it would (the
  // read-only attribute, the ACL, a holder that denies writers) without changing it. The probe
  // itself shares everything, so that it never stands in the way of anyone.
  HANDLE probe = CreateFileA(path, GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    // Anything but a missing file is a refusal (a directory is ERROR_ACCESS_DENIED).
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return ZAV_WRITE_FAILED;
  } else if (GetFileType(probe) != FILE_TYPE_DISK) {
    // A device (NUL, CON) or a pipe cannot be replaced by a rename; it is written as it is.
    fd_ = Adopt(probe, _O_WRONLY | _O_BINARY);
    return fd_ >= 0 ? ZAV_OK : ZAV_WRITE_FAILED;
  } else {
    // The read-only attribute refuses writing to everyone, administrators included; wine lets
    // a root process through, so it is looked at here rather than left to the open.
    BY_HANDLE_FILE_INFORMATION info;
    bool read_only = !GetFileInformationByHandle(probe, &info) ||
                     (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(probe);
    if (read_only) return ZAV_WRITE_FAILED;
  }
  std::size_t length = std::strlen(path);
  if (DirectoryPrefixLength(path) == length) return ZAV_WRITE_FAILED;
  target_name_ = CopyString(path, length);
  if (target_name_ == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t result = OpenTemporary();
  if (result != ZAV_OK) Abandon();
  return result;
}

// The temporary file beside the target: created new, and not shared with anyone until it has
// replaced the target.
uint32_t OutputFile::OpenTemporary() {
  std::size_t prefix = DirectoryPrefixLength(target_name_);
  std::size_t name_length = prefix + sizeof kTemporaryPrefix - 1 + kTemporaryHexDigits;
  temporary_name_ = static_cast<char*>(std::malloc(name_length + 1));
  if (temporary_name_ == nullptr) return ZAV_OUT_OF_MEMORY;
  std::memcpy(temporary_name_, target_name_, prefix);
  std::memcpy(temporary_name_ + prefix, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  temporary_name_[name_length] = '\0';
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && handle == INVALID_HANDLE_VALUE;
       ++attempt) {
    uint64_t entropy = NameEntropy(attempt);
    char* digits = temporary_name_ + prefix + sizeof kTemporaryPrefix - 1;
    for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) {
      digits[i] = "0123456789abcdef"[(entropy >> (4 * i)) & 0xF];
    }
    handle = CreateFileA(temporary_name_, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  fd_ = Adopt(handle, _O_WRONLY | _O_BINARY);
  if (fd_ < 0) {
    // Created but not adopted: it must not stay behind.
    if (handle != INVALID_HANDLE_VALUE) DeleteFileA(temporary_name_);
    std::free(temporary_name_);
    temporary_name_ = nullptr;
    return ZAV_WRITE_FAILED;
  }
  return ZAV_OK;
}

uint32_t OutputFile::Write(const uint8_t* data, std::size_t size) {
  if (fd_ < 0) return ZAV_WRITE_FAILED;
  return WriteAll(HandleOf(fd_), data, size) ? ZAV_OK : ZAV_WRITE_FAILED;
}

uint32_t OutputFile::Commit() {
  if (fd_ < 0) return ZAV_WRITE_FAILED;
  if (temporary_name_ == nullptr) {
    // Direct output: a failure that shows only at close still counts.
    int fd = fd_;
    fd_ = -1;
    return _close(fd) == 0 ? ZAV_OK : ZAV_WRITE_FAILED;
  }
  bool durable = FlushFileBuffers(HandleOf(fd_)) != 0;
  bool closed = _close(fd_) == 0;
  fd_ = -1;
  // One rename, atomic on one volume, for a new name and a replaced file alike; write-through
  // returns only once the rename is on disk. A target that someone holds open without sharing
  // its deletion cannot be replaced: the call fails and the target is left as it was.
  if (!durable || !closed ||
      !MoveFileExA(temporary_name_, target_name_,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  std::free(temporary_name_);
  temporary_name_ = nullptr;
  Abandon();
  return ZAV_OK;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (temporary_name_ != nullptr) DeleteFileA(temporary_name_);
  std::free(temporary_name_);
  std::free(target_name_);
  temporary_name_ = nullptr;
  target_name_ = nullptr;
}

}  // namespace zav
