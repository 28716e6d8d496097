// Writing containers from plain bytes and reading plain bytes out of them.
#pragma once

#include <cstdint>

#include "cipher/blowfish.h"
#include "container/file_io.h"
#include "container/format.h"

namespace zav {

// The cipher work takes a context keyed with the content key: deciding when a key is needed, and
// obtaining it, is the caller's.

// Writes a container holding data[0, length) at path, replacing it only when complete. A new
// file gets new_file_mode less the umask.
uint32_t u32EncodeToFile(const BlowfishContext& key, const uint8_t* data, uint32_t length,
                         const char* path,
                         unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

// Decrypts the container at path into a new block of exactly its plain length, which the caller
// releases with ReleaseContent (container/content_memory.h). On failure *data is null and *length
// 0. permissions, when given, receives the container's permission bits on success.
uint32_t u32DecodeFromFile(const BlowfishContext& key, const char* path, uint8_t** data,
                           uint32_t* length, unsigned* permissions = nullptr);

// Decrypts the body of an open file whose header was read into probe: ZAV_NOT_ENCODED,
// ZAV_BAD_MODE and ZAV_TOO_LARGE from the header, then as u32DecodeFromFile.
uint32_t u32DecodeOpenFile(const BlowfishContext& key, InputFile& file, const ProbeResult& probe,
                           uint8_t** data, uint32_t* length, unsigned* permissions = nullptr);

}  // namespace zav
