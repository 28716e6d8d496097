// What u32InitCipher does when the key file cannot serve: ZAV_KEY_UNAVAILABLE with the context not
// ready, and success in the same process once the right file is in place.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cipher/content_key.h"
#include "cipher_state.h"
#include "support/files.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

struct KeyVector {
  Bytes material;
  BlowfishContext keyed;  // the schedule of its content key
};

KeyVector FirstKeyVector() {
  VectorCase c = LoadVectors("containers.vec").front();
  return {c.Hex("KeyMaterial"), Scheduled(c.Hex("ContentKey"))};
}

Bytes Resized(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0x41);
  return bytes;
}

void WriteWithMode(const std::string& path, const Bytes& material, mode_t mode) {
  WriteFile(path, material);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct BadKeyFile {
  const char* name;
  // Puts something that is not a usable key file at path.
  void (*make)(const std::string& path, const Bytes& material);
};

const BadKeyFile kBadKeyFiles[] = {
    {"Missing", [](const std::string&, const Bytes&) {}},
    {"Empty", [](const std::string& path, const Bytes&) { WriteFile(path, Bytes{}); }},
    {"OneByteShort",
     [](const std::string& path, const Bytes& m) { WriteFile(path, Resized(m, m.size() - 1)); }},
    {"OneByteLong",
     [](const std::string& path, const Bytes& m) { WriteFile(path, Resized(m, m.size() + 1)); }},
    {"Directory",
     [](const std::string& path, const Bytes&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    // A pipe without a writer: opening it must not wait for one.
    {"NamedPipe",
     [](const std::string& path, const Bytes&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"Device", [](const std::string& path,
                  const Bytes&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
    // Key material that another user could have written would key the containers written here.
    {"WritableByGroup", [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0620); }},
    {"WritableByOthers", [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0602); }},
    {"WritableByAll", [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0666); }},
    {"OwnedByAnotherUser",
     [](const std::string& path, const Bytes& m) {
       if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
       WriteWithMode(path, m, 0600);
       ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
     }},
    // The owner alone decides: root's group does not make another user's file trusted.
    {"OwnedByAnotherUserInRootsGroup",
     [](const std::string& path, const Bytes& m) {
       if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
       WriteWithMode(path, m, 0600);
       ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
     }},
};

void PrintTo(const BadKeyFile& bad, std::ostream* out) { *out << bad.name; }

class KeyMaterialFile : public ::testing::TestWithParam<BadKeyFile> {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("ZAV_KEY_FILE", path_.c_str(), 1), 0); }

  TempDir dir_;
  std::string path_ = dir_.File("zav.key");
};

TEST_P(KeyMaterialFile, IsUnavailableUntilTheRightFileIsPlaced) {
  KeyVector vector = FirstKeyVector();
  ASSERT_EQ(vector.material.size(), kKeyMaterialBytes);
  GetParam().make(path_, vector.material);
  if (IsSkipped() || HasFatalFailure()) return;
  auto state = FreshState();
  alarm(10);  // a read that waits for a writer ends the test instead of hanging it
  EXPECT_EQ(u32InitCipher(*state), ZAV_KEY_UNAVAILABLE);
  EXPECT_FALSE(state->ready);
  EXPECT_EQ(u32InitCipher(*state), ZAV_KEY_UNAVAILABLE) << "a second try fails the same way";
  EXPECT_FALSE(state->ready);
  alarm(0);

  std::filesystem::remove_all(path_);
  WriteWithMode(path_, vector.material, 0600);
  EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
  EXPECT_TRUE(state->ready);
  EXPECT_TRUE(SameContext(*state->context, vector.keyed));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyMaterialFile, ::testing::ValuesIn(kBadKeyFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Readable by others is allowed (a system-wide key file needs it); so is a read-only file.
TEST(KeyMaterialFileModes, FilesOnlyTheirOwnerCanWriteAreAccepted) {
  KeyVector vector = FirstKeyVector();
  for (mode_t mode : {0600u, 0644u, 0640u, 0604u, 0400u, 0444u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = dir.File("zav.key");
    WriteWithMode(path, vector.material, mode);
    ASSERT_EQ(setenv("ZAV_KEY_FILE", path.c_str(), 1), 0);
    auto state = FreshState();
    EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
    EXPECT_TRUE(SameContext(*state->context, vector.keyed));
  }
}

constexpr uid_t kUnprivileged = 65534;

// Steps of the unreadable-file case, numbered so a child process can report which one failed.
enum UnreadableStep {
  kPassed = 0,
  kSetVariable,
  kWriteFile,
  kStillUnavailableCode,
  kReadyAfterFailure,
  kMakeReadable,
  kOkCode,
  kNotReady,
  kWrongContext,
  kDropUser,
  kRootsFileRefused,
  kStillReadable = 77,  // the process may read the file anyway: nothing to test
};

bool WriteAll(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool done = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && done;
}

// Runs without gtest assertions, so that it can run in a child process too.
int UnreadableThenReadable(const std::string& path, const KeyVector& vector) {
  if (setenv("ZAV_KEY_FILE", path.c_str(), 1) != 0) return kSetVariable;
  if (!WriteAll(path, vector.material) || chmod(path.c_str(), 0) != 0) return kWriteFile;
  if (access(path.c_str(), R_OK) == 0) return kStillReadable;
  auto state = FreshState();
  if (u32InitCipher(*state) != ZAV_KEY_UNAVAILABLE) return kStillUnavailableCode;
  if (state->ready) return kReadyAfterFailure;
  if (chmod(path.c_str(), 0600) != 0) return kMakeReadable;
  if (u32InitCipher(*state) != ZAV_OK) return kOkCode;
  if (!state->ready) return kNotReady;
  if (!SameContext(*state->context, vector.keyed)) return kWrongContext;
  return kPassed;
}

// Root reads any file, so as root the case runs in a child that has become an unprivileged user.

int AsUnprivilegedUser(const std::string& dir, const std::string& path, const KeyVector& vector) {
  if (chown(dir.c_str(), kUnprivileged, kUnprivileged) != 0) return kDropUser;
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
        setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0) {
      _exit(kDropUser);
    }
    _exit(UnreadableThenReadable(path, vector));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A key file installed by root serves every user that may read it.
TEST(KeyMaterialFileAccess, RootsReadableFileServesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install the file and to become another user";
  KeyVector vector = FirstKeyVector();
  TempDir dir;
  const std::string path = dir.File("zav.key");
  WriteWithMode(path, vector.material, 0644);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
        setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0) {
      _exit(kDropUser);
    }
    if (setenv("ZAV_KEY_FILE", path.c_str(), 1) != 0) _exit(kSetVariable);
    auto state = FreshState();
    if (u32InitCipher(*state) != ZAV_OK) _exit(kRootsFileRefused);
    _exit(SameContext(*state->context, vector.keyed) ? kPassed : kWrongContext);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kPassed) << "failed at step " << WEXITSTATUS(status);
}

// The owner that may write the key file is judged against the effective user, the one whose
// rights the process uses, not the real one: a process running as another user than it was
// started by trusts that user's key file and not the starter's.
TEST(KeyMaterialFileAccess, TheOwnerIsJudgedByTheEffectiveUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch between users";
  KeyVector vector = FirstKeyVector();
  const struct {
    const char* name;
    uid_t real;
    uid_t effective;
    uint32_t expected;
  } cases[] = {
      {"owned by the effective user", 0, kUnprivileged, ZAV_OK},
      {"owned by the real user only", kUnprivileged, 0, ZAV_KEY_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.File("zav.key");
    WriteWithMode(path, vector.material, 0600);
    ASSERT_EQ(chown(path.c_str(), kUnprivileged, kUnprivileged), 0);
    ASSERT_EQ(setenv("ZAV_KEY_FILE", path.c_str(), 1), 0);
    pid_t child = fork();
    if (child == 0) {
      if (setresuid(c.real, c.effective, 0) != 0) _exit(200);
      auto state = FreshState();
      const uint32_t result = u32InitCipher(*state);
      if (result == ZAV_OK && !SameContext(*state->context, vector.keyed)) _exit(201);
      _exit(static_cast<int>(result));
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected))
        << "200: cannot switch users, 201: keyed with other bytes";
  }
}

TEST(KeyMaterialFileAccess, UnreadableFileIsUnavailableUntilItIsReadable) {
  KeyVector vector = FirstKeyVector();
  TempDir dir;
  std::string path = dir.File("zav.key");
  int step = geteuid() == 0 ? AsUnprivilegedUser(dir.path(), path, vector)
                            : UnreadableThenReadable(path, vector);
  if (step == kStillReadable) GTEST_SKIP() << "this process can read a file of mode 000";
  EXPECT_EQ(step, kPassed) << "failed at step " << step << " of UnreadableStep";
}

}  // namespace
}  // namespace zav::test
