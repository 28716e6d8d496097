// Every file call of every operation fails in turn (an errno, a one-byte transfer, EINTR), once or
// from then on: the call answers a failure code that fits, or succeeds with the complete output;
// the output path holds its old bytes or the complete new ones, nothing is left behind, nothing
// leaks and the next call works. Then the real thing: a full device and a file size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "reliability/fault_control.h"
#include "reliability/harness.h"

namespace zav::reliability {
namespace {

constexpr long kMaxCalls = 400;

struct IoFault {
  const char* name;
  unsigned calls;
  int action;
  int error;
  bool retried;  // the library retries this, so the call must still succeed
};

const IoFault kFaults[] = {
    {"OpenEACCES", ZAV_IO_OPEN, ZAV_IO_FAIL, EACCES, false},
    {"OpenEEXIST", ZAV_IO_OPEN, ZAV_IO_FAIL, EEXIST, false},
    {"OpenENOSPC", ZAV_IO_OPEN, ZAV_IO_FAIL, ENOSPC, false},
    {"ReadEIO", ZAV_IO_READ, ZAV_IO_FAIL, EIO, false},
    {"ReadShort", ZAV_IO_READ, ZAV_IO_SHORT, 0, true},
    {"ReadEINTR", ZAV_IO_READ, ZAV_IO_FAIL, EINTR, true},
    {"WriteENOSPC", ZAV_IO_WRITE, ZAV_IO_FAIL, ENOSPC, false},
    {"WriteEIO", ZAV_IO_WRITE, ZAV_IO_FAIL, EIO, false},
    {"WriteEDQUOT", ZAV_IO_WRITE, ZAV_IO_FAIL, EDQUOT, false},
    {"WriteShort", ZAV_IO_WRITE, ZAV_IO_SHORT, 0, true},
    {"WriteEINTR", ZAV_IO_WRITE, ZAV_IO_FAIL, EINTR, true},
    {"FsyncEIO", ZAV_IO_FSYNC, ZAV_IO_FAIL, EIO, false},
    {"CloseEIO", ZAV_IO_CLOSE, ZAV_IO_FAIL, EIO, false},
    {"RenameEIO", ZAV_IO_RENAME, ZAV_IO_FAIL, EIO, false},
    {"RenameEXDEV", ZAV_IO_RENAME, ZAV_IO_FAIL, EXDEV, false},
    {"LseekEIO", ZAV_IO_LSEEK, ZAV_IO_FAIL, EIO, false},
    {"FstatEIO", ZAV_IO_FSTAT, ZAV_IO_FAIL, EIO, false},
    {"FchmodEPERM", ZAV_IO_FCHMOD, ZAV_IO_FAIL, EPERM, false},
    {"StatEACCES", ZAV_IO_STAT, ZAV_IO_FAIL, EACCES, false},
    {"FcntlEMFILE", ZAV_IO_FCNTL, ZAV_IO_FAIL, EMFILE, false},
};

struct IoCase {
  IoFault fault;
  int repeat;
};

std::vector<IoCase> AllCases() {
  std::vector<IoCase> cases;
  for (const IoFault& fault : kFaults) {
    cases.push_back({fault, ZAV_FAULT_ONCE});
    // EINTR for ever would be retried for ever; only a passing interruption is real.
    if (fault.error != EINTR) cases.push_back({fault, ZAV_FAULT_FROM_N_ON});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<IoCase>& param) {
  return std::string(param.param.fault.name) +
         (param.param.repeat == ZAV_FAULT_ONCE ? "Once" : "FromNOn");
}

// A failure of the temporary file's writing, syncing, closing, duplicating, renaming or mode can
// only be reported: the output is not in place. (Its owner and the file system's sync are only
// attempted: a caller who may not give the file away keeps it.)
bool MustFail(const IoFault& fault) {
  if (fault.action != ZAV_IO_FAIL || fault.retried) return false;
  const unsigned on_output = zav_fault_io_faulted_calls(ZAV_IO_TARGET_OUTPUT);
  const unsigned anywhere = on_output | zav_fault_io_faulted_calls(ZAV_IO_TARGET_PATH);
  return (on_output &
          (ZAV_IO_WRITE | ZAV_IO_FSYNC | ZAV_IO_CLOSE | ZAV_IO_FCHMOD | ZAV_IO_FCNTL)) != 0 ||
         (anywhere & ZAV_IO_RENAME) != 0;
}

std::set<uint32_t> AllowedResults(const Scenario& s) {
  std::set<uint32_t> allowed = {ZAV_OK, ZAV_READ_FAILED, ZAV_TRUNCATED};
  if (s.kind != Scenario::kOpen) allowed.insert(ZAV_WRITE_FAILED);
  // A read error inside the magic reads as the end of a plain file, as the format demands, so a
  // container may end as "not a container".
  allowed.insert(ZAV_NOT_ENCODED);
  return allowed;
}

class IoFailure : public SharedContentsTest<IoCase> {};

TEST_P(IoFailure, EveryFaultIsReportedOrRecoveredAndLeavesOldOrNewContent) {
  const IoFault& fault = GetParam().fault;
  const int repeat = GetParam().repeat;
  test::TempDir dir;
  long fault_points = 0;
  for (Scenario s : StandardScenarios(*contents_)) {
    SCOPED_TRACE(s.name);
    // A read error while probing a container makes it read as a plain file; the open then
    // hands out the container's own bytes as text, which is what a plain file would give.
    if (s.name == "open a container") s.open_alternatives = {contents_->container};
    const std::set<uint32_t> allowed = AllowedResults(s);
    bool completed = false;
    for (long n = 1; n <= kMaxCalls && !completed; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      Prepare(dir.path(), s);
      ChildReport report = RunInChild([&](ChildLog& log) {
        test::Host host;
        log.Check(host.Init() == ZAV_OK, "init");
        KeyCipher(host);
        const int descriptors = test::OpenDescriptorCount();
        uint32_t result = Perform(
            s, dir.path(), host,
            [&] {
              zav_fault_alloc_arm(0, ZAV_FAULT_ONCE);  // only tracks, for the leak check
              zav_fault_io_arm(dir.path().c_str(), fault.calls, n, repeat, fault.action,
                               fault.error);
            },
            [] {
              zav_fault_io_disarm();
              zav_fault_alloc_disarm();
            });
        log.result = result;
        log.injected = zav_fault_io_injected();
        log.Check(allowed.count(result) == 1, "unexpected result " + Describe(result));
        if (log.injected > 0 && fault.retried) {
          log.Check(result == ZAV_OK, "a retried fault was not retried: " + Describe(result));
        }
        if (log.injected > 0 && MustFail(fault)) {
          log.Check(result == ZAV_WRITE_FAILED,
                    "the output was not completed, yet the call returned " + Describe(result));
        }
        log.Check(test::OpenDescriptorCount() == descriptors, "a descriptor was left open");
        CheckOutcome(log, s, dir.path(), host, result);
        log.Check(zav_fault_alloc_outstanding() == 0,
                  std::to_string(zav_fault_alloc_outstanding()) + " blocks leaked");
        CheckRetrySucceeds(log, s, dir.path(), host);
      });
      for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
      ASSERT_TRUE(report.completed);
      if (report.log.injected == 0) {
        completed = true;
        EXPECT_EQ(report.log.result, ZAV_OK) << Describe(report.log.result);
      } else {
        ++fault_points;
      }
    }
    EXPECT_TRUE(completed) << "still faulted after " << kMaxCalls << " calls";
  }
  std::printf("%s: %ld file system fault points tried\n", CaseName({GetParam(), 0}).c_str(),
              fault_points);
  // Every fault in the table reaches at least one operation; otherwise the shim missed a call.
  EXPECT_GT(fault_points, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, IoFailure, ::testing::ValuesIn(AllCases()), CaseName);

// The real failures behind the injected ones, on every operation that writes a file.
std::vector<Scenario> WritingScenarios(const Contents& contents) {
  std::vector<Scenario> writing;
  for (const Scenario& s : StandardScenarios(contents)) {
    if (s.kind != Scenario::kOpen && !s.new_content.empty()) writing.push_back(s);
  }
  return writing;
}

TEST(FullDevice, WritingToDevFullFailsAndLeavesTheDeviceAlone) {
  const Contents contents = MakeContents(60);
  test::TempDir dir;
  for (const Scenario& base : WritingScenarios(contents)) {
    SCOPED_TRACE(base.name);
    if (base.source == base.output) continue;
    Prepare(dir.path(), base);
    ChildReport report = RunInChild([&](ChildLog& log) {
      test::Host host;
      log.Check(host.Init() == ZAV_OK, "init");
      const std::string source = dir.path() + "/" + base.source;
      uint32_t result = base.kind == Scenario::kEncode
                            ? zav_u32EncodeFile(host.Response(), source.c_str(), "/dev/full")
                            : zav_u32DecodeFile(host.Response(), source.c_str(), "/dev/full");
      log.Check(result == ZAV_WRITE_FAILED, "got " + Describe(result));
      struct stat info;
      log.Check(stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode), "/dev/full was replaced");
      log.Check(ListNames(dir.path()).size() == base.files.size() + base.links.size(),
                "a file was added");
    });
    for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(report.completed);
  }
}

// An output written directly (a FIFO here, as a device would be) has nothing to put in place at
// the end, but a failure that shows only at its close is still a failed write.
TEST(DirectOutput, AFailureAtTheCloseOfAFifoIsAWriteFailure) {
  const Contents contents = MakeContents(20);
  test::TempDir dir;
  test::WriteFile(dir.File("plain"), contents.plain);
  test::WriteFile(dir.File("data"), contents.container);
  for (Scenario::Kind kind : {Scenario::kEncode, Scenario::kDecode}) {
    SCOPED_TRACE(kind == Scenario::kEncode ? "encode" : "decode");
    const std::string fifo = dir.File("fifo");
    ChildReport report = RunInChild(
        [&](ChildLog& log) {
          test::Host host;
          log.Check(host.Init() == ZAV_OK, "init");
          KeyCipher(host);
          log.Check(mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
          pid_t reader = fork();
          if (reader == 0) {
            int in = open(fifo.c_str(), O_RDONLY);
            char buffer[4096];
            while (in >= 0 && read(in, buffer, sizeof buffer) > 0) {
            }
            _exit(0);
          }
          zav_fault_io_arm(dir.path().c_str(), ZAV_IO_CLOSE, 1, ZAV_FAULT_FROM_N_ON, ZAV_IO_FAIL,
                           EIO);
          const uint32_t result =
              kind == Scenario::kEncode
                  ? zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(), fifo.c_str())
                  : zav_u32DecodeFile(host.Response(), dir.File("data").c_str(), fifo.c_str());
          // The FIFO is opened for writing without creating or truncating it.
          const bool fifo_close_failed =
              (zav_fault_io_faulted_calls(ZAV_IO_TARGET_WRITABLE) & ZAV_IO_CLOSE) != 0;
          zav_fault_io_disarm();
          waitpid(reader, nullptr, 0);
          unlink(fifo.c_str());
          log.Check(fifo_close_failed, "the FIFO's close did not fail");
          log.Check(result == ZAV_WRITE_FAILED, "got " + Describe(result));
        },
        false, 10);
    for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(report.completed);
  }
}

// The file calls that no standard scenario reaches, each where it is made.

// A target with no name left (an unlinked file reached through its descriptor) is written in
// place, truncated first; a failed truncation is a failed write that leaves its bytes alone.
TEST(RareFileCalls, AFailedTruncationOfANamelessTargetIsAWriteFailure) {
  const Contents contents = MakeContents(20);
  test::TempDir dir;
  test::WriteFile(dir.File("plain"), contents.plain);
  ChildReport report = RunInChild([&](ChildLog& log) {
    test::Host host;
    log.Check(host.Init() == ZAV_OK, "init");
    KeyCipher(host);
    const std::string file = dir.File("nameless");
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    log.Check(fd >= 0 && write(fd, "old bytes", 9) == 9 && unlink(file.c_str()) == 0, "fixture");
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    // The target is reached by a walk from the root: every path is watched, only the
    // truncation counts.
    zav_fault_io_arm("/", ZAV_IO_TRUNCATE, 1, ZAV_FAULT_ONCE, ZAV_IO_FAIL, EIO);
    const uint32_t result =
        zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(), target.c_str());
    const long injected = zav_fault_io_injected();
    zav_fault_io_disarm();
    log.Check(injected == 1, "the truncation was not reached");
    log.Check(result == ZAV_WRITE_FAILED, "got " + Describe(result));
    char held[16] = {};
    log.Check(pread(fd, held, sizeof held, 0) == 9 && std::string(held) == "old bytes",
              "the target's bytes changed");
    log.Check(
        zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(), target.c_str()) == ZAV_OK,
        "the next call failed");
    struct stat info;
    log.Check(
        fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(contents.container.size()),
        "the next call did not write the container in place");
    close(fd);
  });
  for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
  EXPECT_TRUE(report.completed);
}

// A replacement keeps the owner of the file it replaces where the caller may give it away; where
// that is refused, the replacement is written all the same and stays the caller's.
TEST(RareFileCalls, ARefusedOwnerChangeLeavesTheReplacementTheCallers) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  constexpr uid_t kOther = 65534;
  const Contents contents = MakeContents(20);
  test::TempDir dir;
  test::WriteFile(dir.File("plain"), contents.plain);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the owner change refused" : "the owner change allowed");
    test::WriteFile(dir.File("theirs"), std::string("their bytes"));
    ASSERT_EQ(chown(dir.File("theirs").c_str(), kOther, kOther), 0);
    ChildReport report = RunInChild([&](ChildLog& log) {
      test::Host host;
      log.Check(host.Init() == ZAV_OK, "init");
      KeyCipher(host);
      zav_fault_io_arm(dir.path().c_str(), ZAV_IO_FCHOWN, refused ? 1 : 0, ZAV_FAULT_ONCE,
                       ZAV_IO_FAIL, EPERM);
      const uint32_t result =
          zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(), dir.File("theirs").c_str());
      const long calls = zav_fault_io_calls();
      zav_fault_io_disarm();
      log.Check(calls == 1, "the owner change was made " + std::to_string(calls) + " times");
      log.Check(result == ZAV_OK, "got " + Describe(result));
    });
    for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
    ASSERT_TRUE(report.completed);
    EXPECT_EQ(test::ReadFile(dir.File("theirs")), contents.container);
    struct stat info;
    ASSERT_EQ(stat(dir.File("theirs").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, refused ? geteuid() : kOther);
  }
}

