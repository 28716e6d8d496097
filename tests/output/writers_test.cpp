// Output files: a write goes to a temporary file beside the target and replaces it only when
// complete, so a failure leaves the target exactly as it was. Both writers share the rule: the
// whole-file writer (decoded plain files) and the container encoder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include "api/encode_decode.h"
#include "container/codec.h"
#include "container/fixtures.h"
#include "container/whole_file.h"
#include "output/shared_directory_fixture.h"
#include "support/kernel_settings.h"
#include "zav.h"

namespace zav::test {
namespace {

CipherState& Cipher() {
  static CipherState cipher = TestKeyCipher();
  return cipher;
}

struct Writer {
  const char* name;
  std::function<uint32_t(const Bytes&, const std::string&)> write;
};

const Writer kWriters[] = {
    {"WholeFile",
     [](const Bytes& data, const std::string& path) {
       return u32WriteWholeFile(data.data(), static_cast<uint32_t>(data.size()), path.c_str());
     }},
    {"Container",
     [](const Bytes& data, const std::string& path) {
       return u32EncodeToFile(*Cipher().context, data.data(), static_cast<uint32_t>(data.size()),
                              path.c_str());
     }},
};

void PrintTo(const Writer& writer, std::ostream* os) { *os << writer.name; }

// What the writer puts in a file for data, written to a scratch directory of its own.
Bytes Expected(const Writer& writer, const Bytes& data) {
  TempDir scratch;
  EXPECT_EQ(writer.write(data, scratch.File("reference")), ZAV_OK);
  return ReadFile(scratch.File("reference"));
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// Runs body in a forked child and returns its exit code, or 1000 + the signal that ended it.
int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

class OutputFileTest : public testing::TestWithParam<Writer> {
 protected:
  const Writer& writer() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Writers, OutputFileTest, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& param) {
                           return std::string(param.param.name);
                         });

TEST_P(OutputFileTest, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.File("target");
  WriteFile(target, Pattern(5000));
  const Bytes data = Pattern(100);
  ASSERT_EQ(writer().write(data, target), ZAV_OK);
  EXPECT_EQ(ReadFile(target), Expected(writer(), data));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target"});
}

// A write that the file size limit cuts short fails cleanly: the target (behind a link too)
// keeps its previous content, a new one is not made, and the temporary file is gone. Where the
// host left SIGXFSZ at its default action, which would end its process, the writer takes the
// signal back: the host lives on with a result code, with no SIGXFSZ pending or blocked.
TEST_P(OutputFileTest, WriteCutShortKeepsThePreviousContentAndNoTemporaryFile) {
  enum Kind { kExisting, kNew, kThroughDanglingLink, kThroughLink };
  const char* const kNames[] = {"existing target", "new target", "dangling link",
                                "link to an existing target"};
  for (bool default_action : {false, true}) {
    for (Kind kind : {kExisting, kNew, kThroughDanglingLink, kThroughLink}) {
      SCOPED_TRACE(std::string(kNames[kind]) +
                   (default_action ? ", SIGXFSZ by default" : ", SIGXFSZ ignored"));
      TempDir dir;
      const std::string named = dir.File("target");
      const std::string real =
          kind == kThroughLink || kind == kThroughDanglingLink ? dir.File("real/target") : named;
      const Bytes previous = ToBytes("previous content");
      if (kind != kExisting && kind != kNew) {
        // The file a dangling link names would be new; a failed write leaves none there.
        ASSERT_EQ(mkdir(dir.File("real").c_str(), 0700), 0);
        ASSERT_EQ(symlink("real/target", named.c_str()), 0);
      }
      const bool existing = kind == kExisting || kind == kThroughLink;
      if (existing) WriteFile(real, previous);
      const Bytes data = Pattern(256 * 1024);
      Cipher();  // keyed before the fork, so the child only writes
      int code = RunInChild([&] {
        signal(SIGXFSZ, default_action ? SIG_DFL : SIG_IGN);
        struct rlimit no_core = {0, 0};  // should the signal get through, no core dump
        setrlimit(RLIMIT_CORE, &no_core);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        uint32_t result = writer().write(data, named);
        // A signal left pending or blocked would reach the host later.
        sigset_t pending, mask;
        sigemptyset(&pending);
        sigpending(&pending);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&pending, SIGXFSZ) == 1 || sigismember(&mask, SIGXFSZ) == 1) return 101;
        return static_cast<int>(result);
      });
      EXPECT_EQ(code, static_cast<int>(ZAV_WRITE_FAILED)) << "101: SIGXFSZ pending or blocked";
      if (existing) {
        EXPECT_EQ(ReadFile(real), previous);
      } else {
        EXPECT_FALSE(FileExists(real)) << "a file was left behind";
      }
      if (kind == kExisting || kind == kNew) {
        EXPECT_EQ(dir.Entries(),
                  existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
      } else {
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"real", "target"}));
        EXPECT_EQ(TempDir::EntriesOf(dir.File("real")),
                  existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
        struct stat info;
        ASSERT_EQ(lstat(named.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
      }
    }
  }
}

// A target whose absolute name is longer than PATH_MAX (deep directories, reached by a short
// relative path) has a name the kernel cannot report for its descriptor; it is still replaced
// through a temporary file found from the caller's own path, never truncated and written in
// place, so a write that fails leaves it whole.
TEST_P(OutputFileTest, TargetWhoseAbsoluteNameIsTooLongIsStillReplacedWhole) {
  TempDir dir;
  const Bytes previous = Pattern(3000);
  const Bytes data = Pattern(100);
  const Bytes expected = Expected(writer(), data);
  const std::string level(250, 'd');
  constexpr int kLevels = 20;  // 20 x 251 bytes: far past PATH_MAX
  Cipher();
  int code = RunInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 100;
    for (int i = 0; i < kLevels; ++i) {
      if (mkdir(level.c_str(), 0700) != 0 || chdir(level.c_str()) != 0) return 100;
    }
    WriteFile("target", previous);
    struct stat before, after;
    if (stat("target", &before) != 0) return 100;
    int outcome = 0;
    if (writer().write(data, "target") != ZAV_OK) {
      outcome = 1;
    } else if (stat("target", &after) != 0 || after.st_ino == before.st_ino) {
      outcome = 2;
    } else if (ReadFile("target") != expected) {
      outcome = 3;
    } else {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
      if (writer().write(Pattern(256 * 1024), "target") != ZAV_WRITE_FAILED) {
        outcome = 4;
      } else if (ReadFile("target") != expected) {
        outcome = 5;
      } else if (TempDir::EntriesOf(".") != std::vector<std::string>{"target"}) {
        outcome = 6;
      }
    }
    // The deep tree is removed here, from the inside, where its names stay short.
    if (unlink("target") != 0) return 100;
    for (int i = 0; i < kLevels; ++i) {
      if (chdir("..") != 0 || rmdir(level.c_str()) != 0) return 100;
    }
    return outcome;
  });
  EXPECT_EQ(code, 0) << "1: refused, 2: written in place, 3: wrong content, 4: a cut-short "
                        "write succeeded, 5: a failed write changed the target, 6: leftovers, "
                        "100: the fixture failed";
}

