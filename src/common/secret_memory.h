// Memory for plaintext and for anything derived from the key: pages of its own, kept out of core
// dumps, locked against swap where the process's lock limit allows, and wiped before they go
// back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// size bytes of zeroed memory (a valid block even for 0), or null when the system has none. The
// block ends where an inaccessible page begins, so that reading or writing past its end faults
// at the first byte; it starts on a page when size is a multiple of the page size, and otherwise
// as far in as that puts it (a multiple of 8 bytes in when size is). Locking is attempted only
// for a block that fits within the lock limit on its own, and a refusal is not a failure: the
// block is then merely kept out of core dumps.
uint8_t* AllocateSecret(std::size_t size);

// Wipes the first size bytes, then returns the pages. size must be the one the block was
// allocated with; null is ignored.
void ReleaseSecret(void* block, std::size_t size);

// The same for a block of which only the first written bytes were ever written: only those are
// wiped, so that pages never touched are not brought in just to be cleared.
void ReleaseSecret(void* block, std::size_t size, std::size_t written);

// The pages that hold a block of size bytes, at least one; the guard page comes after them.
std::size_t SecretFootprint(std::size_t size);

}  // namespace zav
