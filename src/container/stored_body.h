// A container's body read into memory as it is stored, for decryption in place a piece at a time
// (container/block_codec.h), so that a reader need not wait for the whole content to be decrypted.
#pragma once

#include <cstdint>

namespace zav {

// Reads the container at path into a new block of BodyBytes(*length) bytes (whole blocks, the
// last one with its zero fill), which the caller releases with ReleaseContent and that size.
// Every check of the decoder is made, in the decoder's order, and fails with the decoder's code
// (ZAV_READ_FAILED, ZAV_TRUNCATED, ZAV_NOT_ENCODED, ZAV_BAD_MODE, ZAV_TOO_LARGE,
// ZAV_OUT_OF_MEMORY); on failure *body is null and *length 0.
uint32_t u32ReadStoredBody(const char* path, uint8_t** body, uint32_t* length);

}  // namespace zav
