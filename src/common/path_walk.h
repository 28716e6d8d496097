// A path walked one component at a time through descriptors, with a trust rule checked at every
// step: what the walk reaches is what was checked, and the caller opens it from the walk's
// descriptors, never by its name again. The library uses it for the key file and for an output's
// way; the command-line tool compiles the same source to name the step and the rule that refused
// a path. Only Linux has the walk (path_walk_linux.cpp); the declarations are plain data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// The rules a walk checks.
enum class PathRules : uint8_t {
  // Key material, which keys every container this process writes: nobody but the effective user
  // or root may have chosen what the path leads to. Every directory on the way belongs to the
  // user or root and is not writable by its group or others unless it is sticky; every link
  // followed belongs to the user or root, and one in a sticky directory that others may write
  // belongs to the user or the directory's owner.
  kKey,
  // An output's way: a link in a directory that its group or others may write (sticky or not) is
  // followed only when it belongs to the user, root or the directory's owner, wherever it stands
  // on the path. Directories themselves may be shared.
  kOutput,
};

// Why a walk stopped before its end.
enum class WalkStop : uint8_t {
  kNone,                         // it reached its end
  kSystemError,                  // a call failed; PathWalk::error holds its errno
  kOutOfMemory,                  // the walk's buffers could not be allocated
  kDirectoryOwnedByAnotherUser,  // kKey
  kDirectoryWritableByGroup,     // kKey: and not sticky
  kDirectoryWritableByOthers,    // kKey: and not sticky
  kLinkOwnedByAnotherUser,       // kKey: neither the user's nor root's
  kLinkPlacedByAnotherUser,      // in a directory others may write, neither the user's nor the
                                 // directory owner's (kOutput: nor root's)
};

// Room for one component's name and its NUL (NAME_MAX + 1).
inline constexpr std::size_t kWalkNameBytes = 256;

struct WalkOptions {
  PathRules rules = PathRules::kKey;
  // Links at the end are followed (else a link at the end is the end itself).
  bool follow_end = true;
  // A last component that does not exist ends the walk successfully, with end_fd -1.
  bool end_may_be_missing = false;
  // On a stop, PathWalk::where receives the path to the component that stopped the walk.
  bool want_where = false;
};

// What a walk reached. Release it with ReleasePathWalk whatever WalkPath returned.
struct PathWalk {
  WalkStop stop = WalkStop::kNone;
  int error = 0;  // the errno of kSystemError
  // The directory that holds the end (a path descriptor); for an end that is ".", ".." or "/",
  // the end itself, with end_name ".".
  int directory_fd = -1;
  // The end itself (a path descriptor), or -1 when it is missing.
  int end_fd = -1;
  // The end was reached through one of the kernel's links to an open file (/proc/self/fd/N and
  // the like), which names that file whatever its name says; opening end_name in directory_fd
  // then needs the link followed.
  bool end_through_kernel_link = false;
  char end_name[kWalkNameBytes] = {};
  // With want_where, on a stop: the path up to and including the component that stopped it, as
  // walked (links replaced by what they lead to); from malloc, may be null.
  char* where = nullptr;
};

// The working directory as a walk's start (the value of AT_FDCWD).
inline constexpr int kWalkFromWorkingDirectory = -100;

// Walks path from "/" when it is absolute, else from start_fd (a directory descriptor, or the
// working directory), and checks options.rules at every step: the starting
// directory, each directory entered (".." included, which is walked, not cut from the text), and
// each link, whose text is read through its own descriptor and walked in turn (an absolute one
// from "/" again; at most 40 links). The kernel's links on /proc are followed by the kernel,
// since their text is not their target. True when the end was reached; false with walk->stop
// and, for a system error, walk->error. Allocates with malloc only.
bool WalkPath(const char* path, const WalkOptions& options, PathWalk* walk,
              int start_fd = kWalkFromWorkingDirectory);

// Closes the walk's descriptors and frees where; the walk may then be reused.
void ReleasePathWalk(PathWalk* walk);

// Opens the regular file a walk reached (flags such as O_RDONLY | O_NONBLOCK) from the directory
// the walk holds, by its last name and without following a link (the kernel's own link to an
// open file excepted), and only if it is still the very file the walk looked at; anything but a
// regular file is never opened, so a device or a FIFO is not touched. -1 otherwise, with errno
// (EINVAL for what is not a regular file, EXDEV for something that has taken its name since).
int OpenWalkedFile(const PathWalk& walk, int flags);

// Whether the way to path passes rules and nothing at all is at its end (not even a link), or a
// directory on the way does not exist: a place that holds nothing. A way the rules refuse is not
// one.
bool WalkFindsNothing(const char* path, PathRules rules);

}  // namespace zav
