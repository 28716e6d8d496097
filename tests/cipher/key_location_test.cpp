// Where the shared library finds its key file: $ZAV_KEY_FILE when set and not empty, otherwise
// zav.key in $CREDENTIALS_DIRECTORY (Linux) where that folder holds one, otherwise zav.key in the
// directory the library was loaded from. A copy of the shared library is loaded
// from a directory of the test's own, so the lookup beside the library runs for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/loaded_library.h"
#include "support/vectors.h"
#include "zav.h"
#include "zav_host.h"

namespace zav::test {
namespace {

// The exports a host needs to encode, looked up by name like any host does.
class EncodingHost {
 public:
  explicit EncodingHost(const std::string& path) : library_(path) {
    init_ = reinterpret_cast<decltype(init_)>(library_.Find("zav_u32InitLib"));
    pre_token_ = reinterpret_cast<decltype(pre_token_)>(library_.Find("zav_u32GetPreToken"));
    encode_ = reinterpret_cast<decltype(encode_)>(library_.Find("zav_u32EncodeFile"));
  }

  bool ok() const { return init_ != nullptr && pre_token_ != nullptr && encode_ != nullptr; }
  const std::string& error() const { return library_.error(); }
  uint32_t Init() { return init_(table_); }
  uint32_t Encode(const std::string& source, const std::string& container) {
    return encode_(zav_response(pre_token_(), table_), source.c_str(), container.c_str());
  }

 private:
  LoadedLibrary library_;
  uint32_t (*init_)(uint32_t*) = nullptr;
  uint32_t (*pre_token_)() = nullptr;
  uint32_t (*encode_)(uint32_t, const char*, const char*) = nullptr;
  uint32_t table_[ZAV_HANDSHAKE_TABLE_SIZE] = {};
};

// A case of containers.vec by its comment.
VectorCase Vector(const std::string& comment) {
  for (const auto& c : LoadVectors("containers.vec")) {
    if (c.comment == comment) return c;
  }
  throw std::runtime_error("containers.vec has no case " + comment);
}

enum class Variable { kUnset, kEmpty, kNamesAFile, kNamesAMissingFile };
// CREDENTIALS_DIRECTORY: unset, empty, or a folder that holds a key, no key, a key of the wrong
// size, a folder that does not exist, or one that others may write, without a key.
enum class Credentials {
  kUnset,
  kEmpty,
  kHoldsAKey,
  kHoldsNoKey,
  kHoldsARefusedKey,
  kMissing,
  kOpenToOthers
};
enum class Source { kBeside, kVariable, kCredentials, kNone };

// Windows has no service credentials: there the folder is never looked at.
#if defined(_WIN32)
constexpr bool kCredentialsAreRead = false;
#else
constexpr bool kCredentialsAreRead = true;
#endif

struct LocationCase {
  const char* name;
  Variable variable;
  Credentials credentials;
  bool key_beside;
  Source used;          // whose key the container is written under
  Source used_without;  // the same where credentials are never read
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

constexpr Variable kU = Variable::kUnset;
constexpr Credentials kNoCredentials = Credentials::kUnset;
constexpr Source kBeside = Source::kBeside;
constexpr Source kVariable = Source::kVariable;
constexpr Source kCredential = Source::kCredentials;
constexpr Source kNone = Source::kNone;

const LocationCase kLocationCases[] = {
    {"UnsetUsesTheFileBeside", kU, kNoCredentials, true, kBeside, kBeside},
    {"EmptyUsesTheFileBeside", Variable::kEmpty, kNoCredentials, true, kBeside, kBeside},
    {"VariableWinsOverTheFileBeside", Variable::kNamesAFile, kNoCredentials, true, kVariable,
     kVariable},
    {"VariableNamingAMissingFileDoesNotFallBack", Variable::kNamesAMissingFile, kNoCredentials,
     true, kNone, kNone},
    {"UnsetWithNothingBesideIsUnavailable", kU, kNoCredentials, false, kNone, kNone},
    {"CredentialWinsOverTheFileBeside", kU, Credentials::kHoldsAKey, true, kCredential, kBeside},
    {"CredentialServesWithNothingBeside", kU, Credentials::kHoldsAKey, false, kCredential, kNone},
    {"VariableWinsOverACredential", Variable::kNamesAFile, Credentials::kHoldsAKey, true, kVariable,
     kVariable},
    {"VariableNamingAMissingFileDoesNotFallBackToACredential", Variable::kNamesAMissingFile,
     Credentials::kHoldsAKey, true, kNone, kNone},
    {"CredentialsWithoutOursFallBackToTheFileBeside", kU, Credentials::kHoldsNoKey, true, kBeside,
     kBeside},
    {"CredentialsWithoutOursAndNothingBesideAreUnavailable", kU, Credentials::kHoldsNoKey, false,
     kNone, kNone},
    {"ARefusedCredentialDoesNotFallBack", kU, Credentials::kHoldsARefusedKey, true, kNone, kBeside},
    {"EmptyCredentialsVariableCountsAsUnset", kU, Credentials::kEmpty, true, kBeside, kBeside},
    {"MissingCredentialsFolderFallsBack", kU, Credentials::kMissing, true, kBeside, kBeside},
    // Where others could add zav.key at any moment, the folder is refused rather than passed.
    {"ACredentialsFolderOthersMayWriteIsRefused", kU, Credentials::kOpenToOthers, true, kNone,
     kBeside},
};

class KeyFileLocation : public ::testing::TestWithParam<LocationCase> {
 protected:
  TempDir dir_;
  std::string library_ = dir_.File(ZAV_SHARED_LIBRARY_NAME);
  std::string beside_ = dir_.File("zav.key");
  std::string configured_ = dir_.File("configured.key");
  std::string credentials_ = dir_.File("credentials");
  std::string credential_ = credentials_ + "/zav.key";
  std::string plain_ = dir_.File("plain.txt");
  std::string container_ = dir_.File("plain.zav");
  // Three key materials, so the container shows which one was used.
  VectorCase beside_vector_ = Vector("key material: high bytes in every place; plain length 17");
  VectorCase variable_vector_ = Vector("key material: mixed; plain length 17");
  VectorCase credential_vector_ = Vector("key material: low bytes only; plain length 17");