// After the rename, a directory that cannot be synced is made durable through its whole file
// system; where that fails too, the output is in place all the same, and the call succeeds.
TEST(RareFileCalls, AFailedFileSystemSyncAfterTheRenameIsNotAFailure) {
  const Contents contents = MakeContents(20);
  test::TempDir dir;
  test::WriteFile(dir.File("plain"), contents.plain);
  ChildReport report = RunInChild([&](ChildLog& log) {
    test::Host host;
    log.Check(host.Init() == ZAV_OK, "init");
    KeyCipher(host);
    // The first sync is the new file's own; the directory's and the file system's fail.
    zav_fault_io_arm(dir.path().c_str(), ZAV_IO_FSYNC | ZAV_IO_SYNCFS, 2, ZAV_FAULT_FROM_N_ON,
                     ZAV_IO_FAIL, EIO);
    const uint32_t result =
        zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(), dir.File("out").c_str());
    const unsigned directory = zav_fault_io_faulted_calls(ZAV_IO_TARGET_DIRECTORY);
    const unsigned duplicate = zav_fault_io_faulted_calls(ZAV_IO_TARGET_DUPLICATE);
    zav_fault_io_disarm();
    log.Check((directory & ZAV_IO_FSYNC) != 0, "the directory's sync was not the one that failed");
    log.Check((duplicate & ZAV_IO_SYNCFS) != 0, "the file system's sync was not reached");
    log.Check(result == ZAV_OK, "got " + Describe(result));
  });
  for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
  ASSERT_TRUE(report.completed);
  EXPECT_EQ(test::ReadFile(dir.File("out")), contents.container);
}

