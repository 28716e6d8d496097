// A name that changes what it refers to between the library's look at it and its use. Each file
// is opened once, so what was classified is what is read; and a target that is not what was
// looked at is replaced only where it is another regular file. The swap_name shim makes the
// change at one exact call, in a driver process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "support/files.h"
#include "zav.h"

namespace zav::test {
namespace {

const char kPlain[] = "first line\nsecond line\n";

RunResult Drive(const std::vector<std::string>& arguments,
                std::vector<std::string> environment = {}) {
  environment.push_back(std::string("ZAV_KEY_FILE=") + ZAV_TEST_KEY_FILE);
  return RunProgram(ZAV_DRIVER, arguments, WithEnvironment(environment));
}

RunResult Drive(const std::vector<std::string>& arguments, const std::string& swap_path,
                const std::string& swap_with, int swap_at) {
  return Drive(arguments, {std::string("LD_PRELOAD=") + ZAV_SWAP_NAME, "ZAV_SWAP_PATH=" + swap_path,
                           "ZAV_SWAP_WITH=" + swap_with, "ZAV_SWAP_AT=" + std::to_string(swap_at)});
}

// Whether the name exists, a link to nothing included.
bool NameExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t size = readlink(path.c_str(), target, sizeof target);
  return size < 0 ? std::string() : std::string(target, static_cast<std::size_t>(size));
}

// An input replaced by a file of the other kind just before a second open of its name: an open
// that read the file it classified hands out (or converts) the original content.
TEST(ReplacedName, AnInputReplacedAfterItsHeaderWasReadIsNotReadAgain) {
  const struct {
    const char* name;
    bool original_is_container;
    const char* command;
  } cases[] = {
      {"open a container", true, "open"},
      {"open a plain file", false, "open"},
      {"decode a container", true, "decode"},
      {"encode a plain file", false, "encode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string plain = dir.File("plain");
    const std::string container = dir.File("container");
    WriteFile(plain, kPlain);
    ASSERT_EQ(Drive({"encode", plain, container}).status, 0);
    const Bytes container_bytes = ReadFile(container);
    const std::string input = dir.File("input");
    const std::string other = dir.File("other");
    WriteFile(input, c.original_is_container ? container_bytes : ToBytes(kPlain));
    // The other kind, and distinct content, so that reading it cannot pass for the original.
    WriteFile(other, c.original_is_container ? ToBytes("swapped in\n") : container_bytes);
    const std::string output = dir.File("output");
    std::vector<std::string> arguments = {c.command, input};
    if (std::string(c.command) != "open") arguments.push_back(output);

    RunResult run = Drive(arguments, input, other, 2);

    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) continue;
    if (std::string(c.command) == "open") {
      EXPECT_EQ(run.out, kPlain);
    } else if (std::string(c.command) == "decode") {
      EXPECT_EQ(ReadFile(output), ToBytes(kPlain));
    } else {
      EXPECT_EQ(ReadFile(output), container_bytes);
    }
  }
}

// Swaps with over path just before the call-th call that names path's last component.
RunResult DriveSwappingAtCall(const std::vector<std::string>& arguments, const std::string& path,
                              const std::string& with, int call) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return Drive(arguments, {std::string("LD_PRELOAD=") + ZAV_SWAP_NAME, "ZAV_SWAP_PATH=" + name,
                           "ZAV_SWAP_REPLACED=" + path, "ZAV_SWAP_WITH=" + with,
                           "ZAV_SWAP_AT=" + std::to_string(call), "ZAV_SWAP_NAMED=1"});
}

