// Hostile places and odd paths, as an unprivileged user (root ignores permission bits): what the
// library refuses leaves every file as it was; what it accepts lands where a plain open for
// writing would put it, with the mode of the file it replaces.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "reliability/harness.h"

namespace zav::reliability {
namespace {

namespace fs = std::filesystem;

// Every entry under root: its type, mode and, for a readable regular file, its content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string path = it->path().string();
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino);
    if (S_ISREG(info.st_mode)) {
      int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
        const Bytes content = test::ReadFile(path);
        description += " " + std::string(content.begin(), content.end());
      }
    } else if (S_ISLNK(info.st_mode)) {
      description += " -> " + fs::read_symlink(path, ignored).string();
    }
    entries[path] = description;
  }
  return entries;
}

// Lines of text, size bytes in all.
Bytes NoisyText(std::size_t size) {
  Bytes text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    const std::string line = "line " + std::to_string(i * 2654435761u) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  text.resize(size);
  return text;
}

// A child's side: a host with the cipher keyed (as root, who can read any key file), then
// dropped to the unprivileged user.
struct Caller {
  test::Host host;

  explicit Caller(ChildLog& log, bool unprivileged = true) {
    log.Check(host.Init() == ZAV_OK, "init");
    KeyCipher(host);
    if (unprivileged) log.Check(BecomeUnprivileged(), "cannot become the unprivileged user");
  }
  uint32_t Encode(const std::string& source, const std::string& output) {
    return zav_u32EncodeFile(host.Response(), source.c_str(), output.c_str());
  }
  uint32_t Decode(const std::string& source, const std::string& output) {
    return zav_u32DecodeFile(host.Response(), source.c_str(), output.c_str());
  }
  uint32_t Open(const std::string& path) {
    uint32_t result = zav_u32OpenFile(host.Response(), path.c_str());
    zav_Free();
    return result;
  }
  uint32_t Run(Scenario::Kind kind, const std::string& source, const std::string& output) {
    return kind == Scenario::kOpen     ? Open(source)
           : kind == Scenario::kEncode ? Encode(source, output)
                                       : Decode(source, output);
  }
};

// A directory the unprivileged user owns.
class Place : public ::testing::Test {
 protected:
  void SetUp() override {
    contents_ = MakeContents(40);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
    }
  }
  std::string At(const std::string& name) const {
    return name.empty() || name[0] == '/' ? name : dir_.File(name);
  }
  // A file of the unprivileged user's.
  void WriteAs(const std::string& name, const Bytes& content, unsigned mode = 0644) {
    test::WriteFile(At(name), content);
    ASSERT_EQ(chmod(At(name).c_str(), mode), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(At(name).c_str(), kNobody, kNobody), 0);
    }
  }
  static void Report(const ChildReport& report) {
    for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(report.completed);
  }

  test::TempDir dir_;
  Contents contents_;
};

// ---- refusals: the call fails with its code and nothing under the directory changes ----

struct Refusal {
  const char* name;
  // Run by the unprivileged user in the directory d (with a trailing slash).
  std::function<void(const std::string& d, const Contents& c)> setup;
  Scenario::Kind kind;
  std::string source;  // relative to the directory, unless absolute
  std::string output;
  uint32_t expected;
};

// gtest would otherwise print the parameter byte by byte, padding included, which valgrind
// rightly reports as a read of uninitialised memory.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

void Make(const std::string& path, const Bytes& content, unsigned mode) {
  test::WriteFile(path, content);
  chmod(path.c_str(), mode);
}

const std::string kLongName(NAME_MAX + 1, 'n');
std::string TooLongPath() {
  std::string path = "/";
  while (path.size() <= PATH_MAX) path += std::string(200, 'p') + "/";
  return path + "file";
}