// A write past RLIMIT_FSIZE fails with EFBIG and raises SIGXFSZ, which by default ends the
// process; the library reports the failure either way and leaves no SIGXFSZ pending.
TEST(FileSizeLimit, AWriteBeyondTheLimitFailsAndKeepsTheOldContent) {
  const Contents contents = MakeContents(60);
  test::TempDir dir;
  for (bool ignored : {true, false}) {
    for (const Scenario& s : WritingScenarios(contents)) {
      SCOPED_TRACE(std::string(ignored ? "SIGXFSZ ignored: " : "SIGXFSZ by default: ") + s.name);
      Prepare(dir.path(), s);
      ChildReport report = RunInChild([&](ChildLog& log) {
        signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
        test::Host host;
        log.Check(host.Init() == ZAV_OK, "init");
        KeyCipher(host);
        rlimit old_limit;
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = s.new_content.size() / 2;
        log.Check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
        uint32_t result = Perform(s, dir.path(), host);
        log.Check(result == ZAV_WRITE_FAILED, "got " + Describe(result));
        sigset_t pending;
        sigpending(&pending);
        log.Check(sigismember(&pending, SIGXFSZ) == 0, "a SIGXFSZ was left pending");
        log.Check(setrlimit(RLIMIT_FSIZE, &old_limit) == 0, "setrlimit back");
        CheckOutcome(log, s, dir.path(), host, result);
        CheckRetrySucceeds(log, s, dir.path(), host);
      });
      for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
      EXPECT_TRUE(report.completed);
    }
  }
}