// A writer looks at its target's name (a file of the caller's own) and replaces it later. The
// name is changed at each call that names it in turn, from the second on (after the first
// look), until the writer makes no more such calls. Another regular file renamed over the
// target (an editor's save, another writer) is a race lost to it: the write succeeds and the
// target holds the new content. A link into a private directory is never followed into it: the
// write is refused, or, where the link came after the last look, the link itself is replaced.
TEST(ReplacedName, ATargetChangedBetweenItsLookAndItsReplacement) {
  const struct {
    const char* name;
    bool link;
  } cases[] = {
      {"another regular file renamed over it", false},
      {"a link into a private directory put in its place", true},
  };
  for (const auto& c : cases) {
    for (const char* command : {"encode", "decode"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      TempDir dir;
      const std::string plain = dir.File("plain");
      WriteFile(plain, kPlain);
      const std::string source = dir.File("source");
      const bool decode = std::string(command) == "decode";
      if (decode) {
        ASSERT_EQ(Drive({"encode", plain, source}).status, 0);
      } else {
        WriteFile(source, kPlain);
      }
      TempDir elsewhere;
      ASSERT_EQ(Drive({command, source, elsewhere.File("reference")}).status, 0);
      const Bytes expected = ReadFile(elsewhere.File("reference"));
      const std::string vault = dir.File("vault");
      ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
      const std::string target = dir.File("target");
      const std::string with = dir.File("with");
      int swaps = 0, refused = 0;
      for (int call = 2; call < 40; ++call) {
        SCOPED_TRACE("swapped before call " + std::to_string(call));
        WriteFile(vault + "/secret", "private content");
        WriteFile(target, "the caller's own");
        std::remove(with.c_str());
        if (c.link) {
          ASSERT_EQ(symlink((vault + "/secret").c_str(), with.c_str()), 0);
        } else {
          WriteFile(with, "another writer's");
        }

        RunResult run = DriveSwappingAtCall({command, source, target}, target, with, call);

        struct stat info;
        if (lstat(with.c_str(), &info) == 0) break;  // no such call: the sweep is done
        ++swaps;
        EXPECT_EQ(ReadFile(vault + "/secret"), ToBytes("private content"));
        EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{"secret"});
        ASSERT_EQ(lstat(target.c_str(), &info), 0);
        if (c.link && run.status == static_cast<int>(ZAV_WRITE_FAILED)) {
          ++refused;
          EXPECT_TRUE(S_ISLNK(info.st_mode));
        } else {
          EXPECT_EQ(run.status, 0) << run.err;
          EXPECT_TRUE(S_ISREG(info.st_mode));
          EXPECT_EQ(ReadFile(target), expected);
        }
        std::vector<std::string> names = dir.Entries();
        EXPECT_EQ(names, (std::vector<std::string>{"plain", "source", "target", "vault"}));
        std::remove(target.c_str());
      }
      EXPECT_GE(swaps, 2) << "the writer named its target fewer than twice";
      if (c.link) {
        EXPECT_GT(refused, 0) << "a link put in place of the target was never refused";
      }
    }
  }
}

