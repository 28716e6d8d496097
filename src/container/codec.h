// Writing containers from plain bytes, reading plain bytes out of them, and whole-file conversion.
#pragma once

#include <cstdint>

#include "cipher/blowfish.h"
#include "container/file_io.h"

namespace zav {

// The cipher work takes a context keyed with the content key: deciding when a key is needed, and
// obtaining it, is the caller's.

// Writes a container holding data[0, length) at path, replacing it only when complete. A new
// file gets new_file_mode less the umask.
uint32_t u32EncodeToFile(const BlowfishContext& key, const uint8_t* data, uint32_t length,
                         const char* path, unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

// Decrypts the container at path into a new block of exactly its plain length, which the caller
// releases with ReleaseContent (container/content_memory.h). On failure *data is null and *length
// 0. permissions, when given, receives the container's permission bits on success.
uint32_t u32DecodeFromFile(const BlowfishContext& key, const char* path, uint8_t** data,
                           uint32_t* length, unsigned* permissions = nullptr);

// The two whole-file conversions, step by step around the keying: both give a new output the
// permission bits of its source, less the umask, as a copy does (a private container stays
// private once decoded, an executable stays executable).

// The source of an encoding, read whole (released with ReleaseContent): ZAV_ALREADY_ENCODED for a
// container of any mode, else the classification's and the read's failures as they come.
uint32_t u32ReadEncodeSource(const char* source_path, uint8_t** data, uint32_t* length,
                             unsigned* permissions);

// ZAV_OK for the source of a decoding that is a container, ZAV_NOT_ENCODED for a plain one, else
// the classification's failures as they come.
uint32_t u32CheckDecodeSource(const char* container_path);

}  // namespace zav
