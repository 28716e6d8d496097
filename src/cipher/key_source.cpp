// The order of the key material's places, over the platform's primitives: which variables are in
// force, the built-in place, whether a place holds a file, and reading one.
#include "cipher/key_source.h"

#include <cstdlib>
#include <cstring>

#include "cipher/key_file.h"
#include "common/heap_object.h"
#include "common/platform.h"
#include "zav.h"
#include "zav_host.h"

namespace zav {
namespace {

// directory + "/" + zav.key, as zav_key_places_text() words it.
char* InFolder(const char* directory) {
  constexpr char kName[] = "/" ZAV_KEY_FILE_NAME;
  std::size_t length = std::strlen(directory);
  // sizeof kName counts the terminating NUL, so the second copy also ends the string: "/run/c"
  // needs 6 + 9 = 15 bytes with "/zav.key".
  char* path = static_cast<char*>(std::malloc(length + sizeof kName));
  if (path == nullptr) return nullptr;
  std::memcpy(path, directory, length);
  std::memcpy(path + length, kName, sizeof kName);
  return path;
}

}  // namespace

uint32_t u32KeyPlacePath(uint32_t source, const char* key_file, const char* credentials_directory,
                         char** path) {
  *path = nullptr;
  // Only the argument that source selects is read, so the other may be null.
  if (source == ZAV_KEY_SOURCE_VARIABLE) {
    *path = CopyString(key_file, std::strlen(key_file));
  } else if (source == ZAV_KEY_SOURCE_CREDENTIALS) {
    *path = InFolder(credentials_directory);
  } else {
    // Returned as it is, because a null path here need not mean that memory ran out, as it does
    // for the two branches above.
    return u32BuiltInKeyFile(path);
  }
  return *path != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
}

uint32_t u32ObtainKeyMaterial(uint8_t material[kKeyMaterialBytes], uint32_t* source) {
  *source = 0;
  // Wiped before the first return, so that failures ahead of any read also leave zeros.
  SecureWipe(material, kKeyMaterialBytes);
  char* key_file = nullptr;
  char* credentials_directory = nullptr;
  uint32_t result = u32KeySourceVariables(&key_file, &credentials_directory);
  if (result != ZAV_OK) return result;
  uint32_t sources[ZAV_KEY_SOURCES_MAX];
  uint32_t count = zav_key_sources(key_file, credentials_directory, sources);
  // Stands as the answer when count is 0 and the loop never runs.
  result = ZAV_KEY_UNAVAILABLE;
  for (uint32_t i = 0; i < count; ++i) {
    char* path = nullptr;
    result = u32KeyPlacePath(sources[i], key_file, credentials_directory, &path);
    if (result != ZAV_OK) break;
    *source = sources[i];
    result = u32ReadKeyMaterial(path, material);
    // With two places and the first absent, i = 0 moves on; at i = 1 the test 2 < 2 fails, so the
    // last place's result stands without probing for absence.
    bool next = result == ZAV_KEY_UNAVAILABLE && i + 1 < count && KeyFileAbsent(path);
    std::free(path);
    if (!next) break;
  }
  std::free(key_file);
  std::free(credentials_directory);
  return result;
}

}  // namespace zav
