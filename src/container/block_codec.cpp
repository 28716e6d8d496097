// The byte orders of a container block live here and nowhere else.
#include "container/block_codec.h"

namespace zav {
namespace {

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void StoreBigEndian(uint32_t word, uint8_t* p) {
  p[0] = static_cast<uint8_t>(word >> 24);
  p[1] = static_cast<uint8_t>(word >> 16);
  p[2] = static_cast<uint8_t>(word >> 8);
  p[3] = static_cast<uint8_t>(word);
}

// Stored halves are the byte reversal of the usual big-endian Blowfish output.
inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLittleEndian(uint32_t word, uint8_t* p) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
}

}  // namespace

void EncryptBody(const BlowfishContext& ctx, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, plain += 8, stored += 8) {
    uint32_t left = LoadBigEndian(plain);
    uint32_t right = LoadBigEndian(plain + 4);
    EncryptBlock(ctx, left, right);
    StoreLittleEndian(left, stored);
    StoreLittleEndian(right, stored + 4);
  }
}

void DecryptBody(const BlowfishContext& ctx, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, plain += 8, stored += 8) {
    uint32_t left = LoadLittleEndian(stored);
    uint32_t right = LoadLittleEndian(stored + 4);
    DecryptBlock(ctx, left, right);
    StoreBigEndian(left, plain);
    StoreBigEndian(right, plain + 4);
  }
}

}  // namespace zav
