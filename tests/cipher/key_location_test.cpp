// Where the shared library finds its key file: $ZAV_KEY_FILE when set and not empty, otherwise
// zav.key in the directory the library was loaded from. A copy of the shared library is loaded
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
enum class Source { kBeside, kVariable, kNone };

struct LocationCase {
  const char* name;
  Variable variable;
  bool key_beside;
  Source used;  // whose key the container is written under
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

const LocationCase kLocationCases[] = {
    {"UnsetUsesTheFileBeside", Variable::kUnset, true, Source::kBeside},
    {"EmptyUsesTheFileBeside", Variable::kEmpty, true, Source::kBeside},
    {"VariableWinsOverTheFileBeside", Variable::kNamesAFile, true, Source::kVariable},
    {"VariableNamingAMissingFileDoesNotFallBack", Variable::kNamesAMissingFile, true,
     Source::kNone},
    {"UnsetWithNothingBesideIsUnavailable", Variable::kUnset, false, Source::kNone},
};

class KeyFileLocation : public ::testing::TestWithParam<LocationCase> {
 protected:
  TempDir dir_;
  std::string library_ = dir_.File(ZAV_SHARED_LIBRARY_NAME);
  std::string beside_ = dir_.File("zav.key");
  std::string configured_ = dir_.File("configured.key");
  std::string plain_ = dir_.File("plain.txt");
  std::string container_ = dir_.File("plain.zav");
  // Two key materials, so the container shows which one was used.
  VectorCase beside_vector_ = Vector("key material: high bytes in every place; plain length 17");
  VectorCase variable_vector_ = Vector("key material: mixed; plain length 17");
};

TEST_P(KeyFileLocation, PicksTheKeyFile) {
  const LocationCase& c = GetParam();
  ASSERT_NE(beside_vector_.at("KeyMaterial"), variable_vector_.at("KeyMaterial"));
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

  EncodingHost zav(library_);
  ASSERT_TRUE(zav.ok()) << zav.error();
  ASSERT_EQ(zav.Init(), ZAV_OK);
  const VectorCase& expected = c.used == Source::kVariable ? variable_vector_ : beside_vector_;
  WriteFile(plain_, expected.Hex("Plain"));
  if (c.used == Source::kNone) {
    EXPECT_EQ(zav.Encode(plain_, container_), ZAV_KEY_UNAVAILABLE);
    EXPECT_FALSE(FileExists(container_)) << "no output is created without a key";
    // The key file where the library looks for it now, the next call succeeds in the same process.
    const VectorCase& placed =
        c.variable == Variable::kNamesAMissingFile ? variable_vector_ : beside_vector_;
    WriteFile(c.variable == Variable::kNamesAMissingFile ? configured_ : beside_,
              placed.Hex("KeyMaterial"));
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
