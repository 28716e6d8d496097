// Reading the key file on Windows: exactly 112 bytes from a file that nobody is writing, and the
// default place beside the module that holds the library's code.
#include "cipher/key_file.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cipher/content_key.h"
#include "support/files.h"
#include "zav.h"

namespace zav::test {
namespace {

// Exercises u32ReadKeyMaterial and u32KeyFilePath against real files, open handles and the
// ZAV_KEY_FILE variable. Material makes the bytes that go into a key file and that a good read
// must give back. Read puts a marker into the buffer before each call, so the tests can tell what
// the reader did to it. The last test changes the environment of the whole process and leaves the
// variable empty.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Bytes run 0xA5, 0xA2, 0xAB and so on. As 7 is odd, no value repeats within 256 bytes, so a
// shifted or shortened read cannot compare equal.
Bytes Material(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  return bytes;
}

uint32_t Read(const std::string& path, Bytes* out) {
  // With 0xEE in place beforehand, the zeros expected after a refusal can only come from the
  // reader clearing the buffer.
  out->assign(kKeyMaterialBytes, 0xEE);
  return u32ReadKeyMaterial(path.c_str(), out->data());
}

struct SizeCase {
  std::size_t size;
  uint32_t expected;
};

TEST(WindowsKeyFile, OnlyExactly112BytesAreKeyMaterial) {
  TempDir dir;
  const SizeCase cases[] = {{kKeyMaterialBytes, ZAV_OK},
                            {kKeyMaterialBytes - 1, ZAV_KEY_UNAVAILABLE},
                            {kKeyMaterialBytes + 1, ZAV_KEY_UNAVAILABLE},
                            {0, ZAV_KEY_UNAVAILABLE}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = dir.File("key-" + std::to_string(c.size));
    WriteFile(path, Material(c.size));
    Bytes got;
    EXPECT_EQ(Read(path, &got), c.expected);
    // A refusal leaves no partial key in the caller's buffer.
    EXPECT_EQ(got,
              c.expected == ZAV_OK ? Material(kKeyMaterialBytes) : Bytes(kKeyMaterialBytes, 0));
  }
  Bytes got;
  EXPECT_EQ(Read(dir.File("missing"), &got), ZAV_KEY_UNAVAILABLE);
  EXPECT_EQ(Read(dir.path(), &got), ZAV_KEY_UNAVAILABLE);
  EXPECT_EQ(Read("NUL", &got), ZAV_KEY_UNAVAILABLE);
}

TEST(WindowsKeyFile, AFileBeingWrittenIsNotReadButReadersMayShareIt) {
  TempDir dir;
  std::string path = dir.File("zav.key");
  WriteFile(path, Material(kKeyMaterialBytes));
  Bytes got;
  // This handle shares everything, so the refusal must come from the sharing the library itself
  // asks for, not from the writer shutting it out.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(path, &got), ZAV_KEY_UNAVAILABLE);
  CloseHandle(writer);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(path, &got), ZAV_OK);
  EXPECT_EQ(got, Material(kKeyMaterialBytes));
  CloseHandle(reader);
}

TEST(WindowsKeyFile, DefaultPlaceIsBesideTheModuleThatHoldsTheLibrary) {
  // These tests link the library's objects into the program, so the module is this .exe.
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", nullptr));
  char module[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  ASSERT_GT(length, 0u);
  std::string expected(module, length);
  expected = expected.substr(0, expected.find_last_of("\\/") + 1) + "zav.key";
  char* path = nullptr;
  ASSERT_EQ(u32BuiltInKeyFile(&path), ZAV_OK);
  EXPECT_STREQ(path, expected.c_str());
  std::free(path);
}

// The variables as the key's places take them: ZAV_KEY_FILE's value, empty as unset, and never a
// credentials folder, which is a Linux service manager's.
TEST(WindowsKeyFile, VariablesOfThePlaces) {
  ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", "C:\\credentials"));
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"C:\\keys\\other.key", "C:\\keys\\other.key"}, {"", nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", c.value));
    char* key_file = nullptr;
    char* credentials = nullptr;
    ASSERT_EQ(u32KeySourceVariables(&key_file, &credentials), ZAV_OK);
    if (c.expected == nullptr) {
      EXPECT_EQ(key_file, nullptr);
    } else {
      EXPECT_STREQ(key_file, c.expected);
    }
    EXPECT_EQ(credentials, nullptr);
    std::free(key_file);
    std::free(credentials);
  }
  ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", nullptr));
}

}  // namespace
}  // namespace zav::test
