// The block cipher against its known answers, its initial tables, and its own inverse.
#include "cipher/blowfish.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cipher_state.h"
#include "support/files.h"
#include "support/vectors.h"
#include "test_inputs.h"

namespace zav::test {
namespace {

// One context serves both directions, so the schedule made from the key must hold for decryption
// as well as encryption.
TEST(BlowfishKnownAnswers, EveryCaseEncryptsToOutAndDecryptsBack) {
  auto cases = LoadVectors("blowfish.vec");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + ", key " + c.at("Key") + ", block " + c.at("Left") + c.at("Right"));
    BlowfishContext context = Scheduled(c.Hex("Key"));
    Block plain = BlockFromHex(c.at("Left"), c.at("Right"));
    Block out = BlockFromHex(c.at("Out"));
    EXPECT_EQ(Encrypted(context, plain), out);
    EXPECT_EQ(Decrypted(context, out), plain);
  }
}

// An 8-byte key repeated seven times feeds the schedule the same 72 bytes as the published cycling
// of the 8-byte key, so the published answers for 8-byte keys apply.
TEST(BlowfishKnownAnswers, PublishedEightByteKeyVectorsHoldRepeatedTo56Bytes) {
  auto cases = LoadVectors("blowfish_published.vec");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + ", key " + c.at("Key") + ", block " + c.at("Left") + c.at("Right"));
    Bytes short_key = c.Hex("Key");
    ASSERT_EQ(short_key.size(), 8u);
    Bytes key;
    // With 56 key bytes this appends seven copies. The schedule wraps after byte 55, and since 56
    // is a multiple of 8 the repeated pattern continues unbroken up to byte 72.
    for (std::size_t i = 0; i < kKeyBytes / 8; ++i)
      key.insert(key.end(), short_key.begin(), short_key.end());
    BlowfishContext context = Scheduled(key);
    Block plain = BlockFromHex(c.at("Left"), c.at("Right"));
    Block out = BlockFromHex(c.at("Out"));
    EXPECT_EQ(Encrypted(context, plain), out);
    EXPECT_EQ(Decrypted(context, out), plain);
  }
}

// A table that is shifted or cut short shows at its first or last word; the words between are left
// to the comparison with the generator's output.
TEST(BlowfishInitialTables, HoldTheDigitsOfPiAtBothEnds) {
  EXPECT_EQ(InitialP()[0], 0x243F6A88u);
  EXPECT_EQ(InitialP()[17], 0x8979FB1Bu);
  EXPECT_EQ(InitialS(0)[0], 0xD1310BA6u);
  EXPECT_EQ(InitialS(3)[255], 0x3AC372E6u);
}

// Gives the first executable match in PATH order, or an empty string when there is none or PATH is
// unset.
std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    // The last entry has no colon after it. For "/usr/bin:/bin" the second pass sets end to 13, so
    // start becomes 14 and the loop ends.
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    // Empty entries are skipped; otherwise they would yield a candidate in the root directory.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Runs a program to completion and gives its exit status, or -1 when it did not exit normally.
int RunScript(const std::string& program, const std::string& script, const std::string& argument) {
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), script.c_str(), argument.c_str(), nullptr);
    // Reached only when execl fails. _exit keeps the forked copy from running the test program's
    // exit handlers or flushing its buffered output a second time.
    _exit(127);
  }
  int status = 0;
  // The fork result is tested first, because waitpid with -1 would wait for any child. Death by a
  // signal also gives -1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(BlowfishInitialTables, CheckedInFileIsWhatTheGeneratorWrites) {
  std::string python = FindInPath("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  std::string generated = dir.File("blowfish_tables.inc");
  ASSERT_EQ(
      RunScript(python, std::string(ZAV_SOURCE_DIR) + "/scripts/gen_blowfish_tables.py", generated),
      0);
  Bytes expected = ReadFile(std::string(ZAV_SOURCE_DIR) + "/src/cipher/blowfish_tables.inc");
  // Without this, two empty results would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(ReadFile(generated) == expected)
      << "src/cipher/blowfish_tables.inc differs from the output of scripts/gen_blowfish_tables.py";
}

TEST(BlowfishInverse, DecryptUndoesEncryptForKeysWithHighBytes) {
  RandomInputs random(20261222);
  for (int k = 0; k < 64; ++k) {
    Bytes key = random.AnyBytes(kKeyBytes);
    BlowfishContext context = Scheduled(key);
    for (int b = 0; b < 16; ++b) {
      Block plain = random.AnyBlock();
      Block cipher = Encrypted(context, plain);
      SCOPED_TRACE("key " + ToHex(key));
      // A cipher that returned its input unchanged would pass both round trips.
      EXPECT_NE(cipher, plain);
      EXPECT_EQ(Decrypted(context, cipher), plain) << "block " << plain;
      // Decrypting first checks the inverse in the other order, on a block that did not come from
      // Encrypted.
      EXPECT_EQ(Encrypted(context, Decrypted(context, plain)), plain) << "block " << plain;
    }
  }
}

}  // namespace
}  // namespace zav::test
