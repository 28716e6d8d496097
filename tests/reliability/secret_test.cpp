// No key bytes reach freed memory: every block freed while the key is loaded and used is searched
// for each 8-byte group of the test key's key-encryption key and of the content key it unwraps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "reliability/fault_control.h"
#include "reliability/harness.h"
#include "support/vectors.h"

namespace zav::reliability {
namespace {

// Registers two keys from a test vector with the fault shim's scanner, then counts hits in blocks
// freed while a watch is on. The first test plants key bytes to show that the scanner finds them,
// which gives meaning to the zero hits the second test expects. The second drives the library
// through a chain of steps in a child process, with one watch per step.
struct KeySecrets {
  Bytes key_encryption_key;
  Bytes content_key;
};

const KeySecrets& Secrets() {
  // A static initialiser runs once, so the keys are registered once however many tests ask for
  // them.
  static const KeySecrets secrets = [] {
    const test::VectorCase first = test::LoadVectors("containers.vec").at(0);
    Bytes material = first.Hex("KeyMaterial");
    KeySecrets s{Bytes(material.begin(), material.begin() + 56), first.Hex("ContentKey")};
    zav_fault_secret_add(s.key_encryption_key.data(), s.key_encryption_key.size());
    zav_fault_secret_add(s.content_key.data(), s.content_key.size());
    return s;
  }();
  return secrets;
}

TEST(FreedMemory, TheScannerFindsEitherKeyInAFreedBlock) {
  const KeySecrets& secrets = Secrets();
  ASSERT_EQ(secrets.key_encryption_key.size(), 56u);
  ASSERT_EQ(secrets.content_key.size(), 56u);
  // Called through volatile pointers, so the compiler cannot drop the unused block.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  for (const Bytes* key : {&secrets.key_encryption_key, &secrets.content_key}) {
    // One group of the key, placed at an odd offset, is enough to be found.
    auto* block = static_cast<uint8_t*>(allocate(200));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, 200);
    // Copies key bytes 48 to 55, the last of seven 8-byte groups, to block offsets 77 to 84, so a
    // scan of aligned positions alone would miss them.
    std::memcpy(block + 77, key->data() + 48, 8);
    zav_fault_secret_watch(1);
    release(block);
    zav_fault_secret_watch(0);
    // The second round also expects 1, not 2, so the count must start afresh with each watch.
    EXPECT_EQ(zav_fault_secret_hits(), 1);
  }
}

TEST(FreedMemory, HoldsNoKeyBytesAfterKeyLoadingEncodeDecodeAndOpen) {
  // Called for the registration alone: without it, zero hits would prove nothing when this test
  // runs by itself.
  Secrets();
  const Contents contents = MakeContents(40);
  test::TempDir dir;
  const std::string plain = dir.File("plain.txt");
  const std::string container = dir.File("data.zav");
  const std::string decoded = dir.File("decoded.txt");
  test::WriteFile(plain, contents.plain);
  ChildReport report = RunInChild([&](ChildLog& log) {
    test::Host host;
    log.Check(host.Init() == ZAV_OK, "init");
    struct Step {
      const char* name;
      std::function<uint32_t()> call;
    };
    // Order matters: decode reads the container made by encode, the lines come from the opened
    // file, and the in-place pair turns the decoded file into a container and back.
    const Step steps[] = {
        {"key loading and encode",
         [&] { return zav_u32EncodeFile(host.Response(), plain.c_str(), container.c_str()); }},
        {"decode",
         [&] { return zav_u32DecodeFile(host.Response(), container.c_str(), decoded.c_str()); }},
        {"open a container", [&] { return zav_u32OpenFile(host.Response(), container.c_str()); }},
        {"read its lines",
         [&] { return ReadAllLines(host) == SplitLines(contents.plain) ? ZAV_OK : 99u; }},
        {"release it",
         [&] {
           // Gives no result to check, so this step is judged by its hits alone.
           zav_Free();
           return ZAV_OK;
         }},
        {"encode in place",
         [&] { return zav_u32EncodeFile(host.Response(), decoded.c_str(), decoded.c_str()); }},
        {"decode in place",
         [&] { return zav_u32DecodeFile(host.Response(), decoded.c_str(), decoded.c_str()); }},
    };
    for (const Step& step : steps) {
      // The watch spans just the call, which keeps the frees of the message strings below out of
      // the count.
      zav_fault_secret_watch(1);
      uint32_t result = step.call();
      zav_fault_secret_watch(0);
      log.Check(result == ZAV_OK, std::string(step.name) + ": " + Describe(result));
      log.Check(zav_fault_secret_hits() == 0,
                std::string(step.name) + ": a freed block of " +
                    std::to_string(zav_fault_secret_last_block_size()) + " bytes held key bytes");
    }
  });
  // Problems logged in the child become test failures here, in the parent.
  for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
  EXPECT_TRUE(report.completed);
  EXPECT_EQ(test::ReadFile(decoded), contents.plain);
}

}  // namespace
}  // namespace zav::reliability
