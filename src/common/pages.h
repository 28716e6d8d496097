// Whole pages straight from the system, and what the system can be asked to do with them: the
// platform's side of secret memory (secret_memory.cpp), one file per platform.
#pragma once

#include <cstddef>

namespace zav {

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

}  // namespace zav
