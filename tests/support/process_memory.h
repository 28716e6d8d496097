// This process's own memory, for tests of what the library leaves behind: how much of it is
// private, and what bytes its readable pages hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zav::test {

// Bytes of memory that this process alone holds (private, committed or resident).
uint64_t PrivateBytes();

struct MemoryRegion {
  uintptr_t start;
  std::size_t size;
};

// Every region of this process that can be read (at the moment of the call).
std::vector<MemoryRegion> ReadableRegions();

// Copies size bytes at address into out; false where the pages cannot be read (any more).
bool ReadOwnMemory(uintptr_t address, void* out, std::size_t size);

// Pages of their own, outside the heap, for what a search must skip: the bytes searched for,
// and the buffers that hold what the search reads. Zero-filled; null on failure.
uint8_t* AllocatePages(std::size_t size);
void ReleasePages(uint8_t* pages, std::size_t size);

// What keeps a test of this process's memory from meaning what it says, for the test's skip:
// empty where nothing does, else the reason. A program run under an emulator (qemu-user) shares
// its process with the emulator, whose own mappings the system counts and lists with the
// program's, and some calls are accepted there without being carried out.
//
// The private totals and the list of mappings hold more than the program's own mappings.
std::string WhyMemoryIsNotTheProgramsAlone();
// A mapping kept out of core dumps is not shown so (or cannot be kept out).
std::string WhyDumpExclusionIsNotShown();
// A process's memory cannot be copied with process_vm_readv.
std::string WhyProcessMemoryCannotBeCopied();

// Writes size bytes to a new or truncated file with one system call, so that no library buffer
// keeps a copy of them. False on failure.
bool WriteFileDirectly(const char* path, const uint8_t* data, std::size_t size);

}  // namespace zav::test
