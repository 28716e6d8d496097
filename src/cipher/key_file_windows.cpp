// The key file on Windows: %ZAV_KEY_FILE%, else zav.key in the folder of the loaded zav.dll. The
// folder is held (not to be renamed) and judged by the access-list rule, then the file, read
// through a handle that denies writers: 112 bytes of key material, or a protected key file whose
// blob DPAPI unprotects. Both places are found through the wide functions, so a folder named
// outside the ANSI code page works; the path is kept as UTF-8 between finding and reading it.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>

#include "cipher/key_access_windows.h"
#include "cipher/key_file.h"
#include "common/platform.h"
#include "common/system_library_windows.h"
#include "common/wide_path_windows.h"
#include "zav.h"
#include "zav_host.h"

namespace zav {
namespace {

constexpr wchar_t kKeyFileVariable[] = L"" ZAV_KEY_FILE_VARIABLE;
constexpr char kKeyFileName[] = ZAV_KEY_FILE_NAME;
// Module names are bounded by the 32,767 characters of a path.
constexpr DWORD kLongestModulePath = 32768;

// The variable's value, or an empty path (with ZAV_OK) when it is unset or empty.
uint32_t u32ConfiguredPath(WidePath* path) {
  DWORD needed = GetEnvironmentVariableW(kKeyFileVariable, nullptr, 0);
  if (needed <= 1) return ZAV_OK;
  auto* value = static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t)));
  if (value == nullptr) return ZAV_OUT_OF_MEMORY;
  DWORD length = GetEnvironmentVariableW(kKeyFileVariable, value, needed);
  // Changed by another thread between the two calls: read as unavailable, retried next time.
  uint32_t result =
      length == 0 || length >= needed ? ZAV_KEY_UNAVAILABLE : path->FromWide(value, length);
  std::free(value);
  return result;
}

// The full name of the module that holds this function: zav.dll itself, whatever name the host
// loaded it by.
uint32_t u32LibraryPath(WidePath* path) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&u32BuiltInKeyFile), &module)) {
    return ZAV_KEY_UNAVAILABLE;
  }
  for (DWORD size = MAX_PATH; size <= kLongestModulePath; size *= 2) {
    auto* name = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
    if (name == nullptr) return ZAV_OUT_OF_MEMORY;
    DWORD length = GetModuleFileNameW(module, name, size);
    // A name cut short fills the buffer: try a larger one.
    uint32_t result = length == 0     ? ZAV_KEY_UNAVAILABLE
                      : length < size ? path->FromWide(name, length)
                                      : ZAV_KEY_UNAVAILABLE;
    std::free(name);
    if (length == 0 || length < size) return result;
  }
  return ZAV_KEY_UNAVAILABLE;
}

// A handle closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool Trusted(HANDLE object, bool folder) {
  KeyAccess access;
  CheckKeyAccess(object, folder, &access);
  return access.rule == KeyAccessRule::kTrusted;
}

// Exactly size bytes from the start of file into out, and nothing after them.
bool ReadExactly(HANDLE file, uint8_t* out, DWORD size) {
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file, out + done, size - done, &got, nullptr) || got == 0) return false;
    done += got;
  }
  // One more byte would mean the file is not what it was sized as.
  uint8_t extra;
  DWORD more = 1;
  return ReadFile(file, &extra, 1, &more, nullptr) && more == 0;
}

using UnprotectFunction = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID,
                                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

