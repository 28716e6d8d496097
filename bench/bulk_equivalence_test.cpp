// The bulk paths against the one-block reference: container bodies through every kernel, for
// random keys (high bytes included), every block count up to 67 and odd buffer alignments; and
// the line reader's terminator scan against a byte-by-byte reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api/open_file.h"
#include "cipher/blowfish.h"
#include "cipher/content_key.h"
#include "container/codec.h"
#include "cipher/blowfish_bulk.h"
#include "container/block_codec.h"
#include "container/content_memory.h"
#include "gather_avx2.h"
#include "zav.h"

namespace zav {
namespace {

using Bytes = std::vector<uint8_t>;

// The stored form of each block as the single-block path gives it: plain halves read most
// significant byte first, stored halves written least significant byte first.
Bytes ReferenceEncrypt(const BlowfishContext& ctx, const uint8_t* plain, std::size_t blocks) {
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

Bytes ReferenceDecrypt(const BlowfishContext& ctx, const uint8_t* stored, std::size_t blocks) {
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

// A bulk context that merges S0 and S1 whatever the run length (where the cache allows it).
void MergedEncrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  BulkCipher bulk(ctx, SIZE_MAX);
  ASSERT_TRUE(bulk.merged());
  EncryptBody(bulk, in, out, n);
}
void MergedDecrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  BulkCipher bulk(ctx, SIZE_MAX);
  ASSERT_TRUE(bulk.merged());
  DecryptBody(bulk, in, out, n);
}

bool MergingAvailable() {
  BlowfishContext ctx{};
  return BulkCipher(ctx, SIZE_MAX).merged();
}
// A bulk context too short to be worth the merged table.
void UnmergedEncrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  BulkCipher bulk(ctx, 0);
  ASSERT_FALSE(bulk.merged());
  EncryptBody(bulk, in, out, n);
}
void UnmergedDecrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  BulkCipher bulk(ctx, 0);
  ASSERT_FALSE(bulk.merged());
  DecryptBody(bulk, in, out, n);
}
void PlainEncrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  EncryptBody(ctx, in, out, n);
}
void PlainDecrypt(const BlowfishContext& ctx, const uint8_t* in, uint8_t* out, std::size_t n) {
  DecryptBody(ctx, in, out, n);
}

std::vector<Kernel> Kernels() {
  std::vector<Kernel> kernels = {{"unmerged", UnmergedEncrypt, UnmergedDecrypt},
                                 {"context", PlainEncrypt, PlainDecrypt}};
  if (MergingAvailable()) {
    kernels.push_back({"merged", MergedEncrypt, MergedDecrypt});
  } else {
    std::printf("note: this processor's second-level cache is too small for the merged table\n");
  }
  if (bench::GatherAvailable()) {
    kernels.push_back({"gather", bench::GatherEncryptBody, bench::GatherDecryptBody});
  }
  return kernels;
}

class BulkEquivalence : public ::testing::Test {
 protected:
  void Key(std::mt19937& random) {
    uint8_t key[kKeyBytes];
    // Every fourth key is all high bytes, so the sign-extended assembly shows in every word.
    bool all_high = random() % 4 == 0;
    for (auto& byte : key) byte = static_cast<uint8_t>(random() | (all_high ? 0x80u : 0u));
    KeySchedule(ctx_, key);
  }
  BlowfishContext ctx_;
};

TEST_F(BulkEquivalence, EveryKernelMatchesOneBlockAtATime) {
  std::mt19937 random(20260101);
  for (const Kernel& kernel : Kernels()) {
    SCOPED_TRACE(kernel.name);
    for (int key = 0; key < 6; ++key) {
      Key(random);
      for (std::size_t blocks = 0; blocks <= 67; ++blocks) {
        SCOPED_TRACE(testing::Message() << "blocks " << blocks);
        // Input and output at independent offsets within their buffers, 0 to 15 bytes in.
        std::size_t in_offset = random() % 16;
        std::size_t out_offset = random() % 16;
        Bytes input(in_offset + 8 * blocks + 8);
        for (auto& byte : input) byte = static_cast<uint8_t>(random());
        Bytes output(out_offset + 8 * blocks + 8, 0xA5);
        const uint8_t* plain = input.data() + in_offset;

        kernel.encrypt(ctx_, plain, output.data() + out_offset, blocks);
        Bytes expected = ReferenceEncrypt(ctx_, plain, blocks);
        ASSERT_EQ(Bytes(output.begin() + static_cast<long>(out_offset),
                        output.begin() + static_cast<long>(out_offset + 8 * blocks)),
                  expected);
        // Nothing written beyond the blocks.
        for (std::size_t i = out_offset + 8 * blocks; i < output.size(); ++i) {
          ASSERT_EQ(output[i], 0xA5);
        }

        kernel.decrypt(ctx_, output.data() + out_offset, output.data() + out_offset, blocks);
        Bytes decrypted(output.begin() + static_cast<long>(out_offset),
                        output.begin() + static_cast<long>(out_offset + 8 * blocks));
        ASSERT_EQ(decrypted, Bytes(plain, plain + 8 * blocks));
        // The decryption of random stored bytes too, not only of our own output.
        Bytes stored_in(input.begin() + static_cast<long>(in_offset),
                        input.begin() + static_cast<long>(in_offset + 8 * blocks));
        Bytes plain_out(8 * blocks);
        kernel.decrypt(ctx_, stored_in.data(), plain_out.data(), blocks);
        ASSERT_EQ(plain_out, ReferenceDecrypt(ctx_, stored_in.data(), blocks));
      }
    }
  }
}