// Loading the key reads the key file; each of its calls failing in turn makes the first call
// that needs the key fail as ZAV_KEY_UNAVAILABLE with nothing written, and the next one load it.
TEST(KeyFileFaults, AFailedKeyReadIsReportedAndRetriedByTheNextCall) {
  const Contents contents = MakeContents(20);
  test::TempDir dir;
  const Scenario encode = StandardScenarios(contents)[3];  // encode over an existing file
  const char* key_file = std::getenv("ZAV_KEY_FILE");
  ASSERT_NE(key_file, nullptr);
  struct KeyFault {
    const char* name;
    unsigned calls;
    int action;
    int error;
  };
  const KeyFault faults[] = {{"open", ZAV_IO_OPEN, ZAV_IO_FAIL, EACCES},
                             {"fstat", ZAV_IO_FSTAT, ZAV_IO_FAIL, EIO},
                             {"read", ZAV_IO_READ, ZAV_IO_FAIL, EIO},
                             {"short read", ZAV_IO_READ, ZAV_IO_SHORT, 0},
                             {"interrupted read", ZAV_IO_READ, ZAV_IO_FAIL, EINTR}};
  long fault_points = 0;
  for (const KeyFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    for (long n = 1; n <= 200; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      Prepare(dir.path(), encode);
      ChildReport report = RunInChild([&](ChildLog& log) {
        test::Host host;
        log.Check(host.Init() == ZAV_OK, "init");
        uint32_t result = Perform(
            encode, dir.path(), host,
            [&] {
              zav_fault_io_arm(key_file, fault.calls, n, ZAV_FAULT_ONCE, fault.action, fault.error);
            },
            [] { zav_fault_io_disarm(); });
        log.result = result;
        log.injected = zav_fault_io_injected();
        const bool recoverable = fault.action == ZAV_IO_SHORT || fault.error == EINTR;
        if (log.injected > 0) {
          log.Check(result == (recoverable ? ZAV_OK : ZAV_KEY_UNAVAILABLE),
                    "got " + Describe(result));
        }
        CheckOutcome(log, encode, dir.path(), host, result);
        CheckRetrySucceeds(log, encode, dir.path(), host);
      });
      for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
      ASSERT_TRUE(report.completed);
      if (report.log.injected == 0) break;
      ++fault_points;
    }
  }
  std::printf("key file: %ld fault points tried\n", fault_points);
  EXPECT_GE(fault_points, 5);
}

