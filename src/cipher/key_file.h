// The key material's file: the platform's side of its places, and reading it whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace zav {

// The key file holds kKeyMaterialBytes (formats/file_formats.h): the 56-byte key-encryption key,
// then the 56-byte wrapped content key.

// The two variables of zav_key_sources() (zav_host.h) as this process may use them: each a copy
// of its value, or null when unset or empty; both null in a set-user-ID or set-group-ID program,
// and the credentials folder null where the platform has no such thing. The caller frees them.
uint32_t u32KeySourceVariables(char** key_file, char** credentials_directory);

// The built-in place: the build's fixed place where it has one, or zav.key in the directory of
// the library's own file, whatever the host's working directory. The caller frees it.
uint32_t u32BuiltInKeyFile(char** path);

// Whether nothing at all stands at path (not even a dangling link), or a directory on the way
// to it does not exist, so that the place holds no key file and the next place may be tried. A
// way the key's rules refuse is not empty: it is a refused place.
bool KeyFileAbsent(const char* path);

// Reads exactly kKeyMaterialBytes from path into material. ZAV_KEY_UNAVAILABLE when the file is
// missing, unreadable, not a regular file, of any other size, writable by group or others, or
// owned by a user other than the effective user or root: key material that someone else could
// have chosen would key the containers this process writes. For the same reason the whole way to
// the file must be the user's or root's (where the platform has such permissions; on Linux the
// walk of common/path_walk.h under its key rules): every directory on it belongs to the user or
// root and is not writable by group or others unless sticky, every link followed belongs to the
// user or root, and the file read is the one the walk reached, not one found by name again.
// ZAV_OUT_OF_MEMORY when the checks cannot allocate.
uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]);

}  // namespace zav
