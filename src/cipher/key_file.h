// The key material's file: where the library looks for it, and reading it whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace zav {

// The key file holds kKeyMaterialBytes (formats/file_formats.h): the 56-byte key-encryption key,
// then the 56-byte wrapped content key.

// The key file's path: $ZAV_KEY_FILE (ignored in set-user-ID and set-group-ID programs), or the
// build's fixed place where it has one, or zav.key in the directory of the library's own file,
// whatever the host's working directory.
// The caller frees it.
uint32_t u32KeyFilePath(char** path);

// Reads exactly kKeyMaterialBytes from path into material. ZAV_KEY_UNAVAILABLE when the file is
// missing, unreadable, not a regular file, of any other size, writable by group or others, or
// owned by a user other than the effective user or root: key material that someone else could
// have chosen would key the containers this process writes. For the same reason the path is
// trusted only as far as the file: a link on the way owned by another user is refused, and so is
// a file or link in a directory that group or others may write, unless that directory is sticky
// and owned by the effective user or root (where the platform has such permissions).
// ZAV_OUT_OF_MEMORY when the checks cannot allocate.
uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]);

}  // namespace zav