// Whole containers large enough for the merged table and for several of the codec's 1 MiB
// chunks, with a partial last block: body and round trip against the one-block path.
TEST(BulkCodec, LargeContainerMatchesBlockByBlock) {
  std::mt19937 random(99);
  uint8_t material[kKeyMaterialBytes];
  for (auto& byte : material) byte = static_cast<uint8_t>(random());
  CipherState cipher{};
  ASSERT_EQ(u32InitCipherFromMaterial(cipher, material), ZAV_OK);
  char directory[] = "/tmp/zav-bulk-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string path = std::string(directory) + "/large.zav";
  for (std::size_t length : {std::size_t{2621445}, std::size_t{(1u << 20) + 8}}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    Bytes plain(length);
    for (auto& byte : plain) byte = static_cast<uint8_t>(random());
    ASSERT_EQ(u32EncodeToFile(cipher, plain.data(), static_cast<uint32_t>(length), path.c_str()),
              ZAV_OK);
    std::ifstream in(path, std::ios::binary);
    Bytes container((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes padded = plain;
    padded.resize((length + 7) / 8 * 8, 0);
    Bytes expected = ReferenceEncrypt(*cipher.context, padded.data(), padded.size() / 8);
    ASSERT_EQ(container.size(), 12 + expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), container.begin() + 12));
    uint8_t* decoded = nullptr;
    uint32_t decoded_length = 0;
    ASSERT_EQ(u32DecodeFromFile(cipher, path.c_str(), &decoded, &decoded_length), ZAV_OK);
    ASSERT_EQ(Bytes(decoded, decoded + decoded_length), plain);
    ReleaseContent(decoded, decoded_length);
  }
  std::remove(path.c_str());
  rmdir(directory);
}

// The line reader as the format describes it, one byte at a time.
uint32_t ReferenceReadLine(const Bytes& content, std::size_t& position, std::string& line,
                           uint32_t size) {
  line.clear();
  if (position >= content.size()) return ZAV_END_OF_DATA;
  while (true) {
    uint8_t byte = content[position];
    if (byte == '\n' || byte == '\0') {
      ++position;
      return ZAV_OK;
    }
    if (byte == '\r') {
      ++position;
      if (position < content.size() && content[position] == '\n') ++position;
      return ZAV_OK;
    }
    if (line.size() + 1 >= size) return ZAV_LINE_TRUNCATED;
    line.push_back(static_cast<char>(byte));
    ++position;
    if (position == content.size()) return ZAV_OK;
  }
}

TEST(LineScan, MatchesByteByByteReader) {
  std::mt19937 random(7);
  const uint8_t terminators[] = {'\n', '\r', '\0'};
  for (int round = 0; round < 400; ++round) {
    // Line lengths from none to a few hundred, so the scan's 16-byte steps and its tail both
    // find terminators, and buffers that end a line just before, at and after them.
    std::size_t length = random() % 700;
    auto density = static_cast<unsigned>(1 + random() % 120);
    Bytes content(length);
    for (auto& byte : content) {
      byte = random() % density == 0 ? terminators[random() % 3]
                                     : static_cast<uint8_t>(0x20 + random() % 0xE0);
    }
    uint32_t size = 2 + static_cast<uint32_t>(random() % 90);
    // The buffer holds exactly the content, so a read past its end is caught by sanitizers.
    auto* buffer = static_cast<uint8_t*>(std::malloc(length + 1));
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, content.data(), length);
    OpenFileState open{buffer, static_cast<uint32_t>(length), 0};
    std::size_t position = 0;
    std::vector<char> line(size + 8, 'x');
    std::string expected_line;
    for (int call = 0; call < 2000; ++call) {
      uint32_t expected = ReferenceReadLine(content, position, expected_line, size);
      uint32_t got = u32ReadLine(open, line.data(), size);
      ASSERT_EQ(got, expected) << "round " << round << " call " << call;
      ASSERT_EQ(std::string(line.data()), expected_line);
      ASSERT_EQ(open.position, position);
      if (expected == ZAV_END_OF_DATA) break;
    }
    ASSERT_EQ(position, content.size());
    // Built by hand on an exact heap block (see above), so released the same way.
    std::free(open.buffer);
  }
}

}  // namespace
}  // namespace zav
