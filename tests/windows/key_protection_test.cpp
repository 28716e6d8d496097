// Key files on Windows through the tool and the library: keys protected by DPAPI for the user or
// the machine, and the access-list rule for the key file and its folder. Wine keeps no DPAPI
// secret of its own between prefixes and keeps access lists as the file's Unix mode (only the
// Everyone entry survives), so the tables hold the cases wine can show; on Windows they hold too.
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "formats/file_formats.h"
#include "host/tool_fixture.h"

namespace zav::test {
namespace {

class KeyProtection : public ToolTest {
 protected:
  void SetUp() override { WriteFile(Path("plain.txt"), "first line\nsecond line\n"); }

  // Encodes plain.txt and decodes it back under the key file, as two runs of the tool.
  void ExpectRoundTrip(const std::string& key) {
    EXPECT_QUIET_SUCCESS(Zav({"--key", key, "encode", "--force", "{d}/plain.txt", "{d}/c.zav"}));
    EXPECT_QUIET_SUCCESS(Zav({"--key", key, "decode", "--force", "{d}/c.zav", "{d}/back.txt"}));
    EXPECT_EQ(ReadFile(Path("back.txt")), ReadFile(Path("plain.txt")));
  }

  // The tool's whole message when encode is refused the key file.
  std::string Refusal(const std::string& key, const std::string& reason) const {
    return Expand("zav: encode: " + key + ": no key material could be obtained: " + reason +
                  " (ZAV_KEY_UNAVAILABLE)\n") +
           kKeyHint;
  }

