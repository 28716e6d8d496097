// The key material's file: where the library looks for it, and reading it whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace zav {

// The key file holds kKeyMaterialBytes (formats/file_formats.h): the 56-byte key-encryption key,
// then the 56-byte wrapped content key.

// The key file's path: $ZAV_KEY_FILE (ignored in set-user-ID and set-group-ID programs), or
// zav.key in the directory of the library's own file, whatever the host's working directory.
// The caller frees it.
uint32_t u32KeyFilePath(char** path);

// Reads exactly kKeyMaterialBytes from path into material. ZAV_KEY_UNAVAILABLE when the file is
// missing, unreadable, not a regular file, of any other size, writable by group or others, or
// owned by a user other than the effective user or root: key material that someone else could
// have chosen would key the containers this process writes.
uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]);

}  // namespace zav
