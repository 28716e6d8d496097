// Standard input on Windows: copied into a temporary file of its own in the user's temporary
// folder, removed again when the command ends. Windows has no anonymous file that another open
// by name can reach, and the library opens its sources by name with writers denied, so the copy
// is closed before the library reads it.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "standard_input.h"
#include "windows_errno.h"
#include "zav.h"

namespace zav::cli {

StandardInputFile::~StandardInputFile() {
  if (!path_.empty()) DeleteFileA(path_.c_str());
}

int StandardInputFile::Load() {
  char folder[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) return ENOENT;
  char name[MAX_PATH + 1];
  if (GetTempFileNameA(folder, "zav", 0, name) == 0) return ErrnoOf(GetLastError());
  path_ = name;  // GetTempFileNameA created it, empty
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[1 << 16];
  uint64_t total = 0;
  int error = 0;
  // The copy stops one buffer past the library's size limit, so an endless input still ends as
  // ZAV_TOO_LARGE.
  while (total <= ZAV_MAX_FILE_BYTES) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      // The writing end of a pipe closed: the end of the input.
      if (GetLastError() != ERROR_BROKEN_PIPE) error = ErrnoOf(GetLastError());
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(file, buffer, got, &put, nullptr) || put != got) {
      error = ErrnoOf(GetLastError());
      break;
    }
    total += got;
  }
  // A container on standard input passes through here encrypted, a plain text as it came.
  SecureZeroMemory(buffer, sizeof buffer);
  if (!CloseHandle(file) && error == 0) error = ErrnoOf(GetLastError());
  return error;
}

}  // namespace zav::cli
