// The key file on Windows: %ZAV_KEY_FILE%, else zav.key in the directory of the loaded zav.dll,
// read through a handle that denies writers while the 112 bytes are read.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "cipher/key_file.h"
#include "cipher/wipe.h"
#include "zav.h"

namespace zav {
namespace {

constexpr char kKeyFileVariable[] = "ZAV_KEY_FILE";
constexpr char kKeyFileName[] = "zav.key";
// Long paths go past MAX_PATH; module names are bounded by the 32,767 characters of a path.
constexpr DWORD kLongestModulePath = 32768;

// The variable's value, or null (with *result ZAV_OK) when it is unset or empty.
char* ConfiguredPath(uint32_t* result) {
  *result = ZAV_OK;
  DWORD needed = GetEnvironmentVariableA(kKeyFileVariable, nullptr, 0);
  if (needed <= 1) return nullptr;
  char* value = static_cast<char*>(std::malloc(needed));
  if (value == nullptr) {
    *result = ZAV_OUT_OF_MEMORY;
    return nullptr;
  }
  DWORD length = GetEnvironmentVariableA(kKeyFileVariable, value, needed);
  // Changed by another thread between the two calls: read as unavailable, retried next time.
  if (length == 0 || length >= needed) {
    std::free(value);
    *result = ZAV_KEY_UNAVAILABLE;
    return nullptr;
  }
  return value;
}

// Length of the directory part of path including its final separator; 0 when there is none.
std::size_t DirectoryPrefixLength(const char* path) {
  std::size_t prefix = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/') prefix = i + 1;
  }
  return prefix;
}

}  // namespace

uint32_t u32KeyFilePath(char** path) {
  *path = nullptr;
  uint32_t result = ZAV_OK;
  *path = ConfiguredPath(&result);
  if (*path != nullptr || result != ZAV_OK) return result;
  // The module that holds this function is zav.dll itself, whatever name the host loaded it by.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&u32KeyFilePath), &module)) {
    return ZAV_KEY_UNAVAILABLE;
  }
  char* name = nullptr;
  DWORD length = 0;
  for (DWORD size = MAX_PATH; size <= kLongestModulePath && name == nullptr; size *= 2) {
    name = static_cast<char*>(std::malloc(size));
    if (name == nullptr) return ZAV_OUT_OF_MEMORY;
    length = GetModuleFileNameA(module, name, size);
    if (length == 0) {
      std::free(name);
      return ZAV_KEY_UNAVAILABLE;
    }
    if (length >= size) {  // cut short: try a larger buffer
      std::free(name);
      name = nullptr;
    }
  }
  if (name == nullptr) return ZAV_KEY_UNAVAILABLE;
  std::size_t prefix = DirectoryPrefixLength(name);
  char* full = static_cast<char*>(std::malloc(prefix + sizeof kKeyFileName));
  if (full == nullptr) {
    std::free(name);
    return ZAV_OUT_OF_MEMORY;
  }
  std::memcpy(full, name, prefix);
  std::memcpy(full + prefix, kKeyFileName, sizeof kKeyFileName);
  std::free(name);
  *path = full;
  return ZAV_OK;
}

uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]) {
  // Others may read the key file meanwhile, but nobody may write it.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ZAV_KEY_UNAVAILABLE;
  uint32_t result = ZAV_KEY_UNAVAILABLE;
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