const Refusal kRefusals[] = {
    {"read-only directory, writable file inside",
     [](const std::string& d, const Contents& c) {
       mkdir((d + "ro").c_str(), 0755);
       Make(d + "plain", c.plain, 0644);
       Make(d + "ro/out", c.old, 0644);
       chmod((d + "ro").c_str(), 0555);
     },
     Scenario::kEncode, "plain", "ro/out", ZAV_WRITE_FAILED},
    {"in place in a read-only directory",
     [](const std::string& d, const Contents& c) {
       mkdir((d + "ro").c_str(), 0755);
       Make(d + "ro/plain", c.plain, 0644);
       chmod((d + "ro").c_str(), 0555);
     },
     Scenario::kEncode, "ro/plain", "ro/plain", ZAV_WRITE_FAILED},
    {"decode into a read-only directory",
     [](const std::string& d, const Contents& c) {
       mkdir((d + "ro").c_str(), 0755);
       Make(d + "data", c.container, 0644);
       chmod((d + "ro").c_str(), 0555);
     },
     Scenario::kDecode, "data", "ro/new", ZAV_WRITE_FAILED},
    {"read-only file as output",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       Make(d + "out", c.old, 0444);
     },
     Scenario::kEncode, "plain", "out", ZAV_WRITE_FAILED},
    // Refused before anything is written, though the directory would let a replacement be
    // renamed over it.
    {"read-only file as output to decode",
     [](const std::string& d, const Contents& c) {
       Make(d + "data", c.container, 0644);
       Make(d + "out", c.old, 0444);
     },
     Scenario::kDecode, "data", "out", ZAV_WRITE_FAILED},
    {"read-only file in place",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0444); },
     Scenario::kEncode, "plain", "plain", ZAV_WRITE_FAILED},
    {"symbolic link to a read-only file",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       Make(d + "out", c.old, 0444);
       symlink("out", (d + "link").c_str());
     },
     Scenario::kEncode, "plain", "link", ZAV_WRITE_FAILED},
    {"unreadable input to encode",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0200); },
     Scenario::kEncode, "plain", "out", ZAV_READ_FAILED},
    {"unreadable input to decode",
     [](const std::string& d, const Contents& c) { Make(d + "data", c.container, 0200); },
     Scenario::kDecode, "data", "out", ZAV_READ_FAILED},
    {"unreadable input to open",
     [](const std::string& d, const Contents& c) { Make(d + "data", c.container, 0); },
     Scenario::kOpen, "data", "", ZAV_READ_FAILED},
    {"directory as input to encode",
     [](const std::string& d, const Contents&) { mkdir((d + "sub").c_str(), 0755); },
     Scenario::kEncode, "sub", "out", ZAV_READ_FAILED},
    {"directory as input to decode",
     [](const std::string& d, const Contents&) { mkdir((d + "sub").c_str(), 0755); },
     Scenario::kDecode, "sub", "out", ZAV_READ_FAILED},
    {"directory as input to open",
     [](const std::string& d, const Contents&) { mkdir((d + "sub").c_str(), 0755); },
     Scenario::kOpen, "sub", "", ZAV_READ_FAILED},
    {"directory as output",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       mkdir((d + "sub").c_str(), 0755);
     },
     Scenario::kEncode, "plain", "sub", ZAV_WRITE_FAILED},
    {"the directory itself as output",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", ".", ZAV_WRITE_FAILED},
    {"symbolic link to a directory as output",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       mkdir((d + "sub").c_str(), 0755);
       symlink("sub", (d + "link").c_str());
     },
     Scenario::kEncode, "plain", "link", ZAV_WRITE_FAILED},
    {"symbolic link loop as output",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       symlink("b", (d + "a").c_str());
       symlink("a", (d + "b").c_str());
     },
     Scenario::kEncode, "plain", "a", ZAV_WRITE_FAILED},
    {"symbolic link loop as input",
     [](const std::string& d, const Contents&) {
       symlink("b", (d + "a").c_str());
       symlink("a", (d + "b").c_str());
     },
     Scenario::kEncode, "a", "out", ZAV_READ_FAILED},
    {"dangling symbolic link into a missing directory",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       symlink("missing/out", (d + "link").c_str());
     },
     Scenario::kEncode, "plain", "link", ZAV_WRITE_FAILED},
    {"output in a missing directory",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", "missing/out", ZAV_WRITE_FAILED},
    {"output under a regular file",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", "plain/out", ZAV_WRITE_FAILED},
    {"output with a trailing slash",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", "new/", ZAV_WRITE_FAILED},
    {"existing file with a trailing slash",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       Make(d + "out", c.old, 0644);
     },
     Scenario::kEncode, "plain", "out/", ZAV_WRITE_FAILED},
    {"a name longer than NAME_MAX as output",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", kLongName, ZAV_WRITE_FAILED},
    {"a path longer than PATH_MAX as output",
     [](const std::string& d, const Contents& c) { Make(d + "plain", c.plain, 0644); },
     Scenario::kEncode, "plain", TooLongPath(), ZAV_WRITE_FAILED},
    {"a path longer than PATH_MAX as input", [](const std::string&, const Contents&) {},
     Scenario::kEncode, TooLongPath(), "out", ZAV_READ_FAILED},
    // The places that cannot hold a file, for the decoder's writer too.
    {"a directory with a trailing slash as output",
     [](const std::string& d, const Contents& c) {
       Make(d + "plain", c.plain, 0644);
       mkdir((d + "sub").c_str(), 0755);
     },
     Scenario::kEncode, "plain", "sub/", ZAV_WRITE_FAILED},
    {"directory as output to decode",
     [](const std::string& d, const Contents& c) {
       Make(d + "data", c.container, 0644);
       mkdir((d + "sub").c_str(), 0755);
     },
     Scenario::kDecode, "data", "sub", ZAV_WRITE_FAILED},
    {"a directory with a trailing slash as output to decode",
     [](const std::string& d, const Contents& c) {
       Make(d + "data", c.container, 0644);
       mkdir((d + "sub").c_str(), 0755);
     },
     Scenario::kDecode, "data", "sub/", ZAV_WRITE_FAILED},
    {"the directory itself as output to decode",
     [](const std::string& d, const Contents& c) { Make(d + "data", c.container, 0644); },
     Scenario::kDecode, "data", ".", ZAV_WRITE_FAILED},
    {"output in a missing directory to decode",
     [](const std::string& d, const Contents& c) { Make(d + "data", c.container, 0644); },
     Scenario::kDecode, "data", "missing/out", ZAV_WRITE_FAILED},
    {"output under a regular file to decode",
     [](const std::string& d, const Contents& c) { Make(d + "data", c.container, 0644); },
     Scenario::kDecode, "data", "data/out", ZAV_WRITE_FAILED},
    {"symbolic link to a directory as output to decode",
     [](const std::string& d, const Contents& c) {
       Make(d + "data", c.container, 0644);
       mkdir((d + "sub").c_str(), 0755);
       symlink("sub", (d + "link").c_str());
     },
     Scenario::kDecode, "data", "link", ZAV_WRITE_FAILED},
    {"symbolic link loop as output to decode",
     [](const std::string& d, const Contents& c) {
       Make(d + "data", c.container, 0644);
       symlink("b", (d + "a").c_str());
       symlink("a", (d + "b").c_str());
     },
     Scenario::kDecode, "data", "a", ZAV_WRITE_FAILED},
    // A FIFO cannot be sized, so it is never read whole; opening it does not wait for a writer.
    {"FIFO without a writer as input to encode",
     [](const std::string& d, const Contents&) { mkfifo((d + "fifo").c_str(), 0644); },
     Scenario::kEncode, "fifo", "out", ZAV_READ_FAILED},
    {"FIFO without a writer as input to open",
     [](const std::string& d, const Contents&) { mkfifo((d + "fifo").c_str(), 0644); },
     Scenario::kOpen, "fifo", "", ZAV_READ_FAILED},
    // Reading nothing, the probe sees no container.
    {"FIFO without a writer as input to decode",
     [](const std::string& d, const Contents&) { mkfifo((d + "fifo").c_str(), 0644); },
     Scenario::kDecode, "fifo", "out", ZAV_NOT_ENCODED},
};

class Refusals : public Place, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, FailWithTheirCodeAndChangeNothing) {
  const Refusal& r = GetParam();
  const std::string d = dir_.path() + "/";
  ChildReport report = RunInChild(
      [&](ChildLog& log) {
        Caller caller(log);
        r.setup(d, contents_);
        const auto before = Snapshot(dir_.path());
        const std::string source = r.source[0] == '/' ? r.source : d + r.source;
        const std::string output = r.output.empty() || r.output[0] == '/' ? r.output : d + r.output;
        uint32_t result = caller.Run(r.kind, source, output);
        log.Check(result == r.expected,
                  "got " + Describe(result) + ", expected " + Describe(r.expected));
        log.Check(Snapshot(dir_.path()) == before, "something under the directory changed");
      },
      false, 10);
  Report(report);
}

INSTANTIATE_TEST_SUITE_P(Places, Refusals, ::testing::ValuesIn(kRefusals), [](const auto& param) {
  std::string name;
  for (char ch : std::string(param.param.name)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
});

// A FIFO whose writer keeps it open without writing: reads find nothing yet, and nothing waits.
TEST_F(Place, AFifoWithAnIdleWriterDoesNotBlock) {
  const std::string fifo = dir_.File("fifo");
  ChildReport report = RunInChild(
      [&](ChildLog& log) {
        Caller caller(log);
        log.Check(mkfifo(fifo.c_str(), 0644) == 0, "mkfifo");
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        log.Check(writer >= 0, "cannot hold the FIFO open");
        uint32_t encoded = caller.Encode(fifo, dir_.File("out"));
        uint32_t opened = caller.Open(fifo);
        uint32_t decoded = caller.Decode(fifo, dir_.File("out"));
        log.Check(encoded == ZAV_READ_FAILED, "encode: " + Describe(encoded));
        log.Check(opened == ZAV_READ_FAILED, "open: " + Describe(opened));
        log.Check(decoded == ZAV_NOT_ENCODED, "decode: " + Describe(decoded));
        log.Check(!test::FileExists(dir_.File("out")), "an output was created");
        close(writer);
        close(reader);
      },
      false, 10);
  Report(report);
}

// ---- where accepted output goes ----

// A symbolic link as output is followed, as a plain open would follow it, to the file that is
// replaced, or to the name a dangling one gives, which is created; the links stay as they are
// and a replaced file keeps its mode. Relative texts resolve from the link's own directory.
TEST_F(Place, SymbolicLinksAreFollowedToTheFileThatIsReplaced) {
  const struct {
    const char* name;
    // Links made in the case's directory ("@" stands for that directory), in this order.
    std::vector<std::pair<std::string, std::string>> links;
    const char* output;   // the path written
    const char* written;  // where the content must arrive
    bool existing;        // a file of mode 0640 is there already
  } cases[] = {
      {"relative", {{"link", "target"}}, "link", "target", true},
      {"absolute", {{"link", "@/target"}}, "link", "target", true},
      {"into a subdirectory", {{"link", "sub/target"}}, "link", "sub/target", true},
      {"chain of two", {{"link2", "target"}, {"link", "link2"}}, "link", "target", true},
      {"chain across directories",
       {{"links/second", "../data/out"}, {"links/first", "second"}},
       "links/first",
       "data/out",
       true},
      {"dangling, relative", {{"link", "fresh"}}, "link", "fresh", false},
      {"dangling, absolute", {{"link", "@/abs.zav"}}, "link", "abs.zav", false},
      {"dangling, through a subdirectory and back",
       {{"link", "sub/../other.zav"}},
       "link",
       "other.zav",
       false},
  };
  WriteAs("plain", contents_.plain);
  WriteAs("data", contents_.container);
  for (Scenario::Kind kind : {Scenario::kEncode, Scenario::kDecode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind == Scenario::kEncode ? "encode, " : "decode, ") + c.name);
      test::TempDir scratch;
      const auto own = [&](const std::string& path) {
        if (geteuid() == 0) {
          ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
        }
      };
      own(scratch.path());
      for (const char* sub : {"sub", "links", "data"}) {
        ASSERT_EQ(mkdir(scratch.File(sub).c_str(), 0755), 0);
        own(scratch.File(sub));
      }
      if (c.existing) {
        test::WriteFile(scratch.File(c.written), contents_.old);
        ASSERT_EQ(chmod(scratch.File(c.written).c_str(), 0640), 0);
        own(scratch.File(c.written));
      }
      std::vector<std::pair<std::string, std::string>> made;
      for (const auto& [name, text] : c.links) {
        const std::string points = text[0] == '@' ? scratch.path() + text.substr(1) : text;
        ASSERT_EQ(symlink(points.c_str(), scratch.File(name).c_str()), 0);
        own(scratch.File(name));
        made.emplace_back(scratch.File(name), points);
      }
      const auto before = Snapshot(scratch.path());
      Report(RunInChild([&](ChildLog& log) {
        Caller caller(log);
        const std::string output = scratch.File(c.output);
        uint32_t result = kind == Scenario::kEncode ? caller.Encode(dir_.File("plain"), output)
                                                    : caller.Decode(dir_.File("data"), output);
        log.Check(result == ZAV_OK, Describe(result));
      }));
      const std::string written = scratch.File(c.written);
      EXPECT_EQ(test::ReadFile(written),
                kind == Scenario::kEncode ? contents_.container : contents_.plain);
      for (const auto& [link, points] : made) {
        struct stat info;
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " was replaced";
        EXPECT_EQ(fs::read_symlink(link).string(), points);
      }
      struct stat info;
      ASSERT_EQ(stat(written.c_str(), &info), 0);
      if (c.existing) {
        EXPECT_EQ(Octal(info.st_mode & 07777), Octal(0640));
      }
      // Nothing else changed: no temporary file left, no other name made.
      auto after = Snapshot(scratch.path());
      after.erase(written);
      auto expected = before;
      expected.erase(written);
      EXPECT_EQ(after, expected);
    }
  }
}

