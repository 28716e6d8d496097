// This process's memory on Linux: /proc/self/smaps_rollup, /proc/self/maps and /proc/self/mem
// (which reads any mapping without faulting, and fails where a page cannot be read).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "support/process_memory.h"

namespace zav::test {

uint64_t PrivateBytes() {
  FILE* rollup = std::fopen("/proc/self/smaps_rollup", "re");
  if (rollup == nullptr) return 0;
  uint64_t total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, rollup) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Private_Clean: %llu kB", &kib) == 1 ||
        std::sscanf(line, "Private_Dirty: %llu kB", &kib) == 1) {
      total += kib * 1024;
    }
  }
  std::fclose(rollup);
  return total;
}

std::vector<MemoryRegion> ReadableRegions() {
  std::vector<MemoryRegion> regions;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return regions;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && perms[0] == 'r') {
      regions.push_back({start, end - start});
    }
  }
  std::fclose(maps);
  return regions;
}

bool ReadOwnMemory(uintptr_t address, void* out, std::size_t size) {
  int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = pread(fd, out, size, static_cast<off_t>(address));
  close(fd);
  return got == static_cast<ssize_t>(size);
}

uint8_t* AllocatePages(std::size_t size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

void ReleasePages(uint8_t* pages, std::size_t size) {
  if (pages != nullptr) munmap(pages, size);
}

bool WriteFileDirectly(const char* path, const uint8_t* data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && written;
}

namespace {

// The start addresses of the mappings that a /proc/self file lists, and the VmFlags line of the
// one that starts at flags_of (smaps only).
std::set<uintptr_t> MappingStarts(const char* file, uintptr_t flags_of = 0,
                                  std::string* flags = nullptr) {
  std::set<uintptr_t> starts;
  FILE* list = std::fopen(file, "re");
  if (list == nullptr) return starts;
  char line[512];
  uintptr_t current = 0;
  while (std::fgets(line, sizeof line, list) != nullptr) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2 &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      current = start;
      starts.insert(start);
    } else if (flags != nullptr && current == flags_of && std::strncmp(line, "VmFlags:", 8) == 0) {
      *flags = line;
    }
  }
  std::fclose(list);
  return starts;
}

}  // namespace

// The kernel's own accounts of the process (smaps, smaps_rollup) against the program's view of
// its mappings (maps): an emulator shows the program only the mappings it made, and the kernel
// counts and lists the emulator's own as well. Read again where the mappings changed meanwhile.
std::string WhyMemoryIsNotTheProgramsAlone() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::set<uintptr_t> seen = MappingStarts("/proc/self/maps");
    std::set<uintptr_t> counted = MappingStarts("/proc/self/smaps");
    if (MappingStarts("/proc/self/maps") != seen) continue;
    if (counted == seen) return "";
    return "/proc/self/smaps lists " + std::to_string(counted.size()) + " mappings and " +
           "/proc/self/maps " + std::to_string(seen.size()) +
           ": the process holds mappings that are not the program's own, as under an emulator";
  }
  return "the mappings of this process changed between every two reads of them";
}

std::string WhyDumpExclusionIsNotShown() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return std::string("mmap: ") + std::strerror(errno);
  std::string why;
  if (madvise(probe, page, MADV_DONTDUMP) != 0) {
    why = std::string("madvise(MADV_DONTDUMP): ") + std::strerror(errno);
  } else {
    std::string flags;
    MappingStarts("/proc/self/smaps", reinterpret_cast<uintptr_t>(probe), &flags);
    if (flags.find(" dd") == std::string::npos) {
      why =
          "madvise(MADV_DONTDUMP) is accepted but not applied (/proc/self/smaps shows no dd for "
          "the page), as under an emulator";
    }
  }
  munmap(probe, page);
  return why;
}

std::string WhyProcessMemoryCannotBeCopied() {
  char from[8] = "copied";
  char to[8] = {};
  iovec local = {to, sizeof to};
  iovec remote = {from, sizeof from};
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof to) &&
      std::memcmp(from, to, sizeof to) == 0) {
    return "";
  }
  return std::string("process_vm_readv: ") + std::strerror(errno) +
         (errno == ENOSYS ? ", as under an emulator" : "");
}

}  // namespace zav::test
