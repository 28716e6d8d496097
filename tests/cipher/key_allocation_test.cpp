// A failed allocation while keying gives ZAV_OUT_OF_MEMORY with the context not ready, and the next
// call starts over and succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cipher/content_key.h"
#include "cipher_state.h"
#include "heap_recorder.h"
#include "support/files.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

// Each test arms one failing malloc by size, keys a fresh state and expects ZAV_OUT_OF_MEMORY,
// then keys the same state again. The failure happens once, so the second call gets its memory and
// must produce the vector's schedule.
struct FailingBlock {
  const char* name;
  std::size_t size;
};

void PrintTo(const FailingBlock& block, std::ostream* out) { *out << block.name; }

// Size is the only way to pick out an allocation, so each entry names the block its size stands
// for.
const FailingBlock kFailingBlocks[] = {
    {"KeyMaterial", kKeyMaterialBytes},
    {"Scratch", kKeyBytes},
};

class KeyAllocationFailure : public ::testing::TestWithParam<FailingBlock> {
 protected:
  void SetUp() override {
    VectorCase c = LoadVectors("containers.vec").front();
    material_ = c.Hex("KeyMaterial");
    expected_ = Scheduled(c.Hex("ContentKey"));
    // The path's own copy must not be the allocation that fails.
    ASSERT_NE(path_.size() + 1, GetParam().size);
    WriteFile(path_, material_);
    ASSERT_EQ(setenv("ZAV_KEY_FILE", path_.c_str(), 1), 0);
  }
  // Keeps a failure that was never triggered from hitting an allocation in a later test.
  void TearDown() override { heap_recorder_fail_next(0); }

  // Compares the contexts byte for byte, so a partly keyed one does not pass.
  bool Keyed() const { return SameContext(*state_->context, expected_); }

  TempDir dir_;
  std::string path_ = dir_.File("zav.key");
  Bytes material_;
  BlowfishContext expected_;
  OwnedState state_ = FreshState();
};

TEST_P(KeyAllocationFailure, FromTheKeyFileIsOutOfMemoryThenSucceeds) {
  heap_recorder_fail_next(GetParam().size);
  EXPECT_EQ(u32InitCipher(*state_), ZAV_OUT_OF_MEMORY);
  EXPECT_FALSE(state_->ready);
  EXPECT_EQ(u32InitCipher(*state_), ZAV_OK);
  EXPECT_TRUE(state_->ready);
  EXPECT_TRUE(Keyed());
}

// The caller supplies the material here, so only the scratch block is made to fail.
TEST(KeyAllocationFailureFromMaterial, ScratchFailureIsOutOfMemoryThenSucceeds) {
  VectorCase c = LoadVectors("containers.vec").front();
  Bytes material = c.Hex("KeyMaterial");
  BlowfishContext expected = Scheduled(c.Hex("ContentKey"));
  auto state = FreshState();
  // Armed after the vectors, expected schedule and state are built, so none of their allocations
  // can use up the failure.
  heap_recorder_fail_next(kKeyBytes);
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OUT_OF_MEMORY);
  EXPECT_FALSE(state->ready);
  // If the first call made no allocation of this size, the retry must not meet the failure
  // instead.
  heap_recorder_fail_next(0);
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OK);
  EXPECT_TRUE(state->ready);
  EXPECT_TRUE(SameContext(*state->context, expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyAllocationFailure, ::testing::ValuesIn(kFailingBlocks),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zav::test