// The shim itself: a fault it injects reaches the caller on the path it watches, and only there.
TEST(IoShim, FaultsOnlyWatchedPathsAndCountsTheirCalls) {
  test::TempDir watched;
  test::TempDir other;
  test::WriteFile(watched.File("a"), "abc");
  test::WriteFile(other.File("a"), "abc");
  zav_fault_io_arm(watched.path().c_str(), ZAV_IO_READ, 1, ZAV_FAULT_ONCE, ZAV_IO_FAIL, EIO);
  int fd_other = open(other.File("a").c_str(), O_RDONLY);
  int fd_watched = open(watched.File("a").c_str(), O_RDONLY);
  char buffer[4];
  ssize_t from_other = read(fd_other, buffer, sizeof buffer);
  ssize_t first = read(fd_watched, buffer, sizeof buffer);
  int first_errno = errno;
  ssize_t second = read(fd_watched, buffer, sizeof buffer);
  close(fd_other);
  close(fd_watched);
  zav_fault_io_disarm();
  EXPECT_EQ(from_other, 3);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(first_errno, EIO);
  EXPECT_EQ(second, 3);
  EXPECT_EQ(zav_fault_io_calls(), 2);
  EXPECT_EQ(zav_fault_io_last_call(), static_cast<unsigned>(ZAV_IO_READ));
  EXPECT_EQ(zav_fault_io_last_target(), ZAV_IO_TARGET_INPUT);
}

}  // namespace
}  // namespace zav::reliability
