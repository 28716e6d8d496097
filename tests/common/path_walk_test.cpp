// The walk of a path by descriptors: where it stops, for which rule, and what it names there;
// what it reaches when it passes. The paths are walked from a test directory's descriptor, so
// that the directories above it (the machine's) play no part.
#include "common/path_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.h"

namespace zav::test {
namespace {

// User and group given to the entries that must look foreign to the walk. SetUp insists on running
// as root, so an entry with this owner belongs neither to root nor to the process.
constexpr uid_t kOther = 65534;

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, before start_ is opened; TearDown still runs, hence its check for
    // a negative descriptor.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories and links to another user";
    // Only root may write the top directory, whatever mode it was created with. The row that
    // follows another user's link under kOutput depends on this.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    Directory("proj", 0775);
    Directory("proj/keys", 0700);
    Directory("open", 0777);
    // Writable by everyone like "open", but with the sticky bit, which is what lets "sticky/k"
    // pass kKey while "open/k" stops.
    Directory("sticky", 01777);
    Directory("theirs", 0755, kOther);
    // Holds two links with the same text that differ only in owner, so the different outcomes of
    // "shared/d/k" and "shared/mine/k" under kOutput come from the owner alone.
    Directory("shared", 0777);
    Directory("private", 0700);
    for (const char* file : {"file", "proj/keys/k", "open/k", "sticky/k", "theirs/k"}) {
      WriteFile(dir_.File(file), "x");
    }
    Link("link", "proj/keys", kOther);
    Link("shared/d", "../sticky", kOther);
    Link("shared/mine", "../sticky", 0);
    Link("loop", "loop", 0);
    // The absolute text takes the walk out of start_ and down through the machine's own
    // directories, so for this link their owners and modes do count.
    Link("abs", dir_.File("sticky"), 0);
    Link("fileish", "file", 0);
    start_ = open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(start_, 0);
  }
  void TearDown() override {
    if (start_ >= 0) close(start_);
  }

  void Directory(const std::string& name, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(mkdir(dir_.File(name).c_str(), 0700), 0);
    ASSERT_EQ(chown(dir_.File(name).c_str(), owner, owner), 0);
    // mkdir's mode is reduced by the umask: with 022, a requested 0777 would become 0755 and
    // "open" would no longer be writable by others. chmod sets the exact bits, the sticky one
    // included.
    ASSERT_EQ(chmod(dir_.File(name).c_str(), mode), 0);
  }
  void Link(const std::string& name, const std::string& target, uid_t owner) {
    // The target is stored as text and resolved from the directory that holds the link, so
    // "../sticky" inside "shared" leads to "sticky" in the test directory.
    ASSERT_EQ(symlink(target.c_str(), dir_.File(name).c_str()), 0);
    // chown would follow the link and change its target's owner, and for "loop" it would fail with
    // ELOOP; lchown changes the link itself.
    ASSERT_EQ(lchown(dir_.File(name).c_str(), owner, owner), 0);
  }

  TempDir dir_;
  int start_ = -1;
};

