// The tool's system calls on Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/path_walk.h"
#include "platform.h"
#include "zav_host.h"

namespace zav::cli::platform {

// Descriptors 0 to 2 that the caller left closed would be handed out by the first open or
// pipe (the stdout pump's pipe would become standard output itself): /dev/null takes them.
bool PrepareStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;  // open takes the lowest free descriptor, which is fd
  }
  // A reader that leaves (zav cat big.zav | head) is a failed write to standard output, with the
  // one-line message and status 1 of every failure, rather than a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit: writing past it fails with EFBIG, which keygen reports and cleans
  // up after, instead of a death by SIGXFSZ that leaves an empty or partial key file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

std::string KeyFileVariable() {
  const char* configured = secure_getenv("ZAV_KEY_FILE");  // the library's own lookup
  return configured != nullptr ? configured : "";
}

std::string CredentialsDirectory() {
  const char* configured = secure_getenv(ZAV_CREDENTIALS_VARIABLE);
  return configured != nullptr ? configured : "";
}

bool NothingAt(const std::string& path) {
  // As the library tells a key's place that holds nothing: by the key's walk.
  return WalkFindsNothing(path.c_str(), PathRules::kKey);
}

bool CanProtectKeys() { return false; }

int ProtectKey(const unsigned char*, std::size_t, bool, std::string*, std::string* reason) {
  *reason = "key files are protected with DPAPI, which only Windows has";
  return ENOTSUP;
}

bool SetKeyFileVariable(const std::string& path) {
  return setenv("ZAV_KEY_FILE", path.c_str(), 1) == 0;
}

std::string KeyFileBesideLibraryAt(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "zav.key";
  std::string library = info.dli_fname;
  std::size_t slash = library.rfind('/');
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : library.substr(0, slash);
  // Canonical, for a readable message: the loader's name may be relative (this process has not
  // changed directory since) or hold "bin/../lib" from the tool's run path.
  char* canonical = realpath(directory.c_str(), nullptr);
  if (canonical != nullptr) {
    directory = canonical;
    std::free(canonical);
  }
  return directory == "/" ? "/zav.key" : directory + "/zav.key";
}

bool IsSeparator(char c) { return c == '/'; }

bool IsPlatformHelpWord(std::string_view /*word*/) { return false; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool NeedsForce(const std::string& path) {
  // A way the output's rules refuse is no question of --force: the output is refused for it.
  PathWalk walk;
  WalkOptions options;
  options.rules = PathRules::kOutput;
  options.end_may_be_missing = true;
  bool walked = WalkPath(path.c_str(), options, &walk);
  WalkStop stop = walk.stop;
  ReleasePathWalk(&walk);
  if (!walked && stop != WalkStop::kSystemError) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) return true;
  return S_ISREG(info.st_mode);
}

unsigned PermissionBits(const std::string& path, unsigned fallback) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : fallback;
}

bool StandardOutputIs(const std::string& path) {
  struct stat out, file;
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool ReadHead(const std::string& path, unsigned char* out, std::size_t size, std::size_t* got,
              uint64_t* file_size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  off_t end = -1;
  bool usable = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) &&
                (end = lseek(fd, 0, SEEK_END)) >= 0 && lseek(fd, 0, SEEK_SET) == 0;
  std::size_t done = 0;
  while (usable && done < size) {
    ssize_t part = read(fd, out + done, size - done);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;  // a read error counts as the end, as in the probe
    done += static_cast<std::size_t>(part);
  }
  close(fd);
  *got = done;
  *file_size = usable ? static_cast<uint64_t>(end) : 0;
  return usable;
}

std::string NotARegularFile(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "";
  bool link = S_ISLNK(info.st_mode);
  if (link && stat(path.c_str(), &info) != 0) return "";  // a link that names nothing
  if (S_ISREG(info.st_mode)) return "";
  const char* kind = S_ISDIR(info.st_mode)    ? "a directory"
                     : S_ISCHR(info.st_mode)  ? "a character device"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                     : S_ISFIFO(info.st_mode) ? "a FIFO"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "not a regular file";
  return std::string(link ? "is a link to " : "is ") + kind;
}

int FillRandom(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

bool KeyFileAccessApplies() { return true; }

long FindGroup(const std::string& name) {
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::strtoul(name.c_str(), &end, 10);
  if (!name.empty() && name[0] != '-' && *end == '\0' && errno == 0) {
    return getgrgid(static_cast<gid_t>(number)) != nullptr ? static_cast<long>(number) : kNoGroup;
  }
  const struct group* entry = getgrnam(name.c_str());
  return entry != nullptr ? static_cast<long>(entry->gr_gid) : kNoGroup;
}

void WipeSecret(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace zav::cli::platform
