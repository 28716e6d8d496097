// The schedule against the published Blowfish of OpenSSL: identical for keys whose bytes are all
// below 0x80, and for other keys identical to the published schedule of the key whose plain words
// equal our sign-extended ones.
#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <string>

#include "cipher/blowfish.h"
#include "cipher_state.h"
#include "reference_model.h"
#include "test_inputs.h"

namespace zav::test {
namespace {

// BF_ecb_encrypt takes the block as 8 bytes, each half big-endian.
Block PublishedEncrypt(const BF_KEY& schedule, Block block, int direction) {
  uint8_t in[8];
  uint8_t out[8];
  StoreBigEndian(block.left, in);
  StoreBigEndian(block.right, in + 4);
  BF_ecb_encrypt(in, out, &schedule, direction);
  return {BigEndianWord(out), BigEndianWord(out + 4)};
}

TEST(BlowfishPublishedSchedule, KeysBelow0x80GiveExactlyThePublishedSchedule) {
  RandomInputs random(448);
  for (int k = 0; k < 300; ++k) {
    Bytes key = random.LowBytes(kKeyBytes);
    SCOPED_TRACE("key " + ToHex(key));
    BlowfishContext ours = Scheduled(key);
    BF_KEY published = PublishedSchedule(key);
    ASSERT_TRUE(SameSchedule(ours, published));
    Block block = random.AnyBlock();
    Block cipher = PublishedEncrypt(published, block, BF_ENCRYPT);
    EXPECT_EQ(Encrypted(ours, block), cipher) << "block " << block;
    EXPECT_EQ(Decrypted(ours, cipher), block) << "block " << block;
    EXPECT_EQ(Decrypted(ours, block), PublishedEncrypt(published, block, BF_DECRYPT));
  }
}

// The example word: 00 80 00 00 assembles to FF800000, the word the published assembly gives for
// FF 80 00 00, and not 00800000. The bytes sit in word 0, which the schedule takes twice (words 0
// and 14), and in word 9 of an otherwise zero key.
TEST(BlowfishSignedAssembly, SecondByte0x80SetsAllBitsAboveIt) {
  for (std::size_t group : {0u, 36u}) {
    SCOPED_TRACE("bytes at " + std::to_string(group));
    Bytes key(kKeyBytes, 0);
    key[group + 1] = 0x80;
    Bytes ones_above = key;
    ones_above[group] = 0xFF;
    BlowfishContext ours = Scheduled(key);
    EXPECT_TRUE(SameSchedule(ours, PublishedSchedule(ones_above)));
    EXPECT_FALSE(SameSchedule(ours, PublishedSchedule(key)));
    EXPECT_TRUE(SameSchedule(Scheduled(ones_above), PublishedSchedule(ones_above)));
  }
}

// One high byte in a key of low bytes: first of its word, its extra bits are shifted out; anywhere
// else they land on zero bits of the word and change the whole schedule.
TEST(BlowfishSignedAssembly, HighByteChangesTheScheduleUnlessFirstOfItsWord) {
  RandomInputs random(1993);
  for (std::size_t index = 0; index < kKeyBytes; ++index) {
    for (uint8_t high : {uint8_t{0x80}, random.HighByte(), uint8_t{0xFF}}) {
      Bytes key = random.LowBytes(kKeyBytes);
      key[index] = high;
      SCOPED_TRACE("byte " + std::to_string(high) + " at index " + std::to_string(index) +
                   " of key " + ToHex(key));
      BlowfishContext ours = Scheduled(key);
      EXPECT_EQ(static_cast<bool>(SameSchedule(ours, PublishedSchedule(key))), index % 4 == 0);
      EXPECT_TRUE(SameSchedule(ours, ExpectedSchedule(key)));
    }
  }
}

// Whether the signed word equals the published one depends on the bits above each high byte.
struct WordCase {
  uint8_t bytes[4];
  bool published;  // our word equals the published word of the same bytes
};

const WordCase kWordCases[] = {
    {{0x00, 0x80, 0x00, 0x00}, false},
    {{0xFF, 0x80, 0x00, 0x00}, true},  // the ones are there already
    {{0x80, 0x00, 0x00, 0x00}, true},  // first of its word
    {{0x00, 0x00, 0x00, 0x80}, false},
    {{0x12, 0x34, 0x56, 0xF0}, false},
    {{0xFF, 0xFF, 0xFF, 0x80}, true},
    {{0xFF, 0xFF, 0x80, 0x12}, true},
    {{0x7F, 0xFF, 0xFF, 0xFF}, false},  // one zero bit above the high bytes
    {{0xFF, 0x7F, 0xFF, 0xFF}, false},
    {{0xFF, 0xFF, 0xFF, 0xFF}, true},
};

TEST(BlowfishSignedAssembly, WordEqualsThePublishedOneOnlyWhenTheBitsAboveAreOnes) {
  RandomInputs random(56);
  for (const WordCase& c : kWordCases) {
    for (std::size_t group : {0u, 20u, 52u}) {
      Bytes key = random.LowBytes(kKeyBytes);
      std::copy(c.bytes, c.bytes + 4, key.begin() + static_cast<std::ptrdiff_t>(group));
      SCOPED_TRACE("word " + ToHex(Bytes(c.bytes, c.bytes + 4)) + " at " + std::to_string(group));
      EXPECT_EQ(static_cast<bool>(SameSchedule(Scheduled(key), PublishedSchedule(key))),
                c.published);
    }
  }
}

// Keys with high bytes anywhere: the schedule and every block equal the published ones under the
// model's equivalent key, which pins the whole signed assembly, not only one byte at a time.
TEST(BlowfishSignedAssembly, AnyKeyMatchesThePublishedScheduleOfItsEquivalentKey) {
  RandomInputs random(3141);
  for (int k = 0; k < 300; ++k) {
    Bytes key = random.AnyBytes(kKeyBytes);
    SCOPED_TRACE("key " + ToHex(key));
    BlowfishContext ours = Scheduled(key);
    BF_KEY expected = ExpectedSchedule(key);
    ASSERT_TRUE(SameSchedule(ours, expected));
    Block block = random.AnyBlock();
    EXPECT_EQ(Encrypted(ours, block), PublishedEncrypt(expected, block, BF_ENCRYPT));
  }
}

TEST(BlowfishSignedAssembly, ModelWordsFollowTheSignExtension) {
  const uint8_t second[4] = {0x00, 0x80, 0x00, 0x00};
  const uint8_t last[4] = {0x01, 0x02, 0x03, 0x84};
  const uint8_t first[4] = {0x81, 0x02, 0x03, 0x04};
  EXPECT_EQ(SignedScheduleWord(second), 0xFF800000u);
  EXPECT_EQ(SignedScheduleWord(last), 0xFFFFFF84u);
  EXPECT_EQ(SignedScheduleWord(first), 0x81020304u);
}

}  // namespace
}  // namespace zav::test