// A target reached through /proc's link to an open descriptor is the descriptor's own file: the
// bytes go into it, as opening the path would, and no file is made from the link's text (an
// unlinked file's link reads "NAME (deleted)", a memory file's "/memfd:NAME (deleted)").
TEST_P(OutputFileTest, DescriptorLinksAreWrittenIntoTheDescriptorsFile) {
  enum Kind { kUnlinked, kMemory, kAnonymous, kNamed };
  const struct {
    const char* name;
    Kind kind;
    const char* link_form;  // printf form of the path, given the descriptor
    // Reached instead through sub/out -> ../other/hop, other/hop -> fdlink, other/fdlink -> the
    // path: relative links in directories other than the working one and than each other's,
    // whose last leads to the descriptor link.
    bool through_relative_links = false;
    // The descriptor is the writer's standard output, reached as /dev/stdout (a link to
    // /proc/self/fd/1): a host whose standard output is a file gets the bytes in that file.
    bool on_standard_output = false;
  } cases[] = {
      {"file that keeps its name, through relative links elsewhere", kNamed, "/proc/self/fd/%d",
       true},
      {"unlinked file", kUnlinked, "/proc/self/fd/%d"},
      {"unlinked file through /dev/fd", kUnlinked, "/dev/fd/%d"},
      {"file that keeps its name, through /dev/fd", kNamed, "/dev/fd/%d"},
      {"memory file", kMemory, "/proc/self/fd/%d"},
      {"file made without a name", kAnonymous, "/proc/self/fd/%d"},
      {"file that keeps its name", kNamed, "/proc/self/fd/%d"},
      {"file on standard output, through /dev/stdout", kNamed, "/dev/stdout", false, true},
  };
  const Bytes data = Pattern(3000);
  const Bytes expected = Expected(writer(), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int fd = -1;
    if (c.kind == kMemory) {
      fd = memfd_create("plain", 0);
    } else if (c.kind == kAnonymous) {
      fd = open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    } else {
      fd = open(dir.File("gone.txt").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const Bytes previous = Pattern(10000);  // longer: what is left of it must go
    ASSERT_EQ(write(fd, previous.data(), previous.size()), static_cast<ssize_t>(previous.size()));
    if (c.kind == kUnlinked) {
      ASSERT_EQ(unlink(dir.File("gone.txt").c_str()), 0);
    }
    char link[64];
    std::snprintf(link, sizeof link, c.link_form, fd);
    std::string path = c.on_standard_output ? std::string(c.link_form) : std::string(link);
    if (c.through_relative_links) {
      ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(dir.File("other").c_str(), 0700), 0);
      ASSERT_EQ(symlink(link, dir.File("other/fdlink").c_str()), 0);
      ASSERT_EQ(symlink("fdlink", dir.File("other/hop").c_str()), 0);
      ASSERT_EQ(symlink("../other/hop", dir.File("sub/out").c_str()), 0);
      path = dir.File("sub/out");
    }

    if (c.on_standard_output) {
      Cipher();  // keyed before the fork, so the child only writes
      EXPECT_EQ(RunInChild([&] {
                  if (dup2(fd, 1) != 1) return 100;
                  return static_cast<int>(writer().write(data, path));
                }),
                static_cast<int>(ZAV_OK));
    } else {
      EXPECT_EQ(writer().write(data, path), ZAV_OK);
    }

    Bytes content(20000);
    ssize_t got = pread(fd, content.data(), content.size(), 0);
    ASSERT_GE(got, 0);
    content.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(content, expected) << "the descriptor's file did not receive the bytes";
    std::vector<std::string> entries = dir.Entries();
    if (c.through_relative_links) {
      EXPECT_EQ(TempDir::EntriesOf(dir.File("sub")), std::vector<std::string>{"out"});
      EXPECT_EQ(TempDir::EntriesOf(dir.File("other")), (std::vector<std::string>{"fdlink", "hop"}));
      for (const char* made : {"other", "sub"}) {
        entries.erase(std::remove(entries.begin(), entries.end(), made), entries.end());
      }
    }
    if (c.kind == kNamed) {
      EXPECT_EQ(entries, std::vector<std::string>{"gone.txt"});
      EXPECT_EQ(ReadFile(dir.File("gone.txt")), expected);
    } else {
      EXPECT_TRUE(entries.empty()) << "made " << entries.front();
    }
    EXPECT_FALSE(FileExists("/memfd:plain (deleted)"));
    close(fd);
  }
}

// Runs outcome in a child with a mount namespace of its own in which /proc is not mounted, as in
// a bare chroot. Its result comes through a pipe, not the exit status: a memory checker that
// cannot read /proc at the child's exit reports that through the status. 77: no such namespace
// here; 100: no answer.
int WithoutProc(const std::function<int()>& outcome) {
  int answer[2];
  if (pipe(answer) != 0) return 100;
  RunInChild([&] {
    char code = 77;
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        umount2("/proc", MNT_DETACH) == 0 && access("/proc/self/fd", F_OK) != 0) {
      code = static_cast<char>(outcome());
    }
    return write(answer[1], &code, 1) == 1 ? 0 : 1;
  });
  close(answer[1]);
  char reported = 100;
  const int code = read(answer[0], &reported, 1) == 1 ? reported : 100;
  close(answer[0]);
  return code;
}

