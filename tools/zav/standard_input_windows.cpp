// Standard input on Windows: copied into a file of its own in the user's temporary folder that
// is deleted when the tool's handle on it closes, however the tool ends. Windows has no anonymous
// file that another open by name can reach, so the library opens this one by name: it shares
// reading and deletion, which is all the keeping handle holds, and the writing handle is closed
// before the library reads it.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>

#include "standard_input.h"
#include "windows_errno.h"
#include "zav.h"

namespace zav::cli {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kNameAttempts = 64;

// The path in the process's ANSI code page, as the library takes it; empty when a character of
// it has no form there.
std::string HostPath(const wchar_t* path) {
  // UTF-8 (a manifest's choice) has a form for everything and takes no default character.
  bool utf8 = GetACP() == CP_UTF8;
  BOOL lossy = FALSE;
  int needed = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, path, -1, nullptr, 0,
                                   nullptr, utf8 ? nullptr : &lossy);
  if (needed <= 1 || lossy) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, path, -1, narrow.data(), needed,
                      nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(needed) - 1);
  return narrow;
}

}  // namespace

StandardInputFile::~StandardInputFile() {
  // The keeping handle: the file goes with it.
  if (fd_ >= 0) _close(fd_);
}

int StandardInputFile::Load() {
  wchar_t folder[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return ENOENT;
  wchar_t name[MAX_PATH + 64];
  HANDLE keeper = INVALID_HANDLE_VALUE;
  // Created with delete-on-close, so there is no moment at which the file would outlive the
  // tool; the keeping handle holds nothing but the right to delete it.
  for (int attempt = 0; attempt < kNameAttempts && keeper == INVALID_HANDLE_VALUE; ++attempt) {
    std::swprintf(name, sizeof name / sizeof name[0], L"%lszav-stdin-%08lx-%08lx-%02x.tmp", folder,
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()), static_cast<unsigned>(attempt));
    keeper = CreateFileW(name, DELETE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (keeper == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return ErrnoOf(GetLastError());
    }
  }
  if (keeper == INVALID_HANDLE_VALUE) return EEXIST;
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(keeper), _O_RDONLY);
  if (fd_ < 0) {
    CloseHandle(keeper);
    return EMFILE;
  }
  path_ = HostPath(name);
  if (path_.empty()) {
    // A temporary folder named outside the code page: its short name may still be in it.
    wchar_t short_name[MAX_PATH + 64];
    DWORD short_length =
        GetShortPathNameW(name, short_name, sizeof short_name / sizeof short_name[0]);
    if (short_length > 0 && short_length < sizeof short_name / sizeof short_name[0]) {
      path_ = HostPath(short_name);
    }
    if (path_.empty()) return ENAMETOOLONG;
  }
  HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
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
