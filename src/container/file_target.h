// The primitives an output file is built on (output_file.cpp). Each platform's file defines them
// over a state of its own, OutputTarget, which the portable code only holds and passes back; what
// a handle, a directory or a name is stays inside the platform's file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// One output in progress: the target as the platform resolved it, and the temporary file that
// will replace it. Defined by each platform.
struct OutputTarget;

// Room for a temporary file's name (without its directory) and its terminating NUL.
inline constexpr std::size_t kTemporaryNameBytes = 32;

// No group of its own for a new file (OutputOptions::group): it keeps the one it gets.
inline constexpr long kKeepGroup = -1;

// How an output treats what its path names already. The library's conversions replace; the tool
// asks for the rest.
struct OutputOptions {
  // false: nothing the path names is replaced, up to the last step, which puts the new file in
  // place only where the name is still free.
  bool replace = true;
  // A key file's access: the new file gets new_file_mode exactly and, where group is not
  // kKeepGroup, that group (a failure to give it fails the output), whatever the umask and a
  // replaced file's mode and owner were. Windows has no modes: the file's access list names the
  // user alone.
  bool fixed_access = false;
  long group = kKeepGroup;
  // Only a regular file is made: a device, FIFO or other file that would be written directly is
  // refused.
  bool regular_only = false;
};

// How an attempt to create or name a file came out.
enum class Attempt {
  kDone,
  kNameTaken,    // something has that name already; another name may succeed
  kUnsupported,  // not possible here (no unnamed files on this file system); nothing was made
  kFailed,       // anything else; nothing was made
};

// Resolves path as the platform opens it for writing, with its protections, and creates nothing
// that would stay behind (a dangling link's file is made only when the content is in place). The
// target is then either written directly (a device, a FIFO, a file with no name to replace it
// under) or replaced through a temporary file in its directory. A new file's final mode is
// new_file_mode less the umask; a replaced file keeps its own. *target is the new state (null on
// failure, released with ReleaseTarget). ZAV_WRITE_FAILED for a target that cannot be written or
// replaced, ZAV_OUT_OF_MEMORY.
uint32_t u32ResolveTarget(const char* path, unsigned new_file_mode, const OutputOptions& options,
                          OutputTarget** target);

// Whether the bytes go straight into the target: no temporary, nothing to replace.
bool IsWrittenDirectly(const OutputTarget& target);

// Whether the path named a file or a link when it was resolved: something that a replacement
// would replace (or, for a dangling link, create elsewhere).
bool NamedSomething(const OutputTarget& target);

// Creates the temporary file with no name at all in the target's directory, so that a process
// killed before it is named leaves nothing; kUnsupported where the platform or file system has
// no such files.
Attempt CreateUnnamedTemporary(OutputTarget& target);

// Creates the temporary file as name in the target's directory: new (kNameTaken when the name
// exists), and private to the caller until it is complete.
Attempt CreateNamedTemporary(OutputTarget& target, const char* name);

// Writes all of data into the temporary file, or into the target when it is written directly.
// False on any failure; a failed write never ends the process through a signal.
bool WriteAll(OutputTarget& target, const uint8_t* data, std::size_t size);

// The content is complete: gives the temporary file its final owner and mode and makes its
// content durable; where the platform's replacement does not go through the writing handle, it
// also closes it here, so that a failure only a close reports still counts. False on failure.
bool MakeDurable(OutputTarget& target);

// Gives an unnamed temporary file (complete and durable) the name in the target's directory;
// kNameTaken when the name exists.
Attempt NameTemporary(OutputTarget& target, const char* name);

// Whether what has the target's name now may still be replaced: nothing, or a regular file (the
// one looked at, or another that was renamed over it since, a race lost to it); not a link,
// directory or device that took its place. Asked just before the temporary file is named, so
// that nothing falls between the naming and the rename.
bool TargetStillReplaceable(const OutputTarget& target);

// Renames the named temporary file over the target in one step, then makes the rename durable
// as far as the directory allows. False only when the target was not replaced: once it is, the
// temporary file is the target and nothing may remove it, and a failure after that counts only
// against DurabilityConfirmed.
bool ReplaceTarget(OutputTarget& target);

// Puts the complete, durable temporary file (named or not) in place under the target's name
// only while that name is free, in one step, then makes that durable as far as the directory
// allows; kNameTaken, and nothing replaced, when something has the name.
Attempt PlaceWithoutReplacing(OutputTarget& target);

// After ReplaceTarget or PlaceWithoutReplacing put the file in place: whether what followed (the
// sync of the directory, or the flush and close of the handle that renamed) confirmed that the
// new name is durable. Its failure is no failure to replace: the file is in place either way.
bool DurabilityConfirmed(const OutputTarget& target);

// Closes a target that is written directly; false when the close reports a failed write.
bool FinishDirect(OutputTarget& target);

// Removes what this output made and did not put in place (the temporary file under its name)
// and closes it. Safe to call at any point.
void RemoveTemporary(OutputTarget& target);

// Closes whatever is still open and releases the state; null is ignored.
void ReleaseTarget(OutputTarget* target);

// A value that differs between processes and from one call to the next (clock and process id),
// from which temporary names are made.
uint64_t NameSeed();

}  // namespace zav
