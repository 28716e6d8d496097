// What every subsystem asks of the system itself, one file per platform (platform_linux.cpp,
// platform_windows.cpp): the wipe of secret bytes, whole pages and what the system can be asked
// to do with them (the platform's side of secret memory, secret_memory.cpp), the scheduler's
// yield and the processor's second-level cache.
#pragma once

#include <cstddef>

namespace zav {

// The one wipe of secret bytes, which the optimiser may not drop.
void SecureWipe(void* data, std::size_t size);

std::size_t PageBytes();
// The size of a large page, where the system can back memory with them; 0 where it cannot.
std::size_t LargePageBytes();

// bytes (a multiple of PageBytes()) of zeroed, readable and writable memory, or null.
void* MapPages(std::size_t bytes);
void UnmapPages(void* pages, std::size_t bytes);

// Requests the platform may refuse; a refusal changes nothing else.
void MakeInaccessible(void* pages, std::size_t bytes);
void KeepOutOfCoreDumps(void* pages, std::size_t bytes);
void AdviseLargePages(void* pages, std::size_t bytes);
void LockPages(void* pages, std::size_t bytes);

// How many bytes this process may lock in memory: its soft limit, or SIZE_MAX for no limit.
std::size_t LockLimitBytes();

// Gives the processor to another thread for a moment, through the platform's own call (the C++
// runtime's yield would link a threads library into the DLL).
void YieldThread();

// Bytes of second-level cache per core as the system reports it, or 0 when it cannot tell: it
// decides whether the bulk cipher's merged S-box table pays.
long SecondLevelCacheBytes();

}  // namespace zav
