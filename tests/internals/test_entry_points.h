// Forms of the library's internal steps that only tests, benchmarks and fuzz targets call: the
// library takes each step on a file it opened once, and keys and encrypts through its own state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"
#include "cipher/content_key.h"

namespace zav {

// Opens path and reads its header: ZAV_BAD_ARGUMENT for a null or empty path or a null out,
// ZAV_READ_FAILED when it cannot be opened, ZAV_TRUNCATED for the magic with a header that ends
// early, else ZAV_OK whatever the mode. The outs are 0 unless ZAV_OK; body_offset is 12 for a
// container of mode 1, else 0.
uint32_t u32ProbeFile(const char* path, bool* is_container, uint32_t* mode, uint32_t* body_offset,
                      uint32_t* plain_length);

// Opens path and tells a container from a plain file: ZAV_BAD_ARGUMENT for a null or empty path
// or a null out, then the codes of u32OpenAndClassify. *is_container is set on ZAV_OK and
// ZAV_BAD_MODE only.
uint32_t u32ClassifyFile(const char* path, bool* is_container);

// u32ReadWholeFile on the file at path, opened here; ZAV_BAD_ARGUMENT for a null or empty path or
// a null out.
uint32_t u32ReadWholeFile(const char* path, uint8_t** data, uint32_t* length,
                          unsigned* permissions = nullptr);

// Decrypts the container at path into a new block of exactly its plain length, which the caller
// releases with ReleaseContent; ZAV_BAD_ARGUMENT for a null or empty path or a null out, the
// codes of u32OpenAndClassify, ZAV_NOT_ENCODED for a plain file, then those of
// u32ReadDecryptedBody. On failure *data is null and *length 0.
uint32_t u32DecodeFromFile(const BlowfishContext& key, const char* path, uint8_t** data,
                           uint32_t* length);

// Whether the state holds the content key, as a thread that finds it keyed sees it.
bool IsKeyed(CipherState& state);

// EncryptBody and DecryptBody (container/block_codec.h) on a context's own tables, by the portable
// kernel.
void EncryptBody(const BlowfishContext& ctx, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks);
void DecryptBody(const BlowfishContext& ctx, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks);

}  // namespace zav
