// The tool's system calls on Windows. Paths are the narrow strings of the command line, handed to
// the ANSI functions as the library does.
#include <windows.h>
// After windows.h, which these need.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cerrno>
#include <cstdio>

#include "file_formats.h"
#include "platform.h"
#include "windows_errno.h"

namespace zav::cli::platform {
namespace {

// Volume and file index: what names one file, whatever path leads to it.
bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, info) != 0;
}

bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // No access asked for, everything shared and backup semantics: folders open too, and the
  // look disturbs no other holder.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool known = IdentityOf(handle, info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool PrepareStandardStreams() {
  // Text mode would turn each LF into CR LF: what cat and the messages write is the same bytes
  // as on every other platform. A stream that is not there stays so; writes to it fail.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  return true;
}

std::string KeyFileVariable() {
  char value[32768];
  DWORD length = GetEnvironmentVariableA("ZAV_KEY_FILE", value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : "";
}

// systemd's credentials are a Linux service manager's; the library never looks for them here.
std::string CredentialsDirectory() { return ""; }

bool NothingAt(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool SetKeyFileVariable(const std::string& path) {
  return SetEnvironmentVariableA("ZAV_KEY_FILE", path.c_str()) != 0;
}

std::string KeyFileBesideLibraryAt(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return "zav.key";
  }
  // The module's full path, as the library itself finds it.
  char name[32768];
  DWORD length = GetModuleFileNameA(module, name, sizeof name);
  if (length == 0 || length >= sizeof name) return "zav.key";
  std::string library(name, length);
  std::size_t folder = library.find_last_of("\\/");
  return folder == std::string::npos ? "zav.key" : library.substr(0, folder + 1) + "zav.key";
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "?" is no character of a file name on Windows, so "/?" cannot be one.
bool IsPlatformHelpWord(std::string_view word) { return word == "/?"; }

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return IdentityOf(a, &first) && IdentityOf(b, &second) && SameIdentity(first, second);
}

bool NeedsForce(const std::string& path) {
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Nothing to open, yet a name there: a dangling link (GetFileAttributesA reads the link).
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool regular =
      IdentityOf(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular;
}

// Windows outputs take their folder's permissions, not their source's.
unsigned PermissionBits(const std::string& /*path*/, unsigned fallback) { return fallback; }

bool StandardOutputIs(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION out, file;
  return IdentityOf(GetStdHandle(STD_OUTPUT_HANDLE), &out) && IdentityOf(path, &file) &&
         SameIdentity(out, file);
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool ReadHead(const std::string& path, unsigned char* out, std::size_t size, std::size_t* got,
              uint64_t* file_size) {
  *got = 0;
  *file_size = 0;
  // Shared for reading only, as the library opens its sources.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  bool usable = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &end) != 0;
  while (usable && *got < size) {
    DWORD part = 0;
    if (!ReadFile(file, out + *got, static_cast<DWORD>(size - *got), &part, nullptr) || part == 0) {
      break;  // a read error counts as the end, as in the probe
    }
    *got += part;
  }
  CloseHandle(file);
  if (usable) *file_size = static_cast<uint64_t>(end.QuadPart);
  return usable;
}

// A folder, or a device such as NUL or CON, which opens as something other than a disk file.
std::string NotARegularFile(const std::string& path) {
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info;
  std::string kind;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    kind = "is a device";
  } else if (IdentityOf(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = "is a folder";
  }
  CloseHandle(handle);
  return kind;
}

int FillRandom(unsigned char* out, std::size_t size) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
                 0
             ? 0
             : EIO;
}

bool KeyFileAccessApplies() { return false; }

long FindGroup(const std::string& /*name*/) { return kNoGroup; }

// The access list names only the owner; access has no say (KeyFileAccessApplies).
void WipeSecret(void* data, std::size_t size) { SecureZeroMemory(data, size); }

bool CanProtectKeys() { return true; }

int ProtectKey(const unsigned char* key, std::size_t size, bool machine, std::string* content,
               std::string* reason) {
  DATA_BLOB plain = {static_cast<DWORD>(size), const_cast<BYTE*>(key)};
  DATA_BLOB entropy = {static_cast<DWORD>(sizeof kProtectedKeyEntropy - 1),
                       reinterpret_cast<BYTE*>(const_cast<char*>(kProtectedKeyEntropy))};
  DATA_BLOB blob = {0, nullptr};
  DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  if (!CryptProtectData(&plain, L"zav key material", &entropy, nullptr, nullptr, flags, &blob)) {
    DWORD error = GetLastError();
    *reason = "DPAPI cannot protect it: " + SystemMessage(error);
    return ErrnoOf(error);
  }
  content->assign(reinterpret_cast<const char*>(kProtectedKeyMagic), sizeof kProtectedKeyMagic);
  content->push_back(static_cast<char>(kProtectedKeyVersion));
  content->append(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  LocalFree(blob.pbData);
  return 0;
}

}  // namespace zav::cli::platform
