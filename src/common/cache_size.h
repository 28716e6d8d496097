// The processor's second-level cache, which decides whether the merged S-box table pays.
#pragma once

namespace zav {

// Bytes of second-level cache per core as the system reports it, or 0 when it cannot tell.
long SecondLevelCacheBytes();

}  // namespace zav
