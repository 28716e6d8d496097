// The bulk kernel for x86-64, scheduled by hand: ten blocks in flight, each block packed into one
// 64-bit register (its two halves side by side), so that ten blocks, the table pointer, the
// round counter and three scratch registers fit the general registers without spilling.
// Round-function bytes are taken from a copy of a half with movzbl from %cl and %ch, and one
// 64-bit xor applies the P-array words of two rounds at once. It needs nothing beyond the base
// x86-64 instruction set, so every x86-64 processor runs it.
// Written as GCC extended assembly, so the compiler keeps to whichever calling convention the
// target has (System V or Windows x64) and allocates the block registers itself.
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cipher/blowfish_bulk_native.h"
#include "common/platform.h"

namespace zav {
namespace {

constexpr std::size_t kLanes = 10;

// Offsets within the tables block (a BlowfishContext, then the merged table when there is one).
constexpr std::size_t kS0 = offsetof(BlowfishContext, s);
constexpr std::size_t kS1 = kS0 + 1024;
constexpr std::size_t kS2 = kS0 + 2048;
constexpr std::size_t kS3 = kS0 + 3072;
constexpr std::size_t kMerged = offsetof(BulkTables, merged);
static_assert(offsetof(BulkTables, ctx) == 0 && offsetof(BlowfishContext, p) == 0);
static_assert(sizeof(BlowfishContext::p) == 72);

// A block register holds one half in bits 0-31 ("low") and the other in bits 32-63 ("high").
// Each step computes the round function of the low half, rotates the register by 32 bits and adds
// the result into the half that the rotation brought low. The rotation waits only for the block,
// which is ready long before the look-ups are, so the result lands one instruction after the last
// look-up; shifting the result up into the high half instead would cost a second one on the
// chain every block waits on. The next step then reads the half just written, as the next round
// does. Scratch registers: %rcx (for its byte registers), %rsi and %rdi; %[t] points at the
// tables.
// `before` and `after` go around the rotation, after the step has read the block and before its
// result lands: a P-array xor there waits for nothing. It xors the 64-bit word at byte offset +
// %[p] of the tables (%[p] counts the pairs of rounds, see below).
#define ZAV_XOR_P(x, offset) "xorq " #offset "(%[t],%[p]), %[" #x "]\n\t"

// Merged table: F(x) = (M[x >> 16] ^ S2[(x >> 8) & 0xFF]) + S3[x & 0xFF].
#define ZAV_MERGED_STEP(x, before, after)                                       \
  "movl %k[" #x                                                                 \
  "], %%ecx\n\t"                                                                \
  "movzbl %%cl, %%esi\n\t"                                                      \
  "movzbl %%ch, %%edi\n\t"                                                      \
  "shrl $16, %%ecx\n\t"                                                         \
  "movl %c[m](%[t],%%rcx,4), %%ecx\n\t"                                         \
  "xorl %c[s2](%[t],%%rdi,4), %%ecx\n\t"                                        \
  "addl %c[s3](%[t],%%rsi,4), %%ecx\n\t" before "rorq $32, %[" #x "]\n\t" after \
  "xorq %%rcx, %[" #x "]\n\t"

// Four S-boxes: the top two bytes come from one copy of the half and the bottom two from a
// second, so that three scratch registers suffice.
#define ZAV_PLAIN_STEP(x, before, after)                                        \
  "movl %k[" #x                                                                 \
  "], %%ecx\n\t"                                                                \
  "shrl $16, %%ecx\n\t"                                                         \
  "movzbl %%ch, %%esi\n\t"                                                      \
  "movzbl %%cl, %%ecx\n\t"                                                      \
  "movl %c[s0](%[t],%%rsi,4), %%esi\n\t"                                        \
  "addl %c[s1](%[t],%%rcx,4), %%esi\n\t"                                        \
  "movl %k[" #x                                                                 \
  "], %%ecx\n\t"                                                                \
  "movzbl %%ch, %%edi\n\t"                                                      \
  "movzbl %%cl, %%ecx\n\t"                                                      \
  "xorl %c[s2](%[t],%%rdi,4), %%esi\n\t"                                        \
  "addl %c[s3](%[t],%%rcx,4), %%esi\n\t" before "rorq $32, %[" #x "]\n\t" after \
  "xorq %%rsi, %[" #x "]\n\t"

// A step for all ten blocks, without the P-array, or with the words at that offset applied
// after the rotation or before it (where they land rotated, the halves of the word swapped).
#define ZAV_EACH(step)                                                                 \
  step(x0, "", "") step(x1, "", "") step(x2, "", "") step(x3, "", "") step(x4, "", "") \
      step(x5, "", "") step(x6, "", "") step(x7, "", "") step(x8, "", "") step(x9, "", "")
#define ZAV_EACH_P_AFTER(step, offset)                                                \
  step(x0, "", ZAV_XOR_P(x0, offset)) step(x1, "", ZAV_XOR_P(x1, offset))             \
      step(x2, "", ZAV_XOR_P(x2, offset)) step(x3, "", ZAV_XOR_P(x3, offset))         \
          step(x4, "", ZAV_XOR_P(x4, offset)) step(x5, "", ZAV_XOR_P(x5, offset))     \
              step(x6, "", ZAV_XOR_P(x6, offset)) step(x7, "", ZAV_XOR_P(x7, offset)) \
                  step(x8, "", ZAV_XOR_P(x8, offset)) step(x9, "", ZAV_XOR_P(x9, offset))
#define ZAV_EACH_P_BEFORE(step, offset)                                               \
  step(x0, ZAV_XOR_P(x0, offset), "") step(x1, ZAV_XOR_P(x1, offset), "")             \
      step(x2, ZAV_XOR_P(x2, offset), "") step(x3, ZAV_XOR_P(x3, offset), "")         \
          step(x4, ZAV_XOR_P(x4, offset), "") step(x5, ZAV_XOR_P(x5, offset), "")     \
              step(x6, ZAV_XOR_P(x6, offset), "") step(x7, ZAV_XOR_P(x7, offset), "") \
                  step(x8, ZAV_XOR_P(x8, offset), "") step(x9, ZAV_XOR_P(x9, offset), "")

// A loop over the eight pairs of rounds (a fully unrolled sequence of 7 KiB ran no faster). Both
// directions start with the left half low. In each pair the first step's P-array xor gives the
// half it writes (now low) the P word of the second round, and the half it read (now high) that
// of the next pair's first round.
// Encryption: for rounds i and i + 1 (i even) that is P[i + 1] low and P[i + 2] high, the word
// at P[i + 1] as it lies in memory; %[p] runs from -64 up to 0 in steps of 8, so that
// 68(%[t],%[p]) is P[1], P[3], ..., P[15]. The caller applies P[0] to the left half before the
// first pair and P[17] to the right half (then high) after the last.
#define ZAV_ENCRYPT(kind) \
  "1:\n\t"                                                                                \
  ZAV_EACH_P_AFTER(ZAV_##kind##_STEP, 68) ZAV_EACH(ZAV_##kind##_STEP)                     \
  "addq $8, %[p]\n\t"                                                                     \
  "jnz 1b\n\t"

// Decryption runs P backwards: for the rounds that take P[i] and P[i - 1] (i = 17, 15, ..., 3)
// that is P[i - 1] low and P[i - 2] high, the word at P[i - 2] with its halves swapped, which
// xoring it before the rotation does; %[p] runs from 64 down to 0, so that -4(%[t],%[p]) is
// P[15], P[13], ..., P[1]. The caller applies P[17] to the left half before the first pair and
// P[0] to the right half (then high) after the last.
#define ZAV_DECRYPT(kind) \
  "1:\n\t"                                                                                \
  ZAV_EACH_P_BEFORE(ZAV_##kind##_STEP, -4) ZAV_EACH(ZAV_##kind##_STEP)                    \
  "subq $8, %[p]\n\t"                                                                     \
  "jnz 1b\n\t"

#define ZAV_OPERANDS                                                             \
  : [p] "+r"(pairs), [x0] "+r"(x0), [x1] "+r"(x1), [x2] "+r"(x2), [x3] "+r"(x3),         \
    [x4] "+r"(x4), [x5] "+r"(x5), [x6] "+r"(x6), [x7] "+r"(x7), [x8] "+r"(x8),            \
    [x9] "+r"(x9)                                                                         \
  : [t] "r"(tables), [s0] "i"(kS0), [s1] "i"(kS1), [s2] "i"(kS2), [s3] "i"(kS3),         \
    [m] "i"(kMerged)                                                                      \
  : "rcx", "rsi", "rdi", "cc", "memory"

// The sixteen rounds of ten blocks held as above. Not inlined, so that the four loops exist once,
// whatever the byte orders around them.
template <bool kEncrypt, bool kMergedTable>
[[gnu::noinline]] void Rounds(const void* tables, uint64_t (&x)[kLanes]) {
  uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4];
  uint64_t x5 = x[5], x6 = x[6], x7 = x[7], x8 = x[8], x9 = x[9];
  std::ptrdiff_t pairs = kEncrypt ? -64 : 64;
  if constexpr (kEncrypt && kMergedTable) {
    asm(ZAV_ENCRYPT(MERGED) ZAV_OPERANDS);
  } else if constexpr (kEncrypt) {
    asm(ZAV_ENCRYPT(PLAIN) ZAV_OPERANDS);
  } else if constexpr (kMergedTable) {
    asm(ZAV_DECRYPT(MERGED) ZAV_OPERANDS);
  } else {
    asm(ZAV_DECRYPT(PLAIN) ZAV_OPERANDS);
  }
  x[0] = x0, x[1] = x1, x[2] = x2, x[3] = x3, x[4] = x4;
  x[5] = x5, x[6] = x6, x[7] = x7, x[8] = x8, x[9] = x9;
}

// A block as (left << 32) | right, from and to memory in either half order.
template <bool kBigEndian>
inline uint64_t LoadBlock(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return kBigEndian ? __builtin_bswap64(word) : std::rotl(word, 32);
}

template <bool kBigEndian>
inline void StoreBlock(uint64_t block, uint8_t* p) {
  uint64_t word = kBigEndian ? __builtin_bswap64(block) : std::rotl(block, 32);
  std::memcpy(p, &word, sizeof word);
}

template <bool kEncrypt, bool kMergedTable, bool kInBig, bool kOutBig>
std::size_t Run(const BlowfishContext& ctx, const void* tables, const uint8_t* in, uint8_t* out,
                std::size_t blocks) {
  // The P-array words outside the pairs: encryption's first and last, decryption's.
  const uint64_t before = kEncrypt ? ctx.p[0] : ctx.p[17];
  const uint64_t after = uint64_t{kEncrypt ? ctx.p[17] : ctx.p[0]} << 32;
  std::size_t groups = blocks / kLanes;
  uint64_t x[kLanes];
  for (std::size_t g = 0; g < groups; ++g, in += 8 * kLanes, out += 8 * kLanes) {
    // The rounds start with the left half low and end with the output's left half high.
    for (std::size_t n = 0; n < kLanes; ++n) {
      x[n] = std::rotl(LoadBlock<kInBig>(in + 8 * n), 32) ^ before;
    }
    Rounds<kEncrypt, kMergedTable>(tables, x);
    for (std::size_t n = 0; n < kLanes; ++n) StoreBlock<kOutBig>(x[n] ^ after, out + 8 * n);
  }
  // The last group's blocks, plain on one side, would otherwise stay behind on the stack.
  if (groups > 0) SecureWipe(x, sizeof x);
  return groups * kLanes;
}

template <bool kEncrypt>
std::size_t Dispatch(const BlowfishContext& ctx, const BulkTables* merged, const uint8_t* in,
                     HalfOrder in_order, uint8_t* out, HalfOrder out_order, std::size_t blocks) {
  bool in_big = in_order == HalfOrder::kMostSignificantFirst;
  bool out_big = out_order == HalfOrder::kMostSignificantFirst;
  auto run = [&](auto merged_table) -> std::size_t {
    constexpr bool kM = decltype(merged_table)::value;
    const void* tables = kM ? static_cast<const void*>(merged) : static_cast<const void*>(&ctx);
    if (in_big && !out_big) return Run<kEncrypt, kM, true, false>(ctx, tables, in, out, blocks);
    if (!in_big && out_big) return Run<kEncrypt, kM, false, true>(ctx, tables, in, out, blocks);
    if (in_big) return Run<kEncrypt, kM, true, true>(ctx, tables, in, out, blocks);
    return Run<kEncrypt, kM, false, false>(ctx, tables, in, out, blocks);
  };
  if (merged != nullptr) return run(std::true_type{});
  return run(std::false_type{});
}

}  // namespace

bool NativeKernelAvailable() { return true; }

std::size_t NativeEncrypt(const BlowfishContext& ctx, const BulkTables* merged, const uint8_t* in,
                          HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                          std::size_t blocks) {
  return Dispatch<true>(ctx, merged, in, in_order, out, out_order, blocks);
}

std::size_t NativeDecrypt(const BlowfishContext& ctx, const BulkTables* merged, const uint8_t* in,
                          HalfOrder in_order, uint8_t* out, HalfOrder out_order,
                          std::size_t blocks) {
  return Dispatch<false>(ctx, merged, in, in_order, out, out_order, blocks);
}

}  // namespace zav