// Where the file system has no unnamed files, the temporary file is created under a fresh name. A
// name that is taken when it is created, by a file or by a link (to a file, or to nothing), counts
// as taken: the next name serves, and what held the name is left as it was, never opened,
// truncated or followed. The take_name shim takes the name just before the creation.
TEST(ReplacedName, WithoutUnnamedFilesATakenTemporaryNameIsPassedOver) {
  enum class Taker { kFile, kLinkToAFile, kLinkToNothing };
  const struct {
    const char* name;
    Taker taker;
  } takers[] = {
      {"a file", Taker::kFile},
      {"a link to a file", Taker::kLinkToAFile},
      {"a link to nothing", Taker::kLinkToNothing},
  };
  for (const char* command : {"encode", "decode"}) {
    for (const auto& t : takers) {
      SCOPED_TRACE(std::string(command) + ", the name taken by " + t.name);
      TempDir aside;
      const std::string plain = aside.File("plain");
      const std::string container = aside.File("container");
      WriteFile(plain, kPlain);
      ASSERT_EQ(Drive({"encode", plain, container}).status, 0);
      const bool decode = std::string(command) == "decode";
      const Bytes expected = decode ? ToBytes(kPlain) : ReadFile(container);
      const std::string victim = aside.File("victim");
      WriteFile(victim, "the victim's own");
      const std::string nothing = aside.File("nothing");
      const std::string log = aside.File("taken");

      TempDir dir;
      const std::string source = dir.File("source");
      WriteFile(source, decode ? ReadFile(container) : ToBytes(kPlain));
      const std::string output = dir.File("output");
      WriteFile(output, "previous output");
      const std::string taker = aside.File("taker");
      const std::string pointed_at = t.taker == Taker::kLinkToAFile ? victim : nothing;
      if (t.taker == Taker::kFile) {
        WriteFile(taker, "the taker's own");
      } else {
        ASSERT_EQ(symlink(pointed_at.c_str(), taker.c_str()), 0);
      }

      RunResult run =
          Drive({command, source, output},
                {std::string("LD_PRELOAD=") + ZAV_NO_UNNAMED_FILES + ":" + ZAV_TAKE_NAME,
                 "ZAV_TAKE_NAME_PREFIX=.zav-tmp-", "ZAV_TAKE_NAME_WITH=" + taker,
                 "ZAV_TAKE_NAME_LOG=" + log});

      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_FALSE(NameExists(taker)) << "no temporary file was created under a name";
      ASSERT_TRUE(NameExists(log));
      const Bytes logged = ReadFile(log);
      const std::string taken(logged.begin(), logged.end());
      EXPECT_EQ(ReadFile(output), expected);
      std::vector<std::string> entries = {"output", "source", taken};
      std::sort(entries.begin(), entries.end());
      EXPECT_EQ(dir.Entries(), entries) << "the name's holder is gone, or a temporary file is left";
      EXPECT_EQ(ReadFile(victim), ToBytes("the victim's own"));
      EXPECT_FALSE(NameExists(nothing)) << "a file was created through the link";
      if (!NameExists(dir.File(taken))) continue;
      if (t.taker == Taker::kFile) {
        EXPECT_EQ(LinkTarget(dir.File(taken)), "");
        EXPECT_EQ(ReadFile(dir.File(taken)), ToBytes("the taker's own"));
      } else {
        EXPECT_EQ(LinkTarget(dir.File(taken)), pointed_at);
      }
    }
  }
}

// A running program is replaced as mv replaces it: the file the program runs stays as it is,
// under no name, and the name gets the new content. Opening the target for writing would fail
// (ETXTBSY), so nothing may open it.
TEST(ReplacedName, ARunningProgramIsReplaced) {
  TempDir dir;
  const std::string plain = dir.File("plain");
  WriteFile(plain, kPlain);
  const std::string container = dir.File("container");
  ASSERT_EQ(Drive({"encode", plain, container}).status, 0);
  const std::string program = dir.File("program");
  WriteFile(program, ReadFile("/bin/sleep"));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Running once a write open of it is refused: within milliseconds of the fork, or seconds on
  // a loaded machine; well before the program's own 30 seconds are up.
  bool busy = false;
  for (int i = 0; i < 2000 && !busy; ++i) {
    int fd = open(program.c_str(), O_WRONLY | O_CLOEXEC);
    busy = fd < 0 && errno == ETXTBSY;
    if (fd >= 0) close(fd);
    if (!busy) usleep(10000);
  }
  RunResult run = busy ? Drive({"decode", container, program}) : RunResult{};
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(busy) << "the program never ran";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(program), ToBytes(kPlain));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"container", "plain", "program"}));
}