// The named path gets the new content. The file is replaced, not rewritten, so another hard
// link to it keeps the old content: the two names part.
TEST_F(Place, AHardLinkAsOutputIsReplacedAndTheOtherNameKeepsTheOldContent) {
  WriteAs("plain", contents_.plain);
  WriteAs("out", contents_.old, 0640);
  ASSERT_EQ(link(dir_.File("out").c_str(), dir_.File("alias").c_str()), 0);
  Report(RunInChild([&](ChildLog& log) {
    Caller caller(log);
    uint32_t result = caller.Encode(dir_.File("plain"), dir_.File("out"));
    log.Check(result == ZAV_OK, Describe(result));
  }));
  EXPECT_EQ(test::ReadFile(dir_.File("out")), contents_.container);
  EXPECT_EQ(test::ReadFile(dir_.File("alias")), contents_.old);
  struct stat out, alias;
  ASSERT_EQ(stat(dir_.File("out").c_str(), &out), 0);
  ASSERT_EQ(stat(dir_.File("alias").c_str(), &alias), 0);
  EXPECT_NE(out.st_ino, alias.st_ino);
  EXPECT_EQ(out.st_nlink, 1u);
  EXPECT_EQ(out.st_mode & 07777, 0640u);
}

// Source and output are one file under two names: the source is read whole before the output
// is written, so both forms come out right.
TEST_F(Place, TheSameFileUnderTwoNames) {
  struct Case {
    const char* name;
    bool hard;  // a hard link, else a symbolic one
  };
  for (const Case& c : {Case{"hard link", true}, Case{"symbolic link", false}}) {
    SCOPED_TRACE(c.name);
    Prepare(dir_.path(), Scenario{});
    WriteAs("plain", contents_.plain);
    if (c.hard) {
      ASSERT_EQ(link(dir_.File("plain").c_str(), dir_.File("other").c_str()), 0);
    } else {
      ASSERT_EQ(symlink("plain", dir_.File("other").c_str()), 0);
    }
    Report(RunInChild([&](ChildLog& log) {
      Caller caller(log);
      uint32_t result = caller.Encode(dir_.File("plain"), dir_.File("other"));
      log.Check(result == ZAV_OK, Describe(result));
      result = caller.Decode(dir_.File("other"), dir_.File("back"));
      log.Check(result == ZAV_OK, Describe(result));
    }));
    // A hard link is a name of its own and is replaced; a symbolic one leads to the source.
    EXPECT_EQ(test::ReadFile(dir_.File("plain")), c.hard ? contents_.plain : contents_.container);
    EXPECT_EQ(test::ReadFile(dir_.File("other")), contents_.container);
    EXPECT_EQ(test::ReadFile(dir_.File("back")), contents_.plain);
  }
}

