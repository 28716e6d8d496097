// What Windows shows of zav.dll and zav.exe: the version resource of each (numbers and texts
// from the project's version), and zav.exe's manifest, which makes its code page UTF-8 and
// declares it aware of long paths: a file name outside the system's ANSI code page, handed over
// as UTF-16 on the command line, reaches the library and the disk unchanged.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/process_start_windows.h"
#include "zav_version.h"

namespace zav::test {
namespace {

struct Binary {
  const char* path;
  const char* file_name;
  DWORD file_type;
};

const Binary kBinaries[] = {{ZAV_DLL_FILE, "zav.dll", VFT_DLL}, {ZAV_TOOL, "zav.exe", VFT_APP}};

std::string StringValue(const std::string& block, const char* name) {
  char* text = nullptr;
  UINT length = 0;
  std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) ||
      length == 0) {
    return "(none)";
  }
  return std::string(text);
}

TEST(VersionResource, CarriesTheProjectVersionAndTheFileName) {
  for (const Binary& binary : kBinaries) {
    SCOPED_TRACE(binary.file_name);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(binary.path, &handle);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(binary.path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{ZAV_VERSION_MAJOR} << 16 | ZAV_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{ZAV_VERSION_PATCH} << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, binary.file_type);
    EXPECT_EQ(StringValue(block, "FileVersion"), ZAV_VERSION_TEXT);
    EXPECT_EQ(StringValue(block, "ProductVersion"), ZAV_VERSION_TEXT);
    EXPECT_EQ(StringValue(block, "OriginalFilename"), binary.file_name);
    EXPECT_EQ(StringValue(block, "ProductName"), "zav");
    EXPECT_NE(StringValue(block, "FileDescription"), "(none)");
  }
}

TEST(ToolManifest, SelectsUtf8AndLongPathsUnderTheProjectsVersion) {
  HMODULE tool = LoadLibraryExA(ZAV_TOOL, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(tool, nullptr) << GetLastError();
  HRSRC found = FindResourceA(tool, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no application manifest";
  HGLOBAL loaded = LoadResource(tool, found);
  std::string text(static_cast<const char*>(LockResource(loaded)), SizeofResource(tool, found));
  FreeLibrary(tool);
  EXPECT_NE(text.find(">UTF-8</activeCodePage>"), std::string::npos) << text;
  EXPECT_NE(text.find(">true</longPathAware>"), std::string::npos) << text;
  // The assembly's identity carries the project's version, four numbers.
  EXPECT_NE(text.find("name=\"zav.tool\" version=\"" ZAV_VERSION_TEXT ".0\""), std::string::npos)
      << text;
}

std::wstring Wide(const std::string& utf8) {
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length) - 1);
  return wide;
}

// Runs zav.exe with a UTF-16 command line and returns its exit status.
DWORD RunTool(const std::wstring& arguments) {
  std::wstring line = L"\"" + Wide(ZAV_TOOL) + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessRetried([&] {
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process);
      })) {
    return ~DWORD{0};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = ~DWORD{0};
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

TEST(ToolManifest, TakesFileNamesOutsideTheAnsiCodePage) {
  // This test program has no manifest: its code page is the system's (1252 under wine), which
  // has none of these letters.
  ASSERT_NE(GetACP(), 65001u);
  TempDir dir;
  const std::string plain = dir.File("\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 \xE8\xA1\xA8.txt");
  const std::string container = dir.File("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB \xE8\x83\xBD.zav");
  HANDLE file = CreateFileW(Wide(plain).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file, "line\n", 5, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(RunTool(L"--key \"" + Wide(ZAV_TEST_KEY) + L"\" encode \"" + Wide(plain) + L"\" \"" +
                    Wide(container) + L"\""),
            0u);
  EXPECT_NE(GetFileAttributesW(Wide(container).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace zav::test
