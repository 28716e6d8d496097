// This process's memory on Windows: the private bytes of its memory counters, and its committed
// readable pages as VirtualQuery lists them.
#include <windows.h>
#include <psapi.h>

#include "support/process_memory.h"

namespace zav::test {

uint64_t PrivateBytes() {
  // The commit charge: the private memory committed for the process, the figure Windows shows as
  // its private bytes (wine fills this field, not PrivateUsage).
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

std::vector<MemoryRegion> ReadableRegions() {
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  std::vector<MemoryRegion> regions;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
  auto last = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION info;
  while (at < last && VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) != 0) {
    if (info.State == MEM_COMMIT && (info.Protect & kReadable) != 0 &&
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) {
      regions.push_back({reinterpret_cast<uintptr_t>(info.BaseAddress), info.RegionSize});
    }
    at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return regions;
}

bool ReadOwnMemory(uintptr_t address, void* out, std::size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, size,
                           &got) &&
         got == size;
}

uint8_t* AllocatePages(std::size_t size) {
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void ReleasePages(uint8_t* pages, std::size_t size) {
  (void)size;
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

bool WriteFileDirectly(const char* path, const uint8_t* data, std::size_t size) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  return CloseHandle(file) && ok;
}

// Windows has no emulator between the program and the system here (wine runs it natively), and
// the tests of dump exclusion and of copies between processes are Linux's.
std::string WhyMemoryIsNotTheProgramsAlone() { return ""; }
std::string WhyDumpExclusionIsNotShown() { return ""; }
std::string WhyProcessMemoryCannotBeCopied() { return ""; }

}  // namespace zav::test
