// A failed allocation while keying gives ZAV_OUT_OF_MEMORY with the context not ready, and the next
// call starts over and succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cipher/content_key.h"
#include "heap_recorder.h"
#include "support/files.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

struct FailingBlock {
  const char* name;
  std::size_t size;
};

void PrintTo(const FailingBlock& block, std::ostream* out) { *out << block.name; }

const FailingBlock kFailingBlocks[] = {
    {"KeyMaterial", kKeyMaterialBytes},
    {"Scratch", kKeyBytes},
};

class KeyAllocationFailure : public ::testing::TestWithParam<FailingBlock> {
 protected:
  void SetUp() override {
    VectorCase c = LoadVectors("containers.vec").front();
    material_ = c.Hex("KeyMaterial");
    KeySchedule(expected_, c.Hex("ContentKey").data());
    // The path's own copy must not be the allocation that fails.
    ASSERT_NE(path_.size() + 1, GetParam().size);
    WriteFile(path_, material_);
    ASSERT_EQ(setenv("ZAV_KEY_FILE", path_.c_str(), 1), 0);
    std::memset(state_.get(), 0, sizeof *state_);
  }
  void TearDown() override { heap_recorder_fail_next(0); }

  bool Keyed() const { return std::memcmp(&state_->context, &expected_, sizeof expected_) == 0; }

  TempDir dir_;
  std::string path_ = dir_.File("zav.key");
  Bytes material_;
  BlowfishContext expected_;
  std::unique_ptr<CipherState> state_ = std::make_unique<CipherState>();
};

TEST_P(KeyAllocationFailure, FromTheKeyFileIsOutOfMemoryThenSucceeds) {
  heap_recorder_fail_next(GetParam().size);
  EXPECT_EQ(u32InitCipher(*state_), ZAV_OUT_OF_MEMORY);
  EXPECT_FALSE(state_->ready);
  EXPECT_EQ(u32InitCipher(*state_), ZAV_OK);
  EXPECT_TRUE(state_->ready);
  EXPECT_TRUE(Keyed());
}

TEST(KeyAllocationFailureFromMaterial, ScratchFailureIsOutOfMemoryThenSucceeds) {
  VectorCase c = LoadVectors("containers.vec").front();
  Bytes material = c.Hex("KeyMaterial");
  BlowfishContext expected;
  KeySchedule(expected, c.Hex("ContentKey").data());
  auto state = std::make_unique<CipherState>();
  std::memset(state.get(), 0, sizeof *state);
  heap_recorder_fail_next(kKeyBytes);
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OUT_OF_MEMORY);
  EXPECT_FALSE(state->ready);
  heap_recorder_fail_next(0);
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OK);
  EXPECT_TRUE(state->ready);
  EXPECT_EQ(std::memcmp(&state->context, &expected, sizeof expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyAllocationFailure, ::testing::ValuesIn(kFailingBlocks),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zav::test
