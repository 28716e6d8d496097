// Bulk Blowfish: groups of independent blocks whose rounds are interleaved, so that the processor
// overlaps one block's look-ups with another's arithmetic. This is the portable kernel: the
// reference for the processor's own (blowfish_bulk_native.h), which takes the whole groups where
// there is one, and the kernel for the tails. This file is built at -O3 and without automatic
// vectorisation, which would turn the look-ups into slow element-by-element inserts.
#include "cipher/blowfish_bulk.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "cipher/blowfish_bulk_native.h"
#include "common/platform.h"
#include "common/secret_memory.h"

namespace zav {
namespace {

constexpr std::size_t kMergeThresholdBlocks = 1u << 15;
// The merged table pays only while it stays in the second-level cache beside the data passing
// through; with a smaller cache its look-ups would wait on the third level.
constexpr long kMinimumSecondLevelCache = 512 * 1024;

bool CacheHoldsMergedTable() {
  static const bool holds = [] {
    long size = SecondLevelCacheBytes();
    return size == 0 || size >= kMinimumSecondLevelCache;  // unknown: most current cores have it
  }();
  return holds;
}

// Blocks per group: enough independent chains to hide the look-up latency, few enough that most
// halves stay in general registers. Measured best: six on the four S-boxes; nine on the merged
// table, whose look-ups come from the second-level cache and take longer (nine beat eight by a
// few per cent; 4, 6, 10 and 12 were slower). The unroll pragmas below must cover the count.
constexpr std::size_t kPlainLanes = 6;
constexpr std::size_t kMergedLanes = 9;

template <bool kBigEndian>
inline uint32_t LoadHalf(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (kBigEndian == (std::endian::native == std::endian::little)) {
    word = __builtin_bswap32(word);
  }
  return word;
}

template <bool kBigEndian>
inline void StoreHalf(uint32_t word, uint8_t* p) {
  if constexpr (kBigEndian == (std::endian::native == std::endian::little)) {
    word = __builtin_bswap32(word);
  }
  std::memcpy(p, &word, sizeof word);
}

// The round function, either on the four S-boxes or with S0 and S1 merged.
struct PlainTables {
  const BlowfishContext& ctx;
  uint32_t operator()(uint32_t x) const {
    return ((ctx.s[0][x >> 24] + ctx.s[1][(x >> 16) & 0xFF]) ^ ctx.s[2][(x >> 8) & 0xFF]) +
           ctx.s[3][x & 0xFF];
  }
};

struct MergedTables {
  const BlowfishContext& ctx;
  const uint32_t* merged;
  uint32_t operator()(uint32_t x) const {
    return (merged[x >> 16] ^ ctx.s[2][(x >> 8) & 0xFF]) + ctx.s[3][x & 0xFF];
  }
};

template <bool kEncrypt, std::size_t kCount, typename F>
inline void Rounds(const uint32_t* p, const F& f, uint32_t (&l)[kCount], uint32_t (&r)[kCount]) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; i += 2) {
    uint32_t first = kEncrypt ? p[i] : p[17 - i];
    uint32_t second = kEncrypt ? p[i + 1] : p[16 - i];
#pragma GCC unroll 16
    for (std::size_t n = 0; n < kCount; ++n) l[n] ^= first;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < kCount; ++n) r[n] ^= f(l[n]) ^ second;
#pragma GCC unroll 16
    for (std::size_t n = 0; n < kCount; ++n) l[n] ^= f(r[n]);
  }
  uint32_t last_left = kEncrypt ? p[17] : p[0];
  uint32_t last_right = kEncrypt ? p[16] : p[1];
#pragma GCC unroll 16
  for (std::size_t n = 0; n < kCount; ++n) {
    uint32_t left = r[n] ^ last_left;
    r[n] = l[n] ^ last_right;
    l[n] = left;
  }
}

template <bool kEncrypt, bool kInBig, bool kOutBig, std::size_t kCount, typename F>
inline void Group(const uint32_t* p, const F& f, const uint8_t* in, uint8_t* out) {
  uint32_t l[kCount];
  uint32_t r[kCount];
#pragma GCC unroll 16
  for (std::size_t n = 0; n < kCount; ++n) {
    l[n] = LoadHalf<kInBig>(in + 8 * n);
    r[n] = LoadHalf<kInBig>(in + 8 * n + 4);
  }
  Rounds<kEncrypt>(p, f, l, r);
#pragma GCC unroll 16
  for (std::size_t n = 0; n < kCount; ++n) {
    StoreHalf<kOutBig>(l[n], out + 8 * n);
    StoreHalf<kOutBig>(r[n], out + 8 * n + 4);
  }
}

