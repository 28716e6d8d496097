// The zav tool on Windows: round trips, failures with their one-line messages, keygen from the
// system's random source, sharing, and the default key file named beside zav.dll.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/tool_fixture.h"

namespace zav::test {
namespace {

using namespace std::string_literals;

// Adds nothing to ToolTest; the name gives the plain tests below a suite of their own, apart from
// the two parameterized ones.
class WindowsTool : public ToolTest {};

// Names in dir that begin with ".zav-". rfind with position 0 can match at the start alone, so
// ".zav-tmp-1" is collected and "s.txt.zav" is not. Tests expect an empty list after runs that
// succeed and after runs that fail.
std::vector<std::string> LeftOvers(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Entries()) {
    if (name.rfind(".zav-", 0) == 0) found.push_back(name);
  }
  return found;
}

// One input for the round trip: content is what goes in and must come back byte for byte, text is
// the line view of the same bytes.
struct Sample {
  const char* name;
  std::string content;
  std::string text;  // what cat prints: every line ended by LF
};

// GoogleTest finds this by argument-dependent lookup and prints the sample's name in its messages
// instead of a dump of the object, so it has to stay in the namespace of Sample.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

// A literal with a NUL inside needs the s suffix, since the conversion from const char* would stop
// at the first NUL. CR LF counts as one terminator, while a lone CR, LF or NUL each ends a line:
// "a\0b\0\0c" gives the lines a, b, an empty one and c. Control-Z is an ordinary byte and must not
// end the input.
const Sample kSamples[] = {
    {"Plain", "alpha\nbeta\ngamma\n", "alpha\nbeta\ngamma\n"},
    {"Empty", "", ""},
    {"NoFinalTerminator", "one\ntwo", "one\ntwo\n"},
    {"CrLfAndCr", "one\r\ntwo\rthree\r\n\r\nfour\r", "one\ntwo\nthree\n\nfour\n"},
    {"NulEndsLines", "a\0b\0\0c"s, "a\nb\n\nc\n"},
    {"HighBytesAndControlZ", "\xff\x80\x1a\n\x01"s, "\xff\x80\x1a\n\x01\n"s},
    {"LongLastLine", std::string(10000, 'z'), std::string(10000, 'z') + "\n"},
};

class WindowsRoundTrip : public ToolTest, public ::testing::WithParamInterface<Sample> {};

// Follows one sample through a container file, its description, its lines, a decoded file,
// standard output and both in-place conversions. The steps build on each other: s.txt and
// s.txt.zav from the first encode are read again to the end.
TEST_P(WindowsRoundTrip, EncodeInfoCatDecodeGiveBackTheBytes) {
  const Sample& sample = GetParam();
  WriteFile(Path("s.txt"), sample.content);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  // The body is the content rounded up to a multiple of 8, after 12 bytes that come before it. The
  // 17 bytes of "Plain" give (17 + 7) / 8 * 8 = 24 and a file of 36; the empty sample gives 0 and
  // 12; 10000 is already a multiple and stays as it is.
  const std::size_t body = (sample.content.size() + 7) / 8 * 8;
  EXPECT_EQ(ReadFile(Path("s.txt.zav")).size(), 12 + body);
  RunResult info = ZavLine("info {d}/s.txt.zav");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, Expand("{d}/s.txt.zav: container, mode 1, plain length " +
                             std::to_string(sample.content.size()) + ", body " +
                             std::to_string(body) + " bytes\n"));
  RunResult cat = ZavLine("cat {d}/s.txt.zav");
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, sample.text);
  EXPECT_QUIET_SUCCESS(ZavLine("decode {d}/s.txt.zav {d}/back.txt"));
  EXPECT_EQ(ReadFile(Path("back.txt")), ToBytes(sample.content));
  // As a destination, "-" means standard output. The bytes are compared with content, not with
  // text, so terminators must come through as they were.
  RunResult out = ZavLine("decode {d}/s.txt.zav -");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, sample.content);
  // In place, both ways, with the folder spelled with backslashes.
  const std::string in_place = dir_.path() + "\\s.txt";
  // The path goes in as a word of its own, without the {d} form. The comparison after it expects
  // the same container as the first encode wrote, so encoding has to give equal bytes for equal
  // content under the same key.
  EXPECT_QUIET_SUCCESS(Zav({"encode", "--in-place", in_place}));
  EXPECT_EQ(ReadFile(Path("s.txt")), ReadFile(Path("s.txt.zav")));
  EXPECT_QUIET_SUCCESS(Zav({"decode", "--in-place", in_place}));
  EXPECT_EQ(ReadFile(Path("s.txt")), ToBytes(sample.content));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

