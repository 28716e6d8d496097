// Paths whatever the user has: names in a double-byte code page whose trail bytes look like a
// backslash, folders named outside the code page (the library's own folder, the key file's, the
// working folder), a folder of 240 characters and paths over 260. Registered once for each code
// page it runs under (ZAV_TEST_CODE_PAGE); a host passes its paths in that code page.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "wide_files.h"
#include "zav.h"

namespace zav::test {
namespace {

unsigned ExpectedCodePage() {
  const char* value = std::getenv("ZAV_TEST_CODE_PAGE");
  return value != nullptr ? static_cast<unsigned>(std::atoi(value)) : 0;
}

std::string HostPath(const std::wstring& path) {
  std::string host;
  if (!HostPathOf(path, &host)) ADD_FAILURE() << "no form in code page " << GetACP();
  return host;
}

// A plain file and its container, made with ASCII names, that the cases compare against.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), ExpectedCodePage()) << "the run's locale did not select the code page";
    ASSERT_EQ(host_.Init(), ZAV_OK);
    WriteFile(plain_, "first line\nsecond line\n");
    ASSERT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), reference_.c_str()), ZAV_OK);
  }

  // Encodes into target, decodes it into decoded and opens it; every call ZAV_OK.
  void RoundTrip(const std::string& target, const std::string& decoded) {
    ASSERT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), target.c_str()), ZAV_OK);
    EXPECT_EQ(ReadWide(WideOf(target)), ReadFile(reference_));
    ASSERT_EQ(zav_u32DecodeFile(host_.Response(), target.c_str(), decoded.c_str()), ZAV_OK);
    EXPECT_EQ(ReadWide(WideOf(decoded)), ReadFile(plain_));
    ASSERT_EQ(zav_u32OpenFile(host_.Response(), target.c_str()), ZAV_OK);
    char line[64];
    EXPECT_EQ(zav_u32ReadLine(host_.Response(), line, sizeof line), ZAV_OK);
    EXPECT_STREQ(line, "first line");
    zav_Free();
  }

  Host host_;
  TempDir dir_;
  std::wstring root_ = WideOf(dir_.path());
  std::string plain_ = dir_.File("plain.txt");
  std::string reference_ = dir_.File("reference.zav");
};

struct NameCase {
  const wchar_t* name;
  std::vector<unsigned> code_pages;  // those in which the name has a form
};

// 表 is 0x95 0x5C in code page 932, 能 0x94 0x5C, ソ 0x83 0x5C: their trail byte is '\'.
const NameCase kNames[] = {
    {L"\u8868.zav", {932}},                                // 表
    {L"\u80FD", {932}},                                    // 能
    {L"\u30BD", {932}},                                    // ソ
    {L"\u8868\u80FD\u30BD", {932}},                        // a name of trail bytes only
    {L"\u4E2D\u6587.txt", {932}},                          // 中文
    {L"\u041F\u0440\u0438\u0432\u0435\u0442.txt", {932}},  // Привет, Cyrillic has a form in 932
    {L"Gr\u00FC\u00DFe.txt", {1252}},                      // Grüße
};

