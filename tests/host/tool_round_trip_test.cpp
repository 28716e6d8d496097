// encode, info, cat, decode (and the example hosts) on the kinds of content a host meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include "tool_fixture.h"

namespace zav::test {
namespace {

using namespace std::string_literals;

// One content to send through the tool. The content must come back byte for byte from decode,
// while text differs from it wherever a line ends in something other than LF or the last line is
// unterminated.
struct Sample {
  const char* name;
  std::string content;
  std::string text;  // what cat prints: every line ended by LF
};

// 4095 bytes fill one piece of the line reader exactly; longer lines arrive in pieces.
const std::string kPiece(4095, 'p');

// CR LF counts as one terminator but LF CR as two: in "a\n\rb" the LF ends "a" and the CR ends an
// empty line. The lines of LongLines are 4095, 4096 and 8192 characters long, so they take one,
// two and three pieces. The s suffix keeps the bytes after a NUL, where a plain literal would be
// cut.
const Sample kSamples[] = {
    {"Plain", "alpha\nbeta\ngamma\n", "alpha\nbeta\ngamma\n"},
    {"Empty", "", ""},
    {"NoFinalTerminator", "one\ntwo", "one\ntwo\n"},
    {"CrLfAndCr", "one\r\ntwo\rthree\r\n\r\nfour\r", "one\ntwo\nthree\n\nfour\n"},
    {"LfCrIsTwoLines", "a\n\rb", "a\n\nb\n"},
    {"NulEndsLines", "a\0b\0\0c"s, "a\nb\n\nc\n"},
    {"HighBytes", "\xff\x80\x7f\n\x01"s, "\xff\x80\x7f\n\x01\n"s},
    {"OneBlock", "12345678", "12345678\n"},
    {"LongLines", kPiece + "\n" + kPiece + "q\n" + kPiece + kPiece + "rs\nend",
     kPiece + "\n" + kPiece + "q\n" + kPiece + kPiece + "rs\nend\n"},
    {"LongLastLine", std::string(10000, 'z'), std::string(10000, 'z') + "\n"},
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

class ToolRoundTrip : public ToolTest, public ::testing::WithParamInterface<Sample> {};

// The header that encode must write, built here without the tool so that a change of the format
// cannot pass unnoticed. The mode is fixed at 1.
Bytes Header(uint32_t length) {
  Bytes header{0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58, 0x01};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return header;
}

TEST_P(ToolRoundTrip, EncodeInfoCatDecodeGiveBackTheContent) {
  const Sample& sample = GetParam();
  const Bytes plain = ToBytes(sample.content);
  // Rounds up to whole blocks of 8: 17 bytes give 24 / 8 * 8 = 24, 8 bytes stay 8 with no extra
  // block, and 0 stays 0.
  const std::size_t body = (plain.size() + 7) / 8 * 8;
  WriteFile(Path("s.txt"), plain);

  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  const Bytes container = ReadFile(Path("s.txt.zav"));
  // This has to stop the test on failure, since the iterators below would run past the end of a
  // shorter container.
  ASSERT_EQ(container.size(), 12 + body);
  EXPECT_EQ(Bytes(container.begin(), container.begin() + 12),
            Header(static_cast<uint32_t>(plain.size())));
  // For empty content both sides would be empty and therefore equal. Otherwise just the first
  // plain.size() bytes of the body are compared, because with the padding included the sizes alone
  // could make the two differ.
  if (!plain.empty()) {
    EXPECT_NE(
        Bytes(container.begin() + 12, container.begin() + 12 + static_cast<long>(plain.size())),
        plain);
  }

  RunResult info = ZavLine("info {d}/s.txt {d}/s.txt.zav");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            Expand("{d}/s.txt: plain, " + std::to_string(plain.size()) +
                   " bytes\n{d}/s.txt.zav: container, mode 1, plain length " +
                   std::to_string(plain.size()) + ", body " + std::to_string(body) + " bytes\n"));

  // cat takes containers and plain files alike, and the same text must come out of both.
  for (const char* file : {"{d}/s.txt.zav", "{d}/s.txt"}) {
    RunResult cat = Zav({"cat", file});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, sample.text) << file;
    EXPECT_EQ(cat.err, "");
  }
  // The end of each file also ends its last line, so the second file starts on a new line even
  // when the first has no final terminator.
  RunResult both = ZavLine("cat {d}/s.txt.zav {d}/s.txt");
  EXPECT_EQ(both.out, sample.text + sample.text);

