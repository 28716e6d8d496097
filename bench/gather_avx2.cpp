// The AVX2 gather kernel: eight blocks per vector register, the four S-box look-ups of a round as
// gathers, two vectors in flight. Built with a target attribute, not a global -mavx2.
#include "gather_avx2.h"

#include "container/block_codec.h"
#include "test_entry_points.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ZAV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace zav::bench {
namespace {

// Vectors per group; each holds eight blocks' left or right halves.
constexpr int kVectors = 2;
constexpr std::size_t kGroupBlocks = 8 * kVectors;

struct Lanes {
  __m256i l[kVectors];
  __m256i r[kVectors];
};

// Byte shuffles that move byte 1 or byte 2 of every 32-bit lane to byte 0, zeroing the rest, and
// one that reverses the bytes of every lane.
ZAV_AVX2 __m256i ByteOneMask() {
  return _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1,
                          -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
}
ZAV_AVX2 __m256i ByteTwoMask() {
  return _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1,
                          -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
}
ZAV_AVX2 __m256i ReverseMask() {
  return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                          4, 11, 10, 9, 8, 15, 14, 13, 12);
}

struct Masks {
  __m256i byte1;
  __m256i byte2;
  __m256i low;
};

ZAV_AVX2 __m256i Feistel8(const BlowfishContext& ctx, const Masks& m, __m256i x) {
  const int* s0 = reinterpret_cast<const int*>(ctx.s[0]);
  const int* s1 = reinterpret_cast<const int*>(ctx.s[1]);
  const int* s2 = reinterpret_cast<const int*>(ctx.s[2]);
  const int* s3 = reinterpret_cast<const int*>(ctx.s[3]);
  __m256i a = _mm256_i32gather_epi32(s0, _mm256_srli_epi32(x, 24), 4);
  __m256i b = _mm256_i32gather_epi32(s1, _mm256_shuffle_epi8(x, m.byte2), 4);
  __m256i c = _mm256_i32gather_epi32(s2, _mm256_shuffle_epi8(x, m.byte1), 4);
  __m256i d = _mm256_i32gather_epi32(s3, _mm256_and_si256(x, m.low), 4);
  return _mm256_add_epi32(_mm256_xor_si256(_mm256_add_epi32(a, b), c), d);
}

template <bool kEncrypt>
ZAV_AVX2 void Rounds(const BlowfishContext& ctx, Lanes& v) {
  const Masks m = {ByteOneMask(), ByteTwoMask(), _mm256_set1_epi32(0xFF)};
  const int* p = reinterpret_cast<const int*>(ctx.p);
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    __m256i first = _mm256_set1_epi32(kEncrypt ? p[i] : p[17 - i]);
    __m256i second = _mm256_set1_epi32(kEncrypt ? p[i + 1] : p[16 - i]);
    for (int g = 0; g < kVectors; ++g) v.l[g] = _mm256_xor_si256(v.l[g], first);
    for (int g = 0; g < kVectors; ++g) {
      v.r[g] = _mm256_xor_si256(v.r[g], _mm256_xor_si256(Feistel8(ctx, m, v.l[g]), second));
    }
    for (int g = 0; g < kVectors; ++g) v.l[g] = _mm256_xor_si256(v.l[g], Feistel8(ctx, m, v.r[g]));
  }
  __m256i last_left = _mm256_set1_epi32(kEncrypt ? p[17] : p[0]);
  __m256i last_right = _mm256_set1_epi32(kEncrypt ? p[16] : p[1]);
  for (int g = 0; g < kVectors; ++g) {
    __m256i left = _mm256_xor_si256(v.r[g], last_left);
    v.r[g] = _mm256_xor_si256(v.l[g], last_right);
    v.l[g] = left;
  }
}

// Eight blocks (64 bytes) into a vector of left halves and one of right halves; the lane order
// does not matter as long as Store undoes it.
template <bool kBigEndian>
ZAV_AVX2 void Load(const uint8_t* in, __m256i& l, __m256i& r) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  if constexpr (kBigEndian) {
    a = _mm256_shuffle_epi8(a, ReverseMask());
    b = _mm256_shuffle_epi8(b, ReverseMask());
  }
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  a = _mm256_permutevar8x32_epi32(a, split);  // L0 L1 L2 L3 | R0 R1 R2 R3
  b = _mm256_permutevar8x32_epi32(b, split);  // L4 L5 L6 L7 | R4 R5 R6 R7
  l = _mm256_permute2x128_si256(a, b, 0x20);
  r = _mm256_permute2x128_si256(a, b, 0x31);
}

template <bool kBigEndian>
ZAV_AVX2 void Store(__m256i l, __m256i r, uint8_t* out) {
  __m256i low = _mm256_unpacklo_epi32(l, r);   // L0 R0 L1 R1 | L4 R4 L5 R5
  __m256i high = _mm256_unpackhi_epi32(l, r);  // L2 R2 L3 R3 | L6 R6 L7 R7
  __m256i a = _mm256_permute2x128_si256(low, high, 0x20);
  __m256i b = _mm256_permute2x128_si256(low, high, 0x31);
  if constexpr (kBigEndian) {
    a = _mm256_shuffle_epi8(a, ReverseMask());
    b = _mm256_shuffle_epi8(b, ReverseMask());
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
}

template <bool kEncrypt, bool kInBig, bool kOutBig>
__attribute__((target("avx2"))) std::size_t Kernel(const BlowfishContext& ctx, const uint8_t* in,
                                                   uint8_t* out, std::size_t blocks) {
  std::size_t groups = blocks / kGroupBlocks;
  for (std::size_t i = 0; i < groups; ++i, in += 8 * kGroupBlocks, out += 8 * kGroupBlocks) {
    Lanes v;
    for (int g = 0; g < kVectors; ++g) Load<kInBig>(in + 64 * g, v.l[g], v.r[g]);
    Rounds<kEncrypt>(ctx, v);
    for (int g = 0; g < kVectors; ++g) Store<kOutBig>(v.l[g], v.r[g], out + 64 * g);
  }
  return groups * kGroupBlocks;
}

}  // namespace

bool GatherAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void GatherEncryptBody(const BlowfishContext& ctx, const uint8_t* plain, uint8_t* stored,
                       std::size_t blocks) {
  std::size_t done = Kernel<true, true, false>(ctx, plain, stored, blocks);
  EncryptBody(ctx, plain + 8 * done, stored + 8 * done, blocks - done);
}

void GatherDecryptBody(const BlowfishContext& ctx, const uint8_t* stored, uint8_t* plain,
                       std::size_t blocks) {
  std::size_t done = Kernel<false, false, true>(ctx, stored, plain, blocks);
  DecryptBody(ctx, stored + 8 * done, plain + 8 * done, blocks - done);
}

}  // namespace zav::bench

#else

namespace zav::bench {
bool GatherAvailable() { return false; }
void GatherEncryptBody(const BlowfishContext&, const uint8_t*, uint8_t*, std::size_t) {}
void GatherDecryptBody(const BlowfishContext&, const uint8_t*, uint8_t*, std::size_t) {}
}  // namespace zav::bench

#endif
