// The system's side on Windows. SecureZeroMemory writes through a volatile pointer, so the
// optimiser keeps it before a free. Pages from VirtualAlloc; VirtualProtect makes a guard page;
// VirtualLock keeps them in memory while the working set allows. Windows has no per-range
// exclusion from crash dumps and gives large pages only to privileged allocations made as such,
// so those two requests do nothing.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "common/platform.h"

namespace zav {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}

std::size_t PageBytes() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

std::size_t LargePageBytes() { return 0; }

void* MapPages(std::size_t bytes) {
  // Committed pages come zeroed.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* pages, std::size_t /*bytes: the whole allocation goes*/) {
  // Releasing also unlocks.
  (void)VirtualFree(pages, 0, MEM_RELEASE);
}

void MakeInaccessible(void* pages, std::size_t bytes) {
  DWORD previous = 0;
  (void)VirtualProtect(pages, bytes, PAGE_NOACCESS, &previous);
}

void KeepOutOfCoreDumps(void* /*pages*/, std::size_t /*bytes*/) {}

void AdviseLargePages(void* /*pages*/, std::size_t /*bytes*/) {}

void LockPages(void* pages, std::size_t bytes) { (void)VirtualLock(pages, bytes); }

std::size_t LockLimitBytes() {
  // VirtualLock succeeds only within the process's minimum working set.
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) return 0;
  return static_cast<std::size_t>(minimum);
}

// The scheduler's yield.
void YieldThread() { (void)SwitchToThread(); }

// Windows lists the caches among the logical processor relations; the first level-2 data or
// unified cache stands for all cores.
long SecondLevelCacheBytes() {
  DWORD bytes = 0;
  if (GetLogicalProcessorInformation(nullptr, &bytes) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
    return 0;
  }
  auto* entries = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(std::malloc(bytes));
  if (entries == nullptr) return 0;
  long size = 0;
  if (GetLogicalProcessorInformation(entries, &bytes)) {
    DWORD count = bytes / sizeof *entries;
    for (DWORD i = 0; i < count && size == 0; ++i) {
      const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& entry = entries[i];
      if (entry.Relationship == RelationCache && entry.Cache.Level == 2 &&
          entry.Cache.Type != CacheInstruction) {
        size = static_cast<long>(entry.Cache.Size);
      }
    }
  }
  std::free(entries);
  return size;
}

}  // namespace zav
