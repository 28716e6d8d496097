// What the tool needs from the operating system, one implementation per platform
// (platform_linux.cpp, platform_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zav::cli::platform {

// Called first in main. POSIX: descriptors 0 to 2 left closed are taken by /dev/null, and
// SIGPIPE and SIGXFSZ are ignored, so a reader that leaves or a file-size limit is a failed
// write. Windows: standard output and error carry bytes as they are (binary mode). False when
// that fails.
bool PrepareStandardStreams();

// ZAV_KEY_FILE as the library reads it; empty when unset or empty.
std::string KeyFileVariable();
// CREDENTIALS_DIRECTORY as the library reads it (Linux); empty when unset, and on Windows.
std::string CredentialsDirectory();
// Whether nothing at all is at path, not even a dangling link, as the library tells a key's place
// that holds no file (on Linux by the key's walk, so a way its rules refuse is not empty).
bool NothingAt(const std::string& path);
// Sets ZAV_KEY_FILE for the library in this process; false when that fails.
bool SetKeyFileVariable(const std::string& path);
// zav.key in the folder of the library file that holds the given address (its read-only data),
// spelled for a message; "zav.key" when that file cannot be told.
std::string KeyFileBesideLibraryAt(const void* address);
// Whether c ends a folder in a path ('/' on every platform, '\\' too on Windows).
bool IsSeparator(char c);
// Whether word asks for help as -h and --help do: "/?" on Windows, as its own commands take it.
bool IsPlatformHelpWord(std::string_view word);

// Whether the two paths name one file.
bool SameFile(const std::string& a, const std::string& b);
// Whether writing to path would replace content that --force must allow: an existing regular
// file, directly or through a link, and a dangling link, which would create a file elsewhere.
// Devices, FIFOs and the like are written, not replaced, so they need no --force; nor does a
// path whose way the library refuses (another user's link in a shared directory), which --force
// would not change.
bool NeedsForce(const std::string& path);
// The permission bits of the file at path, as the library gives a new output from its source;
// fallback where they cannot be told (or the platform has none).
unsigned PermissionBits(const std::string& path, unsigned fallback);
// Whether standard output is the file that path names.
bool StandardOutputIs(const std::string& path);
bool StandardOutputIsTerminal();

// The first bytes of a file as the library's probe reads them: up to size bytes into out (*got
// fewer only at the end) and the file's size. False when it cannot be opened, is a directory,
// or cannot be sized.
bool ReadHead(const std::string& path, unsigned char* out, std::size_t size, std::size_t* got,
              uint64_t* file_size);

// For keygen, which writes only regular files: "" when nothing is at path, or a regular file,
// directly or through a link, or a link that names nothing; otherwise what is there, for a
// message: "is a directory", "is a character device", "is a link to a FIFO", ...
std::string NotARegularFile(const std::string& path);

// Bytes from the system's random source. Returns 0 or an errno value.
int FillRandom(unsigned char* out, std::size_t size);
// Who may read a new key file: a mode within 0640 and a group (POSIX; kNoGroup keeps the group a
// new file gets). Windows has no modes: its key files' access list names only the owner.
inline constexpr long kNoGroup = -1;
struct KeyFileAccess {
  unsigned mode = 0600;
  long group = kNoGroup;
};
// Whether a KeyFileAccess other than the default can be given on this platform.
bool KeyFileAccessApplies();
// The number of the group named name, or of a group given by its number; kNoGroup when there
// is no such group.
long FindGroup(const std::string& name);
// Whether key files can be protected by the system for a user or the machine (Windows: DPAPI).
bool CanProtectKeys();
// A protected key file's whole content (formats/file_formats.h) holding the key material, for
// the current user or, with machine, for any user of this machine. Returns 0 or an errno value;
// *reason then says what the system answered.
int ProtectKey(const unsigned char* key, std::size_t size, bool machine, std::string* content,
               std::string* reason);
// Clears a buffer that held secret bytes, in a way the optimiser keeps.
void WipeSecret(void* data, std::size_t size);

}  // namespace zav::cli::platform
