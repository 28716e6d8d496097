// Writing containers from plain bytes, reading plain bytes out of them, and whole-file conversion.
#pragma once

#include <cstdint>

#include "cipher/content_key.h"
#include "container/file_io.h"
#include "container/format.h"

namespace zav {

// Writes a container holding data[0, length) at path, replacing it only when complete. A new
// file gets new_file_mode less the umask.
uint32_t u32EncodeToFile(CipherState& cipher, const uint8_t* data, uint32_t length,
                         const char* path, unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

// Decrypts the container at path into a new block of exactly its plain length, which the caller
// releases with ReleaseContent (container/content_memory.h). On failure *data is null and *length 0. permissions, when given, receives the
// container's permission bits on success.
uint32_t u32DecodeFromFile(CipherState& cipher, const char* path, uint8_t** data,
                           uint32_t* length, unsigned* permissions = nullptr);

// Decrypts the body of an open file whose header was read into probe: ZAV_NOT_ENCODED,
// ZAV_BAD_MODE and ZAV_TOO_LARGE from the header, then as u32DecodeFromFile. The cipher must be
// keyed already.
uint32_t u32DecodeOpenFile(CipherState& cipher, InputFile& file, const ProbeResult& probe,
                           uint8_t** data, uint32_t* length, unsigned* permissions = nullptr);

// Both conversions give a new output the permission bits of its source, less the umask, as a
// copy does: a private container stays private once decoded, an executable stays executable.

// Plain file to container; ZAV_ALREADY_ENCODED for a source that is a container of any mode.
uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path);

// Container to plain file; ZAV_NOT_ENCODED for a source that is not a container.
uint32_t u32DecodeFile(CipherState& cipher, const char* container_path, const char* plain_path);

}  // namespace zav
