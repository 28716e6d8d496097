// Inputs for the cipher tests: block halves from hex and big-endian bytes, and deterministic
// pseudo-random keys and blocks, so a failing case repeats run after run.
#pragma once

#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "cipher/blowfish.h"
#include "support/vectors.h"

namespace zav::test {

inline uint32_t BigEndianWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

inline void StoreBigEndian(uint32_t word, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

struct Block {
  uint32_t left;
  uint32_t right;
  bool operator==(const Block&) const = default;
};

// "01234567" and "89ABCDEF", or one field holding both halves ("4EF99745 6198DD78").
inline Block BlockFromHex(const std::string& left, const std::string& right) {
  Bytes l = FromHex(left);
  Bytes r = FromHex(right);
  if (l.size() != 4 || r.size() != 4) throw std::invalid_argument("a half is 4 bytes");
  return {BigEndianWord(l.data()), BigEndianWord(r.data())};
}
inline Block BlockFromHex(const std::string& both) {
  Bytes b = FromHex(both);
  if (b.size() != 8) throw std::invalid_argument("a block is 8 bytes");
  return {BigEndianWord(b.data()), BigEndianWord(b.data() + 4)};
}

inline std::ostream& operator<<(std::ostream& out, const Block& block) {
  Bytes bytes(8);
  StoreBigEndian(block.left, bytes.data());
  StoreBigEndian(block.right, bytes.data() + 4);
  return out << ToHex(bytes);
}

inline Block Encrypted(const BlowfishContext& context, Block block) {
  EncryptBlock(context, block.left, block.right);
  return block;
}
inline Block Decrypted(const BlowfishContext& context, Block block) {
  DecryptBlock(context, block.left, block.right);
  return block;
}

class RandomInputs {
 public:
  explicit RandomInputs(uint32_t seed) : engine_(seed) {}

  // Bytes below 0x80 only, where the signed and the published assembly agree.
  Bytes LowBytes(std::size_t count) { return Draw(count, 0x7F); }
  Bytes AnyBytes(std::size_t count) { return Draw(count, 0xFF); }
  uint8_t HighByte() { return static_cast<uint8_t>(0x80 | Draw(1, 0x7F)[0]); }
  Block AnyBlock() {
    uint32_t left = static_cast<uint32_t>(engine_());
    return {left, static_cast<uint32_t>(engine_())};
  }

 private:
  Bytes Draw(std::size_t count, unsigned max) {
    std::uniform_int_distribution<unsigned> byte(0, max);
    Bytes out(count);
    for (auto& b : out) b = static_cast<uint8_t>(byte(engine_));
    return out;
  }
  std::mt19937 engine_;
};

}  // namespace zav::test
