// The zav tool on Windows: keygen from the system's random source, a source held open for
// writing, and the default key file named beside zav.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/tool_fixture.h"

namespace zav::test {
namespace {

using namespace std::string_literals;

class WindowsTool : public ToolTest {};

std::vector<std::string> LeftOvers(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Entries()) {
    if (name.rfind(".zav-", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST_F(WindowsTool, KeygenWritesNewRandomKeyMaterialThatTheToolThenUses) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/b.key"));
  Bytes a = ReadFile(Path("a.key"));
  ASSERT_EQ(a.size(), 112u);
  EXPECT_NE(a, ReadFile(Path("b.key")));
  WriteFile(Path("plain.txt"), "one\ntwo\n");
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/a.key encode {d}/plain.txt"));
  RunResult cat = ZavLine("--key {d}/a.key cat {d}/plain.txt.zav");
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "one\ntwo\n");

  RunResult again = ZavLine("keygen {d}/a.key");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, Expand("zav: keygen: {d}/a.key: exists (use --force to replace it, which "
                              "loses the containers it reads)\n"));
  EXPECT_EQ(ReadFile(Path("a.key")), a);
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --force {d}/a.key"));
  EXPECT_EQ(ReadFile(Path("a.key")).size(), 112u);
  EXPECT_NE(ReadFile(Path("a.key")), a);
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

TEST_F(WindowsTool, SourceHeldOpenForWritingIsReportedAndNothingIsWritten) {
  WriteFile(Path("plain.txt"), "text\n");
  HANDLE writer = CreateFileA(Path("plain.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const std::string read_failed = "the input file cannot be opened or read (ZAV_READ_FAILED)\n";
  for (const char* command : {"encode", "cat", "info"}) {
    SCOPED_TRACE(command);
    RunResult run = ZavLine(std::string(command) + " {d}/plain.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Expand("zav: " + std::string(command) + ": {d}/plain.txt: " + read_failed));
  }
  CloseHandle(writer);
  EXPECT_FALSE(FileExists(Path("plain.txt.zav")));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

TEST_F(WindowsTool, TargetHeldOpenIsNotReplaced) {
  WriteFile(Path("plain.txt"), "text\n");
  WriteFile(Path("held.zav"), "old");
  HANDLE reader = CreateFileA(Path("held.zav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  RunResult run = ZavLine("encode --force {d}/plain.txt {d}/held.zav");
  CloseHandle(reader);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Expand("zav: encode: {d}/held.zav: the output file cannot be created or "
                            "written (ZAV_WRITE_FAILED)\n"));
  EXPECT_EQ(ReadFile(Path("held.zav")), ToBytes("old"));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

TEST_F(WindowsTool, WithoutAVariableTheKeyFileIsNamedBesideTheLibrary) {
  WriteFile(Path("plain.txt"), "text\n");
  // No zav.key beside the build's zav.dll: the message names where the library looked.
  std::string tool = ZAV_TOOL;
  std::string expected = tool.substr(0, tool.find_last_of("\\/") + 1) + "zav.key";
  RunResult run = Zav({"encode", "{d}/plain.txt"}, WithEnvironment({"ZAV_KEY_FILE"}));
  EXPECT_EQ(run.status, 1);
  ASSERT_NE(run.err.find("no key material could be obtained"), std::string::npos) << run.err;
  // GetModuleFileNameA spells the folder with backslashes.
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(run.err.find("zav: encode: " + expected + ": "), 0u) << run.err;
}

TEST_F(WindowsTool, DecodedBytesReachStandardOutputUnchanged) {
  const std::string content = "crlf\r\nlf\ncr\rnul\0end\x1a"s;
  WriteFile(Path("plain.bin"), content);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/plain.bin"));
  RunResult run = ZavLine("decode {d}/plain.bin.zav -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, content);
}

}  // namespace
}  // namespace zav::test
