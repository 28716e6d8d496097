// A container's body read from the open file whose header was just read (container/format.h,
// which gave ZAV_OK for a container of mode 1): a piece at a time, so that a body that ends early
// has touched (and wipes) only what it filled, not the whole block its header asked for.
#pragma once

#include <cstdint>

#include "cipher/blowfish.h"
#include "container/input_file.h"
#include "formats/container_header.h"

namespace zav {

// Both fail, in this order, with ZAV_TOO_LARGE for a plain length above the bound,
// ZAV_READ_FAILED when the body cannot be reached, ZAV_OUT_OF_MEMORY, and ZAV_TRUNCATED when the
// body ends before its last block; on failure *data is null and *length 0. Bytes after the last
// needed block are not read. On success *length is the plain length.

// The body as it is stored, for decryption in place a piece at a time (container/block_codec.h),
// so that a reader need not wait for the whole content to be decrypted: a new block of
// BodyBytes(*length) bytes (whole blocks, the last one with its zero fill), which the caller
// releases with ReleaseContent and that size.
uint32_t u32ReadStoredBody(InputFile& file, const ContainerHeader& header, uint8_t** data,
                           uint32_t* length);

// The body decrypted under key, each piece right after it is read, while it is still in cache:
// a new block of exactly the plain length (the zero fill of the last block dropped), which the
// caller releases with ReleaseContent (container/content_memory.h).
uint32_t u32ReadDecryptedBody(InputFile& file, const ContainerHeader& header,
                              const BlowfishContext& key, uint8_t** data, uint32_t* length);

}  // namespace zav