template <bool kEncrypt, bool kInBig, bool kOutBig, std::size_t kLanes, typename F>
void Run(const uint32_t* p, const F& f, const uint8_t* in, uint8_t* out, std::size_t blocks) {
  for (; blocks >= kLanes; blocks -= kLanes, in += 8 * kLanes, out += 8 * kLanes) {
    Group<kEncrypt, kInBig, kOutBig, kLanes>(p, f, in, out);
  }
  for (; blocks > 0; --blocks, in += 8, out += 8) {
    Group<kEncrypt, kInBig, kOutBig, 1>(p, f, in, out);
  }
}

// Byte orders are template arguments so that their conversions fold into the loads and stores.
template <bool kEncrypt>
void Dispatch(const BlowfishContext& ctx, const uint32_t* merged, const uint8_t* in,
              HalfOrder in_order, uint8_t* out, HalfOrder out_order, std::size_t blocks) {
  bool in_big = in_order == HalfOrder::kMostSignificantFirst;
  bool out_big = out_order == HalfOrder::kMostSignificantFirst;
  auto run = [&](const auto& f, auto lanes) {
    constexpr std::size_t kLanes = decltype(lanes)::value;
    if (in_big && !out_big) return Run<kEncrypt, true, false, kLanes>(ctx.p, f, in, out, blocks);
    if (!in_big && out_big) return Run<kEncrypt, false, true, kLanes>(ctx.p, f, in, out, blocks);
    if (in_big) return Run<kEncrypt, true, true, kLanes>(ctx.p, f, in, out, blocks);
    return Run<kEncrypt, false, false, kLanes>(ctx.p, f, in, out, blocks);
  };
  if (merged != nullptr) {
    run(MergedTables{ctx, merged}, std::integral_constant<std::size_t, kMergedLanes>{});
  } else {
    run(PlainTables{ctx}, std::integral_constant<std::size_t, kPlainLanes>{});
  }
}

}  // namespace

BulkCipher::BulkCipher(const BlowfishContext& ctx, std::size_t expected_blocks, MergedTable policy,
                       BulkKernel kernel)
    : ctx_(ctx),
      tables_(nullptr),
      native_(kernel == BulkKernel::kFastest && NativeKernelAvailable()) {
  bool pays = expected_blocks >= kMergeThresholdBlocks && CacheHoldsMergedTable();
  if (policy == MergedTable::kWhereItPays && !pays) return;
  uint8_t* block = AllocateSecret(sizeof(BulkTables));
  if (block == nullptr) return;
  tables_ = new (block) BulkTables;
  std::memcpy(&tables_->ctx, &ctx, sizeof ctx);
  for (uint32_t h = 0; h < kMergedWords; ++h) {
    tables_->merged[h] = ctx.s[0][h >> 8] + ctx.s[1][h & 0xFF];
  }
}

BulkCipher::~BulkCipher() { ReleaseSecret(tables_, sizeof(BulkTables)); }

void BulkCipher::Encrypt(const uint8_t* in, HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                         std::size_t blocks) const {
  std::size_t done =
      native_ ? NativeEncrypt(ctx_, tables_, in, in_order, out, out_order, blocks) : 0;
  const uint32_t* merged = tables_ != nullptr ? tables_->merged : nullptr;
  Dispatch<true>(ctx_, merged, in + 8 * done, in_order, out + 8 * done, out_order, blocks - done);
}

void BulkCipher::Decrypt(const uint8_t* in, HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                         std::size_t blocks) const {
  std::size_t done =
      native_ ? NativeDecrypt(ctx_, tables_, in, in_order, out, out_order, blocks) : 0;
  const uint32_t* merged = tables_ != nullptr ? tables_->merged : nullptr;
  Dispatch<false>(ctx_, merged, in + 8 * done, in_order, out + 8 * done, out_order, blocks - done);
}

}  // namespace zav