// A FIFO or a device is written directly, as a plain open for writing would, by both writers,
// a few lines and more than a pipe holds (which the reader takes while the writer writes).
TEST_F(Place, AFifoWithAReaderReceivesTheWholeOutput) {
  const std::string fifo = dir_.File("fifo");
  const std::string received = dir_.File("received");
  const struct {
    const char* name;
    Contents contents;
  } sizes[] = {{"a few lines", contents_}, {"more than a pipe holds", MakeContents(2000)}};
  for (const auto& size : sizes) {
    for (Scenario::Kind kind : {Scenario::kEncode, Scenario::kDecode}) {
      SCOPED_TRACE(std::string(size.name) + (kind == Scenario::kEncode ? ", encode" : ", decode"));
      const Contents& contents = size.contents;
      Prepare(dir_.path(), Scenario{});
      WriteAs("plain", contents.plain);
      WriteAs("data", contents.container);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(fifo.c_str(), kNobody, kNobody), 0);
      }
      Report(RunInChild(
          [&](ChildLog& log) {
            Caller caller(log);
            pid_t reader = fork();
            if (reader == 0) {
              alarm(10);
              int in = open(fifo.c_str(), O_RDONLY);
              int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
              char buffer[65536];
              ssize_t n;
              while ((n = read(in, buffer, sizeof buffer)) > 0) {
                if (write(out, buffer, static_cast<std::size_t>(n)) != n) _exit(1);
              }
              _exit(n == 0 ? 0 : 1);
            }
            uint32_t result = kind == Scenario::kEncode ? caller.Encode(dir_.File("plain"), fifo)
                                                        : caller.Decode(dir_.File("data"), fifo);
            log.Check(result == ZAV_OK, Describe(result));
            if (result != ZAV_OK) kill(reader, SIGKILL);  // it would wait for a writer for ever
            int status = 0;
            waitpid(reader, &status, 0);
            log.Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the reader failed");
          },
          false, 10));
      struct stat info;
      ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
      EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
      EXPECT_EQ(test::ReadFile(received),
                kind == Scenario::kEncode ? contents.container : contents.plain);
      EXPECT_EQ(ListNames(dir_.path()),
                (std::vector<std::string>{"data", "fifo", "plain", "received"}));
    }
  }
}

