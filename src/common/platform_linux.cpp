// The system's side on Linux. explicit_bzero is a barrier the compiler must honour, unlike memset
// before free. Pages from mmap; mprotect makes a guard page; madvise keeps pages out of core dumps
// and asks for 2 MiB pages; mlock keeps them out of swap. glibc reads the cache sizes from the
// processor; other C libraries may not know them.
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "common/platform.h"

namespace zav {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

std::size_t PageBytes() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t LargePageBytes() {
#if defined(MADV_HUGEPAGE)
  return std::size_t{2} << 20;
#else
  return 0;
#endif
}

void* MapPages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages != MAP_FAILED ? pages : nullptr;
}

void UnmapPages(void* pages, std::size_t bytes) {
  // Unmapping also unlocks.
  (void)munmap(pages, bytes);
}

void MakeInaccessible(void* pages, std::size_t bytes) { (void)mprotect(pages, bytes, PROT_NONE); }

void KeepOutOfCoreDumps(void* pages, std::size_t bytes) {
  (void)madvise(pages, bytes, MADV_DONTDUMP);
}

void AdviseLargePages(void* pages, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  (void)madvise(pages, bytes, MADV_HUGEPAGE);
#else
  (void)pages;
  (void)bytes;
#endif
}

void LockPages(void* pages, std::size_t bytes) { (void)mlock(pages, bytes); }

std::size_t LockLimitBytes() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= SIZE_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The scheduler's yield.
void YieldThread() { (void)sched_yield(); }

long SecondLevelCacheBytes() {
  long size = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return size > 0 ? size : 0;
}

}  // namespace zav
