// The one process-wide state record, composed of each subsystem's own part.
#pragma once

#include "api/handshake.h"
#include "api/open_file.h"
#include "cipher/content_key.h"

namespace zav {

struct LibraryState {
  CipherState cipher;
  HandshakeState handshake;
  OpenFileState open;
};

// Zero at load: constant-initialised, so no constructor runs when the library is loaded. Its own
// destructor is trivial; an unload while the process goes on releases what it holds through
// api/unload.h.
extern constinit LibraryState g_state;

}  // namespace zav