  const VectorCase& VectorOf(Source source) const {
    return source == kVariable     ? variable_vector_
           : source == kCredential ? credential_vector_
                                   : beside_vector_;
  }
  const std::string& PathOf(Source source) const {
    return source == kVariable ? configured_ : source == kCredential ? credential_ : beside_;
  }
};

// The place the host helper names first that holds a file (the rule the library follows), as
// the table's sources.
Source FirstPlaceWithAFile(const char* key_file, const char* credentials, const std::string& beside,
                           const std::string& credential) {
  uint32_t sources[ZAV_KEY_SOURCES_MAX];
  uint32_t count = zav_key_sources(key_file, kCredentialsAreRead ? credentials : nullptr, sources);
  for (uint32_t i = 0; i < count; ++i) {
    Source source = sources[i] == ZAV_KEY_SOURCE_VARIABLE      ? kVariable
                    : sources[i] == ZAV_KEY_SOURCE_CREDENTIALS ? kCredential
                                                               : kBeside;
    std::string path = source == kVariable ? key_file : source == kCredential ? credential : beside;
    if (FileExists(path) || i + 1 == count) return source;
  }
  return kNone;
}

TEST_P(KeyFileLocation, PicksTheKeyFile) {
  const LocationCase& c = GetParam();
  const Source used = kCredentialsAreRead ? c.used : c.used_without;
  ASSERT_NE(beside_vector_.at("KeyMaterial"), variable_vector_.at("KeyMaterial"));
  ASSERT_NE(credential_vector_.at("KeyMaterial"), variable_vector_.at("KeyMaterial"));
  ASSERT_NE(credential_vector_.at("KeyMaterial"), beside_vector_.at("KeyMaterial"));
  WriteFile(library_, ReadFile(ZAV_SHARED_LIBRARY));
  if (c.key_beside) WriteFile(beside_, beside_vector_.Hex("KeyMaterial"));
  switch (c.variable) {
    case Variable::kUnset:
      ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", nullptr));
      break;
    case Variable::kEmpty:
      ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", ""));
      break;
    case Variable::kNamesAFile:
      WriteFile(configured_, variable_vector_.Hex("KeyMaterial"));
      [[fallthrough]];
    case Variable::kNamesAMissingFile:
      ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", configured_.c_str()));
      break;
  }
  if (c.credentials != Credentials::kMissing && c.credentials != Credentials::kUnset &&
      c.credentials != Credentials::kEmpty) {
    ASSERT_TRUE(std::filesystem::create_directory(credentials_));
    // Another service's credential beside ours, as systemd's folder may hold.
    WriteFile(credentials_ + "/database-password", "secret\n");
  }
  if (c.credentials == Credentials::kOpenToOthers) {
    std::filesystem::permissions(credentials_, std::filesystem::perms::all);
  }
  if (c.credentials == Credentials::kHoldsAKey) {
    WriteFile(credential_, credential_vector_.Hex("KeyMaterial"));
  } else if (c.credentials == Credentials::kHoldsARefusedKey) {
    Bytes short_key = credential_vector_.Hex("KeyMaterial");
    short_key.pop_back();
    WriteFile(credential_, short_key);
  }
  const char* credentials_value = c.credentials == Credentials::kUnset   ? nullptr
                                  : c.credentials == Credentials::kEmpty ? ""
                                                                         : credentials_.c_str();
  ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", credentials_value));

  // The host helper of zav_host.h names, first, the place the library takes the key from.
  const char* key_file = c.variable == Variable::kUnset   ? nullptr
                         : c.variable == Variable::kEmpty ? ""
                                                          : configured_.c_str();
  Source named = FirstPlaceWithAFile(key_file, credentials_value, beside_, credential_);
  if (used != kNone) {
    EXPECT_EQ(named, used);
  }

  EncodingHost zav(library_);
  ASSERT_TRUE(zav.ok()) << zav.error();
  ASSERT_EQ(zav.Init(), ZAV_OK);
  const VectorCase& expected = VectorOf(used);
  WriteFile(plain_, expected.Hex("Plain"));
  if (used == kNone) {
    EXPECT_EQ(zav.Encode(plain_, container_), ZAV_KEY_UNAVAILABLE);
    EXPECT_FALSE(FileExists(container_)) << "no output is created without a key";
    // The key file where the library looks for it now (the folder closed to others first), the
    // next call succeeds in the same process.
    if (c.credentials == Credentials::kOpenToOthers) {
      std::filesystem::permissions(
          credentials_, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
          std::filesystem::perm_options::remove);
    }
    const VectorCase& placed = VectorOf(named);
    WriteFile(PathOf(named), placed.Hex("KeyMaterial"));
    WriteFile(plain_, placed.Hex("Plain"));
    ASSERT_EQ(zav.Encode(plain_, container_), ZAV_OK);
    EXPECT_EQ(ToHex(ReadFile(container_)), ToHex(placed.Hex("Container")));
    return;
  }
  ASSERT_EQ(zav.Encode(plain_, container_), ZAV_OK);
  EXPECT_EQ(ToHex(ReadFile(container_)), ToHex(expected.Hex("Container")));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileLocation, ::testing::ValuesIn(kLocationCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A host that loads the library by a relative name and then changes its working directory still
// gets the zav.key beside the library's file, not one that the same relative name reaches from
// the new directory.
TEST_F(KeyFileLocation, LibraryLoadedByARelativeNameFindsItsKeyAfterAChangeOfDirectory) {
  for (const bool decoy : {true, false}) {
    SCOPED_TRACE(decoy ? "another key at the same relative place" : "nothing at that place");
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("lib")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("data")));
    WriteFile(dir.File("lib/" ZAV_SHARED_LIBRARY_NAME), ReadFile(ZAV_SHARED_LIBRARY));
    WriteFile(dir.File("lib/zav.key"), beside_vector_.Hex("KeyMaterial"));
    if (decoy) {
      ASSERT_TRUE(std::filesystem::create_directory(dir.File("data/lib")));
      WriteFile(dir.File("data/lib/zav.key"), variable_vector_.Hex("KeyMaterial"));
    }
    WriteFile(dir.File("plain.txt"), beside_vector_.Hex("Plain"));
    ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", nullptr));
    ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", nullptr));
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    uint32_t result = ZAV_BAD_ARGUMENT;
    {
      EncodingHost zav("./lib/" ZAV_SHARED_LIBRARY_NAME);
      std::error_code moved;
      std::filesystem::current_path("data", moved);
      if (zav.ok() && !moved && zav.Init() == ZAV_OK) {
        result = zav.Encode(dir.File("plain.txt"), dir.File("plain.zav"));
      }
    }
    std::filesystem::current_path(saved);
    ASSERT_EQ(result, ZAV_OK);
    EXPECT_EQ(ToHex(ReadFile(dir.File("plain.zav"))), ToHex(beside_vector_.Hex("Container")));
  }
}

}  // namespace
}  // namespace zav::test
