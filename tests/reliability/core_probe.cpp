// A host that reads every line of a container, wipes its own line buffer and releases the file,
// then looks through its own memory the way a core dump would: every readable mapping the kernel
// would write to a core, that is, all but those marked "dd" (MADV_DONTDUMP) in /proc/self/smaps.
// It searches them for byte strings given in a file: the content's lines and the keyed cipher
// tables, which must no longer be anywhere.
//
//   zav_core_probe NEEDLES CONTAINER [--plant] [--session | --midway LINES]
//
// NEEDLES holds records of a 32-bit length (native order) and that many bytes, read straight into
// memory kept out of the search, so that the probe holds no copy of its own where it looks.
// --plant leaves one copy of the first needle in a freed heap block first, to show that the
// search finds what a core would hold. --session reads the lines through zav::Session::read_line
// (zav.hpp), which joins the pieces of a long line, into a string that is wiped afterwards.
// --midway reads only the first LINES lines and searches
// while the file is still open, everywhere the process can read, the mappings kept out of dumps
// (the library's content buffers) included: what the library holds of the content at that moment.
//
// Prints "lines N checksum X" (FNV-1a over every line and an LF after each, so the caller can
// tell that the whole content was read), then one line per needle found ("found I in MAPPING"),
// and exits 0; 2 when a library call fails, 1 for usage or a probe failure.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "zav.hpp"
#include "zav_host.h"