// The target is a link of the caller's own that leads, through a link of root's in a directory
// others may write, to a file that is written directly: a device, or the file of one of /proc's
// links to a descriptor. Another user's link into a private directory put in the place of root's
// link, before each open of the end's name in turn (the look's, then the write's), is never
// followed: the end is opened in the directory where the look found it, so nothing is created or
// written through the other user's link.
TEST(ReplacedName, ALinkPutInPlaceOfTheWayToAFileWrittenDirectlyIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link to another user";
  const struct {
    const char* name;
    const char* end;       // what root's link leads to
    const char* end_name;  // its last component, whose opens the sweep counts
  } cases[] = {
      {"a device", "/dev/null", "null"},
      {"standard output through /proc", "/proc/self/fd/1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string plain = dir.File("plain");
    WriteFile(plain, kPlain);
    const std::string shared = dir.File("shared");
    const std::string vault = dir.File("vault");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    const std::string way = shared + "/way";
    const std::string with = shared + "/with";
    const std::string target = dir.File("target");
    ASSERT_EQ(symlink(way.c_str(), target.c_str()), 0);
    int swaps = 0;
    for (int open = 1; open < 20; ++open) {
      SCOPED_TRACE("swapped before open " + std::to_string(open));
      std::remove(way.c_str());
      std::remove(with.c_str());
      std::remove((vault + "/created").c_str());
      ASSERT_EQ(symlink(c.end, way.c_str()), 0);
      ASSERT_EQ(symlink((vault + "/created").c_str(), with.c_str()), 0);
      ASSERT_EQ(lchown(with.c_str(), 65534, 65534), 0);

      RunResult run = Drive({"encode", plain, target},
                            {std::string("LD_PRELOAD=") + ZAV_SWAP_NAME,
                             std::string("ZAV_SWAP_PATH=") + c.end_name, "ZAV_SWAP_WITH=" + with,
                             "ZAV_SWAP_REPLACED=" + way, "ZAV_SWAP_AT=" + std::to_string(open)});

      if (NameExists(with)) break;  // no such open: the sweep is done
      ++swaps;
      EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{}) << run.err;
    }
    EXPECT_GE(swaps, 1) << "the writer never opened the end's name";
  }
}

// The key file's directory changes places with a link to key material someone else chose, at
// the moment the key file itself is opened, after every directory on the way was looked at: the
// material read is the one the look vouched for, since the way is held by descriptors.
TEST(ReplacedName, AKeyDirectoryExchangedForALinkBeforeTheKeyIsOpenedIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link to another user";
  TempDir dir;
  const std::string keys = dir.File("keys");
  const std::string chosen = dir.File("chosen");
  ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
  const Bytes material = ReadFile(ZAV_TEST_KEY_FILE);
  Bytes other = material;
  for (uint8_t& byte : other) byte = static_cast<uint8_t>(byte ^ 0xA5);
  WriteFile(keys + "/zav.key", material);
  WriteFile(chosen + "/zav.key", other);
  ASSERT_EQ(chmod((keys + "/zav.key").c_str(), 0600), 0);
  ASSERT_EQ(chmod((chosen + "/zav.key").c_str(), 0644), 0);
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(chosen.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const std::string plain = dir.File("plain");
  WriteFile(plain, kPlain);
  ASSERT_EQ(Drive({"encode", plain, dir.File("expected")}).status, 0);

  const std::string output = dir.File("output");
  RunResult run =
      RunProgram(ZAV_DRIVER, {"encode", plain, output},
                 WithEnvironment({"ZAV_KEY_FILE=" + keys + "/zav.key",
                                  std::string("LD_PRELOAD=") + ZAV_SWAP_NAME,
                                  "ZAV_SWAP_PATH=zav.key", "ZAV_SWAP_AT=1", "ZAV_SWAP_WITH=" + link,
                                  "ZAV_SWAP_REPLACED=" + keys, "ZAV_SWAP_EXCHANGE=1"}));

  struct stat swapped;
  ASSERT_EQ(lstat(keys.c_str(), &swapped), 0);
  ASSERT_TRUE(S_ISLNK(swapped.st_mode)) << "the shim did not exchange the directory";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(output), ReadFile(dir.File("expected")))
      << "the container was written under other key material";
}

}  // namespace
}  // namespace zav::test