volatile sig_atomic_t g_pipe_deliveries = 0;
void CountPipeDelivery(int) { g_pipe_deliveries = g_pipe_deliveries + 1; }

// A reader that goes away mid-write makes the write fail with EPIPE. That is the call's failure
// only: the SIGPIPE that comes with it neither ends the host nor stays pending for it, and a
// SIGPIPE the host had pending already, sent to the thread or to the whole process, is left to
// it and reaches its handler once. Both writers (encode's container writer, decode's whole-file
// writer); the FIFO stays a FIFO.
TEST_F(Place, AFifoWhoseReaderLeavesEarlyFailsTheCallAndSparesTheHost) {
  const std::string fifo = dir_.File("fifo");
  // Larger than a pipe holds, so the library is still writing when the reader leaves.
  WriteAs("plain", NoisyText(2 << 20));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(fifo.c_str(), kNobody, kNobody), 0);
  }
  enum Pending { kNone, kToTheThread, kToTheProcess };
  struct Case {
    const char* name;
    bool blocked;    // the host blocks SIGPIPE
    Pending before;  // and has one pending already
  };
  const Case cases[] = {
      {"default disposition", false, kNone},
      {"blocked by the host", true, kNone},
      {"blocked and pending for the thread", true, kToTheThread},
      {"blocked and pending for the process", true, kToTheProcess},
  };
  for (Scenario::Kind kind : {Scenario::kEncode, Scenario::kDecode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == Scenario::kEncode ? "encode, " : "decode, ") + c.name);
      Report(RunInChild(
          [&](ChildLog& log) {
            Caller caller(log);
            if (kind == Scenario::kDecode) {
              uint32_t encoded = caller.Encode(dir_.File("plain"), dir_.File("data"));
              log.Check(encoded == ZAV_OK, "encode the source: " + Describe(encoded));
            }
            signal(SIGPIPE, SIG_DFL);
            sigset_t pipe_only, mask_before, mask_after, pending;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            sigprocmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
            if (c.before == kToTheThread) raise(SIGPIPE);
            if (c.before == kToTheProcess) kill(getpid(), SIGPIPE);
            sigprocmask(SIG_SETMASK, nullptr, &mask_before);
            pid_t reader = fork();
            if (reader == 0) {
              alarm(10);
              int in = open(fifo.c_str(), O_RDONLY);
              char byte;
              _exit(read(in, &byte, 1) == 1 ? 0 : 1);
            }
            uint32_t result = kind == Scenario::kEncode ? caller.Encode(dir_.File("plain"), fifo)
                                                        : caller.Decode(dir_.File("data"), fifo);
            log.Check(result == ZAV_WRITE_FAILED, Describe(result));
            int status = 0;
            waitpid(reader, &status, 0);
            struct stat info;
            log.Check(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode),
                      "the FIFO was replaced");
            sigpending(&pending);
            log.Check(sigismember(&pending, SIGPIPE) == (c.before != kNone ? 1 : 0),
                      c.before != kNone ? "the host's pending SIGPIPE was taken"
                                        : "the library left a SIGPIPE pending");
            sigprocmask(SIG_SETMASK, nullptr, &mask_after);
            log.Check(sigismember(&mask_after, SIGPIPE) == sigismember(&mask_before, SIGPIPE),
                      "the signal mask changed");
            if (c.blocked) {
              g_pipe_deliveries = 0;
              signal(SIGPIPE, CountPipeDelivery);
              sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
              const int expected = c.before != kNone ? 1 : 0;
              log.Check(g_pipe_deliveries == expected,
                        "the host's handler ran " + std::to_string(g_pipe_deliveries) +
                            " times, not " + std::to_string(expected));
            }
          },
          false, 10));
    }
  }
}

