// The processor's own bulk kernel, for builds whose architecture has one: whole groups of blocks,
// each block coming out exactly as the portable kernel in blowfish_bulk.cpp gives it, which still
// runs the tails, every other processor, and serves as the reference. The build compiles
// blowfish_bulk_x86_64.cpp on x86-64 and blowfish_bulk_portable.cpp (no kernel) elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"
#include "cipher/blowfish_bulk.h"

namespace zav {

inline constexpr std::size_t kMergedWords = 1u << 16;

// The tables a bulk context with the merged table reads: a copy of the key's context and, beside
// it, M[h] = S0[h >> 8] + S1[h & 0xFF], in one block so that one register addresses all of them.
struct BulkTables {
  BlowfishContext ctx;
  alignas(64) uint32_t merged[kMergedWords];
};

// Whether this processor runs the kernel.
bool NativeKernelAvailable();

// Transform as many whole groups of blocks as there are in `blocks`, from the start of in to the
// start of out, and return how many blocks that was; the caller does the rest. With merged null
// the kernel reads ctx's own tables, otherwise merged's (of ctx then only the P-array's first
// and last words). in and out may be the same buffer, otherwise they must not overlap.
std::size_t NativeEncrypt(const BlowfishContext& ctx, const BulkTables* merged, const uint8_t* in,
                          HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                          std::size_t blocks);
std::size_t NativeDecrypt(const BlowfishContext& ctx, const BulkTables* merged, const uint8_t* in,
                          HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                          std::size_t blocks);

}  // namespace zav