// The key material inside a protected key file's content: DPAPI's plain bytes, which must be
// exactly kKeyMaterialBytes, copied into material; the plain bytes are wiped and released on
// every path.
uint32_t u32Unprotect(const uint8_t* content, std::size_t size,
                      uint8_t material[kKeyMaterialBytes]) {
  if (size <= kProtectedKeyHeaderBytes ||
      std::memcmp(content, kProtectedKeyMagic, sizeof kProtectedKeyMagic) != 0 ||
      content[sizeof kProtectedKeyMagic] != kProtectedKeyVersion) {
    return ZAV_KEY_UNAVAILABLE;
  }
  SystemLibrary crypt32(L"crypt32.dll");
  auto unprotect = crypt32.Find<UnprotectFunction>("CryptUnprotectData");
  if (unprotect == nullptr) return ZAV_KEY_UNAVAILABLE;
  DATA_BLOB blob = {static_cast<DWORD>(size - kProtectedKeyHeaderBytes),
                    const_cast<BYTE*>(content + kProtectedKeyHeaderBytes)};
  DATA_BLOB entropy = {static_cast<DWORD>(sizeof kProtectedKeyEntropy - 1),
                       reinterpret_cast<BYTE*>(const_cast<char*>(kProtectedKeyEntropy))};
  DATA_BLOB plain = {0, nullptr};
  if (!unprotect(&blob, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
    return ZAV_KEY_UNAVAILABLE;
  }
  uint32_t result = ZAV_KEY_UNAVAILABLE;
  if (plain.cbData == kKeyMaterialBytes) {
    std::memcpy(material, plain.pbData, kKeyMaterialBytes);
    result = ZAV_OK;
  }
  SecureZeroMemory(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  return result;
}

// The content of the open key file into material: the key material itself, or a protected key
// file's.
uint32_t u32ReadContent(HANDLE file, uint8_t material[kKeyMaterialBytes]) {
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    return ZAV_KEY_UNAVAILABLE;
  }
  if (size.QuadPart == static_cast<LONGLONG>(kKeyMaterialBytes)) {
    return ReadExactly(file, material, kKeyMaterialBytes) ? ZAV_OK : ZAV_KEY_UNAVAILABLE;
  }
  if (size.QuadPart <= static_cast<LONGLONG>(kProtectedKeyHeaderBytes) ||
      size.QuadPart > static_cast<LONGLONG>(kProtectedKeyMostBytes)) {
    return ZAV_KEY_UNAVAILABLE;
  }
  auto bytes = static_cast<std::size_t>(size.QuadPart);
  auto* content = static_cast<uint8_t*>(std::malloc(bytes));
  if (content == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t result = ReadExactly(file, content, static_cast<DWORD>(bytes))
                        ? u32Unprotect(content, bytes, material)
                        : ZAV_KEY_UNAVAILABLE;
  std::free(content);
  return result;
}

}  // namespace

uint32_t u32KeySourceVariables(char** key_file, char** credentials_directory) {
  *key_file = nullptr;
  // systemd's credentials are a Linux service manager's; Windows has no such folder.
  *credentials_directory = nullptr;
  WidePath configured;
  uint32_t result = u32ConfiguredPath(&configured);
  if (result != ZAV_OK || configured.empty()) return result;
  return configured.ToUtf8(key_file, ZAV_KEY_UNAVAILABLE);
}

bool KeyFileAbsent(const char* path) {
  WidePath wide;
  if (wide.FromUtf8(path, ZAV_KEY_UNAVAILABLE) != ZAV_OK) return false;
  if (GetFileAttributesW(wide.text()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

uint32_t u32BuiltInKeyFile(char** path) {
  *path = nullptr;
  WidePath library;
  uint32_t result = u32LibraryPath(&library);
  if (result != ZAV_OK) return result;
  WidePath key;
  result = key.InFolderOf(library, kKeyFileName);
  if (result != ZAV_OK) return result;
  return key.ToUtf8(path, ZAV_KEY_UNAVAILABLE);
}

uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]) {
  SecureWipe(material, kKeyMaterialBytes);
  WidePath wide;
  uint32_t result = wide.FromUtf8(path, ZAV_KEY_UNAVAILABLE);
  if (result == ZAV_OK) result = wide.Resolve(ZAV_KEY_UNAVAILABLE);
  if (result != ZAV_OK) return result;
  if (wide.IsDevice()) return ZAV_KEY_UNAVAILABLE;
  WidePath folder_path;
  result = folder_path.InFolderOf(wide, "");
  if (result != ZAV_OK) return result;
  // Held without sharing deletion, so the folder cannot be renamed away while the key is read.
  Handle folder(CreateFileW(folder_path.text(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.ok() || !Trusted(folder.get(), true)) return ZAV_KEY_UNAVAILABLE;
  // Others may read the key file meanwhile, but nobody may write, rename or delete it.
  Handle file(CreateFileW(wide.text(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok() || !Trusted(file.get(), false)) return ZAV_KEY_UNAVAILABLE;
  result = u32ReadContent(file.get(), material);
  if (result != ZAV_OK) SecureWipe(material, kKeyMaterialBytes);
  return result;
}

}  // namespace zav
