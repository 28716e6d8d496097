// The known-answer containers through the shared library's exports. The library keys its cipher
// once per process from the key file that ZAV_KEY_FILE names, so each key material is a test case
// of its own, which CTest runs in a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

using Lines = std::vector<std::pair<std::string, uint32_t>>;

// Every piece up to and including the first ZAV_END_OF_DATA.
Lines ReadAllLines(Host& host, const std::string& path) {
  Lines lines;
  EXPECT_EQ(zav_u32OpenFile(host.Response(), path.c_str()), ZAV_OK) << path;
  char line[256];
  for (int guard = 0; guard < 1000; ++guard) {
    uint32_t code = zav_u32ReadLine(host.Response(), line, sizeof line);
    lines.emplace_back(line, code);
    if (code != ZAV_OK && code != ZAV_LINE_TRUNCATED) break;
  }
  zav_Free();
  return lines;
}

void RunCasesWithKeyMaterial(const std::string& kind) {
  static std::string keyed_with;
  if (!keyed_with.empty()) {
    GTEST_SKIP() << "the cipher was keyed for '" << keyed_with
                 << "' in this process; run each case in its own process (ctest does)";
  }
  keyed_with = kind;

  std::vector<VectorCase> cases;
  for (const VectorCase& vector : LoadVectors("containers.vec")) {
    if (vector.comment.rfind("key material: " + kind + ";", 0) == 0) cases.push_back(vector);
  }
  ASSERT_FALSE(cases.empty()) << kind;

  TempDir dir;
  const std::string key_file = dir.File("zav.key");
  WriteFile(key_file, cases.front().Hex("KeyMaterial"));
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", key_file.c_str()));
  Host host;
  ASSERT_EQ(host.Init(), ZAV_OK);

  for (const VectorCase& vector : cases) {
    SCOPED_TRACE(vector.comment);
    ASSERT_EQ(ToHex(vector.Hex("KeyMaterial")), ToHex(cases.front().Hex("KeyMaterial")));
    const Bytes plain = vector.Hex("Plain");
    const Bytes container = vector.Hex("Container");
    const std::string plain_path = dir.File("plain");
    const std::string container_path = dir.File("container");
    const std::string encoded = dir.File("encoded");
    const std::string decoded = dir.File("decoded");
    WriteFile(plain_path, plain);
    WriteFile(container_path, container);

    ASSERT_EQ(zav_u32EncodeFile(host.Response(), plain_path.c_str(), encoded.c_str()), ZAV_OK);
    EXPECT_EQ(ToHex(ReadFile(encoded)), ToHex(container));
    ASSERT_EQ(zav_u32DecodeFile(host.Response(), container_path.c_str(), decoded.c_str()), ZAV_OK);
    EXPECT_EQ(ToHex(ReadFile(decoded)), ToHex(plain));
    // Opened, the container hands out the same lines as the plain file it holds.
    EXPECT_EQ(ReadAllLines(host, container_path), ReadAllLines(host, plain_path));
  }
}

TEST(ExportVectors, KeyMaterialWithLowBytesOnly) { RunCasesWithKeyMaterial("low bytes only"); }

TEST(ExportVectors, KeyMaterialWithMixedBytes) { RunCasesWithKeyMaterial("mixed"); }

TEST(ExportVectors, KeyMaterialWithHighBytesInEveryPlace) {
  RunCasesWithKeyMaterial("high bytes in every place");
}

}  // namespace
}  // namespace zav::test
