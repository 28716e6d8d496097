// Where each thread's generator state lives. A thread that has not stored one reads the default
// seed. POSIX keeps it in a thread_local; Windows in a TLS slot of its own, which holds the state
// in the slot's value itself: the compiler's emulated thread_local would allocate a block per
// thread and module that no FreeLibrary returns.
#pragma once

#include <cstdint>

namespace zav {

inline constexpr uint32_t kDefaultSeed = 1;

uint32_t LoadGeneratorState();
void StoreGeneratorState(uint32_t state);

// Gives back what the states take from the process, at an unload while the process goes on.
void ReleaseGeneratorStates();

}  // namespace zav
