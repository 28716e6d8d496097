// The key source's own answer: which place decided, and the bytes it gave or the zeros it left,
// for each way the places can stand. Runs on both platforms; Windows never reads credentials.
#include "cipher/key_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cipher/key_file.h"
#include "support/files.h"
#include "zav.h"
#include "zav_host.h"

namespace zav::test {
namespace {

#if defined(_WIN32)
constexpr bool kCredentialsAreRead = false;
#else
constexpr bool kCredentialsAreRead = true;
#endif

Bytes Material(uint8_t seed) {
  Bytes bytes(kKeyMaterialBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + 3 * i);
  return bytes;
}

struct SourceCase {
  const char* name;
  bool variable_set;   // ZAV_KEY_FILE names variable.key
  bool variable_file;  // ... and it exists
  bool credentials_set;
  bool credential_file;   // credentials/zav.key exists
  bool credential_short;  // ... and is one byte short
  uint32_t result;
  uint32_t source;          // the place that decided (credentials read)
  uint32_t source_without;  // the same where credentials are never read
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kVariable = ZAV_KEY_SOURCE_VARIABLE;
constexpr uint32_t kCredentials = ZAV_KEY_SOURCE_CREDENTIALS;
constexpr uint32_t kBuiltIn = ZAV_KEY_SOURCE_BUILT_IN;

// The test program holds the library's objects, so its built-in place is zav.key beside the
// program, which the build does not make: a decision there is always "nothing".
const SourceCase kSources[] = {
    {"VariableServes", true, true, true, true, false, ZAV_OK, kVariable, kVariable},
    {"VariableMissingDecides", true, false, true, true, false, ZAV_KEY_UNAVAILABLE, kVariable,
     kVariable},
    {"CredentialServes", false, false, true, true, false, ZAV_OK, kCredentials, kBuiltIn},
    {"ShortCredentialDecides", false, false, true, true, true, ZAV_KEY_UNAVAILABLE, kCredentials,
     kBuiltIn},
    {"NoCredentialGoesOn", false, false, true, false, false, ZAV_KEY_UNAVAILABLE, kBuiltIn,
     kBuiltIn},
    {"NothingSetIsTheBuiltInPlace", false, false, false, false, false, ZAV_KEY_UNAVAILABLE,
     kBuiltIn, kBuiltIn},
};

class KeySource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(KeySource, NamesThePlaceThatDecided) {
  const SourceCase& c = GetParam();
  char* built_in = nullptr;
  ASSERT_EQ(u32BuiltInKeyFile(&built_in), ZAV_OK);
  const std::string built_in_path = built_in;
  std::free(built_in);
  if (FileExists(built_in_path)) GTEST_SKIP() << built_in_path << " exists";
  TempDir dir;
  const Bytes variable = Material(1);
  const Bytes credential = Material(2);
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("credentials")));
  if (c.variable_file) WriteFile(dir.File("variable.key"), variable);
  if (c.credential_file) {
    Bytes content = credential;
    if (c.credential_short) content.pop_back();
    WriteFile(dir.File("credentials/zav.key"), content);
  }
  std::string variable_path = dir.File("variable.key");
  std::string credentials_path = dir.File("credentials");
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", c.variable_set ? variable_path.c_str() : nullptr));
  ASSERT_TRUE(
      SetVariable("CREDENTIALS_DIRECTORY", c.credentials_set ? credentials_path.c_str() : nullptr));
  const uint32_t expected_source = kCredentialsAreRead ? c.source : c.source_without;
  // Where credentials are not read, a credential that serves leaves the built-in place to decide.
  const uint32_t expected_result =
      expected_source == kBuiltIn && c.source != kBuiltIn ? ZAV_KEY_UNAVAILABLE : c.result;

  Bytes material(kKeyMaterialBytes, 0xEE);
  uint32_t source = 0xFF;
  EXPECT_EQ(u32ObtainKeyMaterial(material.data(), &source), expected_result);
  EXPECT_EQ(source, expected_source);
  const Bytes expected = expected_result != ZAV_OK      ? Bytes(kKeyMaterialBytes, 0)
                         : expected_source == kVariable ? variable
                                                        : credential;
  EXPECT_EQ(material, expected) << "the bytes served, or zeros on a refusal";
  ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", nullptr));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeySource, ::testing::ValuesIn(kSources),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zav::test
