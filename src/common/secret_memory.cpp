// The policy of secret memory, over the platform's pages (platform.h).
#include "common/secret_memory.h"

#include "common/platform.h"

namespace zav {

std::size_t SecretFootprint(std::size_t size) {
  std::size_t page = PageBytes();
  if (size == 0) return page;
  if (size > SIZE_MAX - (page - 1)) return 0;
  return (size + page - 1) / page * page;
}

uint8_t* AllocateSecret(std::size_t size) {
  std::size_t bytes = SecretFootprint(size);
  std::size_t page = PageBytes();
  if (bytes == 0 || bytes > SIZE_MAX - page) return nullptr;
  auto* pages = static_cast<uint8_t*>(MapPages(bytes + page));
  if (pages == nullptr) return nullptr;
  MakeInaccessible(pages + bytes, page);
  KeepOutOfCoreDumps(pages, bytes);
  // A large buffer is filled once from end to end: large pages take a small fraction of the page
  // faults. Only the whole large pages inside the block are advised, before the lock faults the
  // pages in.
  std::size_t large = LargePageBytes();
  if (large != 0 && bytes >= 2 * large) {
    auto first = reinterpret_cast<uintptr_t>(pages);
    uintptr_t start = (first + large - 1) & ~(uintptr_t{large} - 1);
    uintptr_t end = (first + bytes) & ~(uintptr_t{large} - 1);
    AdviseLargePages(reinterpret_cast<void*>(start), end - start);
  }
  // The limit binds a privileged process too, which the system would let lock without one: a
  // host that reads a 2 GiB file should not pin 2 GiB of memory on its behalf.
  if (bytes <= LockLimitBytes()) LockPages(pages, bytes);
  return pages + bytes - size;
}

void ReleaseSecret(void* block, std::size_t size) { ReleaseSecret(block, size, size); }

void ReleaseSecret(void* block, std::size_t size, std::size_t written) {
  if (block == nullptr) return;
  SecureWipe(block, written < size ? written : size);
  std::size_t bytes = SecretFootprint(size);
  UnmapPages(static_cast<uint8_t*>(block) + size - bytes, bytes + PageBytes());
}

}  // namespace zav
