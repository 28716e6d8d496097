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
    {"WritableByGroup",
     [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0620); }},
    {"WritableByOthers",
     [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0602); }},
    {"WritableByAll",
     [](const std::string& path, const Bytes& m) { WriteWithMode(path, m, 0666); }},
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

// The directory that holds path.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A good key file in a new directory beside path, with that directory's mode and owner, reached
// from path through a link of ours.
void LinkIntoDirectory(const std::string& path, const Bytes& material, mode_t mode, uid_t owner) {
  const std::string directory = DirectoryOf(path) + "/elsewhere";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  WriteWithMode(directory + "/zav.key", material, 0600);
  ASSERT_EQ(chown(directory.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(directory.c_str(), mode), 0);
  ASSERT_EQ(symlink("elsewhere/zav.key", path.c_str()), 0);
}

// The key file's own directory with this mode and owner (the test puts it back afterwards).
void InDirectory(const std::string& path, const Bytes& material, mode_t mode, uid_t owner) {
  WriteWithMode(path, material, 0600);
  ASSERT_EQ(chown(DirectoryOf(path).c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(DirectoryOf(path).c_str(), mode), 0);
}

// A skip inside a case's lambda returns from the lambda, which then stops too.
constexpr const char* kNeedsRoot = "giving a file to another user needs root";

// Another user who may change the entries of a directory on the way to the key file could put a
// file or a link of their choosing there, even one they do not own.
const BadKeyFile kBadKeyPaths[] = {
    {"InADirectoryWritableByGroup",
     [](const std::string& path, const Bytes& m) { InDirectory(path, m, 0770, geteuid()); }},
    {"InADirectoryWritableByOthers",
     [](const std::string& path, const Bytes& m) { InDirectory(path, m, 0707, geteuid()); }},
    {"InAStickyDirectoryOfAnotherUser",
     [](const std::string& path, const Bytes& m) {
       if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
       InDirectory(path, m, 01777, 65534);
     }},
    {"LinkOwnedByAnotherUser",
     [](const std::string& path, const Bytes& m) {
       if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
       LinkIntoDirectory(path, m, 0700, geteuid());
       ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
     }},
    {"LinkIntoADirectoryWritableByGroup",
     [](const std::string& path, const Bytes& m) { LinkIntoDirectory(path, m, 0775, geteuid()); }},
    {"LinkIntoADirectoryWritableByOthers",
     [](const std::string& path, const Bytes& m) { LinkIntoDirectory(path, m, 0777, geteuid()); }},
    {"LinkIntoAStickyDirectoryOfAnotherUser",
     [](const std::string& path, const Bytes& m) {
       if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
       LinkIntoDirectory(path, m, 01777, 65534);
     }},
    // The last link of a chain counts as much as the first.
    {"LinkToALinkIntoADirectoryWritableByOthers",
     [](const std::string& path, const Bytes& m) {
       LinkIntoDirectory(path + ".first", m, 0777, geteuid());
       ASSERT_EQ(symlink("zav.key.first", path.c_str()), 0);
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
  ASSERT_EQ(chown(dir_.path().c_str(), geteuid(), getegid()), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  WriteWithMode(path_, vector.material, 0600);
  EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
  EXPECT_TRUE(state->ready);
  EXPECT_TRUE(SameContext(*state->context, vector.keyed));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyMaterialFile, ::testing::ValuesIn(kBadKeyFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
INSTANTIATE_TEST_SUITE_P(Paths, KeyMaterialFile, ::testing::ValuesIn(kBadKeyPaths),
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

// A directory on the way that only the user or root can change is trusted: not writable by group
// or others, or sticky and the user's (or root's, as /tmp is); links of the user's own are
// followed.
TEST(KeyMaterialFileModes, PathsOnlyTheUserOrRootCanChangeAreAccepted) {
  KeyVector vector = FirstKeyVector();
  const struct {
    const char* name;
    mode_t directory_mode;
    uid_t directory_owner;
    bool through_link;
  } cases[] = {
      {"private", 0700, geteuid(), false},
      {"readable by all", 0755, geteuid(), false},
      {"read-only", 0555, geteuid(), false},
      {"sticky, the user's", 01777, geteuid(), false},
      {"sticky, root's", 01777, 0, false},
      {"link into a private one", 0700, geteuid(), true},
      {"link into a sticky one of the user's", 01777, geteuid(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.directory_owner != geteuid() && geteuid() != 0) continue;
    TempDir dir;
    const std::string held = dir.File("held");
    ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
    WriteWithMode(held + "/zav.key", vector.material, 0600);
    ASSERT_EQ(chown(held.c_str(), c.directory_owner, c.directory_owner), 0);
    ASSERT_EQ(chmod(held.c_str(), c.directory_mode), 0);
    std::string path = held + "/zav.key";
    if (c.through_link) {
      path = dir.File("zav.key");
      ASSERT_EQ(symlink("held/zav.key", path.c_str()), 0);
    }
    ASSERT_EQ(setenv("ZAV_KEY_FILE", path.c_str(), 1), 0);
    auto state = FreshState();
    EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
    EXPECT_TRUE(SameContext(*state->context, vector.keyed));
    ASSERT_EQ(chmod(held.c_str(), 0700), 0);
  }
}

// A descriptor's link in /proc names the open file whatever its target text says (here a file
// since removed): the kernel's own links are not followed by name.
TEST(KeyMaterialFileModes, DescriptorLinksToAnOpenKeyFileAreAccepted) {
  KeyVector vector = FirstKeyVector();
  TempDir dir;
  const std::string path = dir.File("zav.key");
  WriteWithMode(path, vector.material, 0600);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(path.c_str()), 0);
  for (const std::string& link :
       {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(setenv("ZAV_KEY_FILE", link.c_str(), 1), 0);
    auto state = FreshState();
    EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
    EXPECT_TRUE(SameContext(*state->context, vector.keyed));
  }
  close(fd);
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