  RunResult EncodeUnder(const std::string& key) const {
    return Zav({"--key", key, "encode", "--force", "{d}/plain.txt", "{d}/c.zav"});
  }
};

bool StartsWithTheEnvelope(const Bytes& content) {
  return content.size() > kProtectedKeyHeaderBytes &&
         std::equal(kProtectedKeyMagic, kProtectedKeyMagic + sizeof kProtectedKeyMagic,
                    content.begin()) &&
         content[sizeof kProtectedKeyMagic] == kProtectedKeyVersion;
}

TEST_F(KeyProtection, AProtectedKeyServesForEitherScope) {
  for (const char* option : {"--protect", "--protect=user", "--protect=machine"}) {
    SCOPED_TRACE(option);
    const std::string key = "{d}/" + std::string(option + 2) + ".key";
    EXPECT_QUIET_SUCCESS(Zav({"keygen", option, key}));
    Bytes content = ReadFile(Expand(key));
    EXPECT_TRUE(StartsWithTheEnvelope(content));
    EXPECT_NE(content.size(), kKeyMaterialBytes);
    ExpectRoundTrip(key);
  }
}

TEST_F(KeyProtection, EachProtectedKeyIsNewKeyMaterial) {
  // Two protected keys: a container of one does not decode to the plain text under the other.
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --protect {d}/one.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --protect=machine {d}/two.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/one.key encode {d}/plain.txt {d}/c.zav"));
  RunResult other = ZavLine("--key {d}/two.key decode {d}/c.zav {d}/back.txt");
  EXPECT_TRUE(other.status != 0 || ReadFile(Path("back.txt")) != ReadFile(Path("plain.txt")));
}

TEST_F(KeyProtection, KeygenForceReplacesAKeyWithAProtectedOne) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/k.key"));
  EXPECT_EQ(ReadFile(Path("k.key")).size(), kKeyMaterialBytes);
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --force --protect {d}/k.key"));
  EXPECT_TRUE(StartsWithTheEnvelope(ReadFile(Path("k.key"))));
  ExpectRoundTrip("{d}/k.key");
}

// A damaged protected key is refused, and the tool says why; none falls back to anything else.
struct DamageCase {
  const char* name;
  int offset;  // from the end when negative
  std::string reason;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

const std::string kNotRemoved =
    "key file's protection cannot be removed for this user on this machine, or it is damaged: ";

const DamageCase kDamage[] = {
    {"LastByteOfTheBlob", -1, kNotRemoved},
    {"AByteInTheMiddleOfTheBlob", -40, kNotRemoved},
    {"Version", static_cast<int>(sizeof kProtectedKeyMagic),
     "key file is a protected key of version 3, which this zav cannot read"},
    {"Magic", 0, "key file is "},  // then its size: not a key of any kind
};

class ProtectedKeyDamage : public KeyProtection,
                           public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ProtectedKeyDamage, IsRefusedWithTheReason) {
  const DamageCase& c = GetParam();
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --protect {d}/k.key"));
  Bytes content = ReadFile(Path("k.key"));
  ASSERT_GT(content.size(), 48u);
  std::size_t at = c.offset < 0 ? content.size() - static_cast<std::size_t>(-c.offset)
                                : static_cast<std::size_t>(c.offset);
  content[at] = c.offset == static_cast<int>(sizeof kProtectedKeyMagic)
                    ? static_cast<uint8_t>(kProtectedKeyVersion + 2)
                    : static_cast<uint8_t>(content[at] ^ 0x01);
  WriteFile(Path("k.key"), content);
  RunResult run = EncodeUnder("{d}/k.key");
  EXPECT_EQ(run.status, 1);
  std::string expected = Refusal("{d}/k.key", c.reason);
  // The system's sentence, or the size, follows the reason: the start and the end are fixed.
  std::string head = expected.substr(0, expected.find(c.reason) + c.reason.size());
  EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
  EXPECT_NE(run.err.find("(ZAV_KEY_UNAVAILABLE)\n" + std::string(kKeyHint)), std::string::npos)
      << run.err;
  EXPECT_FALSE(FileExists(Path("c.zav")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedKeyDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(KeyProtection, APlainKeyFileStillServes) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/plain.key"));
  EXPECT_EQ(ReadFile(Path("plain.key")).size(), kKeyMaterialBytes);
  ExpectRoundTrip("{d}/plain.key");
}

// The access-list rule: an access list in SDDL for the key file or its folder, set as a host's
// installer would, and what the tool says (empty: the key serves).
struct AccessCase {
  const char* name;
  bool folder;
  const char* list;
  const char* reason;
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.name; }

// SY SYSTEM, OW the owner, WD Everyone; FA all rights, FR read, FW write, FX run.
const AccessCase kAccess[] = {
    {"OwnerAndSystemOnly", false, "D:P(A;;FA;;;SY)(A;;FA;;;OW)", ""},
    {"EveryoneMayRead", false, "D:P(A;;FA;;;SY)(A;;FA;;;OW)(A;;FRFX;;;WD)", ""},
    {"EveryoneMayWrite", false, "D:P(A;;FA;;;SY)(A;;FA;;;OW)(A;;FRFW;;;WD)",
     "Everyone may write the key file"},
    {"EveryoneMayDoAnything", false, "D:P(A;;FA;;;SY)(A;;FA;;;OW)(A;;FA;;;WD)",
     "Everyone may write the key file"},
    {"FolderOwnerAndSystemOnly", true, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)", ""},
    {"FolderEveryoneMayList", true, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)(A;;FRFX;;;WD)", ""},
    {"FolderEveryoneMayAddFiles", true, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)(A;;FRFWFX;;;WD)",
     "Everyone may add files to the key file's folder"},
};

class KeyAccessList : public KeyProtection, public ::testing::WithParamInterface<AccessCase> {};

bool SetAccessList(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  bool ok = GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && present &&
            SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return ok;
}

TEST_P(KeyAccessList, DecidesWhetherTheKeyServes) {
  const AccessCase& c = GetParam();
  ASSERT_TRUE(CreateDirectoryA(Path("keys").c_str(), nullptr));
  for (const char* option : {"", "--protect"}) {
    SCOPED_TRACE(*option == '\0' ? "plain key" : "protected key");
    const std::string key = "{d}/keys/" + std::string(*option == '\0' ? "plain" : "dpapi") + ".key";
    std::vector<std::string> keygen = {"keygen", key};
    if (*option != '\0') keygen.insert(keygen.begin() + 1, option);
    EXPECT_QUIET_SUCCESS(Zav(keygen));
    ASSERT_TRUE(SetAccessList(c.folder ? Path("keys") : Expand(key), c.list));
    RunResult run = EncodeUnder(key);
    if (*c.reason == '\0') {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, Refusal(key, c.reason));
    }
    // The folder's list back to one that passes, for the next key.
    ASSERT_TRUE(SetAccessList(Path("keys"), "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyAccessList, ::testing::ValuesIn(kAccess),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zav::test
