// Windows lists the caches among the logical processor relations; the first level-2 data or
// unified cache stands for all cores.
#include <windows.h>

#include <cstdlib>

#include "common/cache_size.h"

namespace zav {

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
