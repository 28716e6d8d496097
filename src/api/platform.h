// The api layer's side of the platform, one file per platform (platform_posix.cpp,
// platform_windows.cpp): where each thread's generator state lives, and the unload entry.
//
// A thread that has not stored a generator state reads the default seed. POSIX keeps it in a
// thread_local; Windows in a TLS slot of its own, which holds the state in the slot's value
// itself: the compiler's emulated thread_local would allocate a block per thread and module that
// no FreeLibrary returns.
#pragma once

#include <cstdint>

namespace zav {

inline constexpr uint32_t kDefaultSeed = 1;

uint32_t LoadGeneratorState();
void StoreGeneratorState(uint32_t state);

// Gives back what the states take from the process, at an unload while the process goes on.
void ReleaseGeneratorStates();

// Called by every guarded call before its work, from which point the state may hold secrets.
// Where the platform's unload entry (which calls ReleaseAtUnload, unload.h) cannot tell an
// unload from the process's exit by itself, it starts watching for the exit here, once.
void WatchForProcessExit();

}  // namespace zav
