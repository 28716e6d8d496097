// The key file on Windows: %ZAV_KEY_FILE%, else zav.key in the folder of the loaded zav.dll,
// read through a handle that denies writers while the 112 bytes are read. Both places are found
// through the wide functions, so a folder named outside the ANSI code page works; the path is
// kept as UTF-8 between finding and reading it.
#include <windows.h>

#include <cstdlib>

#include "cipher/key_file.h"
#include "common/platform.h"
#include "common/wide_path_windows.h"
#include "zav.h"

namespace zav {
namespace {

constexpr wchar_t kKeyFileVariable[] = L"ZAV_KEY_FILE";
constexpr char kKeyFileName[] = "zav.key";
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
          reinterpret_cast<LPCWSTR>(&u32KeyFilePath), &module)) {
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

}  // namespace

uint32_t u32KeyFilePath(char** path) {
  *path = nullptr;
  WidePath configured;
  uint32_t result = u32ConfiguredPath(&configured);
  if (result != ZAV_OK) return result;
  if (!configured.empty()) return configured.ToUtf8(path, ZAV_KEY_UNAVAILABLE);
  WidePath library;
  result = u32LibraryPath(&library);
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
  // Others may read the key file meanwhile, but nobody may write it.
  HANDLE file = CreateFileW(wide.text(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ZAV_KEY_UNAVAILABLE;
  result = ZAV_KEY_UNAVAILABLE;
  LARGE_INTEGER size;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
      size.QuadPart == static_cast<LONGLONG>(kKeyMaterialBytes)) {
    DWORD done = 0;
    while (done < kKeyMaterialBytes) {
      DWORD got = 0;
      if (!ReadFile(file, material + done, static_cast<DWORD>(kKeyMaterialBytes - done), &got,
                    nullptr) ||
          got == 0) {
        break;
      }
      done += got;
    }
    // One more byte would mean the file is not what it was sized as.
    uint8_t extra;
    DWORD more = 1;
    if (done == kKeyMaterialBytes && ReadFile(file, &extra, 1, &more, nullptr) && more == 0) {
      result = ZAV_OK;
    }
  }
  CloseHandle(file);
  if (result != ZAV_OK) SecureWipe(material, kKeyMaterialBytes);
  return result;
}

}  // namespace zav
