// The unwrapped content key and the key material live in heap blocks only while they are needed;
// each block is zero-filled before it is released. The program's malloc and free record them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/content_key.h"
#include "cipher_state.h"
#include "heap_recorder.h"
#include "support/files.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

struct Secrets {
  Bytes material;
  Bytes content_key;
};

// Key material with high bytes, whose key-encryption key and content key are unlike the zeros a
// wiped block holds.
Secrets HighByteSecrets() {
  for (const auto& c : LoadVectors("containers.vec")) {
    if (c.comment.find("high bytes") != std::string::npos) {
      return {c.Hex("KeyMaterial"), c.Hex("ContentKey")};
    }
  }
  throw std::runtime_error("containers.vec has no key material with high bytes");
}

bool Contains(const heap_recorder_block& block, const uint8_t* secret, std::size_t size) {
  const uint8_t* end = block.bytes + block.size;
  return std::search(block.bytes, end, secret, secret + size) != end;
}

// Names what a recorded block still holds: a piece of 8 bytes of a secret, or else any non-zero
// byte.
std::string Leftovers(const heap_recorder_block& block, const Secrets& secrets) {
  const struct {
    const char* name;
    const uint8_t* bytes;
  } kinds[] = {{" content key bytes", secrets.content_key.data()},
               {" key-encryption key bytes", secrets.material.data()},
               {" wrapped key bytes", secrets.material.data() + kKeyBytes}};
  std::string found;
  for (const auto& kind : kinds) {
    bool seen = false;
    for (std::size_t i = 0; i + 8 <= kKeyBytes; i += 8)
      seen = seen || Contains(block, kind.bytes + i, 8);
    if (seen) found += kind.name;
  }
  if (found.empty() &&
      std::any_of(block.bytes, block.bytes + block.size, [](uint8_t b) { return b; })) {
    found = " non-zero bytes";
  }
  return found;
}

std::vector<heap_recorder_block> Recorded() {
  std::size_t count = 0;
  int overflow = 0;
  const heap_recorder_block* blocks = heap_recorder_blocks(&count, &overflow);
  EXPECT_EQ(overflow, 0);
  return {blocks, blocks + count};
}

// The recorder itself: a block freed with a secret in it is seen with the secret.
TEST(HeapRecorder, SeesWhatAFreedBlockHeld) {
  Secrets secrets = HighByteSecrets();
  heap_recorder_start(kKeyBytes, kKeyMaterialBytes);
  void* block = std::malloc(kKeyBytes);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, secrets.content_key.data(), kKeyBytes);
  asm volatile("" : : "r"(block) : "memory");  // keep the copy and the free
  std::free(block);
  heap_recorder_stop();
  auto blocks = Recorded();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].freed, 1);
  EXPECT_EQ(Leftovers(blocks[0], secrets), " content key bytes");
}

TEST(ContentKeyScratch, HoldsNoKeyBytesOnceInitFromTheKeyFileReturns) {
  Secrets secrets = HighByteSecrets();
  TempDir dir;
  std::string path = dir.File("zav.key");
  // The path's own copy must not be mistaken for a key block.
  ASSERT_NE(path.size() + 1, kKeyBytes);
  ASSERT_NE(path.size() + 1, kKeyMaterialBytes);
  WriteFile(path, secrets.material);
  ASSERT_EQ(setenv("ZAV_KEY_FILE", path.c_str(), 1), 0);
  auto state = FreshState();

  heap_recorder_start(kKeyBytes, kKeyMaterialBytes);
  uint32_t result = u32InitCipher(*state);
  heap_recorder_stop();
  ASSERT_EQ(result, ZAV_OK);
  ASSERT_TRUE(state->ready);

  std::size_t scratch_blocks = 0;
  std::size_t material_blocks = 0;
  for (const auto& block : Recorded()) {
    (block.size == kKeyBytes ? scratch_blocks : material_blocks)++;
    EXPECT_EQ(block.freed, 1) << "a block of " << block.size << " bytes was not released";
    EXPECT_EQ(Leftovers(block, secrets), "") << "in a block of " << block.size << " bytes";
  }
  EXPECT_EQ(scratch_blocks, 1u);
  EXPECT_EQ(material_blocks, 1u);
}

TEST(ContentKeyScratch, HoldsNoKeyBytesOnceInitFromMaterialReturns) {
  Secrets secrets = HighByteSecrets();
  auto state = FreshState();
  heap_recorder_start(kKeyBytes, kKeyMaterialBytes);
  uint32_t result = u32InitCipherFromMaterial(*state, secrets.material.data());
  heap_recorder_stop();
  ASSERT_EQ(result, ZAV_OK);
  auto blocks = Recorded();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size, kKeyBytes);
  EXPECT_EQ(blocks[0].freed, 1);
  EXPECT_EQ(Leftovers(blocks[0], secrets), "");
}

}  // namespace
}  // namespace zav::test
