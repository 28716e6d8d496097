// info: reads a file's header as the library's probe does, and reports what it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"
#include "report.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

// The container header: the magic "ZAV*" NUL "NX", the mode byte, then the plain length as
// four bytes least significant first. The body follows in 8-byte blocks.
constexpr unsigned char kMagic[7] = {0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58};
constexpr std::size_t kHeaderBytes = 12;
constexpr unsigned char kContainerMode = 1;
constexpr uint64_t kBlockBytes = 8;

struct Facts {
  bool is_container = false;
  unsigned mode = 0;
  uint32_t plain_length = 0;
  uint64_t file_size = 0;
};

// Up to size bytes from the start of the file; fewer only at its end (or a read error, which
// the probe treats as the end).
std::size_t ReadPrefix(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The outcomes follow the library: a file shorter than the magic or differing from it is plain;
// the magic with fewer than 12 header bytes is truncated; a complete header with a mode other
// than 1 is a bad mode. Beyond the probe, what decoding or encoding would meet: a body shorter
// than the plain length needs, and sizes above the limit.
zav::result Examine(const std::string& path, Facts* facts) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return zav::result::read_failed;
  struct stat info;
  off_t end = -1;
  unsigned char header[kHeaderBytes];
  std::size_t got = 0;
  bool usable = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) &&
                (end = lseek(fd, 0, SEEK_END)) >= 0 && lseek(fd, 0, SEEK_SET) == 0;
  if (usable) got = ReadPrefix(fd, header, sizeof header);
  close(fd);
  if (!usable) return zav::result::read_failed;
  facts->file_size = static_cast<uint64_t>(end);
  std::size_t matched = 0;
  while (matched < sizeof kMagic && matched < got && header[matched] == kMagic[matched]) ++matched;
  if (matched < sizeof kMagic) {
    return facts->file_size > ZAV_MAX_FILE_BYTES ? zav::result::too_large : zav::result::ok;
  }
  facts->is_container = true;
  if (got < kHeaderBytes) return zav::result::truncated;
  facts->mode = header[7];
  facts->plain_length = static_cast<uint32_t>(header[8]) | static_cast<uint32_t>(header[9]) << 8 |
                        static_cast<uint32_t>(header[10]) << 16 |
                        static_cast<uint32_t>(header[11]) << 24;
  if (facts->mode != kContainerMode) return zav::result::bad_mode;
  if (facts->plain_length > ZAV_MAX_FILE_BYTES) return zav::result::too_large;
  uint64_t needed = (facts->plain_length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  if (facts->file_size - kHeaderBytes < needed) return zav::result::truncated;
  return zav::result::ok;
}

void Print(const std::string& path, const Facts& facts) {
  if (!facts.is_container) {
    std::printf("%s: plain, %" PRIu64 " bytes\n", path.c_str(), facts.file_size);
    return;
  }
  uint64_t body = facts.file_size - kHeaderBytes;
  uint64_t needed = (facts.plain_length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  std::printf("%s: container, mode %u, plain length %" PRIu32 ", body %" PRIu64 " bytes",
              path.c_str(), facts.mode, facts.plain_length, needed);
  if (body > needed) std::printf(" and %" PRIu64 " ignored after it", body - needed);
  std::printf("\n");
}

}  // namespace

int RunInfo(const Arguments& arguments) {
  int status = kExitSuccess;
  for (const std::string& path : arguments.operands) {
    if (path == "-") return FailUsage("info", "FILE must be a file, not '-'");
    Facts facts;
    zav::result outcome = Examine(path, &facts);
    if (outcome != zav::result::ok) {
      FailCall("info", {path, path, "", ""}, outcome);
      status = kExitFailure;
      continue;
    }
    Print(path, facts);
  }
  if (std::fflush(stdout) != 0) {
    Fail("info", kStandardOutput, std::strerror(errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace zav::cli
