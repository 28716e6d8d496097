// An AVX2 kernel for container bodies that was measured against the library's and lost on the
// processors tried; kept here so that the benchmark keeps showing why.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace zav::bench {

// True where the processor runs AVX2.
bool GatherAvailable();

// The same results as EncryptBody and DecryptBody, eight blocks per vector register, the S-box
// look-ups as gathers. Call only where GatherAvailable().
void GatherEncryptBody(const BlowfishContext& ctx, const uint8_t* plain, uint8_t* stored,
                       std::size_t blocks);
void GatherDecryptBody(const BlowfishContext& ctx, const uint8_t* stored, uint8_t* plain,
                       std::size_t blocks);

}  // namespace zav::bench
