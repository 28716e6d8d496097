// This process's memory on Linux: /proc/self/smaps_rollup, /proc/self/maps and /proc/self/mem
// (which reads any mapping without faulting, and fails where a page cannot be read).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

}  // namespace zav::test
