// Each thread's generator state in a thread_local, which dlclose gives back with the object.
#include "api/thread_generator.h"

namespace zav {
namespace {

thread_local uint32_t generator_state = kDefaultSeed;

}  // namespace

uint32_t LoadGeneratorState() { return generator_state; }
void StoreGeneratorState(uint32_t state) { generator_state = state; }
void ReleaseGeneratorStates() {}

}  // namespace zav