namespace {

constexpr std::size_t kMaxNeedleBytes = 4096;
constexpr std::size_t kScratchBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 1 << 20;
constexpr uintptr_t kLargestContentMapping = uintptr_t{1} << 30;

// Memory the search skips, as a core would.
uint8_t* MapOutOfDumps(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (madvise(block, size, MADV_DONTDUMP) != 0) return nullptr;
  return static_cast<uint8_t*>(block);
}

struct Needle {
  const uint8_t* bytes;
  std::size_t size;
};

bool ReadNeedles(const char* path, uint8_t* scratch, std::vector<Needle>* needles) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t used = 0;
  ssize_t got = 0;
  while (used < kScratchBytes && (got = read(fd, scratch + used, kScratchBytes - used)) > 0) {
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  if (got < 0) return false;
  for (std::size_t at = 0; at < used;) {
    uint32_t size = 0;
    if (used - at < sizeof size) return false;
    std::memcpy(&size, scratch + at, sizeof size);
    at += sizeof size;
    if (size == 0 || size > kMaxNeedleBytes || used - at < size) return false;
    needles->push_back({scratch + at, size});
    at += size;
  }
  return !needles->empty();
}

// Reads every line of the container (or the first `most`), then wipes the line buffer, as a
// careful host would; releases the file unless asked to keep it open.
int ReadLines(const char* container, std::size_t most, bool keep_open) {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  if (zav_u32InitLib(table) != ZAV_OK) return 2;
  if (zav_u32OpenFile(zav_response(zav_u32GetPreToken(), table), container) != ZAV_OK) return 2;
  char line[256];
  uint64_t checksum = 0xCBF29CE484222325ull;
  auto absorb = [&checksum](uint8_t byte) { checksum = (checksum ^ byte) * 0x100000001B3ull; };
  std::size_t lines = 0;
  uint32_t code = ZAV_OK;
  while (lines < most && (code = zav_u32ReadLine(zav_response(zav_u32GetPreToken(), table), line,
                                                 sizeof line)) == ZAV_OK) {
    for (const char* c = line; *c != '\0'; ++c) absorb(static_cast<uint8_t>(*c));
    absorb('\n');
    ++lines;
  }
  explicit_bzero(line, sizeof line);
  if (!keep_open) zav_Free();
  std::printf("lines %zu checksum %016llx\n", lines, static_cast<unsigned long long>(checksum));
  if (lines == most) return code == ZAV_OK ? 0 : 2;
  return code == ZAV_END_OF_DATA ? 0 : 2;
}

// The same through the C++ host API. The string is given room for the longest line first, so
// that it never moves (a move would leave a copy in the block it left); the host wipes it and
// closes the session, which releases the file.
int ReadEveryLineThroughSession(const char* container) {
  uint64_t checksum = 0xCBF29CE484222325ull;
  std::size_t lines = 0;
  std::error_code end;
  {
    zav::Session session;
    if (session.status() || session.open(container)) return 2;
    std::string line;
    line.reserve(1 << 20);
    while (!(end = session.read_line(line))) {
      for (char c : line) checksum = (checksum ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
      checksum = (checksum ^ '\n') * 0x100000001B3ull;
      ++lines;
    }
    explicit_bzero(line.data(), line.capacity());
    session.close();
  }
  std::printf("lines %zu checksum %016llx\n", lines, static_cast<unsigned long long>(checksum));
  return end == zav::result::end_of_data ? 0 : 2;
}

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool readable = false;
  bool dont_dump = false;
  bool program = false;  // listed in /proc/self/maps
  std::string name;
};

// The mappings of the program, as /proc/self/maps lists them, with their flags from
// /proc/self/smaps. Under an emulator the kernel's smaps lists the emulator's own mappings too,
// which a dump of the program would not hold.
std::vector<Mapping> Mappings() {
  std::vector<Mapping> mappings;
  std::set<unsigned long> programs;
  if (FILE* maps = std::fopen("/proc/self/maps", "re")) {
    char text[512];
    unsigned long start = 0;
    while (std::fgets(text, sizeof text, maps) != nullptr) {
      if (std::sscanf(text, "%lx-", &start) == 1) programs.insert(start);
    }
    std::fclose(maps);
  }
  FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (smaps == nullptr) return mappings;
  char text[512];
  while (std::fgets(text, sizeof text, smaps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int name_at = 0;
    if (std::sscanf(text, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &name_at) >= 3 &&
        std::strchr(text, '-') < std::strchr(text, ' ')) {
      Mapping m;
      m.program = programs.count(start) != 0;
      m.start = start;
      m.end = end;
      m.readable = perms[0] == 'r';
      m.name = text + name_at;
      if (!m.name.empty() && m.name.back() == '\n') m.name.pop_back();
      if (m.name.empty()) m.name = "anonymous";
      mappings.push_back(m);
    } else if (std::strncmp(text, "VmFlags:", 8) == 0 && !mappings.empty()) {
      mappings.back().dont_dump = std::strstr(text, " dd") != nullptr;
    }
  }
  std::fclose(smaps);
  return mappings;
}

bool Matches(const uint8_t* at, const Needle& needle) {
  for (std::size_t i = 0; i < needle.size; ++i) {
    if (at[i] != needle.bytes[i]) return false;
  }
  return true;
}

// Searches every dumpable mapping (every readable one with everywhere, but for the probe's own
// needles and window), a window at a time through /proc/self/mem (which reports an unreadable
// page instead of faulting), with an overlap so that no match is cut in two.
int SearchMemory(const std::vector<Needle>& needles, uint8_t* window, bool everywhere,
                 const uint8_t* scratch) {
  int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return 1;
  std::size_t longest = 0;
  for (const Needle& n : needles) longest = n.size > longest ? n.size : longest;
  std::vector<int> found(needles.size(), 0);
  for (const Mapping& m : Mappings()) {
    if (!m.program || !m.readable || (m.dont_dump && !everywhere) || m.name == "[vvar]" ||
        m.name == "[vsyscall]") {
      continue;
    }
    auto own = [&m](const uint8_t* block) {
      auto at = reinterpret_cast<uintptr_t>(block);
      return at >= m.start && at < m.end;
    };
    if (own(scratch) || own(window)) continue;
    // A sanitizer's shadow memory is kept out of dumps too, and reserves terabytes: no content
    // buffer of the library is that large.
    if (m.dont_dump && m.end - m.start > kLargestContentMapping) continue;
    // Each step stops at the mapping's end: a mapping at the top of a 32-bit address space
    // would otherwise take the position past the largest address and round to a small one.
    for (uintptr_t at = m.start; at < m.end; at += std::min<uintptr_t>(kWindowBytes, m.end - at)) {
      std::size_t size = m.end - at < kWindowBytes + longest ? m.end - at : kWindowBytes + longest;
      ssize_t got = pread(mem, window, size, static_cast<off_t>(at));
      if (got <= 0) continue;
      for (std::size_t n = 0; n < needles.size(); ++n) {
        if (found[n] || static_cast<std::size_t>(got) < needles[n].size) continue;
        for (std::size_t i = 0; i + needles[n].size <= static_cast<std::size_t>(got); ++i) {
          if (window[i] == needles[n].bytes[0] && Matches(window + i, needles[n])) {
            std::printf("found %zu in %s\n", n, m.name.c_str());
            found[n] = 1;
            break;
          }
        }
      }
    }
  }
  close(mem);
  return 0;
}

void PlantInFreedBlock(const Needle& needle) {
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  auto* block = static_cast<uint8_t*>(allocate(needle.size + 64));
  if (block == nullptr) return;
  std::memcpy(block + 32, needle.bytes, needle.size);
  release(block);
}

}  // namespace

int main(int argc, char** argv) {
  bool plant = false;
  bool session = false;
  bool midway = false;
  std::size_t most = SIZE_MAX;
  bool usage = argc < 3;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plant") == 0) {
      plant = true;
    } else if (std::strcmp(argv[i], "--session") == 0) {
      session = true;
    } else if (std::strcmp(argv[i], "--midway") == 0 && i + 1 < argc) {
      midway = true;
      most = std::strtoul(argv[++i], nullptr, 10);
    } else {
      usage = true;
    }
  }
  if (usage || (session && midway)) {
    std::fprintf(
        stderr, "usage: zav_core_probe NEEDLES CONTAINER [--plant] [--session | --midway LINES]\n");
    return 1;
  }
  uint8_t* scratch = MapOutOfDumps(kScratchBytes);
  uint8_t* window = MapOutOfDumps(kWindowBytes + kMaxNeedleBytes);
  std::vector<Needle> needles;
  if (scratch == nullptr || window == nullptr || !ReadNeedles(argv[1], scratch, &needles)) {
    std::fprintf(stderr, "zav_core_probe: cannot prepare the needles\n");
    return 1;
  }
  int status = session ? ReadEveryLineThroughSession(argv[2]) : ReadLines(argv[2], most, midway);
  if (plant) PlantInFreedBlock(needles[0]);
  if (SearchMemory(needles, window, midway, scratch) != 0) return 1;
  if (midway) zav_Free();
  return status;
}
