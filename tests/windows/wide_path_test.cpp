// WidePath: the form every file call of the library gets. Full names, the \\?\ form from the
// length where a name of the temporary's size beside the path would pass MAX_PATH, shares,
// devices and verbatim paths left alone, folders split on the UTF-16 text, and text that is not
// valid refused rather than turned into some other name.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "common/wide_path_windows.h"
#include "zav.h"

namespace zav {
namespace {

// The checks are EXPECT, not ASSERT, which cannot return from a function with a result, so after a
// failure the text is still returned and the caller's comparison fails too. The result is a copy,
// because the text belongs to the local object.
std::wstring Resolved(const std::wstring& path, bool* device = nullptr) {
  WidePath wide;
  EXPECT_EQ(wide.FromWide(path.c_str(), path.size()), ZAV_OK);
  EXPECT_EQ(wide.Resolve(ZAV_WRITE_FAILED), ZAV_OK);
  if (device != nullptr) *device = wide.IsDevice();
  return wide.text();
}

// The longest full name that stays a plain path: room is kept for a name of
// kSpareCharacters more beside it.
constexpr std::size_t kLongestPlain = MAX_PATH - WidePath::kSpareCharacters - 1;

// One row of the table: name becomes the test's suffix, expected is compared exactly, and device
// is what IsDevice must say after Resolve.
struct ResolveCase {
  const char* name;
  std::wstring path;
  std::wstring expected;
  bool device;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResolveCase; without it a failure shows the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

// At 300 characters it exceeds MAX_PATH (260) by itself, so a drive or share path ending in it
// needs the long form. It must be defined before kCases, whose initializers read it.
const std::wstring kLongTail(300, L'x');

const ResolveCase kCases[] = {
    {"PlainFullName", L"C:\\a\\b.zav", L"C:\\a\\b.zav", false},
    {"SeparatorsAndDotsResolved", L"C:/a/./b/../c.zav", L"C:\\a\\c.zav", false},
    {"LongestPlain", L"C:\\" + std::wstring(kLongestPlain - 3, L'p'),
     L"C:\\" + std::wstring(kLongestPlain - 3, L'p'), false},
    {"OneMoreTakesTheLongForm", L"C:\\" + std::wstring(kLongestPlain - 2, L'p'),
     L"\\\\?\\C:\\" + std::wstring(kLongestPlain - 2, L'p'), false},
    {"LongWithSlashes", L"C:/dir/../" + kLongTail, L"\\\\?\\C:\\" + kLongTail, false},
    {"LongShare", L"\\\\server\\share\\" + kLongTail, L"\\\\?\\UNC\\server\\share\\" + kLongTail,
     false},
    {"VerbatimStaysAsItIs", L"\\\\?\\C:\\a/./b", L"\\\\?\\C:\\a/./b", false},
    {"DeviceName", L"NUL", L"NUL", true},
    {"DeviceNamespace", L"\\\\.\\pipe\\zav", L"\\\\.\\pipe\\zav", true},
    {"DriveFileInTheDeviceNamespace", L"\\\\.\\C:\\a\\.\\b.zav", L"C:\\a\\b.zav", false},
    {"LongDriveFileInTheDeviceNamespace", L"\\\\.\\c:/" + kLongTail, L"\\\\?\\c:\\" + kLongTail,
     false},
    {"VolumeInTheDeviceNamespace", L"\\\\.\\C:", L"\\\\.\\C:", true},
    {"DriveRootInTheDeviceNamespace", L"\\\\.\\C:\\", L"\\\\.\\C:\\", true},
    {"DiskInTheDeviceNamespace", L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0", true},
    {"NullDeviceInTheDeviceNamespace", L"\\\\.\\NUL", L"\\\\.\\NUL", true},
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, GivesTheFormTheFileCallsGet) {
  const ResolveCase& c = GetParam();
  bool device = false;
  EXPECT_EQ(Resolved(c.path, &device), c.expected);
  EXPECT_EQ(device, c.device);
}

// Test names allow only letters, digits and underscores and must be unique, which binds the name
// of every row in kCases.
INSTANTIATE_TEST_SUITE_P(Paths, Resolve, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WidePath, RelativeNamesBecomeFullNamesInTheWorkingFolder) {
  wchar_t folder[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  ASSERT_GT(length, 0u);
  std::wstring expected(folder, length);
  // A drive's root already ends in a separator, other folders do not. The expected name has no
  // \\?\, so the test needs a working folder short enough for the plain form.
  if (expected.back() != L'\\') expected += L'\\';
  EXPECT_EQ(Resolved(L"name.zav"), expected + L"name.zav");
}

TEST(WidePath, FoldersEndAtTheLastSeparatorOrTheDrivesColon) {
  // The prefix counts the separator or colon itself: in "a/b\c" the last one is at index 3, giving
  // 4. In Shift-JIS the second byte of both characters of the last case is 0x5C, the backslash, so
  // a split on bytes would go wrong.
  const std::pair<std::wstring, std::size_t> cases[] = {
      {L"name", 0},    {L"C:name", 2},          {L"a/b\\c", 4},
      {L"C:\\a\\", 5}, {L"\\\\?\\C:\\x\\y", 9}, {L"\u8868\\\u80FD", 2},
  };
  for (const auto& [path, prefix] : cases) {
    WidePath wide;
    ASSERT_EQ(wide.FromWide(path.c_str(), path.size()), ZAV_OK);
    EXPECT_EQ(wide.DirectoryPrefixLength(), prefix);
  }
}

TEST(WidePath, ANameBesideALongPathIsInTheSameForm) {
  WidePath target;
  std::wstring path = L"C:\\" + kLongTail + L"\\t.zav";
  ASSERT_EQ(target.FromWide(path.c_str(), path.size()), ZAV_OK);
  ASSERT_EQ(target.Resolve(ZAV_WRITE_FAILED), ZAV_OK);
  WidePath beside;
  // The target is resolved first, so the folder taken from it already carries the prefix.
  ASSERT_EQ(beside.InFolderOf(target, ".zav-tmp-0123456789abcdef"), ZAV_OK);
  EXPECT_EQ(std::wstring(beside.text()),
            L"\\\\?\\C:\\" + kLongTail + L"\\.zav-tmp-0123456789abcdef");
}

TEST(WidePath, TextThatIsNotValidIsRefused) {
  WidePath wide;
  // 0xC3 opens a two-byte sequence that "(" cannot continue. The code passed in is the one that
  // comes back.
  EXPECT_EQ(wide.FromUtf8("ab\xC3(", ZAV_KEY_UNAVAILABLE), ZAV_KEY_UNAVAILABLE);
  EXPECT_EQ(wide.FromUtf8("", ZAV_KEY_UNAVAILABLE), ZAV_KEY_UNAVAILABLE);
  ASSERT_EQ(wide.FromUtf8("C:\\\xD0\x9F\xED\x95\x9C", ZAV_KEY_UNAVAILABLE), ZAV_OK);
  EXPECT_EQ(std::wstring(wide.text()), L"C:\\\u041F\uD55C");
  char* utf8 = nullptr;
  ASSERT_EQ(wide.ToUtf8(&utf8, ZAV_KEY_UNAVAILABLE), ZAV_OK);
  EXPECT_STREQ(utf8, "C:\\\xD0\x9F\xED\x95\x9C");
  std::free(utf8);
  const wchar_t lone_surrogate[] = L"C:\\\xD800x";
  // The unpaired surrogate is accepted here and refused only on conversion to UTF-8.
  ASSERT_EQ(wide.FromWide(lone_surrogate, 5), ZAV_OK);
  // utf8 still holds the freed address, so the null check below passes only if the failing call
  // clears it.
  EXPECT_EQ(wide.ToUtf8(&utf8, ZAV_KEY_UNAVAILABLE), ZAV_KEY_UNAVAILABLE);
  EXPECT_EQ(utf8, nullptr);
}

}  // namespace
}  // namespace zav