TEST_F(Paths, NamesOfTheCodePageAreTargetsAndTheirTemporaryStaysBesideThem) {
  int written = 0;
  for (const NameCase& c : kNames) {
    std::wstring target = root_ + L"\\" + c.name;
    std::string host;
    bool has_form = HostPathOf(target, &host);
    bool expected = false;
    for (unsigned page : c.code_pages) expected = expected || page == GetACP();
    ASSERT_EQ(has_form, expected) << "code page " << GetACP();
    if (!has_form) continue;
    SCOPED_TRACE(host);
    RoundTrip(host, host + ".out");
    // Nothing was made anywhere else: the folder holds the two files and the fixtures.
    std::vector<std::wstring> want = {L"plain.txt", L"reference.zav", c.name,
                                      std::wstring(c.name) + L".out"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(EntriesWide(root_), want);
    DeleteFileW(target.c_str());
    DeleteFileW((target + L".out").c_str());
    ++written;
  }
  EXPECT_GT(written, 0);
}

// Named outside code pages 1252 and 932 alike: Cyrillic and Hangul.
const wchar_t kForeignFolder[] =
    L"\u041F\u043E\u043B\u044C\u0437\u043E\u0432\u0430\u0442\u0435"
    L"\u043B\u044C-\uD55C\uAD6D";

TEST_F(Paths, LibraryInAFolderNamedOutsideTheCodePageFindsTheKeyBesideIt) {
  WideFolder folder(root_, kForeignFolder);
  std::string ignored;
  ASSERT_FALSE(HostPathOf(folder.path(), &ignored));
  ASSERT_TRUE(CopyFileW(WideOf(ZAV_DLL_FILE).c_str(), folder.File(L"zav.dll").c_str(), TRUE));
  WriteWide(folder.File(L"zav.key"), ReadFile(ZAV_TEST_KEY));
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZAV_KEY_FILE", nullptr));
  std::string output = dir_.File("beside.zav");
  {
    HMODULE library = LoadLibraryW(folder.File(L"zav.dll").c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    // The declarations' types carry the exports' calling convention.
    auto init = reinterpret_cast<decltype(&zav_u32InitLib)>(
        reinterpret_cast<void*>(GetProcAddress(library, "zav_u32InitLib")));
    auto pre_token = reinterpret_cast<decltype(&zav_u32GetPreToken)>(
        reinterpret_cast<void*>(GetProcAddress(library, "zav_u32GetPreToken")));
    auto encode = reinterpret_cast<decltype(&zav_u32EncodeFile)>(
        reinterpret_cast<void*>(GetProcAddress(library, "zav_u32EncodeFile")));
    ASSERT_TRUE(init != nullptr && pre_token != nullptr && encode != nullptr);
    uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
    ASSERT_EQ(init(table), ZAV_OK);
    EXPECT_EQ(encode(zav_response(pre_token(), table), plain_.c_str(), output.c_str()), ZAV_OK);
    FreeLibrary(library);
  }
  EXPECT_EQ(ReadFile(output), ReadFile(reference_));
}

TEST(KeyVariable, NamesAKeyInAFolderOutsideTheCodePage) {
  ASSERT_EQ(GetACP(), ExpectedCodePage());
  TempDir dir;
  WideFolder folder(WideOf(dir.path()), kForeignFolder);
  WriteWide(folder.File(L"team.key"), ReadFile(ZAV_TEST_KEY));
  // A host sets it as the user typed it, in UTF-16.
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZAV_KEY_FILE", folder.File(L"team.key").c_str()));
  Host host;
  ASSERT_EQ(host.Init(), ZAV_OK);
  std::string plain = dir.File("plain.txt");
  WriteFile(plain, "text\n");
  EXPECT_EQ(zav_u32EncodeFile(host.Response(), plain.c_str(), dir.File("p.zav").c_str()), ZAV_OK);
}

TEST_F(Paths, RelativeNamesInAWorkingFolderNamedOutsideTheCodePage) {
  WideFolder folder(root_, kForeignFolder);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
  RoundTrip("p.zav", "p.out");
  RoundTrip("..\\beside.zav", ".\\p2.out");
  SetCurrentDirectoryW(root_.c_str());
  EXPECT_EQ(EntriesWide(folder.path()), (std::vector<std::wstring>{L"p.out", L"p.zav", L"p2.out"}));
}

// A folder whose own full name has the given length, made of nested folders of up to 100
// characters under the test's folder.
std::wstring FolderOfLength(const std::wstring& root, std::size_t length) {
  std::wstring path = root;
  while (path.size() < length) {
    // Each part at most 100 characters, and never leaving less than 3 for the next.
    std::size_t remaining = length - path.size();
    std::size_t part = remaining <= 101 ? remaining - 1 : std::min<std::size_t>(100, remaining - 4);
    path += L"\\" + std::wstring(part, L'd');
    if (!MakeFolderWide(path)) ADD_FAILURE() << "cannot make a folder of " << path.size();
  }
  return path;
}

TEST_F(Paths, AFolderOf240CharactersTakesFilesWithShortNames) {
  std::wstring folder = FolderOfLength(LongForm(root_).substr(4), 240);
  ASSERT_EQ(folder.size(), 240u);
  std::string host = HostPath(folder);
  RoundTrip(host + "\\p.zav", host + "\\p.out");
  EXPECT_EQ(EntriesWide(folder), (std::vector<std::wstring>{L"p.out", L"p.zav"}));
}

TEST_F(Paths, TargetsOver260CharactersWithAndWithoutTheLongPrefix) {
  std::wstring folder = FolderOfLength(LongForm(root_).substr(4), 290);
  ASSERT_EQ(folder.size(), 290u);
  std::string host = HostPath(folder);
  RoundTrip(host + "\\p.zav", host + "\\p.out");
  RoundTrip("\\\\?\\" + host + "\\q.zav", "\\\\?\\" + host + "\\q.out");
  EXPECT_EQ(EntriesWide(folder),
            (std::vector<std::wstring>{L"p.out", L"p.zav", L"q.out", L"q.zav"}));
  // The long source is read, too: encoded again from there, in place.
  ASSERT_EQ(
      zav_u32EncodeFile(host_.Response(), (host + "\\p.out").c_str(), (host + "\\p.out").c_str()),
      ZAV_OK);
  EXPECT_EQ(ReadWide(folder + L"\\p.out"), ReadFile(reference_));
}

}  // namespace
}  // namespace zav::test
