// glibc reads the cache sizes from the processor; other C libraries may not know them.
#include <unistd.h>

#include "common/cache_size.h"

namespace zav {

long SecondLevelCacheBytes() {
  long size = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return size > 0 ? size : 0;
}

}  // namespace zav