// The generator turns each name field into part of a test name, so names must be unique within the
// table and consist of letters and digits; GoogleTest rejects spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Samples, WindowsRoundTrip, ::testing::ValuesIn(kSamples),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One command that must fail. With status 1 the whole message is compared; with status 2, a usage
// error, the test works out the expected message from the command and leaves err unread.
struct FailureCase {
  const char* name;
  const char* command;  // "{d}" is the folder of files made by SetUp
  std::string err;      // the whole of standard error
  int status = 1;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Has to stay above kFailures: both are initialized at run time, in the order of their
// definitions, and the table appends this string to its own.
const std::string kMissing =
    "the input file cannot be opened or read: No such file or directory (ZAV_READ_FAILED)\n";

// The commands rely on the files that SetUp makes: plain.txt, its container plain.txt.zav,
// other.txt and the folder dir. Names such as missing.txt, new.txt and new.key must stay absent
// from it.
const FailureCase kFailures[] = {
    {"EncodeMissing", "encode {d}/missing.txt", "zav: encode: {d}/missing.txt: " + kMissing},
    {"CatMissing", "cat {d}/missing.txt", "zav: cat: {d}/missing.txt: " + kMissing},
    {"CatFolder", "cat {d}/dir",
     "zav: cat: {d}/dir: the input file cannot be opened or read: Is a directory "
     "(ZAV_READ_FAILED)\n"},
    {"DecodePlain", "decode {d}/plain.txt {d}/new.txt",
     "zav: decode: {d}/plain.txt: the source is not a container (ZAV_NOT_ENCODED)\n"},
    {"EncodeContainer", "encode {d}/plain.txt.zav {d}/new.zav",
     "zav: encode: {d}/plain.txt.zav: the source is already a container (ZAV_ALREADY_ENCODED)\n"},
    {"EncodeOntoExisting", "encode {d}/plain.txt {d}/other.txt",
     "zav: encode: {d}/other.txt: exists (use --force to replace it)\n"},
    {"EncodeOntoItself", "encode --force {d}/plain.txt {d}/plain.txt",
     "zav: encode: {d}/plain.txt: is the source itself (use --in-place to replace it)\n"},
    {"DecodeOntoFolder", "decode --force {d}/plain.txt.zav {d}/dir",
     "zav: decode: {d}/dir: the output file cannot be created or written: Is a directory "
     "(ZAV_WRITE_FAILED)\n"},
    {"KeyOfWrongSize", "--key {d}/other.txt cat {d}/plain.txt.zav",
     "zav: cat: {d}/other.txt: no key material could be obtained: key file is 11 bytes, must be "
     "112 (ZAV_KEY_UNAVAILABLE)\n" +
         std::string(kKeyHint)},
    {"KeygenOntoAFolder", "keygen {d}/dir",
     "zav: keygen: {d}/dir: is a folder; key material is written only to a regular file\n"},
    {"KeygenForceOntoAFolder", "keygen --force {d}/dir",
     "zav: keygen: {d}/dir: is a folder; key material is written only to a regular file\n"},
    {"KeygenOntoTheNullDevice", "keygen NUL",
     "zav: keygen: NUL: is a device; key material is written only to a regular file\n"},
    {"UnknownCommand", "frobnicate", "", 2},
    {"HelpOfAnUnknownCommand", "help frobnicate", "", 2},
    {"EncodeFromStandardInputWithoutDestination", "encode -", "", 2},
    // No modes on Windows: the key file's access list names only its owner.
    {"KeygenWithAMode", "keygen --mode 0640 {d}/new.key", "", 2},
    {"KeygenWithAGroup", "keygen --group users {d}/new.key", "", 2},
};

class WindowsFailure : public ToolTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    WriteFile(Path("plain.txt"), "some text\n");
    // The length matters: "other text\n" is 11 bytes, the size that the message of KeyOfWrongSize
    // quotes when this file is given as the key.
    WriteFile(Path("other.txt"), "other text\n");
    // Makes plain.txt.zav, so it has to follow the writing of plain.txt. ASSERT stops the case
    // here, since the rows that need a container would otherwise fail for another reason.
    ASSERT_EQ(ZavLine("encode {d}/plain.txt").status, 0);
    ASSERT_TRUE(CreateDirectoryA(Path("dir").c_str(), nullptr));
  }
};

