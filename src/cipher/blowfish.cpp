// Blowfish rounds and the key schedule with its signed assembly of key bytes.
#include "cipher/blowfish.h"

#include <cstring>

namespace zav {
namespace {

#include "cipher/blowfish_tables.inc"

static_assert(sizeof(kInitialP) == sizeof(BlowfishContext::p));
static_assert(sizeof(kInitialS) == sizeof(BlowfishContext::s));

// The key schedule reads each key byte as a signed char widened to 32 bits, so a byte of 0x80 or
// more sets every bit above its own eight. Stored containers depend on this; keep it.
constexpr uint32_t SignExtendedKeyByte(uint8_t byte) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

inline uint32_t Round(const BlowfishContext& ctx, uint32_t x) {
  return ((ctx.s[0][x >> 24] + ctx.s[1][(x >> 16) & 0xFF]) ^ ctx.s[2][(x >> 8) & 0xFF]) +
         ctx.s[3][x & 0xFF];
}

}  // namespace

void EncryptBlock(const BlowfishContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= ctx.p[i];
    r ^= Round(ctx, l);
    r ^= ctx.p[i + 1];
    l ^= Round(ctx, r);
  }
  left = r ^ ctx.p[17];
  right = l ^ ctx.p[16];
}

void DecryptBlock(const BlowfishContext& ctx, uint32_t& left, uint32_t& right) {
  uint32_t l = left;
  uint32_t r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= ctx.p[i];
    r ^= Round(ctx, l);
    r ^= ctx.p[i - 1];
    l ^= Round(ctx, r);
  }
  left = r ^ ctx.p[0];
  right = l ^ ctx.p[1];
}

void KeySchedule(BlowfishContext& ctx, const uint8_t key[kKeyBytes]) {
  std::memcpy(ctx.s, kInitialS, sizeof ctx.s);
  std::size_t j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = (word << 8) | SignExtendedKeyByte(key[j]);
      j = (j + 1) % kKeyBytes;
    }
    ctx.p[i] = kInitialP[i] ^ word;
  }
  uint32_t l = 0;
  uint32_t r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(ctx, l, r);
    ctx.p[i] = l;
    ctx.p[i + 1] = r;
  }
  for (auto& box : ctx.s) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(ctx, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

const uint32_t* InitialP() { return kInitialP; }
const uint32_t* InitialS(int box) { return kInitialS[box]; }

}  // namespace zav
