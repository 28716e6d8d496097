// Every known-answer container, through the internal encoder, decoder and open buffer, each case
// on a cipher state of its own keyed from the case's key material.
#include "support/vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "api/encode_decode.h"
#include "api/open_file.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "fixtures.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const VectorCase& vector, std::ostream* os) { *os << vector.comment; }

namespace {

class ContainerVectors : public testing::TestWithParam<VectorCase> {};

TEST_P(ContainerVectors, EncodeGivesTheContainerAndDecodeAndOpenGiveThePlainBack) {
  const VectorCase& vector = GetParam();
  const Bytes material = vector.Hex("KeyMaterial");
  const Bytes plain = vector.Hex("Plain");
  const Bytes container = vector.Hex("Container");
  TempDir dir;

  CipherState cipher = KeyedCipher(material);
  const std::string encoded = dir.File("encoded");
  // data() of an empty vector may be null; the encoder needs a pointer even for no bytes.
  const uint8_t none = 0;
  ASSERT_EQ(u32EncodeToFile(*cipher.context, plain.empty() ? &none : plain.data(),
                            static_cast<uint32_t>(plain.size()), encoded.c_str()),
            ZAV_OK);
  EXPECT_EQ(ToHex(ReadFile(encoded)), ToHex(container));

  const std::string stored = dir.File("stored");
  WriteFile(stored, container);
  uint8_t* data = nullptr;
  uint32_t length = 12345;
  ASSERT_EQ(u32DecodeFromFile(*cipher.context, stored.c_str(), &data, &length), ZAV_OK);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(ToHex(Bytes(data, data + length)), ToHex(plain));
  ReleaseContent(data, length);

  OpenFileState open{};
  ASSERT_EQ(u32OpenFile(open, cipher, stored.c_str()), ZAV_OK);
  ASSERT_NE(open.buffer, nullptr);
  EXPECT_EQ(open.position, 0u);
  EXPECT_EQ(ToHex(Bytes(open.buffer, open.buffer + open.length)), ToHex(plain));
  FreeOpenFile(open);

  // The file-converting work: plain file to container and back.
  const std::string plain_path = dir.File("plain");
  WriteFile(plain_path, plain);
  const std::string converted = dir.File("converted");
  ASSERT_EQ(u32EncodeFile(cipher, plain_path.c_str(), converted.c_str()), ZAV_OK);
  EXPECT_EQ(ToHex(ReadFile(converted)), ToHex(container));
  const std::string restored = dir.File("restored");
  ASSERT_EQ(u32DecodeFile(cipher, stored.c_str(), restored.c_str()), ZAV_OK);
  EXPECT_EQ(ToHex(ReadFile(restored)), ToHex(plain));
}

std::string CaseName(const testing::TestParamInfo<VectorCase>& info) {
  std::string name = "Case" + std::to_string(info.index);
  for (char c : info.param.comment) {
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, ContainerVectors,
                         testing::ValuesIn(LoadVectors("containers.vec")), CaseName);

}  // namespace
}  // namespace zav::test
