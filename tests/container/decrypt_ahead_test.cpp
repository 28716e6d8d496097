// A container opened on the internal state with small decryption chunks: every call gives the
// same piece, code and read position as the plain file with the same bytes, whatever falls on a
// chunk boundary, and only the chunks around the read position are ever plain text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/open_file.h"
#include "container/codec.h"
#include "container/format.h"
#include "fixtures.h"
#include "support/files.h"
#include "zav.h"

namespace zav::test {
namespace {

CipherState& Cipher() {
  static CipherState cipher = TestKeyCipher();
  return cipher;
}

constexpr uint32_t kChunkSizes[] = {8, 16, 24, 64};
constexpr uint32_t kBufferSizes[] = {2, 3, 4, 7, 8, 9, 17, 256};

struct Step {
  std::string piece;
  uint32_t code;
  uint32_t position;
};

// Every call until the end (and one more), on an open file.
std::vector<Step> ReadAll(OpenFileState& open, uint32_t size, uint32_t chunk) {
  std::vector<Step> steps;
  std::vector<char> line(size);
  for (;;) {
    uint32_t code = u32ReadLine(open, line.data(), size);
    steps.push_back({std::string(line.data()), code, open.position});
    if (open.body_cipher != nullptr) {
      // Plain text only from the chunk of the read position on, and at most two chunks of it;
      // at the end of the content none at all.
      if (open.position == open.length) {
        EXPECT_EQ(open.wiped, open.decrypted);
      } else {
        EXPECT_EQ(open.wiped % chunk, 0u);
        EXPECT_LE(open.wiped, open.position);
      }
      EXPECT_LE(open.decrypted - open.wiped, 2 * chunk) << "at " << open.position;
      for (uint32_t i = 0; i < open.wiped; ++i) {
        if (open.buffer[i] != 0) {
          ADD_FAILURE() << "byte " << i << " behind the chunk of " << open.position
                        << " is not wiped";
          break;
        }
      }
    }
    if (code == ZAV_END_OF_DATA || steps.size() > 4 * open.length + 4) break;
  }
  return steps;
}

struct Content {
  std::string name;
  std::string bytes;
};

// Contents whose terminators, pieces and ends fall on, just before and just after the chunk
// boundaries, plus random mixes of letters and terminators.
std::vector<Content> Contents() {
  std::vector<Content> contents = {{"empty", ""}, {"one letter", "a"}, {"only CR", "\r"}};
  for (uint32_t boundary : {8u, 16u, 24u, 64u}) {
    for (uint32_t shift : {boundary - 2, boundary - 1, boundary, boundary + 1}) {
      const std::string at = " at " + std::to_string(shift);
      const std::string before(shift, 'x');
      contents.push_back({"CR LF" + at, before + "\r\n" + "tail\n"});
      contents.push_back({"CR then letter" + at, before + "\rz\n"});
      contents.push_back({"LF CR" + at, before + "\n\rz"});
      contents.push_back({"NUL" + at, before + std::string(1, '\0') + "z"});
      contents.push_back({"ends with CR" + at, before + "\r"});
      contents.push_back({"no ending" + at, before});
      contents.push_back({"ends with LF" + at, before + "\n"});
      contents.push_back({"empty lines" + at, before + "\n\n\r\r\n\n"});
    }
  }
  contents.push_back({"one long line", std::string(300, 'q') + "\n" + std::string(100, 'r')});
  std::mt19937 random(20261225);
  const char alphabet[] = {'a', 'b', 'c', 'd', '\r', '\n', '\0'};
  for (int i = 0; i < 40; ++i) {
    std::string bytes(random() % 150, 'a');
    for (char& c : bytes) c = alphabet[random() % (i % 2 == 0 ? 4 : 7) + (i % 2 == 0 ? 3 : 0)];
    contents.push_back({"random " + std::to_string(i), bytes});
  }
  return contents;
}

TEST(DecryptAhead, EveryCallMatchesThePlainFileAtEveryChunkBoundary) {
  TempDir dir;
  const std::string plain = dir.File("plain");
  const std::string container = dir.File("container");
  OpenFileState from_plain{};
  OpenFileState from_container{};
  for (const Content& content : Contents()) {
    SCOPED_TRACE(content.name);
    Bytes bytes = ToBytes(content.bytes);
    WriteFile(plain, bytes);
    static const uint8_t none = 0;
    ASSERT_EQ(u32EncodeToFile(*Cipher().context, bytes.empty() ? &none : bytes.data(),
                              static_cast<uint32_t>(bytes.size()), container.c_str()),
              ZAV_OK);
    for (uint32_t chunk : kChunkSizes) {
      for (uint32_t size : kBufferSizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk) + ", buffer " + std::to_string(size));
        ASSERT_EQ(u32OpenFile(from_plain, Cipher(), plain.c_str()), ZAV_OK);
        from_container.chunk_bytes = chunk;
        ASSERT_EQ(u32OpenFile(from_container, Cipher(), container.c_str()), ZAV_OK);
        ASSERT_NE(from_container.body_cipher, nullptr);
        std::vector<Step> expected = ReadAll(from_plain, size, chunk);
        std::vector<Step> got = ReadAll(from_container, size, chunk);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].piece, expected[i].piece) << "call " << i;
          EXPECT_EQ(got[i].code, expected[i].code) << "call " << i;
          EXPECT_EQ(got[i].position, expected[i].position) << "call " << i;
        }
        FreeOpenFile(from_plain);
        FreeOpenFile(from_container);
        if (HasFailure()) return;
      }
    }
  }
}

// The open decrypts only the first chunk; the rest stays as stored until the reader comes near.
TEST(DecryptAhead, TheOpenDecryptsOnlyTheFirstChunk) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  Bytes bytes = ToBytes(text);
  const std::string container = dir.File("container");
  ASSERT_EQ(u32EncodeToFile(*Cipher().context, bytes.data(), static_cast<uint32_t>(bytes.size()),
                            container.c_str()),
            ZAV_OK);
  Bytes stored = ReadFile(container);
  OpenFileState open{};
  open.chunk_bytes = 64;
  ASSERT_EQ(u32OpenFile(open, Cipher(), container.c_str()), ZAV_OK);
  EXPECT_EQ(open.decrypted, 64u);
  EXPECT_EQ(0, std::memcmp(open.buffer, bytes.data(), 64));
  EXPECT_EQ(0, std::memcmp(open.buffer + 64, stored.data() + kHeaderBytes + 64, bytes.size() - 64));
  FreeOpenFile(open);
}

}  // namespace
}  // namespace zav::test
