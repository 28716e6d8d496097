// The encoder and decoder: body sizes, block layout against a block-by-block reference, chunk
// boundaries, in-place conversion, determinism, the size bound and the order of the checks.
#include "container/codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "api/encode_decode.h"
#include "api/open_file.h"
#include "container/block_codec.h"
#include "container/content_memory.h"
#include "container/format.h"
#include "fixtures.h"
#include "support/vectors.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

CipherState& Cipher() {
  static CipherState cipher = TestKeyCipher();
  return cipher;
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

// The container built one block at a time, the last block zero-filled.
Bytes Reference(const Bytes& plain) {
  Bytes container = Header(1, static_cast<uint32_t>(plain.size()));
  for (std::size_t at = 0; at < plain.size(); at += 8) {
    uint8_t block[8] = {};
    for (std::size_t j = 0; j < 8 && at + j < plain.size(); ++j) block[j] = plain[at + j];
    uint8_t stored[8];
    EncryptBody(*Cipher().context, block, stored, 1);
    container.insert(container.end(), stored, stored + 8);
  }
  return container;
}

const uint8_t* DataOf(const Bytes& bytes) {
  static const uint8_t none = 0;  // an empty vector's data() may be null
  return bytes.empty() ? &none : bytes.data();
}

uint32_t Encode(const Bytes& plain, const std::string& path) {
  return u32EncodeToFile(*Cipher().context, DataOf(plain), static_cast<uint32_t>(plain.size()),
                         path.c_str());
}

Bytes Decode(const std::string& path) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, path.c_str(), &data, &length), ZAV_OK);
  if (data == nullptr) return {};
  Bytes plain(data, data + length);
  ReleaseContent(data, length);
  return plain;
}

void MakeSparseFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

TEST(Codec, BodyIsWholeBlocksAndRoundTripsExactly) {
  // The encoder stages and the decoder reads in 1 MiB chunks; the larger lengths put the header,
  // a full chunk and the zero-filled tail on and around those boundaries.
  const struct {
    std::size_t length;
    std::size_t body;
  } cases[] = {
      {0, 0},
      {1, 8},
      {7, 8},
      {8, 8},
      {9, 16},
      {16, 16},
      {258, 264},
      {1048564, 1048568},
      {1048565, 1048568},
      {1048572, 1048576},
      {1048576, 1048576},
      {1048580, 1048584},
      {3 * 1048576 + 5, 3 * 1048576 + 8},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes plain = Pattern(c.length);
    const std::string path = dir.File("c");
    ASSERT_EQ(Encode(plain, path), ZAV_OK);
    const Bytes container = ReadFile(path);
    ASSERT_EQ(container.size(), kHeaderBytes + c.body);
    EXPECT_TRUE(container == Reference(plain)) << "differs from the block-by-block encoding";
    EXPECT_TRUE(Decode(path) == plain);
  }
}

// Electronic-codebook blocks under a fixed key: equal plain blocks give equal stored blocks, and
// the tail is filled with zeros before it is encrypted.
TEST(Codec, EqualBlocksEncryptEquallyAndTheTailIsZeroFilled) {
  TempDir dir;
  const Bytes plain = ToBytes("ABCDEFGHABCDEFGHAB");
  ASSERT_EQ(Encode(plain, dir.File("c")), ZAV_OK);
  const Bytes container = ReadFile(dir.File("c"));
  ASSERT_EQ(container.size(), 12u + 24u);
  EXPECT_TRUE(std::equal(container.begin() + 12, container.begin() + 20, container.begin() + 20));
  ASSERT_EQ(Encode(Bytes{'A', 'B', 0, 0, 0, 0, 0, 0}, dir.File("padded")), ZAV_OK);
  EXPECT_TRUE(std::equal(container.begin() + 28, container.end(),
                         ReadFile(dir.File("padded")).begin() + 12));
}

TEST(Codec, TwoEncodingsOfOneFileAreIdentical) {
  TempDir dir;
  WriteFile(dir.File("plain"), Pattern(1000));
  ASSERT_EQ(u32EncodeFile(Cipher(), dir.File("plain").c_str(), dir.File("a").c_str()), ZAV_OK);
  ASSERT_EQ(u32EncodeFile(Cipher(), dir.File("plain").c_str(), dir.File("b").c_str()), ZAV_OK);
  EXPECT_EQ(ReadFile(dir.File("a")), ReadFile(dir.File("b")));
  // A fresh cipher state keyed from the same material agrees.
  CipherState other = TestKeyCipher();
  ASSERT_EQ(u32EncodeFile(other, dir.File("plain").c_str(), dir.File("c").c_str()), ZAV_OK);
  EXPECT_EQ(ReadFile(dir.File("a")), ReadFile(dir.File("c")));
}

TEST(Codec, EncodesAndDecodesInPlace) {
  TempDir dir;
  const std::string path = dir.File("file");
  const Bytes plain = Pattern(5000);
  WriteFile(path, plain);
  ASSERT_EQ(u32EncodeFile(Cipher(), path.c_str(), path.c_str()), ZAV_OK);
  EXPECT_TRUE(ReadFile(path) == Reference(plain));
  ASSERT_EQ(u32DecodeFile(Cipher(), path.c_str(), path.c_str()), ZAV_OK);
  EXPECT_TRUE(ReadFile(path) == plain);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"file"});
}