// A device is written in place, never replaced, by both writers and by a caller of either
// privilege; one that refuses the bytes fails the call. Nothing is made beside it.
TEST_F(Place, DevicesAreWrittenInPlaceAndOneThatRefusesFails) {
  WriteAs("plain", contents_.plain);
  WriteAs("data", contents_.container);
  const auto temporaries = [] {
    std::vector<std::string> found;
    for (const std::string& name : ListNames("/dev")) {
      if (name.rfind(".zav-tmp-", 0) == 0) found.push_back(name);
    }
    return found;
  };
  const struct {
    const char* device;
    Scenario::Kind kind;
    uint32_t expected;
  } cases[] = {
      {"/dev/null", Scenario::kEncode, ZAV_OK},
      {"/dev/null", Scenario::kDecode, ZAV_OK},
      {"/dev/full", Scenario::kEncode, ZAV_WRITE_FAILED},
      {"/dev/full", Scenario::kDecode, ZAV_WRITE_FAILED},
  };
  for (bool unprivileged : {true, false}) {
    if (!unprivileged && geteuid() != 0) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.device) + (c.kind == Scenario::kEncode ? ", encode" : ", decode") +
                   (unprivileged ? ", unprivileged" : ", root"));
      struct stat before;
      ASSERT_EQ(stat(c.device, &before), 0);
      const auto names = ListNames(dir_.path());
      Report(RunInChild([&](ChildLog& log) {
        Caller caller(log, unprivileged);
        uint32_t result = c.kind == Scenario::kEncode ? caller.Encode(dir_.File("plain"), c.device)
                                                      : caller.Decode(dir_.File("data"), c.device);
        log.Check(result == c.expected, "got " + Describe(result));
      }));
      struct stat after;
      ASSERT_EQ(stat(c.device, &after), 0);
      EXPECT_TRUE(S_ISCHR(after.st_mode));
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_TRUE(temporaries().empty()) << "a file was made beside the device";
      EXPECT_EQ(ListNames(dir_.path()), names);
    }
  }
}

// A directory its user may write and search but not read (mode 0300) takes outputs as any
// other: a new file, and the replacement of one that is there.
TEST_F(Place, ADirectoryThatCannotBeReadStillTakesOutputs) {
  WriteAs("plain", contents_.plain);
  WriteAs("data", contents_.container);
  struct Case {
    const char* name;
    Scenario::Kind kind;
    bool existing;
  };
  for (const Case& c : {Case{"encode to a new file", Scenario::kEncode, false},
                        Case{"decode to a new file", Scenario::kDecode, false},
                        Case{"encode over a file", Scenario::kEncode, true},
                        Case{"decode over a file", Scenario::kDecode, true}}) {
    SCOPED_TRACE(c.name);
    const std::string blind = dir_.File("blind");
    std::filesystem::remove_all(blind);
    ASSERT_EQ(mkdir(blind.c_str(), 0700), 0);
    if (c.existing) WriteAs("blind/out", contents_.old, 0640);
    ASSERT_EQ(chmod(blind.c_str(), 0300), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(blind.c_str(), kNobody, kNobody), 0);
    }
    Report(RunInChild([&](ChildLog& log) {
      Caller caller(log);
      DIR* listing = opendir(blind.c_str());
      log.Check(listing == nullptr, "the directory can be read: nothing to test");
      if (listing != nullptr) closedir(listing);
      uint32_t result = c.kind == Scenario::kEncode
                            ? caller.Encode(dir_.File("plain"), blind + "/out")
                            : caller.Decode(dir_.File("data"), blind + "/out");
      log.Check(result == ZAV_OK, Describe(result));
    }));
    ASSERT_EQ(chmod(blind.c_str(), 0700), 0);
    EXPECT_EQ(test::ReadFile(blind + "/out"),
              c.kind == Scenario::kEncode ? contents_.container : contents_.plain);
    struct stat info;
    ASSERT_EQ(stat((blind + "/out").c_str(), &info), 0);
    EXPECT_EQ(Octal(info.st_mode & 07777), Octal(c.existing ? 0640 : 0644));
    EXPECT_EQ(ListNames(blind), std::vector<std::string>{"out"});
  }
}

// Between the look at an existing output and its replacement the name may come to lead to
// another file: here a directory is mounted over the output's own, in a mount namespace of the
// child's, at the moment the library opens the output's directory (a fanotify permission event
// holds the open until the mount is done). The file the name now leads to is left as it is,
// whatever happens; the file that was opened either receives the content whole or, where the writer
// cannot find it again, the write is refused and it keeps its old content. The test sees both
// directories from outside the namespace.
TEST_F(Place, AnOutputWhoseNameLeadsElsewhereAfterItsOpenIsWrittenWhereItWasOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "mounts and fanotify need root";
  WriteAs("plain", contents_.plain);
  WriteAs("data", contents_.container);
  const Bytes decoy_content = test::ToBytes("the decoy's own content\n");
  for (Scenario::Kind kind : {Scenario::kEncode, Scenario::kDecode}) {
    SCOPED_TRACE(kind == Scenario::kEncode ? "encode" : "decode");
    const std::string real = dir_.File("real");
    const std::string decoy = dir_.File("decoy");
    std::filesystem::remove_all(real);
    std::filesystem::remove_all(decoy);
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(decoy.c_str(), 0755), 0);
    WriteAs("real/out", contents_.old);
    WriteAs("decoy/out", decoy_content);
    bool skipped = false;
    ChildReport report = RunInChild(
        [&](ChildLog& log) {
          Caller caller(log, false);
          // "none" where the kernel ignores an argument: a memory checker reads every string.
          if (unshare(CLONE_NEWNS) != 0 ||
              mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
            log.result = 77;
            return;
          }
          int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
          if (watch < 0 || fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                                         real.c_str()) != 0) {
            log.result = 77;
            return;
          }
          std::atomic<bool> done{false};
          std::atomic<int> swaps{0};
          std::thread swapper([&] {
            while (!done) {
              pollfd ready = {watch, POLLIN, 0};
              if (poll(&ready, 1, 50) <= 0) continue;
              alignas(fanotify_event_metadata) char buffer[4096];
              long long got = read(watch, buffer, sizeof buffer);
              auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
              for (; got > 0 && FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
                if (swaps++ == 0) {
                  if (mount(decoy.c_str(), real.c_str(), "none", MS_BIND, nullptr) != 0) {
                    swaps = -1000;
                  }
                }
                fanotify_response response = {event->fd, FAN_ALLOW};
                if (write(watch, &response, sizeof response) != sizeof response) swaps = -1000;
                if (event->fd >= 0) close(event->fd);
              }
            }
          });
          uint32_t result = kind == Scenario::kEncode
                                ? caller.Encode(dir_.File("plain"), real + "/out")
                                : caller.Decode(dir_.File("data"), real + "/out");
          done = true;
          swapper.join();
          close(watch);
          log.result = result;
          log.Check(result == ZAV_OK || result == ZAV_WRITE_FAILED, Describe(result));
          log.Check(
              swaps > 0,
              "the library's open of the output's directory was not seen, or the mount failed");
        },
        false, 10);
    if (report.log.result == 77) skipped = true;
    if (skipped) GTEST_SKIP() << "no mount namespace or fanotify here";
    Report(report);
    EXPECT_EQ(test::ReadFile(decoy + "/out"), decoy_content) << "the file the name led to changed";
    EXPECT_EQ(ListNames(decoy), std::vector<std::string>{"out"});
    const Bytes& written = kind == Scenario::kEncode ? contents_.container : contents_.plain;
    EXPECT_EQ(test::ReadFile(real + "/out"), report.log.result == ZAV_OK ? written : contents_.old)
        << (report.log.result == ZAV_OK ? "the opened file did not receive the content"
                                        : "a refused write changed the opened file");
    EXPECT_EQ(ListNames(real), std::vector<std::string>{"out"});
  }
}

