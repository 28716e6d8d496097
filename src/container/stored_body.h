// A container's body read into memory as it is stored, for decryption in place a piece at a time
// (container/block_codec.h), so that a reader need not wait for the whole content to be decrypted.
#pragma once

#include <cstdint>

#include "container/format.h"

namespace zav {

// Reads the body of the open container whose header was read into probe into a new block of
// BodyBytes(*length) bytes (whole blocks, the last one with its zero fill), which the caller
// releases with ReleaseContent and that size. Every check of the decoder is made, in the
// decoder's order, and fails with the decoder's code (ZAV_NOT_ENCODED, ZAV_BAD_MODE,
// ZAV_TOO_LARGE, ZAV_READ_FAILED, ZAV_OUT_OF_MEMORY, ZAV_TRUNCATED); on failure *body is null and
// *length 0.
uint32_t u32ReadStoredBody(InputFile& file, const ProbeResult& probe, uint8_t** body,
                           uint32_t* length);

}  // namespace zav
