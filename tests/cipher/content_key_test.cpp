// Unwrapping the content key from key material, against the vectors and an independent model.
#include "cipher/content_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "cipher_state.h"
#include "reference_model.h"
#include "support/files.h"
#include "support/vectors.h"
#include "test_inputs.h"
#include "zav.h"

namespace zav::test {
namespace {

// Each test keys a zeroed state, from material directly or from the key file, and compares the
// resulting schedule with one made from the expected content key. The expected key comes from the
// vectors for fixed material and from ReferenceContentKey for random material; the model is itself
// held to the vectors. KeyedFrom returns the context by value, so the copy outlives the state,
// which releases its schedule on return.
BlowfishContext KeyedFrom(const Bytes& material) {
  auto state = FreshState();
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OK);
  EXPECT_TRUE(state->ready);
  return *state->context;
}

TEST(ContentKeyVectors, EveryKeyMaterialUnwrapsToItsContentKey) {
  std::set<std::string> seen;
  for (const auto& c : LoadVectors("containers.vec")) {
    // The set is keyed by the hex text, so containers that share key material are checked once.
    if (!seen.insert(c.at("KeyMaterial")).second) continue;
    SCOPED_TRACE(c.comment);
    Bytes material = c.Hex("KeyMaterial");
    Bytes content_key = c.Hex("ContentKey");
    ASSERT_EQ(material.size(), kKeyMaterialBytes);
    ASSERT_EQ(content_key.size(), kKeyBytes);
    EXPECT_TRUE(SameSchedule(KeyedFrom(material), Scheduled(content_key)));
    // The model the other tests lean on meets the vectors too.
    EXPECT_EQ(ToHex(ReferenceContentKey(material, WrappedAssembly::kSignExtended)),
              ToHex(content_key));
  }
  // Guards the loop itself: an empty or shortened vector file would otherwise pass with nothing
  // compared.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(ContentKeyVectors, MaterialWithHighBytesDependsOnTheSignExtension) {
  for (const auto& c : LoadVectors("containers.vec")) {
    if (c.comment.find("high bytes in every place") == std::string::npos) continue;
    Bytes material = c.Hex("KeyMaterial");
    // Plain assembly must miss the recorded key here, or this vector could not tell the two
    // assemblies apart.
    EXPECT_NE(ToHex(ReferenceContentKey(material, WrappedAssembly::kPlain)), c.at("ContentKey"));
    return;
  }
  FAIL() << "containers.vec has no key material with high bytes";
}

TEST(ContentKeyUnwrapping, AgreesWithTheModelForRandomMaterial) {
  // The fixed seed makes a failing material come up again on the next run.
  RandomInputs random(112);
  for (int k = 0; k < 40; ++k) {
    Bytes material = random.AnyBytes(kKeyMaterialBytes);
    SCOPED_TRACE("material " + ToHex(material));
    Bytes content_key = ReferenceContentKey(material, WrappedAssembly::kSignExtended);
    EXPECT_TRUE(SameSchedule(KeyedFrom(material), ExpectedSchedule(content_key)));
  }
}

// A wrapped byte of 0x80 or more sets every bit above it in its little-endian word. In the first
// three places those bits belong to the word and change the unwrapped key; in the fourth they are
// shifted out.
TEST(ContentKeyUnwrapping, HighWrappedByteChangesTheKeyUnlessInTheFourthPlace) {
  RandomInputs random(7);
  for (std::size_t index = 0; index < kKeyBytes; ++index) {
    Bytes material = random.AnyBytes(kKeyBytes);
    // Low bytes everywhere else leave the byte at index as the only one whose sign can spread.
    Bytes wrapped = random.LowBytes(kKeyBytes);
    material.insert(material.end(), wrapped.begin(), wrapped.end());
    // The wrapped half follows the first kKeyBytes bytes: index 5 is material[61], the second
    // place of the second word.
    material[kKeyBytes + index] = random.HighByte();
    SCOPED_TRACE("wrapped byte " + std::to_string(index) + " of " + ToHex(material));
    Bytes signed_key = ReferenceContentKey(material, WrappedAssembly::kSignExtended);
    Bytes plain_key = ReferenceContentKey(material, WrappedAssembly::kPlain);
    // Sign-extended, 0x80 in the second place gives 0xFFFF8000 instead of 0x00008000, but in the
    // fourth place both assemblies give 0x80000000.
    bool fourth_place = index % 4 == 3;
    EXPECT_EQ(signed_key == plain_key, fourth_place);
    BlowfishContext ours = KeyedFrom(material);
    EXPECT_TRUE(SameSchedule(ours, ExpectedSchedule(signed_key)));
    EXPECT_EQ(static_cast<bool>(SameSchedule(ours, ExpectedSchedule(plain_key))), fourth_place);
  }
}

TEST(ContentKeyUnwrapping, KeepsTheContentKeyNotTheKeyEncryptionKey) {
  Bytes material = LoadVectors("containers.vec").front().Hex("KeyMaterial");
  BlowfishContext ours = KeyedFrom(material);
  Bytes kek(material.begin(), material.begin() + kKeyBytes);
  // Unwrapping needs the first half as a key, so this catches a context left holding that
  // schedule.
  EXPECT_FALSE(SameSchedule(ours, Scheduled(kek)));
}

// The key file of these tests: a path of the test's own, set before the first call.
class ContentKeyOnce : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("ZAV_KEY_FILE", key_file_.c_str(), 1), 0); }

  TempDir dir_;
  // Declared after dir_ because members are initialized in order and this path is made from it.
  std::string key_file_ = dir_.File("zav.key");
};

TEST_F(ContentKeyOnce, SecondCallLeavesTheContextAndDoesNotReadTheFileAgain) {
  auto cases = LoadVectors("containers.vec");
  Bytes first = cases.front().Hex("KeyMaterial");
  Bytes other = cases.back().Hex("KeyMaterial");
  // With equal materials, a second read of the file would go unnoticed.
  ASSERT_NE(first, other);
  WriteFile(key_file_, first);
  auto state = FreshState();
  ASSERT_EQ(u32InitCipher(*state), ZAV_OK);
  ASSERT_TRUE(state->ready);
  // A copy, so the later comparisons are against a snapshot and not the state's own memory.
  BlowfishContext keyed = *state->context;
  EXPECT_TRUE(SameSchedule(keyed, Scheduled(cases.front().Hex("ContentKey"))));

  // Other valid material would change the schedule if it were read again; removing the file
  // afterwards shows that success no longer depends on it.
  WriteFile(key_file_, other);
  EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
  EXPECT_TRUE(SameSchedule(*state->context, keyed));
  ASSERT_EQ(unlink(key_file_.c_str()), 0);
  EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
  EXPECT_TRUE(state->ready);
  EXPECT_TRUE(SameSchedule(*state->context, keyed));
}

TEST(ContentKeyUnwrapping, ReadyContextIgnoresLaterMaterial) {
  auto state = FreshState();
  Bytes material = LoadVectors("containers.vec").front().Hex("KeyMaterial");
  ASSERT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OK);
  BlowfishContext keyed = *state->context;
  Bytes other = LoadVectors("containers.vec").back().Hex("KeyMaterial");
  // Ignored material still gives ZAV_OK, so the return code alone does not say whose key is in
  // use.
  EXPECT_EQ(u32InitCipherFromMaterial(*state, other.data()), ZAV_OK);
  EXPECT_TRUE(SameSchedule(*state->context, keyed));
}

}  // namespace
}  // namespace zav::test
