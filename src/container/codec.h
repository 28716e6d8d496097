// Writing containers from plain bytes, reading plain bytes out of them, and whole-file conversion.
#pragma once

#include <cstdint>

#include "cipher/content_key.h"

namespace zav {

// Writes a container holding data[0, length) at path, replacing it only when complete.
uint32_t u32EncodeToFile(CipherState& cipher, const uint8_t* data, uint32_t length,
                         const char* path);

// Decrypts the container at path into a new block of exactly its plain length, which the caller
// frees with free(). On failure *data is null and *length 0.
uint32_t u32DecodeFromFile(CipherState& cipher, const char* path, uint8_t** data,
                           uint32_t* length);

// Plain file to container; ZAV_ALREADY_ENCODED for a source that is a container of any mode.
uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path);

// Container to plain file; ZAV_NOT_ENCODED for a source that is not a container.
uint32_t u32DecodeFile(CipherState& cipher, const char* container_path, const char* plain_path);

}  // namespace zav