// Where /proc is not mounted (a bare chroot), the kernel cannot name the opened file, yet a path
// that is not itself a link still names it: the replacement stays atomic (a new inode renamed
// into place), and a target reached through a link still gets its content.
TEST_P(OutputFileTest, WithoutProcATargetIsStillReplacedWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "unmounting /proc in a namespace of its own needs root";
  TempDir dir;
  const std::string target = dir.File("target");
  WriteFile(target, Pattern(5000));
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  const Bytes data = Pattern(100);
  const Bytes expected = Expected(writer(), data);
  Cipher();
  const int code = WithoutProc([&]() -> int {
    if (writer().write(data, target) != ZAV_OK) return 1;
    struct stat after;
    if (stat(target.c_str(), &after) != 0 || after.st_ino == before.st_ino) return 2;
    if (ReadFile(target) != expected) return 3;
    if (writer().write(Pattern(101), dir.File("link")) != ZAV_OK) return 4;
    return ReadFile(target) == Expected(writer(), Pattern(101)) ? 0 : 5;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(code, 0) << "1: refused, 2: written in place, 3/5: wrong content, 4: link refused, "
                        "100: no answer";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link", "target"}));
}

// A single file bind-mounted over a name (as containers mount /etc/hosts) cannot be replaced by
// a rename. The writer refuses it before it makes anything in the directory: no temporary file
// is created and written only to be thrown away, and the mounted file keeps its content.
TEST_P(OutputFileTest, BindMountedTargetIsRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  TempDir dir;
  const std::string target = dir.File("target");
  const std::string mounted = dir.File("mounted");
  WriteFile(target, "the name's own file");
  WriteFile(mounted, "the mounted file");
  const Bytes data = Pattern(100);
  Cipher();
  // The child answers through a pipe, not its exit status, which a memory checker may set.
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  auto outcome = [&]() -> int {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(mounted.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) {
      return 77;
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(), IN_CREATE) < 0) return 77;
    if (writer().write(data, target) != ZAV_WRITE_FAILED) return 1;
    alignas(struct inotify_event) char events[4096];
    if (read(watch, events, sizeof events) > 0) return 2;
    if (ReadFile(target) != ToBytes("the mounted file")) return 3;
    return dir.Entries() == std::vector<std::string>{"mounted", "target"} ? 0 : 4;
  };
  RunInChild([&] {
    const char code = static_cast<char>(outcome());
    return write(answer[1], &code, 1) == 1 ? 0 : 1;
  });
  close(answer[1]);
  char reported = 100;
  const int code = read(answer[0], &reported, 1) == 1 ? reported : 100;
  close(answer[0]);
  if (code == 77) GTEST_SKIP() << "no bind mounts in a namespace of its own here";
  EXPECT_EQ(code, 0) << "1: not refused, 2: a file was created in the directory, 3: the mounted "
                        "file changed, 4: leftovers, 100: no answer";
}

// Without /proc the umask cannot be read from the kernel's status file; finding it out must not
// change it for good. After two new outputs the host's umask is what it was, and both files got
// the mode it gives.
TEST_P(OutputFileTest, WithoutProcTheUmaskIsLeftAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "unmounting /proc in a namespace of its own needs root";
  TempDir dir;
  Cipher();
  const int code = WithoutProc([&]() -> int {
    umask(027);
    if (writer().write(Pattern(10), dir.File("first")) != ZAV_OK) return 1;
    if (writer().write(Pattern(20), dir.File("second")) != ZAV_OK) return 2;
    const mode_t now = umask(0);
    if (now != 027) return 3;
    if (ModeBits(dir.File("first")) != 0640) return 4;
    return ModeBits(dir.File("second")) == 0640 ? 0 : 5;
  });
  if (code == 77) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(code, 0) << "1/2: refused, 3: the umask changed, 4/5: a file got another mode, "
                        "100: no answer";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"first", "second"}));
}