// Whether fd is the file at path (not following a link there).
bool IsFile(int fd, const std::string& path) {
  struct stat opened, named;
  // Device and inode together identify a file. lstat keeps a link distinct from its target, so a
  // descriptor for "file" does not match the path "fileish".
  return fd >= 0 && fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

TEST_F(PathWalkTest, StopsAtTheStepThatBreaksARuleAndNamesIt) {
  // In "shared/mine/../open/k" the link leads to "sticky", so ".." goes up to the test directory
  // and "open" is found there. Cutting "mine/.." from the text would give "shared/open/k", which
  // does not exist.
  const struct {
    const char* name;
    std::string path;
    PathRules rules;
    WalkStop stop;
    // An errno value for kSystemError, and 0 where a rule stops the walk or it passes.
    int error;
    const char* where;  // for a stop
  } cases[] = {
      {"a directory its group may write", "proj/keys/k", PathRules::kKey,
       WalkStop::kDirectoryWritableByGroup, 0, "proj"},
      {"a directory others may write", "open/k", PathRules::kKey,
       WalkStop::kDirectoryWritableByOthers, 0, "open"},
      {"a directory of another user", "theirs/k", PathRules::kKey,
       WalkStop::kDirectoryOwnedByAnotherUser, 0, "theirs"},
      {"a link of another user", "link/k", PathRules::kKey, WalkStop::kLinkOwnedByAnotherUser, 0,
       "link"},
      {"'..' is walked, not cut from the text", "private/../open/k", PathRules::kKey,
       WalkStop::kDirectoryWritableByOthers, 0, "open"},
      {"a link's text is walked with the same rules", "shared/mine/../open/k", PathRules::kOutput,
       WalkStop::kNone, 0, ""},
      {"an output: another user's link in a shared directory", "shared/d/k", PathRules::kOutput,
       WalkStop::kLinkPlacedByAnotherUser, 0, "shared/d"},
      {"a loop of links", "loop", PathRules::kKey, WalkStop::kSystemError, ELOOP, "loop"},
      {"a missing directory", "nope/k", PathRules::kKey, WalkStop::kSystemError, ENOENT, "nope"},
      {"a missing end", "sticky/nope", PathRules::kKey, WalkStop::kSystemError, ENOENT,
       "sticky/nope"},
      {"a file taken as a directory", "file/k", PathRules::kKey, WalkStop::kSystemError, ENOTDIR,
       "file"},
      {"a file with a trailing slash", "file/", PathRules::kKey, WalkStop::kSystemError, ENOTDIR,
       "file"},
      {"a name longer than a name may be", std::string(300, 'n'), PathRules::kKey,
       WalkStop::kSystemError, ENAMETOOLONG, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathWalk walk;
    WalkOptions options;
    options.rules = c.rules;
    options.want_where = true;
    bool reached = WalkPath(c.path.c_str(), options, &walk, start_);
    EXPECT_EQ(reached, c.stop == WalkStop::kNone);
    EXPECT_EQ(walk.stop, c.stop);
    EXPECT_EQ(walk.error, c.error);
    if (!reached) {
      ASSERT_NE(walk.where, nullptr);
      EXPECT_STREQ(walk.where, c.where);
      // A stopped walk hands out neither descriptor, even when it had already passed some
      // directories.
      EXPECT_EQ(walk.directory_fd, -1);
      EXPECT_EQ(walk.end_fd, -1);
    }
    ReleasePathWalk(&walk);
  }
}

TEST_F(PathWalkTest, ReachesWhatThePathNamesAndItsDirectory) {
  const struct {
    const char* name;
    std::string path;
    // "proj/keys/k" passes here under kOutput, though kKey stops it at "proj" because the group
    // may write there.
    PathRules rules;
    const char* end;        // the file reached, from the test directory
    const char* directory;  // the directory that holds it
    // Looked up in directory, this name gives the end again: "sticky/" yields "." and "sticky",
    // while "sticky/." yields "sticky" and ".".
    const char* end_name;
  } cases[] = {
      {"a key in a sticky directory of root's", "sticky/k", PathRules::kKey, "sticky/k", "sticky",
       "k"},
      {"an output's shared directories", "proj/keys/k", PathRules::kOutput, "proj/keys/k",
       "proj/keys", "k"},
      {"another user's link in a directory only root may write", "link/k", PathRules::kOutput,
       "proj/keys/k", "proj/keys", "k"},
      {"root's link in a shared directory", "shared/mine/k", PathRules::kOutput, "sticky/k",
       "sticky", "k"},
      {"an absolute link starts again from /", "abs/k", PathRules::kOutput, "sticky/k", "sticky",
       "k"},
      {"a link at the end is followed", "fileish", PathRules::kKey, "file", ".", "file"},
      {"a directory at the end, by '.'", "sticky/.", PathRules::kKey, "sticky", "sticky", "."},
      {"a directory at the end, by '..'", "sticky/..", PathRules::kKey, ".", ".", "."},
      {"a directory at the end, by its name", "sticky/", PathRules::kKey, "sticky", ".", "sticky"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathWalk walk;
    WalkOptions options;
    options.rules = c.rules;
    ASSERT_TRUE(WalkPath(c.path.c_str(), options, &walk, start_)) << static_cast<int>(walk.stop);
    EXPECT_TRUE(IsFile(walk.end_fd, dir_.File(c.end)));
    EXPECT_TRUE(IsFile(walk.directory_fd, dir_.File(c.directory)));
    EXPECT_STREQ(walk.end_name, c.end_name);
    EXPECT_FALSE(walk.end_through_kernel_link);
    ReleasePathWalk(&walk);
  }
}

TEST_F(PathWalkTest, AMissingEndOrALinkAtTheEndAreTheEndWhenAsked) {
  PathWalk walk;
  WalkOptions options;
  options.rules = PathRules::kOutput;
  options.end_may_be_missing = true;
  ASSERT_TRUE(WalkPath("shared/mine/new", options, &walk, start_));
  // Nothing exists to open, but directory_fd and end_name still say where the file would go: "new"
  // in "sticky", past root's link.
  EXPECT_EQ(walk.end_fd, -1);
  EXPECT_TRUE(IsFile(walk.directory_fd, dir_.File("sticky")));
  EXPECT_STREQ(walk.end_name, "new");
  ReleasePathWalk(&walk);
  // A missing directory is not a missing end.
  EXPECT_FALSE(WalkPath("nope/new", options, &walk, start_));
  EXPECT_EQ(walk.error, ENOENT);
  ReleasePathWalk(&walk);

  // The end is now the link itself, where the "fileish" row above reaches "file".
  options.follow_end = false;
  ASSERT_TRUE(WalkPath("fileish", options, &walk, start_));
  EXPECT_TRUE(IsFile(walk.end_fd, dir_.File("fileish")));
  ReleasePathWalk(&walk);
}

// /proc's links to open files name the file itself, whatever their text says: here a file
// since removed, whose link reads "... (deleted)".
TEST_F(PathWalkTest, TheKernelsLinksToOpenFilesLeadToTheOpenFile) {
  int fd = open(dir_.File("sticky/k").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat file;
  ASSERT_EQ(fstat(fd, &file), 0);
  // The open descriptor keeps the inode alive, so its number cannot be reused and comparing st_ino
  // below is enough. With the name gone, IsFile has no path to compare with.
  ASSERT_EQ(unlink(dir_.File("sticky/k").c_str()), 0);
  for (const std::string& path :
       {"/proc/self/fd/" + std::to_string(fd), "/dev/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(path);
    PathWalk walk;
    WalkOptions options;
    options.rules = PathRules::kKey;
    // Both paths are absolute, so no starting descriptor is given.
    ASSERT_TRUE(WalkPath(path.c_str(), options, &walk)) << static_cast<int>(walk.stop);
    struct stat reached;
    ASSERT_EQ(fstat(walk.end_fd, &reached), 0);
    EXPECT_EQ(reached.st_ino, file.st_ino);
    EXPECT_TRUE(walk.end_through_kernel_link);
    // The name is the link's own, the descriptor number, not "k" or anything from the link's text.
    EXPECT_STREQ(walk.end_name, std::to_string(fd).c_str());
    ReleasePathWalk(&walk);
  }
  close(fd);
}

// A walk leaves no descriptor open behind it, whether it passes or stops.
TEST_F(PathWalkTest, ReleasingAWalkClosesEverythingItOpened) {
  // Taken after SetUp, so start_ is already counted.
  const int before = OpenDescriptorCount();
  for (const char* path : {"sticky/k", "open/k", "loop", "shared/mine/../proj/keys/k"}) {
    SCOPED_TRACE(path);
    PathWalk walk;
    WalkOptions options;
    options.want_where = true;
    // The result is ignored because the count must return to its starting value either way;
    // checking it in each round ties a leak to its path.
    WalkPath(path, options, &walk, start_);
    ReleasePathWalk(&walk);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

}  // namespace
}  // namespace zav::test
