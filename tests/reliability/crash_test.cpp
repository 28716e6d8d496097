// A host killed in the middle of an in-place conversion: at every file call in turn (just before
// it and just after it) and at random moments. Afterwards the path holds exactly the old content
// or the complete new content, and nothing else is in the directory, except a complete temporary
// file where the kill fell between the temporary file's naming and its rename. A trace shows why:
// the data is written and synced to a file with no name, which is named only then and renamed
// over the target at once, and then the directory is synced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "reliability/harness.h"
#include "support/other_user.h"

extern char** environ;

namespace zav::reliability {
namespace {

// Pseudo-random bytes: old and new content differ everywhere, and a torn file cannot pass for
// either.
Bytes NoiseBytes(std::size_t size, uint32_t seed) {
  Bytes bytes(size);
  std::mt19937 generator(seed);
  for (std::size_t i = 0; i < size; i += 4) {
    uint32_t word = static_cast<uint32_t>(generator());
    for (std::size_t j = 0; j < 4 && i + j < size; ++j) {
      bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  return bytes;
}

// Starts a program with the test's environment, but with LD_PRELOAD set to preload (or removed).
// extra: more NAME=VALUE settings for it.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& preload = "",
            const std::string& output = "/dev/null", const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ZAV_KEY_FILE=", 13) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back(std::string("ZAV_KEY_FILE=") + ZAV_TEST_KEY_FILE);
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    if (out == nullptr) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// An in-place conversion of a file and the two contents the path may hold afterwards.
struct InPlace {
  const char* command;
  Bytes old_content;
  Bytes new_content;
};

// What a killed or finished run left in dir, where the file is called "file".
struct Aftermath {
  bool old_content = false;
  bool new_content = false;
  int temporaries = 0;
  int incomplete_temporaries = 0;
  std::vector<std::string> problems;
};

// Whether dir's file system has files with no name (O_TMPFILE), which the writer fills before
// it names them; where it has none, the writer falls back to a named temporary file, which a kill
// can leave incomplete.
bool HasUnnamedFiles(const std::string& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

Aftermath Inspect(const std::string& dir, const InPlace& conversion, bool unnamed) {
  Aftermath after;
  for (const std::string& name : ListNames(dir)) {
    if (IsTemporaryName(name)) {
      ++after.temporaries;
      const bool complete = test::ReadFile(dir + "/" + name) == conversion.new_content;
      if (!complete) ++after.incomplete_temporaries;
      // Named only once complete; where it could not be, private until complete.
      struct stat info;
      if (unnamed && !complete) {
        after.problems.push_back("an incomplete temporary file was left: " + name);
      } else if (stat((dir + "/" + name).c_str(), &info) == 0 && (info.st_mode & 07777) != 0600 &&
                 !complete) {
        after.problems.push_back("an incomplete temporary file has mode " +
                                 std::to_string(info.st_mode & 07777));
      }
    } else if (name != "file") {
      after.problems.push_back("unexpected entry " + name);
    }
  }
  if (!test::FileExists(dir + "/file")) {
    after.problems.push_back("the file is gone");
    return after;
  }
  const Bytes now = test::ReadFile(dir + "/file");
  after.old_content = now == conversion.old_content;
  after.new_content = now == conversion.new_content;
  if (!after.old_content && !after.new_content) {
    after.problems.push_back("the file holds neither the old nor the new content (" +
                             std::to_string(now.size()) + " bytes)");
  }
  return after;
}

Aftermath Inspect(const std::string& dir, const InPlace& conversion) {
  return Inspect(dir, conversion, HasUnnamedFiles(dir));
}

class Crash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Bytes plain = NoiseBytes(4 << 20, 1);
    test::TempDir dir;
    test::WriteFile(dir.File("file"), plain);
    int status = Wait(Spawn({ZAV_DRIVER, "encode", dir.File("file"), dir.File("file")}));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("reference");
    const Bytes container = test::ReadFile(dir.File("file"));
    encode_ = new InPlace{"encode", plain, container};
    decode_ = new InPlace{"decode", container, plain};
  }
  static void TearDownTestSuite() {
    delete encode_;
    delete decode_;
  }
  static InPlace* encode_;
  static InPlace* decode_;
};
InPlace* Crash::encode_ = nullptr;
InPlace* Crash::decode_ = nullptr;

TEST_F(Crash, KilledAtEveryFileCallLeavesOldOrNewContent) {
  test::TempDir dir;
  const std::string file = dir.File("file");
  long crash_points = 0, leftovers = 0;
  for (const InPlace* conversion : {encode_, decode_}) {
    for (const char* action : {"kill-before", "kill-after"}) {
      SCOPED_TRACE(std::string(conversion->command) + " " + action);
      int old_seen = 0, new_seen = 0;
      bool finished = false;
      for (long n = 1; n <= 200 && !finished; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        Prepare(dir.path(), Scenario{});
        test::WriteFile(file, conversion->old_content);
        const std::string fault = "all:" + std::to_string(n) + ":" + action;
        int status = Wait(Spawn({ZAV_DRIVER, "--fault", fault, "--fault-dir", dir.path(),
                                 conversion->command, file, file},
                                ZAV_FAIL_IO));
        Aftermath after = Inspect(dir.path(), *conversion);
        for (const std::string& problem : after.problems) ADD_FAILURE() << problem;
        if (WIFEXITED(status)) {
          // Past the last call: the run completed.
          finished = true;
          EXPECT_EQ(WEXITSTATUS(status), 0);
          EXPECT_TRUE(after.new_content);
          EXPECT_EQ(after.temporaries, 0);
          continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        ++crash_points;
        leftovers += after.temporaries;
        old_seen += after.old_content;
        new_seen += after.new_content;
      }
      EXPECT_TRUE(finished);
      // The sweep reached both sides of the rename; otherwise it proved nothing.
      EXPECT_GT(old_seen, 0);
      EXPECT_GT(new_seen, 0);
    }
  }
  std::printf("%ld crash points tried at file calls, %ld complete temporary files left\n",
              crash_points, leftovers);
}

// A dangling link as the output: the file it names is made only once the content is complete,
// so a kill at any file call leaves no file there or the complete one, never an empty one.
TEST_F(Crash, KilledAtEveryFileCallADanglingLinkLeadsToNothingOrTheCompleteFile) {
  test::TempDir dir;
  const std::string source = dir.File("source");
  const std::string link = dir.File("link");
  const std::string real = dir.File("real");
  int absent_seen = 0, complete_seen = 0;
  for (const char* action : {"kill-before", "kill-after"}) {
    SCOPED_TRACE(action);
    bool finished = false;
    for (long n = 1; n <= 200 && !finished; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      Prepare(dir.path(), Scenario{});
      test::WriteFile(source, encode_->old_content);
      ASSERT_EQ(symlink("real", link.c_str()), 0);
      const std::string fault = "all:" + std::to_string(n) + ":" + action;
      int status = Wait(
          Spawn({ZAV_DRIVER, "--fault", fault, "--fault-dir", dir.path(), "encode", source, link},
                ZAV_FAIL_IO));
      for (const std::string& name : ListNames(dir.path())) {
        if (IsTemporaryName(name)) {
          EXPECT_EQ(test::ReadFile(dir.File(name)), encode_->new_content)
              << "an incomplete temporary file: " << name;
        } else if (name != "source" && name != "link" && name != "real") {
          ADD_FAILURE() << "unexpected entry " << name;
        }
      }
      const bool exists = test::FileExists(real);
      if (exists) {
        EXPECT_EQ(test::ReadFile(real), encode_->new_content) << "the link's file is incomplete";
      }
      if (WIFEXITED(status)) {
        finished = true;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(exists);
        continue;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      absent_seen += !exists;
      complete_seen += exists;
    }
    EXPECT_TRUE(finished);
  }
  EXPECT_GT(absent_seen, 0);
  EXPECT_GT(complete_seen, 0);
}

// keygen killed at every file call (just before it and just after it): the folder holds the old
// key or the complete new one, owner-only, and nothing else, except, with --force, a complete new
// key under a temporary name where the kill fell between its naming and its rename over the old
// key (the one moment no rename can close).
TEST_F(Crash, KeygenKilledAtEveryFileCallLeavesTheOldKeyOrTheNewOne) {
#ifndef ZAV_TOOL
  GTEST_SKIP() << "the tool is not built";
#else
  const Bytes old_key(112, 'o');
  for (bool force : {false, true}) {
    for (const char* action : {"2", "3"}) {  // ZAV_IO_KILL_BEFORE, ZAV_IO_KILL_AFTER
      SCOPED_TRACE(std::string(force ? "--force" : "new key") + ", action " + action);
      test::TempDir dir;
      const std::string key = dir.File("k.key");
      int old_seen = 0, new_seen = 0, named_temporaries = 0;
      bool finished = false;
      for (long n = 1; n <= 100 && !finished; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        Prepare(dir.path(), Scenario{});
        if (force) test::WriteFile(key, old_key);
        std::vector<std::string> argv = {ZAV_TOOL, "keygen"};
        if (force) argv.push_back("--force");
        argv.push_back(key);
        int status =
            Wait(Spawn(argv, ZAV_FAIL_IO, "/dev/null",
                       {"ZAV_FAULT_IO_DIR=" + dir.path(), "ZAV_FAULT_IO_AT=" + std::to_string(n),
                        std::string("ZAV_FAULT_IO_ACTION=") + action}));
        bool is_new = false;
        for (const std::string& name : ListNames(dir.path())) {
          const Bytes content = test::ReadFile(dir.File(name));
          struct stat info;
          ASSERT_EQ(stat(dir.File(name).c_str(), &info), 0);
          const bool complete_new = content.size() == 112 && content != old_key;
          if (name == "k.key") {
            is_new = complete_new;
            EXPECT_TRUE(content == old_key || complete_new)
                << "the key holds " << content.size() << " bytes of neither";
            if (complete_new) {
              EXPECT_EQ(info.st_mode & 07777, 0600u);
            }
          } else if (force && IsTemporaryName(name) && complete_new) {
            ++named_temporaries;
            EXPECT_EQ(info.st_mode & 07777, 0600u);
          } else {
            ADD_FAILURE() << "left behind: " << name << " (" << content.size() << " bytes)";
          }
        }
        if (WIFEXITED(status)) {
          finished = true;
          EXPECT_EQ(WEXITSTATUS(status), 0);
          EXPECT_TRUE(is_new);
          EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"k.key"});
          continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        old_seen += !is_new;
        new_seen += is_new;
      }
      EXPECT_TRUE(finished);
      EXPECT_GT(old_seen, 0);
      EXPECT_GT(new_seen, 0);
      // At most the one moment between the naming and the rename, killed before the rename.
      EXPECT_LE(named_temporaries, 1);
    }
  }
#endif
}

// A folder its user may search and write but not read (0300): keygen puts the key in place and
// says so with its exit status, with and without --force; the folder is synced through its file
// system, since it cannot be opened to be synced itself.
TEST_F(Crash, KeygenInAFolderThatCannotBeReadSucceeds) {
#ifndef ZAV_TOOL
  GTEST_SKIP() << "the tool is not built";
#else
  if (geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  constexpr uid_t kOther = test::kOtherUser;
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // The tool and its library copied where the other user may run them: the build tree may be
  // closed to that user (a clone in /root).
  const std::string bin = dir.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string tool = bin + "/zav";
  test::WriteFile(tool, test::ReadFile(ZAV_TOOL));
  test::WriteFile(bin + "/libzav.so.0", test::ReadFile(ZAV_SHARED_LIBRARY));
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(chmod((bin + "/libzav.so.0").c_str(), 0644), 0);
  if (!test::OtherUserMayRun(tool)) {
    GTEST_SKIP() << "user " << kOther << " cannot reach " << tool
                 << ": a folder above it is closed to others (set TMPDIR to one they may enter)";
  }
  const std::string drop = dir.File("drop");
  ASSERT_EQ(mkdir(drop.c_str(), 0300), 0);
  ASSERT_EQ(chown(drop.c_str(), kOther, kOther), 0);
  Bytes first;
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "new key");
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "/usr/bin/env",
                                     "LD_LIBRARY_PATH=" + bin,
                                     tool,
                                     "keygen"};
    if (force) argv.push_back("--force");
    argv.push_back(drop + "/k.key");
    int status = Wait(Spawn(argv));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes key = test::ReadFile(drop + "/k.key");
    EXPECT_EQ(key.size(), 112u);
    if (force) {
      EXPECT_NE(key, first) << "--force left the old key";
    }
    first = key;
    EXPECT_EQ(ListNames(drop), std::vector<std::string>{"k.key"});
  }
#endif
}

// Where the file system has no unnamed files, the writer falls back to a named temporary file
// from the start: a kill can then leave it incomplete, but private (0600), and the target holds
// the old or the new content.
TEST_F(Crash, WithoutUnnamedFilesAKillLeavesOldOrNewContentAndOnlyPrivateTemporaries) {
  test::TempDir dir;
  const std::string file = dir.File("file");
  const std::string preload = std::string(ZAV_FAIL_IO) + ":" + ZAV_NO_UNNAMED_FILES;
  for (const InPlace* conversion : {encode_, decode_}) {
    SCOPED_TRACE(conversion->command);
    int old_seen = 0, new_seen = 0, incomplete = 0;
    bool finished = false;
    for (long n = 1; n <= 200 && !finished; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      Prepare(dir.path(), Scenario{});
      test::WriteFile(file, conversion->old_content);
      const std::string fault = "all:" + std::to_string(n) + ":kill-after";
      int status = Wait(Spawn({ZAV_DRIVER, "--fault", fault, "--fault-dir", dir.path(),
                               conversion->command, file, file},
                              preload));
      Aftermath after = Inspect(dir.path(), *conversion, false);
      for (const std::string& problem : after.problems) ADD_FAILURE() << problem;
      if (WIFEXITED(status)) {
        finished = true;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(after.new_content);
        EXPECT_EQ(after.temporaries, 0);
        continue;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      old_seen += after.old_content;
      new_seen += after.new_content;
      incomplete += after.incomplete_temporaries;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    // Named from the start: some kill fell while it was being written.
    EXPECT_GT(incomplete, 0) << "the named temporary file was not used";
    std::printf("%s without unnamed files: %d crash points, %d incomplete private temporaries\n",
                conversion->command, old_seen + new_seen, incomplete);
  }
}

TEST_F(Crash, KilledAtRandomMomentsLeavesOldOrNewContent) {
  const Bytes plain = NoiseBytes(16 << 20, 2);
  test::TempDir dir;
  const std::string file = dir.File("file");
  test::WriteFile(file, plain);
  // The length of an undisturbed run sets the range of the random delays; nothing is asserted
  // about it.
  auto start = std::chrono::steady_clock::now();
  int status = Wait(Spawn({ZAV_DRIVER, "encode", file, file}));
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const InPlace conversion{"encode", plain, test::ReadFile(file)};
  std::mt19937 generator(20261222);  // fixed, so a failure can be repeated
  std::uniform_int_distribution<long> delay(0, static_cast<long>(took + took / 4));
  int killed = 0, old_seen = 0, new_seen = 0;
  constexpr int kRuns = 16;
  for (int run = 0; run < kRuns; ++run) {
    const long microseconds = delay(generator);
    SCOPED_TRACE("kill after " + std::to_string(microseconds) + " us");
    Prepare(dir.path(), Scenario{});
    test::WriteFile(file, plain);
    pid_t pid = Spawn({ZAV_DRIVER, "encode", file, file});
    timespec pause{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    kill(pid, SIGKILL);
    status = Wait(pid);
    if (WIFSIGNALED(status)) ++killed;
    Aftermath after = Inspect(dir.path(), conversion);
    for (const std::string& problem : after.problems) ADD_FAILURE() << problem;
    old_seen += after.old_content;
    new_seen += after.new_content;
  }
  std::printf("%d random kills (%d of them mid-run): %d old, %d new\n", kRuns, killed, old_seen,
              new_seen);
}

// Several hosts converting onto one path at once: each writes a temporary file of its own, so
// the path ends up holding one of the complete results, never a mixture.
TEST_F(Crash, ConcurrentWritersLeaveOneCompleteResult) {
  constexpr int kWriters = 4;
  test::TempDir dir;
  std::vector<Bytes> results;
  for (int i = 0; i < kWriters; ++i) {
    const std::string source = dir.File("source" + std::to_string(i));
    const std::string reference = dir.File("reference" + std::to_string(i));
    test::WriteFile(source, NoiseBytes(1 << 20, static_cast<uint32_t>(10 + i)));
    int status = Wait(Spawn({ZAV_DRIVER, "encode", source, reference}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    results.push_back(test::ReadFile(reference));
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.push_back(
          Spawn({ZAV_DRIVER, "encode", dir.File("source" + std::to_string(i)), dir.File("out")}));
    }
    for (pid_t writer : writers) {
      int status = Wait(writer);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const Bytes out = test::ReadFile(dir.File("out"));
    EXPECT_NE(std::find(results.begin(), results.end(), out), results.end())
        << "the output is none of the complete results";
    for (const std::string& name : ListNames(dir.path())) {
      EXPECT_FALSE(IsTemporaryName(name)) << name;
    }
  }
}

// ---- the order of the calls, as strace sees them ----

struct TracedCall {
  std::string name;
  std::string fd_path;  // the path of a descriptor first argument (strace -y)
  std::vector<std::string> strings;
  long long result = 0;
  std::string line;
};

std::vector<TracedCall> ParseTrace(const std::string& path) {
  static const std::regex call_pattern(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+))");
  static const std::regex fd_pattern(R"(^\d+<([^>]*)>)");
  static const std::regex string_pattern(R"rx("((?:[^"\\]|\\.)*)")rx");
  std::vector<TracedCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, call_pattern)) continue;
    TracedCall call;
    call.name = match[1];
    const std::string args = match[2];
    call.result = std::stoll(match[3]);
    call.line = line;
    std::smatch fd;
    if (std::regex_search(args, fd, fd_pattern)) call.fd_path = fd[1];
    for (auto it = std::sregex_iterator(args.begin(), args.end(), string_pattern);
         it != std::sregex_iterator(); ++it) {
      call.strings.push_back((*it)[1]);
    }
    calls.push_back(call);
  }
  return calls;
}

bool StraceWorks() {
  int status = Wait(Spawn({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "/bin/true"}));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsTemporaryPath(const std::string& path, const std::string& dir) {
  return path.rfind(dir + "/", 0) == 0 && IsTemporaryName(path.substr(dir.size() + 1));
}

// The same sweep with the kernel's view of the calls: strace kills the driver as it enters its
// Nth write, fsync, linkat or renameat.
TEST_F(Crash, KilledByStraceAtEveryWriteSyncAndRename) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace processes here";
  test::TempDir dir;
  const std::string file = dir.File("file");
  long crash_points = 0, leftovers = 0;
  for (const InPlace* conversion : {encode_, decode_}) {
    int old_seen = 0, new_seen = 0;
    for (const std::string call : {"write", "fsync", "linkat", "renameat"}) {
      SCOPED_TRACE(std::string(conversion->command) + " at " + call);
      bool finished = false;
      for (int n = 1; n <= 100 && !finished; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        Prepare(dir.path(), Scenario{});
        test::WriteFile(file, conversion->old_content);
        int status =
            Wait(Spawn({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                        "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n),
                        ZAV_DRIVER, conversion->command, file, file}));
        Aftermath after = Inspect(dir.path(), *conversion);
        for (const std::string& problem : after.problems) ADD_FAILURE() << problem;
        if (WIFEXITED(status)) {
          finished = true;
          EXPECT_EQ(WEXITSTATUS(status), 0);
          EXPECT_TRUE(after.new_content);
          EXPECT_EQ(after.temporaries, 0);
          EXPECT_GT(n, 1) << "the conversion never made this call";
          continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        ++crash_points;
        leftovers += after.temporaries;
        old_seen += after.old_content;
        new_seen += after.new_content;
      }
      EXPECT_TRUE(finished);
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
  }
  std::printf("%ld crash points tried by strace, %ld complete temporary files left\n", crash_points,
              leftovers);
}

// A file with no name yet, as strace -y shows its descriptor: "DIR/#INODE>(deleted)", of which
// the pattern for descriptors keeps "DIR/#INODE".
bool IsUnnamedPath(const std::string& path, const std::string& dir) {
  static const std::regex unnamed(R"(#\d+)");
  return path.rfind(dir + "/", 0) == 0 && std::regex_match(path.substr(dir.size() + 1), unnamed);
}

TEST_F(Crash, WritesSyncsNamesRenamesThenSyncsTheDirectory) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace processes here";
  for (const InPlace* conversion : {encode_, decode_}) {
    SCOPED_TRACE(conversion->command);
    test::TempDir dir;
    const bool unnamed = HasUnnamedFiles(dir.path());
    const std::string file = dir.File("file");
    test::WriteFile(file, conversion->old_content);
    const std::string trace = dir.File("trace");
    int status = Wait(Spawn({"/usr/bin/strace", "-f", "-qq", "-y", "-s", "512", "-o", trace, "-e",
                             "trace=open,openat,write,fsync,fdatasync,syncfs,close,linkat,rename,"
                             "renameat,renameat2,unlink,unlinkat",
                             ZAV_DRIVER, conversion->command, file, file}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_EQ(test::ReadFile(file), conversion->new_content);

    int last_write = -1, file_sync = -1, file_close = -1, linked = -1, renamed = -1, dir_sync = -1;
    long long written = 0;
    std::string temporary;
    const std::vector<TracedCall> calls = ParseTrace(trace);
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
      const TracedCall& c = calls[static_cast<std::size_t>(i)];
      const bool on_temporary =
          unnamed ? IsUnnamedPath(c.fd_path, dir.path()) : IsTemporaryPath(c.fd_path, dir.path());
      if (c.name == "write" && on_temporary) {
        EXPECT_EQ(file_sync, -1) << "written after the sync: " << c.line;
        last_write = i;
        written += c.result;
        if (!unnamed) temporary = c.fd_path;
      } else if (c.name == "write") {
        EXPECT_NE(c.fd_path, file) << "the target was written directly: " << c.line;
        EXPECT_FALSE(IsTemporaryPath(c.fd_path, dir.path())) << "written once named: " << c.line;
      } else if (c.name == "fsync" && on_temporary) {
        file_sync = i;
      } else if (c.name == "close" && on_temporary) {
        // The descriptor that wrote; a duplicate kept for the naming closes at the end.
        if (file_close < 0) file_close = i;
      } else if (c.name == "linkat") {
        // From /proc's link to the descriptor, to a name relative to the directory's descriptor.
        ASSERT_EQ(c.strings.size(), 2u) << c.line;
        EXPECT_EQ(c.strings[0].rfind("/proc/self/fd/", 0), 0u) << c.line;
        std::smatch to;
        static const std::regex to_pattern(R"(, (\d+)<([^>]*)>, ")");
        ASSERT_TRUE(std::regex_search(c.line, to, to_pattern)) << c.line;
        EXPECT_EQ(to[2].str(), dir.path()) << c.line;
        temporary = dir.path() + "/" + c.strings[1];
        EXPECT_TRUE(IsTemporaryPath(temporary, dir.path())) << c.line;
        EXPECT_EQ(c.result, 0);
        linked = i;
      } else if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2") {
        // Names relative to the directory's descriptor, which is the first argument.
        ASSERT_EQ(c.strings.size(), 2u) << c.line;
        EXPECT_EQ(c.fd_path, dir.path()) << c.line;
        EXPECT_EQ(c.fd_path + "/" + c.strings[0], temporary) << c.line;
        EXPECT_EQ(c.fd_path + "/" + c.strings[1], file) << c.line;
        EXPECT_EQ(c.result, 0);
        renamed = i;
      } else if ((c.name == "fsync" && c.fd_path == dir.path()) ||
                 (c.name == "syncfs" && renamed >= 0)) {
        dir_sync = i;
      } else if ((c.name == "open" || c.name == "openat") && !c.strings.empty() &&
                 c.strings.back() == file) {
        EXPECT_EQ(c.line.find("O_TRUNC"), std::string::npos) << "the target was truncated";
      }
    }
    EXPECT_EQ(written, static_cast<long long>(conversion->new_content.size()));
    EXPECT_GE(last_write, 0) << "no write to a temporary file";
    EXPECT_LT(last_write, file_sync) << "the temporary file is synced after its last write";
    EXPECT_LT(file_sync, file_close);
    if (unnamed) {
      EXPECT_LT(file_close, linked) << "named only once complete, synced and closed";
      // Nothing between the naming and the rename: the only moment a complete temporary file
      // can be seen.
      EXPECT_EQ(linked + 1, renamed) << "the rename follows the naming at once";
    } else {
      EXPECT_LT(file_close, renamed) << "closed before it is renamed";
    }
    EXPECT_LT(renamed, dir_sync) << "the directory is synced after the rename";
  }
}

// A directory the caller may search and write but not read (0300) can be opened only as a path,
// which cannot be synced; the rename in it is made durable by syncing its file system instead.
TEST_F(Crash, ARenameInADirectoryThatCannotBeReadIsStillSynced) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace processes here";
  if (geteuid() != 0) GTEST_SKIP() << "running the driver as another user needs root";
  constexpr uid_t kOther = test::kOtherUser;
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // A copy with the library's code linked in: the build tree may be closed to the other user.
  const std::string driver = dir.File("driver");
  test::WriteFile(driver, test::ReadFile(ZAV_STATIC_DRIVER));
  ASSERT_EQ(chmod(driver.c_str(), 0755), 0);
  if (!test::OtherUserMayRun(driver)) {
    GTEST_SKIP() << "user " << kOther << " cannot reach " << driver
                 << ": a folder above it is closed to others (set TMPDIR to one they may enter)";
  }
  const std::string key = dir.File("key");
  test::WriteFile(key, test::ReadFile(ZAV_TEST_KEY_FILE));
  ASSERT_EQ(chown(key.c_str(), kOther, kOther), 0);
  const std::string source = dir.File("source");
  test::WriteFile(source, encode_->old_content);
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  const std::string drop = dir.File("drop");
  ASSERT_EQ(mkdir(drop.c_str(), 0300), 0);
  ASSERT_EQ(chown(drop.c_str(), kOther, kOther), 0);
  const std::string trace = dir.File("trace");
  int status = Wait(Spawn({"/usr/bin/strace", "-f", "-qq", "-y", "-u", "nobody", "-o", trace, "-e",
                           "trace=fsync,syncfs,renameat,renameat2", "/usr/bin/env",
                           "ZAV_KEY_FILE=" + key, driver, "encode", source, drop + "/out"}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(test::ReadFile(drop + "/out"), encode_->new_content);
  bool renamed = false, synced = false;
  for (const TracedCall& c : ParseTrace(trace)) {
    if (c.name == "renameat" || c.name == "renameat2") renamed = c.result == 0;
    if (renamed && (c.name == "fsync" || c.name == "syncfs") && c.result == 0) synced = true;
  }
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(synced) << "no successful sync after the rename";
}

}  // namespace
}  // namespace zav::reliability
