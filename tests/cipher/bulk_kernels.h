// The bulk kernels against the one-block path: container bodies through each kernel, for random
// keys (high bytes included), every block count up to 67 and odd buffer alignments. Shared by the
// library's own test and the benchmark's, which adds the kernels it measures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_bulk.h"
#include "container/block_codec.h"
#include "test_entry_points.h"

namespace zav::test {

using Bytes = std::vector<uint8_t>;

// The stored form of each block as the single-block path gives it: plain halves read most
// significant byte first, stored halves written least significant byte first.
inline Bytes ReferenceEncrypt(const BlowfishContext& ctx, const uint8_t* plain,
                              std::size_t blocks) {
  Bytes out(blocks * 8);
  for (std::size_t b = 0; b < blocks; ++b) {
    const uint8_t* p = plain + 8 * b;
    uint32_t l = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    uint32_t r = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
    EncryptBlock(ctx, l, r);
    for (int k = 0; k < 4; ++k) {
      out[8 * b + static_cast<std::size_t>(k)] = static_cast<uint8_t>(l >> (8 * k));
      out[8 * b + 4 + static_cast<std::size_t>(k)] = static_cast<uint8_t>(r >> (8 * k));
    }
  }
  return out;
}

inline Bytes ReferenceDecrypt(const BlowfishContext& ctx, const uint8_t* stored,
                              std::size_t blocks) {
  Bytes out(blocks * 8);
  for (std::size_t b = 0; b < blocks; ++b) {
    const uint8_t* s = stored + 8 * b;
    uint32_t l = uint32_t{s[3]} << 24 | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
    uint32_t r = uint32_t{s[7]} << 24 | uint32_t{s[6]} << 16 | uint32_t{s[5]} << 8 | s[4];
    DecryptBlock(ctx, l, r);
    for (int k = 0; k < 4; ++k) {
      out[8 * b + static_cast<std::size_t>(k)] = static_cast<uint8_t>(l >> (24 - 8 * k));
      out[8 * b + 4 + static_cast<std::size_t>(k)] = static_cast<uint8_t>(r >> (24 - 8 * k));
    }
  }
  return out;
}

struct Kernel {
  const char* name;
  void (*encrypt)(const BlowfishContext&, const uint8_t*, uint8_t*, std::size_t);
  void (*decrypt)(const BlowfishContext&, const uint8_t*, uint8_t*, std::size_t);
};

// The library's three ways through a body: a bulk context with the merged table (built whatever
// the run length and the cache), one without it, and the context's own tables.
inline std::vector<Kernel> LibraryKernels() {
  return {
      {"merged",
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         BulkCipher bulk(ctx, 0, MergedTable::kAlways);
         ASSERT_TRUE(bulk.merged());
         EncryptBody(bulk, in, out, n);
       },
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         BulkCipher bulk(ctx, 0, MergedTable::kAlways);
         ASSERT_TRUE(bulk.merged());
         DecryptBody(bulk, in, out, n);
       }},
      {"unmerged",
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         BulkCipher bulk(ctx, 0);
         ASSERT_FALSE(bulk.merged());
         EncryptBody(bulk, in, out, n);
       },
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         BulkCipher bulk(ctx, 0);
         ASSERT_FALSE(bulk.merged());
         DecryptBody(bulk, in, out, n);
       }},
      {"context",
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         EncryptBody(ctx, in, out, n);
       },
       [](const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
         DecryptBody(ctx, in, out, n);
       }},
  };
}

inline void RandomKey(std::mt19937& random, BlowfishContext& ctx) {
  uint8_t key[kKeyBytes];
  // Every fourth key is all high bytes, so the sign-extended assembly shows in every word.
  bool all_high = random() % 4 == 0;
  for (auto& byte : key) byte = static_cast<uint8_t>(random() | (all_high ? 0x80u : 0u));
  KeySchedule(ctx, key);
}

inline void ExpectMatchesOneBlockAtATime(const Kernel& kernel) {
  SCOPED_TRACE(kernel.name);
  std::mt19937 random(20260101);
  BlowfishContext ctx;
  for (int key = 0; key < 6; ++key) {
    RandomKey(random, ctx);
    for (std::size_t blocks = 0; blocks <= 67; ++blocks) {
      SCOPED_TRACE(testing::Message() << "blocks " << blocks);
      // Input and output at independent offsets within their buffers, 0 to 15 bytes in.
      std::size_t in_offset = random() % 16;
      std::size_t out_offset = random() % 16;
      Bytes input(in_offset + 8 * blocks + 8);
      for (auto& byte : input) byte = static_cast<uint8_t>(random());
      Bytes output(out_offset + 8 * blocks + 8, 0xA5);
      const uint8_t* plain = input.data() + in_offset;

      kernel.encrypt(ctx, plain, output.data() + out_offset, blocks);
      Bytes expected = ReferenceEncrypt(ctx, plain, blocks);
      ASSERT_EQ(Bytes(output.begin() + static_cast<long>(out_offset),
                      output.begin() + static_cast<long>(out_offset + 8 * blocks)),
                expected);
      // Nothing written beyond the blocks.
      for (std::size_t i = out_offset + 8 * blocks; i < output.size(); ++i) {
        ASSERT_EQ(output[i], 0xA5);
      }

      kernel.decrypt(ctx, output.data() + out_offset, output.data() + out_offset, blocks);
      Bytes decrypted(output.begin() + static_cast<long>(out_offset),
                      output.begin() + static_cast<long>(out_offset + 8 * blocks));
      ASSERT_EQ(decrypted, Bytes(plain, plain + 8 * blocks));
      // The decryption of random stored bytes too, not only of our own output.
      Bytes stored_in(input.begin() + static_cast<long>(in_offset),
                      input.begin() + static_cast<long>(in_offset + 8 * blocks));
      Bytes plain_out(8 * blocks);
      kernel.decrypt(ctx, stored_in.data(), plain_out.data(), blocks);
      ASSERT_EQ(plain_out, ReferenceDecrypt(ctx, stored_in.data(), blocks));
    }
  }
}

}  // namespace zav::test