// The kernel's protections for shared sticky directories (fs.protected_symlinks, _regular,
// _fifos) refuse a create-open, even root's, of another user's link, file or FIFO there. The
// writer opens the target as the kernel resolves it, so where the machine's settings protect a
// case it is refused exactly where a plain open(path, O_WRONLY | O_CREAT | O_TRUNC) is, and a
// refusal changes nothing; where they do not, the file and the FIFO are written, so those
// refusals come from the kernel. The links stay refused either way, by the writer's own rule for
// links (under the machine's other link setting too: SharedStickyDirectory, in
// shared_directory_test.cpp, runs the writer under a shim that stands in for it). The settings
// are read, never changed: they are the whole machine's.
TEST_P(OutputFileTest, SharedStickyDirectoryProtectionsApply) {
  constexpr uid_t kOther = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  ProtectionSettings machine;
  if (!ReadProtectionSettings(&machine)) {
    GTEST_SKIP() << "the fs.protected_* settings cannot be read";
  }
  const int links = machine.links;
  const int files = machine.files;
  const int fifos = machine.fifos;
  // The directory is writable by all, so any setting above 0 protects it.
  const struct {
    const char* name;
    const char* target;  // planted in the shared directory by the other user
    bool kernel_refuses;
  } cases[] = {
      {"link to a private file", "link", links > 0},
      {"dangling link into a private directory", "fresh-link", links > 0},
      {"the other user's world-writable file", "theirs", files > 0},
      {"the other user's FIFO", "fifo", fifos > 0},
  };
  const Bytes data = Pattern(500);
  const Bytes expected = Expected(writer(), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.kernel_refuses ? ", protected" : ", unprotected"));
    TempDir dir;
    SharedDirectory planted;
    ASSERT_NO_FATAL_FAILURE(PlantOtherUsersEntries(dir, "root's own", kOther, &planted));
    const std::string& shared = planted.shared;
    const std::string& vault = planted.vault;
    // Their reader on the FIFO, so that an open for writing would not wait.
    int reader = open((shared + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string target = shared + "/" + c.target;

    uint32_t result = writer().write(data, target);

    Bytes received(4096);
    ssize_t got = read(reader, received.data(), received.size());
    close(reader);
    received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const bool is_link = std::string(c.target) == "link" || std::string(c.target) == "fresh-link";
    if (c.kernel_refuses || is_link) {
      // Refused by the kernel, or for a link by the writer's own rule whatever the setting: a
      // link that neither the caller nor the directory's owner placed in a shared sticky
      // directory is not followed.
      EXPECT_EQ(result, ZAV_WRITE_FAILED);
      if (c.kernel_refuses) {
        int plain = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
        EXPECT_LT(plain, 0) << "the kernel allows a plain open here: the fixture is wrong";
        if (plain >= 0) close(plain);
      }
      EXPECT_EQ(ReadFile(vault + "/secret"), ToBytes("root's own"));
      EXPECT_EQ(ReadFile(shared + "/theirs"), ToBytes("their content"));
      EXPECT_TRUE(received.empty()) << "the FIFO received " << received.size() << " bytes";
      EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{"secret"});
      EXPECT_EQ(TempDir::EntriesOf(shared),
                (std::vector<std::string>{"fifo", "fresh-link", "link", "theirs"}));
    } else {
      EXPECT_EQ(result, ZAV_OK);
      const Bytes written =
          std::string(c.target) == "fifo" ? received : ReadFile(shared + "/theirs");
      EXPECT_EQ(written, expected);
    }
  }
}