// ---- odd paths ----

TEST_F(Place, OddNamesRoundTrip) {
  const std::string names[] = {
      "with space.txt", "new\nline", "-starts-with-dash", "tab\there", "quote\"'`$(x)",
      "\xC3\xBC\xC3\xB1\xC3\xAF", "*?[a]", "back\\slash", "trailing.", std::string(200, 'x'),
      std::string(NAME_MAX, 'y'),
      // A user's file that looks like one of the library's temporary names.
      ".zav-tmp-0123456789abcdef"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size() > 40 ? std::to_string(name.size()) + "-byte name" : name);
    Prepare(dir_.path(), Scenario{});
    WriteAs(name, contents_.plain, 0640);
    WriteAs("plain", contents_.plain);
    Report(RunInChild([&](ChildLog& log) {
      Caller caller(log);
      const std::string path = dir_.File(name);
      // In place both ways, then to and from the name.
      log.Check(caller.Encode(path, path) == ZAV_OK, "encode in place");
      log.Check(test::ReadFile(path) == contents_.container, "encoded content");
      log.Check(caller.Decode(path, path) == ZAV_OK, "decode in place");
      log.Check(test::ReadFile(path) == contents_.plain, "decoded content");
      log.Check(caller.Encode(dir_.File("plain"), path) == ZAV_OK, "encode to the name");
      log.Check(caller.Open(path) == ZAV_OK, "open the name");
      log.Check(caller.Decode(path, dir_.File("back")) == ZAV_OK, "decode from the name");
      log.Check(test::ReadFile(dir_.File("back")) == contents_.plain, "round trip");
    }));
    std::vector<std::string> expected{"back", name, "plain"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(dir_.path()), expected);
    struct stat info;
    ASSERT_EQ(stat(dir_.File(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the mode of the replaced file";
  }
}

TEST_F(Place, RelativePathsResolveFromTheWorkingDirectory) {
  const std::string deep = "a/b/c/d/e/f/g/h/i/j";
  ASSERT_TRUE(fs::create_directories(dir_.File(deep)));
  if (geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
  }
  WriteAs(deep + "/plain", contents_.plain);
  WriteAs("top", contents_.plain);
  WriteAs("bare-target", contents_.old);
  ASSERT_EQ(symlink("bare-target", dir_.File("bare-link").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(dir_.File("bare-link").c_str(), kNobody, kNobody), 0);
  }
  Report(RunInChild([&](ChildLog& log) {
    Caller caller(log);
    log.Check(chdir(dir_.path().c_str()) == 0, "chdir");
    const std::string winding = "./a//b/./c/../c/d/e/f/g/h/i/j/plain";
    log.Check(caller.Encode(winding, "a/b/c/d/e/f/g/h/i/j/../j/out.zav") == ZAV_OK, "encode");
    log.Check(caller.Decode("a/b/c/d/e/f/g/h/i/j/out.zav", winding) == ZAV_OK, "decode back");
    // Bare names: the temporary file and the directory sync use the working directory, for a
    // new file, a replaced one, one behind a link and the source itself.
    log.Check(caller.Encode("top", "bare-new") == ZAV_OK, "encode to a new bare name");
    log.Check(caller.Decode("bare-new", "bare-target") == ZAV_OK, "decode over a bare name");
    log.Check(caller.Encode("top", "bare-link") == ZAV_OK, "encode through a bare link");
    log.Check(caller.Encode("top", "top") == ZAV_OK, "encode a bare name in place");
    log.Check(caller.Open("top") == ZAV_OK, "open a bare name");
  }));
  EXPECT_EQ(test::ReadFile(dir_.File(deep + "/out.zav")), contents_.container);
  EXPECT_EQ(test::ReadFile(dir_.File(deep + "/plain")), contents_.plain);
  EXPECT_EQ(test::ReadFile(dir_.File("top")), contents_.container);
  EXPECT_EQ(test::ReadFile(dir_.File("bare-new")), contents_.container);
  EXPECT_EQ(test::ReadFile(dir_.File("bare-target")), contents_.container);
  EXPECT_EQ(fs::read_symlink(dir_.File("bare-link")), "bare-target");
  EXPECT_EQ(ListNames(dir_.File(deep)), (std::vector<std::string>{"out.zav", "plain"}));
  EXPECT_EQ(ListNames(dir_.path()),
            (std::vector<std::string>{"a", "bare-link", "bare-new", "bare-target", "top"}));
}

// ---- modes and owners ----

// A replaced file keeps its own mode; a new one gets its source's permission bits less the
// umask, as a copy does, in both directions.
TEST_F(Place, AReplacedFileKeepsItsModeAndANewFileTakesItsSourcesLessTheUmask) {
  struct Case {
    bool existing;
    unsigned mode_or_umask;
    unsigned source_mode;
    unsigned expected;
    // The output named through a dangling link: the file it creates is a new output like any.
    bool through_dangling_link = false;
  };
  const Case cases[] = {
      {true, 0600, 0644, 0600},     {true, 0640, 0600, 0640},       {true, 0604, 0644, 0604},
      {true, 0755, 0600, 0755},     {true, 0666, 0644, 0666},       {true, 0700, 0644, 0700},
      {true, 0660, 0600, 0660},     {false, 022, 0666, 0644},       {false, 077, 0666, 0600},
      {false, 0, 0666, 0666},       {false, 027, 0666, 0640},       {false, 0777, 0666, 0},
      {false, 022, 0600, 0600},     {false, 022, 0755, 0755},       {false, 0, 0640, 0640},
      {false, 022, 04755, 0755},    {false, 0, 0400, 0400},         {false, 022, 0666, 0644, true},
      {false, 0, 0755, 0755, true}, {false, 027, 0640, 0640, true}, {false, 077, 0644, 0600, true}};
  for (const bool decode : {false, true}) {
    const std::string source = decode ? "container" : "plain";
    WriteAs(source, decode ? contents_.container : contents_.plain);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(decode ? "decode, " : "encode, ") +
                   (c.existing ? "existing mode " : "umask ") + std::to_string(c.mode_or_umask) +
                   ", source mode " + std::to_string(c.source_mode) +
                   (c.through_dangling_link ? ", through a dangling link" : ""));
      ASSERT_EQ(chmod(dir_.File(source).c_str(), c.source_mode), 0);
      test::TempDir scratch;
      if (geteuid() == 0) {
        ASSERT_EQ(chown(scratch.path().c_str(), kNobody, kNobody), 0);
      }
      const std::string out = scratch.File("out");
      const std::string named = c.through_dangling_link ? scratch.File("link") : out;
      if (c.through_dangling_link) {
        ASSERT_EQ(symlink("out", named.c_str()), 0);
      }
      if (c.existing) {
        test::WriteFile(out, contents_.old);
        ASSERT_EQ(chmod(out.c_str(), c.mode_or_umask), 0);
        if (geteuid() == 0) {
          ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
        }
      }
      Report(RunInChild([&](ChildLog& log) {
        Caller caller(log);
        if (!c.existing) umask(c.mode_or_umask);
        uint32_t result = decode ? caller.Decode(dir_.File(source), named)
                                 : caller.Encode(dir_.File(source), named);
        log.Check(result == ZAV_OK, Describe(result));
      }));
      struct stat info;
      ASSERT_EQ(stat(out.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.expected);
      // A file of mode 0 only root can read back.
      if ((c.expected & 0400) != 0 || geteuid() == 0) {
        EXPECT_EQ(test::ReadFile(out), decode ? contents_.plain : contents_.container);
      }
    }
  }
}

// Root replacing another user's file gives the replacement that user and group, and keeps the
// file's mode whole, set-user-ID and set-group-ID bits included: a change of owner clears those
// bits, so the mode must be set after the owner.
TEST_F(Place, RootReplacingAnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write another user's file";
  WriteAs("plain", contents_.plain);
  struct Case {
    uid_t owner;
    gid_t group;
    unsigned mode;
  };
  // The last: root's own file in another group keeps that group.
  for (const Case& c :
       {Case{kNobody, kNobody, 0640}, Case{kNobody, kNobody, 04755}, Case{kNobody, kNobody, 02755},
        Case{kNobody, kNobody, 06750}, Case{0, kNobody, 02750}}) {
    const unsigned mode = c.mode;
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group) + " " + Octal(mode));
    WriteAs("out", contents_.old);
    ASSERT_EQ(chown(dir_.File("out").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(dir_.File("out").c_str(), mode), 0);  // after chown, which clears set-ID bits
    Report(RunInChild([&](ChildLog& log) {
      Caller caller(log, false);
      uint32_t result = caller.Encode(dir_.File("plain"), dir_.File("out"));
      log.Check(result == ZAV_OK, Describe(result));
    }));
    struct stat info;
    ASSERT_EQ(stat(dir_.File("out").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(Octal(info.st_mode & 07777), Octal(mode));
    EXPECT_EQ(test::ReadFile(dir_.File("out")), contents_.container);
  }
}

}  // namespace
}  // namespace zav::reliability