TEST_P(WindowsFailure, ReportsOneLineAndChangesNothing) {
  const FailureCase& c = GetParam();
  // Taken after SetUp and before the run, then compared at the end, so a command that fails may
  // neither leave a new file nor alter one that was there.
  Snapshot before = Take();
  RunResult run = ZavLine(c.command);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  // Usage errors are checked by their start, their end and their number of lines, which leaves the
  // wording in the middle free.
  if (c.status == 2) {
    // The reason, the usage line and the pointer to --help.
    std::string command = c.command;
    // The first word of the command. Without a space find returns npos and substr takes the whole
    // string, so "frobnicate" is its own verb, while "help frobnicate" gives "help" and expects
    // the reason to start with "zav: help: ".
    std::string verb = command.substr(0, command.find(' '));
    std::string reason = verb == "frobnicate" ? "zav: unknown command 'frobnicate'\nusage: zav "
                                              : "zav: " + verb + ": ";
    EXPECT_EQ(run.err.rfind(reason, 0), 0u) << run.err;
    // An unknown command has no help of its own, so the pointer is then expected in its general
    // form, with an empty verb.
    EXPECT_TRUE(run.err.ends_with(TryHelp(verb == "frobnicate" ? "" : verb))) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
  } else {
    EXPECT_EQ(run.err, Expand(c.err));
  }
  EXPECT_EQ(Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Covers the life of a key file: two runs give different material, the tool encodes and reads with
// it, an existing file is kept without --force and renewed with it.
TEST_F(WindowsTool, KeygenWritesNewRandomKeyMaterialThatTheToolThenUses) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/b.key"));
  // Kept in memory as the reference for the rest of the test: the refused keygen must leave
  // exactly these bytes, the forced one must replace them.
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
  // This handle grants every kind of sharing, so the refusal comes from the tool's side: Windows
  // fails an open whose own sharing mode does not allow the access that an existing handle already
  // has, here writing.
  HANDLE writer = CreateFileA(Path("plain.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const std::string read_failed =
      "the input file cannot be opened or read: the file is open for writing elsewhere "
      "(ZAV_READ_FAILED)\n";
  // The checks in the loop are EXPECT, not ASSERT, so that a failure still reaches the CloseHandle
  // after it.
  for (const char* command : {"encode", "cat", "info"}) {
    SCOPED_TRACE(command);
    RunResult run = ZavLine(std::string(command) + " {d}/plain.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Expand("zav: " + std::string(command) + ": {d}/plain.txt: " + read_failed));
  }
  CloseHandle(writer);
  // The name encode would have given its output by default.
  EXPECT_FALSE(FileExists(Path("plain.txt.zav")));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

TEST_F(WindowsTool, TargetHeldOpenIsNotReplaced) {
  WriteFile(Path("plain.txt"), "text\n");
  WriteFile(Path("held.zav"), "old");
  // Shares reading but not deletion, which replacing the file would need while this handle is
  // open.
  HANDLE reader = CreateFileA(Path("held.zav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Without --force the run would stop at the message that the target exists and never try to
  // replace it.
  RunResult run = ZavLine("encode --force {d}/plain.txt {d}/held.zav");
  // Closed before the checks, so that no outcome of theirs can leave the file held when the test's
  // folder is removed.
  CloseHandle(reader);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Expand("zav: encode: {d}/held.zav: the output file cannot be created or "
                            "written: the file is open elsewhere (ZAV_WRITE_FAILED)\n"));
  EXPECT_EQ(ReadFile(Path("held.zav")), ToBytes("old"));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

TEST_F(WindowsTool, WithoutAVariableTheKeyFileIsNamedBesideTheLibrary) {
  WriteFile(Path("plain.txt"), "text\n");
  // No zav.key beside the build's zav.dll: the message names where the library looked.
  std::string tool = ZAV_TOOL;
  // Everything up to and including the last separator, then the file name: "C:/b/zav.exe" gives
  // "C:/b/zav.key". This takes zav.dll to be in the same folder as the tool.
  std::string expected = tool.substr(0, tool.find_last_of("\\/") + 1) + "zav.key";
  // The test depends on the run having no ZAV_KEY_FILE, so that the library falls back to its
  // default place; the entry is the bare name, without a value.
  RunResult run = Zav({"encode", "{d}/plain.txt"}, WithEnvironment({"ZAV_KEY_FILE"}));
  EXPECT_EQ(run.status, 1);
  // ASSERT, because the check of the path below means little if the run failed for another reason.
  ASSERT_NE(run.err.find("no key material could be obtained: No such file or directory"),
            std::string::npos)
      << run.err;
  // GetModuleFileNameA spells the folder with backslashes.
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(run.err.find("zav: encode: " + expected + ": "), 0u) << run.err;
}

// The tool's copies of standard input go into the temporary folder; each test gives its runs a
// folder of its own (TMP and TEMP), so that other tests running at the same time cannot put
// theirs there.
class StandardInputCopies {
 public:
  // The folder must exist before a run starts, since naming it in TMP does not create it.
  explicit StandardInputCopies(const std::string& folder) : folder_(folder) {
    CreateDirectoryA(folder_.c_str(), nullptr);
  }
  // Both variables are set because Windows looks at TMP first and then at TEMP when it is asked
  // for the temporary folder.
  RunOptions Options() const { return WithEnvironment({"TMP=" + folder_, "TEMP=" + folder_}); }
  // Lists whatever is in the folder, not just names with the tool's prefix, so a copy left under
  // any name shows up.
  std::vector<std::string> Left() const { return TempDir::EntriesOf(folder_); }

 private:
  std::string folder_;
};

TEST_F(WindowsTool, CatReadsStandardInputAndLeavesNoCopyBehind) {
  const StandardInputCopies copies(Path("temporary"));
  WriteFile(Path("plain.txt"), "one\r\ntwo\n");
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/plain.txt"));
  RunOptions plain = copies.Options();
  // Plain text first, then a container through stdin_file: cat must recognize either on standard
  // input and print the same lines, with CR LF turned into LF.
  plain.stdin_text = "one\r\ntwo\n";
  RunResult run = ZavLine("cat -", plain);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "one\ntwo\n");
  RunOptions container = copies.Options();
  container.stdin_file = Path("plain.txt.zav");
  run = ZavLine("cat -", container);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "one\ntwo\n");
  EXPECT_EQ(copies.Left(), std::vector<std::string>{});
}

// SRC '-' reads standard input through the same copy as zav cat -, and leaves no copy behind.
TEST_F(WindowsTool, EncodeAndDecodeReadStandardInput) {
  const StandardInputCopies copies(Path("temporary"));
  // Bytes that a text-mode stream would change: CR LF would be read as LF, and the final Control-Z
  // would be taken as the end of the input. They survive if standard input is read as binary.
  const std::string content = "one\r\ntwo\n\x1a";
  WriteFile(Path("plain.txt"), content);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/plain.txt"));
  RunOptions plain = copies.Options();
  plain.stdin_file = Path("plain.txt");
  EXPECT_QUIET_SUCCESS(ZavLine("encode - {d}/again.zav", plain));
  // The source's way in must not matter: standard input gives the same container as the named
  // file.
  EXPECT_EQ(ReadFile(Path("again.zav")), ReadFile(Path("plain.txt.zav")));
  RunResult out = ZavLine("encode - -", plain);
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(ToBytes(out.out), ReadFile(Path("plain.txt.zav")));
  RunOptions container = copies.Options();
  container.stdin_file = Path("plain.txt.zav");
  RunResult back = ZavLine("decode - -", container);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, content);
  // plain.txt still exists from the start of the test, so -f is needed to replace it.
  EXPECT_QUIET_SUCCESS(ZavLine("decode -f - {d}/plain.txt", container));
  EXPECT_EQ(ReadFile(Path("plain.txt")), ToBytes(content));
  EXPECT_EQ(copies.Left(), std::vector<std::string>{});
}

// The example hosts are C and C++ programs that print with the C runtime in text mode, so on
// Windows each line they print ends with CR LF; the lines themselves are what zav cat prints.
TEST_F(WindowsTool, ExampleHostsPrintTheLinesInTextMode) {
  // Three kinds of line end, CR LF, a lone CR and none at all, which the hosts must all print in
  // the same way.
  WriteFile(Path("s.txt"), "alpha\r\nbeta\rgamma");
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  for (const char* example : {ZAV_EXAMPLE_C, ZAV_EXAMPLE_CPP}) {
    // The container and the plain file have to give the same output, so the hosts can be handed
    // either.
    for (const std::string& file : {Path("s.txt.zav"), Path("s.txt")}) {
      RunResult run = RunProgram(example, {file});
      EXPECT_EQ(run.status, 0) << example << ": " << run.err;
      EXPECT_EQ(run.out, "alpha\r\nbeta\r\ngamma\r\n") << example << " " << file;
    }
    RunResult missing = RunProgram(example, {Path("missing")});
    EXPECT_EQ(missing.status, 1);
    // Standard error is in text mode too, hence the CR LF. The message starts with the program's
    // path as it was run and, unlike the tool's, gives no system reason.
    EXPECT_EQ(missing.err, std::string(example) + ": " + Path("missing") +
                               ": the input file cannot be opened or read (ZAV_READ_FAILED)\r\n");
  }
}

TEST_F(WindowsTool, DecodedBytesReachStandardOutputUnchanged) {
  // Text-mode output would put a CR before each LF, so "\r\n" would arrive as "\r\r\n". The s
  // suffix keeps the NUL and what follows it in the string.
  const std::string content = "crlf\r\nlf\ncr\rnul\0end\x1a"s;
  WriteFile(Path("plain.bin"), content);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/plain.bin"));
  RunResult run = ZavLine("decode {d}/plain.bin.zav -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, content);
}

// A file named through the device namespace's form of its drive (\\.\C:\...) is the ordinary
// file it names: written, replaced only with --force, and read back.
TEST_F(WindowsTool, FilesNamedThroughTheDeviceNamespaceAreOrdinaryFiles) {
  const std::string content = "seventeen bytes.\n";
  WriteFile(Path("plain.txt"), content);
  const std::string container = "\\\\.\\" + Path("out.zav");
  EXPECT_QUIET_SUCCESS(Zav({"encode", "{d}/plain.txt", container}));
  // The file is looked up by its ordinary name, which shows that both names lead to one file. Its
  // 17 bytes of content round up to a body of 24.
  EXPECT_EQ(ReadFile(Path("out.zav")).size(), 12u + 24u);
  RunResult again = Zav({"encode", "{d}/plain.txt", container});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "zav: encode: " + container + ": exists (use --force to replace it)\n");
  EXPECT_QUIET_SUCCESS(Zav({"encode", "--force", "{d}/plain.txt", container}));
  EXPECT_QUIET_SUCCESS(Zav({"decode", container, "\\\\.\\" + Path("back.txt")}));
  EXPECT_EQ(ReadFile(Path("back.txt")), ToBytes(content));
  EXPECT_TRUE(LeftOvers(dir_).empty());
}

// "/?" asks for help as --help does, for the tool and for a command.
TEST_F(WindowsTool, SlashQuestionMarkIsHelp) {
  // No words asks for the tool's own help, "encode" for that of a command.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, std::vector<std::string>{"encode"}}) {
    std::vector<std::string> help = words;
    help.push_back("--help");
    std::vector<std::string> slash = words;
    slash.push_back("/?");
    // The expected text comes from the tool itself, so a change of wording needs no change here;
    // the search for "usage: zav" below keeps two equally wrong or empty outputs from passing.
    RunResult expected = Zav(help);
    RunResult run = Zav(slash);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected.out);
    EXPECT_NE(run.out.find("usage: zav"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace zav::test
