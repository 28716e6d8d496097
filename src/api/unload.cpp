// What an unload releases: the same release paths that zav_Free and a failed keying take.
#include "api/unload.h"

#include "api/platform.h"
#include "common/platform.h"

namespace zav {

void ReleaseAtUnload(LibraryState& state) {
  FreeOpenFile(state.open);
  ReleaseCipher(state.cipher);
  SecureWipe(&state, sizeof state);
  ReleaseGeneratorStates();
}

}  // namespace zav