// Another user's link in a directory that others may write (sticky or not) is never followed,
// wherever it stands on the path: as a directory on the way, at the end, or reached through a link
// of root's own. The writer walks the path itself, so this holds whatever fs.protected_symlinks
// says (the test leaves the machine's setting as it is). Links of the writer's own, or of the
// shared directory's owner, are followed.
TEST_P(OutputFileTest, AnotherUsersLinkInASharedDirectoryIsRefusedAnywhereOnThePath) {
  constexpr uid_t kOther = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's links needs root";
  const struct {
    const char* name;
    mode_t shared_mode;
    uid_t link_owner;    // of shared/d -> private and shared/f -> private/file
    const char* target;  // the path written, from the test's directory
    bool refused;
  } cases[] = {
      {"their link as a directory on the way, sticky", 01777, kOther, "shared/d/file", true},
      {"their link as a directory on the way, group", 0770, kOther, "shared/d/file", true},
      {"their link at the end, group", 0770, kOther, "shared/f", true},
      {"root's link to their link as a directory", 01777, kOther, "mine/file", true},
      {"root's link to their link at the end", 01777, kOther, "mine-f", true},
      {"a link of the writer's own, sticky", 01777, 0, "shared/d/file", false},
      {"root's link to the writer's own link", 01777, 0, "mine/file", false},
  };
  const Bytes data = Pattern(300);
  const Bytes expected = Expected(writer(), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string shared = dir.File("shared");
    const std::string vault = dir.File("private");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.shared_mode), 0);
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    WriteFile(vault + "/file", "root's own");
    ASSERT_EQ(symlink(vault.c_str(), (shared + "/d").c_str()), 0);
    ASSERT_EQ(symlink((vault + "/file").c_str(), (shared + "/f").c_str()), 0);
    for (const char* name : {"d", "f"}) {
      ASSERT_EQ(lchown((shared + "/" + name).c_str(), c.link_owner, c.link_owner), 0);
    }
    ASSERT_EQ(symlink("shared/d", dir.File("mine").c_str()), 0);
    ASSERT_EQ(symlink("shared/f", dir.File("mine-f").c_str()), 0);

    uint32_t result = writer().write(data, dir.File(c.target));

    EXPECT_EQ(result, c.refused ? ZAV_WRITE_FAILED : ZAV_OK);
    EXPECT_EQ(ReadFile(vault + "/file"), c.refused ? ToBytes("root's own") : expected);
    EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{"file"});
    EXPECT_EQ(TempDir::EntriesOf(shared), (std::vector<std::string>{"d", "f"}));
  }
}

}  // namespace
}  // namespace zav::test
