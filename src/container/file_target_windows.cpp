// The output target on Windows through the ANSI file functions: the host's narrow paths are
// handed over unchanged, so they are in the process's ANSI code page (or UTF-8 where its
// manifest says so). A file on disk is replaced by one rename of a temporary file beside it.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "container/file_target.h"
#include "container/path_text.h"
#include "zav.h"

namespace zav {

struct OutputTarget {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the temporary file, or the target written directly
  bool direct = false;
  char* target_path = nullptr;
  std::size_t directory_length = 0;  // of target_path, including its final separator
  char* temporary_path = nullptr;    // in the target's directory; null while there is none
};

namespace {

// WriteFile moves at most a DWORD at a time; stay well below it.
constexpr std::size_t kLargestTransfer = 1u << 30;

void CloseIfOpen(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

uint32_t u32Resolve(OutputTarget& target, const char* path) {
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
    target.handle = probe;
    target.direct = true;
    return ZAV_OK;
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
  target.directory_length = DirectoryPrefixLength(path);
  if (target.directory_length == length) return ZAV_WRITE_FAILED;
  target.target_path = CopyString(path, length);
  return target.target_path != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
}

}  // namespace

uint32_t u32ResolveTarget(const char* path, unsigned /*new_file_mode: no mode bits here*/,
                          OutputTarget** target) {
  *target = nullptr;
  auto* state = new (std::nothrow) OutputTarget;
  if (state == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t result = u32Resolve(*state, path);
  if (result != ZAV_OK) {
    ReleaseTarget(state);
    return result;
  }
  *target = state;
  return ZAV_OK;
}

bool IsWrittenDirectly(const OutputTarget& target) { return target.direct; }

Attempt CreateUnnamedTemporary(OutputTarget& /*target*/) { return Attempt::kUnsupported; }

// The temporary file beside the target: created new, and not shared with anyone until it has
// replaced the target.
Attempt CreateNamedTemporary(OutputTarget& target, const char* name) {
  std::size_t name_length = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(target.directory_length + name_length + 1));
  if (path == nullptr) return Attempt::kFailed;
  std::memcpy(path, target.target_path, target.directory_length);
  std::memcpy(path + target.directory_length, name, name_length + 1);
  HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    bool taken = GetLastError() == ERROR_FILE_EXISTS;
    std::free(path);
    return taken ? Attempt::kNameTaken : Attempt::kFailed;
  }
  target.handle = handle;
  target.temporary_path = path;
  return Attempt::kDone;
}

bool WriteAll(OutputTarget& target, const uint8_t* data, std::size_t size) {
  if (target.handle == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD done = 0;
    if (!WriteFile(target.handle, data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

bool MakeDurable(OutputTarget& target) {
  if (target.handle == INVALID_HANDLE_VALUE) return false;
  bool durable = FlushFileBuffers(target.handle) != 0;
  bool closed = CloseHandle(target.handle) != 0;
  target.handle = INVALID_HANDLE_VALUE;
  return durable && closed;
}

Attempt NameTemporary(OutputTarget& /*target*/, const char* /*name*/) { return Attempt::kFailed; }

bool ReplaceTarget(OutputTarget& target) {
  // One rename, atomic on one volume, for a new name and a replaced file alike; write-through
  // returns only once the rename is on disk. A target that someone holds open without sharing
  // its deletion cannot be replaced: the call fails and the target is left as it was.
  if (target.temporary_path == nullptr ||
      !MoveFileExA(target.temporary_path, target.target_path,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  std::free(target.temporary_path);
  target.temporary_path = nullptr;
  return true;
}

bool FinishDirect(OutputTarget& target) {
  HANDLE handle = target.handle;
  target.handle = INVALID_HANDLE_VALUE;
  return handle != INVALID_HANDLE_VALUE && CloseHandle(handle) != 0;
}

void RemoveTemporary(OutputTarget& target) {
  CloseIfOpen(&target.handle);
  if (target.temporary_path != nullptr) DeleteFileA(target.temporary_path);
  std::free(target.temporary_path);
  target.temporary_path = nullptr;
}

void ReleaseTarget(OutputTarget* target) {
  if (target == nullptr) return;
  CloseIfOpen(&target->handle);
  std::free(target->temporary_path);
  std::free(target->target_path);
  delete target;
}

uint64_t NameSeed() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<uint64_t>(ticks.QuadPart) ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
         (static_cast<uint64_t>(GetCurrentThreadId()) << 24);
}

}  // namespace zav
