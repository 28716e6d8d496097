// The bulk paths against the one-block reference: container bodies through every kernel (see
// tests/cipher/bulk_kernels.h), and large containers through the codec; and the line reader's
// terminator scan against a byte-by-byte reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "api/open_file.h"
#include "cipher/blowfish.h"
#include "cipher/blowfish_bulk.h"
#include "cipher/bulk_kernels.h"
#include "cipher/content_key.h"
#include "container/block_codec.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "gather_avx2.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav {
namespace {

using test::Bytes;
using test::Kernel;
using test::ReferenceEncrypt;

// The library's kernels, and the AVX2 gather kernel the benchmark measures beside them.
TEST(BulkEquivalence, EveryKernelMatchesOneBlockAtATime) {
  std::vector<Kernel> kernels = test::LibraryKernels();
  if (bench::GatherAvailable()) {
    kernels.push_back({"gather", bench::GatherEncryptBody, bench::GatherDecryptBody});
  }
  for (const Kernel& kernel : kernels) test::ExpectMatchesOneBlockAtATime(kernel);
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
    ASSERT_EQ(
        u32EncodeToFile(*cipher.context, plain.data(), static_cast<uint32_t>(length), path.c_str()),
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
    ASSERT_EQ(u32DecodeFromFile(*cipher.context, path.c_str(), &decoded, &decoded_length), ZAV_OK);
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
    OpenFileState open{};
    open.buffer = buffer;
    open.length = static_cast<uint32_t>(length);
    open.buffer_bytes = open.decrypted = open.length;  // all plain, as a plain file's content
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