TEST(Codec, RefusesNullOrEmptyArguments) {
  TempDir dir;
  WriteFile(dir.File("c"), Reference(ToBytes("x")));
  const std::string out = dir.File("out");
  const uint8_t byte = 'x';
  EXPECT_EQ(u32EncodeToFile(*Cipher().context, nullptr, 0, out.c_str()), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32EncodeToFile(*Cipher().context, &byte, 1, nullptr), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32EncodeToFile(*Cipher().context, &byte, 1, ""), ZAV_BAD_ARGUMENT);
  uint8_t* data = reinterpret_cast<uint8_t*>(&data);
  uint32_t length = 5;
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, nullptr, &data, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, "", &data, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, dir.File("c").c_str(), nullptr, &length),
            ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, dir.File("c").c_str(), &data, nullptr),
            ZAV_BAD_ARGUMENT);
  EXPECT_FALSE(FileExists(out));
}

// The bound is decimal 128,000,000 on every side: the encoder's length, the plain file it reads
// (sizes are 64-bit, so 2 GiB is too large as well) and the length in a container's header.
TEST(Codec, SizeBoundOnEverySide) {
  TempDir dir;
  void* block = std::calloc(ZAV_MAX_FILE_BYTES + 1ull, 1);  // untouched zero pages
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(u32EncodeToFile(*Cipher().context, static_cast<const uint8_t*>(block),
                            ZAV_MAX_FILE_BYTES + 1, dir.File("big").c_str()),
            ZAV_TOO_LARGE);
  std::free(block);
  EXPECT_FALSE(FileExists(dir.File("big")));

  for (uint64_t size : {ZAV_MAX_FILE_BYTES + 1ull, 0x80000000ull}) {
    SCOPED_TRACE(size);
    MakeSparseFile(dir.File("sparse"), size);
    EXPECT_EQ(u32EncodeFile(Cipher(), dir.File("sparse").c_str(), dir.File("out").c_str()),
              ZAV_TOO_LARGE);
    EXPECT_FALSE(FileExists(dir.File("out")));
    OpenFileState open{};
    EXPECT_EQ(u32OpenFile(open, Cipher(), dir.File("sparse").c_str()), ZAV_TOO_LARGE);
    EXPECT_EQ(open.buffer, nullptr);
  }
  unlink(dir.File("sparse").c_str());

  // A header at the bound passes it and only then finds its body missing.
  WriteFile(dir.File("at-bound"), Header(1, ZAV_MAX_FILE_BYTES));
  WriteFile(dir.File("above"), Header(1, ZAV_MAX_FILE_BYTES + 1));
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, dir.File("at-bound").c_str(), &data, &length),
            ZAV_TRUNCATED);
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, dir.File("above").c_str(), &data, &length),
            ZAV_TOO_LARGE);
  EXPECT_EQ(data, nullptr);
}

// The conversions and the open key the cipher at the step where the key is first needed: after
// the source is classified (and, for encoding, read), before any output or container body is
// touched. With no key material the codes come in that order, and nothing is written.
TEST(Codec, KeysTheCipherWhereTheKeyIsFirstNeeded) {
  TempDir dir;
  const char* saved = std::getenv("ZAV_KEY_FILE");
  const std::string restore = saved != nullptr ? saved : "";
  WriteFile(dir.File("plain"), ToBytes("x"));
  ASSERT_EQ(Encode(ToBytes("x"), dir.File("container")), ZAV_OK);
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", dir.File("no-such-key").c_str()));
  CipherState fresh{};
  OpenFileState open{};
  enum class Step { kEncode, kDecode, kOpen };
  struct Case {
    const char* name;
    Step step;
    const char* source;
    uint32_t expected;
  };
  const Case cases[] = {
      {"encode plain", Step::kEncode, "plain", ZAV_KEY_UNAVAILABLE},
      {"encode missing", Step::kEncode, "missing", ZAV_READ_FAILED},
      {"encode container", Step::kEncode, "container", ZAV_ALREADY_ENCODED},
      {"decode container", Step::kDecode, "container", ZAV_KEY_UNAVAILABLE},
      {"decode plain", Step::kDecode, "plain", ZAV_NOT_ENCODED},
      {"decode missing", Step::kDecode, "missing", ZAV_READ_FAILED},
      {"open container", Step::kOpen, "container", ZAV_KEY_UNAVAILABLE},
      {"open plain", Step::kOpen, "plain", ZAV_OK},
      {"open missing", Step::kOpen, "missing", ZAV_READ_FAILED},
  };
  for (const Case& c : cases) {
    const std::string source = dir.File(c.source);
    const std::string out = dir.File("out");
    uint32_t code = c.step == Step::kEncode   ? u32EncodeFile(fresh, source.c_str(), out.c_str())
                    : c.step == Step::kDecode ? u32DecodeFile(fresh, source.c_str(), out.c_str())
                                              : u32OpenFile(open, fresh, source.c_str());
    FreeOpenFile(open);
    EXPECT_EQ(code, c.expected) << c.name;
    EXPECT_FALSE(FileExists(out)) << c.name;
    EXPECT_FALSE(IsKeyed(fresh)) << c.name;
  }

  // With the key file in place the same fresh state is keyed on first use, like the test key.
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", ZAV_TEST_KEY));
  EXPECT_EQ(u32EncodeFile(fresh, dir.File("plain").c_str(), dir.File("out").c_str()), ZAV_OK);
  EXPECT_TRUE(IsKeyed(fresh));
  EXPECT_EQ(ReadFile(dir.File("out")), Reference(ToBytes("x")));
  SetVariable("ZAV_KEY_FILE", saved != nullptr ? restore.c_str() : nullptr);
  ReleaseCipher(fresh);
}

}  // namespace
}  // namespace zav::test