  EXPECT_QUIET_SUCCESS(ZavLine("decode {d}/s.txt.zav {d}/back.txt"));
  EXPECT_EQ(ReadFile(Path("back.txt")), plain);

  // The default output is the name without .zav.
  std::filesystem::remove(Path("s.txt"));
  EXPECT_QUIET_SUCCESS(ZavLine("decode {d}/s.txt.zav"));
  EXPECT_EQ(ReadFile(Path("s.txt")), plain);

  // With "-" the content goes to standard output, so the macro that demands empty output does not
  // fit here.
  RunResult to_pipe = ZavLine("decode {d}/s.txt.zav -");
  EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
  EXPECT_EQ(ToBytes(to_pipe.out), plain);
  // No salt, no initialisation vector: the same content gives the same container.
  RunResult encoded = ZavLine("encode {d}/s.txt -");
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(ToBytes(encoded.out), container);
}

// The container made in place must equal the one written beside its source. The option is given
// before the file once and after it once, as both orders are accepted.
TEST_P(ToolRoundTrip, InPlaceReplacesTheFileBothWays) {
  const Bytes plain = ToBytes(GetParam().content);
  WriteFile(Path("s.txt"), plain);
  WriteFile(Path("copy"), plain);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  EXPECT_QUIET_SUCCESS(ZavLine("encode --in-place {d}/copy"));
  EXPECT_EQ(ReadFile(Path("copy")), ReadFile(Path("s.txt.zav")));
  EXPECT_QUIET_SUCCESS(ZavLine("decode {d}/copy --in-place"));
  EXPECT_EQ(ReadFile(Path("copy")), plain);
}

// The C and the C++ example are held to the same table as cat, for containers and plain files, so
// the three cannot drift apart in how they end lines.
TEST_P(ToolRoundTrip, ExampleHostsPrintWhatCatPrints) {
  WriteFile(Path("s.txt"), GetParam().content);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  for (const char* example : {ZAV_EXAMPLE_C, ZAV_EXAMPLE_CPP}) {
    for (const std::string& file : {Path("s.txt.zav"), Path("s.txt")}) {
      RunResult run = RunProgram(example, {file});
      EXPECT_EQ(run.status, 0) << example << ": " << run.err;
      EXPECT_EQ(run.out, GetParam().text) << example << " " << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ToolRoundTrip, ::testing::ValuesIn(kSamples),
                         [](const auto& test) { return std::string(test.param.name); });

// The prefix of the message is the path under which the example was started, followed by the file
// and the symbolic result name.
TEST_F(ToolTest, ExampleHostsReportFailuresWithTheResultName) {
  for (const char* example : {ZAV_EXAMPLE_C, ZAV_EXAMPLE_CPP}) {
    RunResult run = RunProgram(example, {Path("missing")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(example) + ": " + Path("missing") +
                           ": the input file cannot be opened or read (ZAV_READ_FAILED)\n");
  }
}

// Without a key each example says where the library looked for one and how to give one: the C
// host through zav_key_places_text(), the C++ host through its error code's message.
TEST_F(ToolTest, ExampleHostsSayWhereTheKeyWasLookedFor) {
  WriteFile(Path("s.txt"), "text\n");
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  const std::string places = "looked for in ZAV_KEY_FILE=" + Path("none.key");
  const std::string hint = "give a key with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one";
  const std::string head = Path("s.txt.zav") + ": no key material could be obtained";
  RunOptions options = WithEnvironment({"ZAV_KEY_FILE=" + Path("none.key")});
  RunResult c = RunProgram(ZAV_EXAMPLE_C, {Path("s.txt.zav")}, options);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, std::string(ZAV_EXAMPLE_C) + ": " + head + " (ZAV_KEY_UNAVAILABLE)\n" +
                       ZAV_EXAMPLE_C + ": the key was " + places + "; " + hint + "\n");
  RunResult cpp = RunProgram(ZAV_EXAMPLE_CPP, {Path("s.txt.zav")}, options);
  EXPECT_EQ(cpp.status, 1);
  EXPECT_EQ(cpp.err, std::string(ZAV_EXAMPLE_CPP) + ": " + head + " (" + places + "); " + hint +
                         " (ZAV_KEY_UNAVAILABLE)\n");
}

TEST_F(ToolTest, ForceReplacesAnExistingOutputAndKeepsItsMode) {
  WriteFile(Path("s.txt"), "new content\n");
  WriteFile(Path("out.zav"), "old content\n");
  // The mode is set explicitly to one that a newly created file would be unlikely to get, so that
  // its survival means something.
  chmod(Path("out.zav").c_str(), 0640);
  EXPECT_QUIET_SUCCESS(ZavLine("encode --force {d}/s.txt {d}/out.zav"));
  RunResult cat = ZavLine("cat {d}/out.zav");
  EXPECT_EQ(cat.out, "new content\n");
  struct stat info;
  ASSERT_EQ(stat(Path("out.zav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The exact listing shows that no temporary file stays behind. The extra parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"out.zav", "s.txt"}));
}

// Writes all of data to fd; false when the reader has gone.
bool FeedAll(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// More than a pipe holds: once a feed of this much has been written, the tool has started to
// read its standard input, which it does only after every check of its destination.
constexpr std::size_t kPastThePipe = 1 << 18;

// Without --force nothing is replaced, up to the last step: a DST that appears while standard
// input is read is left as it is, and the tool says so.
TEST_F(ToolTest, WithoutForceADestinationMadeWhileTheSourceIsReadIsLeftAlone) {
  std::string plain(kPastThePipe * 2, 'x');
  for (std::size_t i = 64; i < plain.size(); i += 65) plain[i] = '\n';
  WriteFile(Path("plain"), plain);
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/plain {d}/container"));
  const Bytes container_bytes = ReadFile(Path("container"));
  const std::string container(container_bytes.begin(), container_bytes.end());
  const struct {
    const char* command;
    const std::string& input;
  } cases[] = {{"encode", plain}, {"decode", container}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = Path("out");
    std::remove(out.c_str());
    RunOptions options;
    options.stdin_feed = [&](int fd) {
      if (!FeedAll(fd, c.input.substr(0, kPastThePipe))) return;
      WriteFile(out, "made meanwhile");
      FeedAll(fd, c.input.substr(kPastThePipe));
    };
    RunResult run = Zav({c.command, "-", out}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zav: " + std::string(c.command) + ": " + out +
                           ": was created while the source was read; nothing replaced (use "
                           "--force to replace it)\n");
    EXPECT_EQ(ReadFile(out), ToBytes("made meanwhile"));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"container", "out", "plain"}));
  }
}

// Two writers onto one new name without --force: both pass the first check, and exactly one
// puts its file in place; the other replaces nothing and says so.
TEST_F(ToolTest, OfTwoWritersWithoutForceExactlyOneSucceeds) {
  const std::string texts[2] = {std::string(kPastThePipe * 2, 'a') + "\n",
                                std::string(kPastThePipe * 2, 'b') + "\n"};
  const std::string out = Path("two.zav");
  std::latch both_reading(2);
  RunResult runs[2];
  std::thread writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = std::thread([&, i] {
      RunOptions options;
      options.stdin_feed = [&, i](int fd) {
        bool fed = FeedAll(fd, texts[i].substr(0, kPastThePipe));
        both_reading.count_down();
        both_reading.wait();
        if (fed) FeedAll(fd, texts[i].substr(kPastThePipe));
      };
      runs[i] = Zav({"encode", "-", out}, options);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const int winner = runs[0].status == 0 ? 0 : 1;
  const int loser = 1 - winner;
  EXPECT_EQ(runs[winner].status, 0) << runs[winner].err;
  EXPECT_EQ(runs[loser].status, 1);
  EXPECT_EQ(runs[loser].err, "zav: encode: " + out +
                                 ": was created while the source was read; nothing replaced "
                                 "(use --force to replace it)\n");
  RunResult cat = Zav({"cat", out});
  EXPECT_EQ(cat.out, texts[winner]);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"two.zav"});
}

// --force guards content that would be replaced; a device or a FIFO is written, not replaced,
// and so is one that a symbolic link leads to.
TEST_F(ToolTest, DevicesAndFifosNeedNoForce) {
  WriteFile(Path("s.txt"), "to the reader\n");
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt"));
  ASSERT_EQ(symlink("/dev/null", Path("null-link").c_str()), 0);
  for (const char* null : {"/dev/null", "{d}/null-link"}) {
    SCOPED_TRACE(null);
    EXPECT_QUIET_SUCCESS(Zav({"decode", "{d}/s.txt.zav", null}));
    EXPECT_QUIET_SUCCESS(Zav({"encode", "{d}/s.txt", null}));
  }
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // The target is relative, so it is resolved from the directory of the link, not from the working
  // directory of the test.
  ASSERT_EQ(symlink("fifo", Path("fifo-link").c_str()), 0);
  for (const char* fifo : {"{d}/fifo", "{d}/fifo-link"}) {
    SCOPED_TRACE(fifo);
    Bytes received;
    // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
    // own before the tool starts.
    std::thread reader([&] { received = ReadFile(Path("fifo")); });
    RunResult run = Zav({"decode", "{d}/s.txt.zav", fifo});
    if (run.status != 0) {
      // The reader waits for a writer; give it one that writes nothing.
      int writer = open(Path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    // The join must come before received is read, as the thread writes it. No ASSERT may return
    // earlier either: destroying a thread that is still joinable ends the whole test program.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(received, ToBytes("to the reader\n"));
  }
  EXPECT_EQ(dir_.Entries(),
            (std::vector<std::string>{"fifo", "fifo-link", "null-link", "s.txt", "s.txt.zav"}));
}

// Without ZAV_KEY_FILE the library reads zav.key beside libzav.so; the message names that file
// by its absolute path.
TEST_F(ToolTest, TheDefaultKeyFileIsBesideTheLibrary) {
  std::string key = std::string(ZAV_LIBRARY_DIR) + "/zav.key";
  // With a key file in that place encode would find its key and the expected failure could not
  // occur.
  if (FileExists(key)) GTEST_SKIP() << key << " exists";
  WriteFile(Path("s.txt"), "text\n");
  // The entry has no equals sign: the variable is to be absent, not set to some path.
  RunResult run = ZavLine("encode {d}/s.txt", WithEnvironment({"ZAV_KEY_FILE"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zav: encode: " + key +
                         ": no key material could be obtained: No such file or directory "
                         "(ZAV_KEY_UNAVAILABLE)\n" +
                         kKeyHint);
  // A failed encode must not leave an output file, not even an empty one.
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"s.txt"});
}

// A service's credentials folder (systemd's $CREDENTIALS_DIRECTORY) without ZAV_KEY_FILE: its
// zav.key is the key; one refused there is named, and the built-in place is not tried; with none
// there, the message names the built-in place.
TEST_F(ToolTest, AServicesCredentialIsTheKeyBeforeTheBuiltInPlace) {
  const std::string beside = std::string(ZAV_LIBRARY_DIR) + "/zav.key";
  if (FileExists(beside)) GTEST_SKIP() << beside << " exists";
  const std::string test_key = std::getenv("ZAV_KEY_FILE");
  ASSERT_EQ(mkdir(Path("credentials").c_str(), 0500 | S_IWUSR), 0);
  WriteFile(Path("credentials/zav.key"), ReadFile(test_key));
  chmod(Path("credentials/zav.key").c_str(), 0400);
  WriteFile(Path("s.txt"), "text\n");
  RunOptions service =
      WithEnvironment({"ZAV_KEY_FILE", Expand("CREDENTIALS_DIRECTORY={d}/credentials")});
  EXPECT_QUIET_SUCCESS(ZavLine("encode {d}/s.txt", service));
  // Written under the credential, which is the test key: the test key reads it back.
  RunResult cat = ZavLine("cat {d}/s.txt.zav");
  EXPECT_EQ(cat.out, "text\n") << cat.err;

  chmod(Path("credentials/zav.key").c_str(), 0600);
  WriteFile(Path("credentials/zav.key"), std::string(111, 'k'));
  RunResult refused = ZavLine("encode --force {d}/s.txt", service);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, Expand("zav: encode: {d}/credentials/zav.key: no key material could be "
                                "obtained: key file is 111 bytes, must be 112 "
                                "(ZAV_KEY_UNAVAILABLE)\n") +
                             kKeyHint);

  // A folder others may write holds nothing yet, but is refused, not passed over.
  ASSERT_EQ(unlink(Path("credentials/zav.key").c_str()), 0);
  chmod(Path("credentials").c_str(), 0777);
  RunResult open = ZavLine("encode --force {d}/s.txt", service);
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, Expand("zav: encode: {d}/credentials/zav.key: no key material could be "
                             "obtained: {d}/credentials is writable by others "
                             "(ZAV_KEY_UNAVAILABLE)\n") +
                          kKeyHint);
  chmod(Path("credentials").c_str(), 0700);
  RunResult none = ZavLine("encode --force {d}/s.txt", service);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "zav: encode: " + beside +
                          ": no key material could be obtained: No such file or directory "
                          "(ZAV_KEY_UNAVAILABLE)\n" +
                          kKeyHint);
}

// info counts the stored bytes, 5 + 2 + 4 = 11 with the CR LF, whereas cat prints that pair as a
// single LF and adds one after the last line.
TEST_F(ToolTest, PlainFilesNeedNoKey) {
  WriteFile(Path("s.txt"), "plain\r\ntext");
  // Expand is called here because Zav replaces "{d}" in arguments but passes the options on as
  // they are.
  RunOptions no_key = WithEnvironment({Expand("ZAV_KEY_FILE={d}/none.key")});
  RunResult cat = ZavLine("cat {d}/s.txt", no_key);
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "plain\ntext\n");
  RunResult info = ZavLine("info {d}/s.txt", no_key);
  EXPECT_EQ(info.out, Expand("{d}/s.txt: plain, 11 bytes\n"));
}

// Both containers hold the same text, so a difference between them can come only from the key.
TEST_F(ToolTest, ContainersUnderAnotherKeyDiffer) {
  WriteFile(Path("s.txt"), "the same text\n");
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/one.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/two.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/one.key encode {d}/s.txt {d}/one.zav"));
  // The option is also accepted with an equals sign, so each spelling is used once.
  EXPECT_QUIET_SUCCESS(ZavLine("--key={d}/two.key encode {d}/s.txt {d}/two.zav"));
  EXPECT_NE(ReadFile(Path("one.zav")), ReadFile(Path("two.zav")));
  // The option wins over the variable, which the tests set to the shared test key.
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/two.key decode {d}/two.zav {d}/back.txt"));
  EXPECT_EQ(ReadFile(Path("back.txt")), ToBytes("the same text\n"));
  // Here the key comes through the variable alone, without the option.
  RunResult cat = ZavLine("cat {d}/one.zav", WithEnvironment({Expand("ZAV_KEY_FILE={d}/one.key")}));
  EXPECT_EQ(cat.out, "the same text\n");
  // Nothing tells a wrong key: the container decodes, to other bytes.
  RunResult wrong = ZavLine("--key {d}/two.key decode {d}/one.zav -");
  EXPECT_EQ(wrong.status, 0);
  EXPECT_NE(wrong.out, "the same text\n");
}

}  // namespace
}  // namespace zav::test
