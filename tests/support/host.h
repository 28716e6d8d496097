// A host's side of the handshake, for tests that call the exports.
#pragma once

#include <cstdint>

#include "zav.h"
#include "zav_host.h"

namespace zav::test {

struct Host {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE] = {};

  uint32_t Init() { return zav_u32InitLib(table); }
  // A fresh pre-token answered correctly.
  uint32_t Response() { return zav_response(zav_u32GetPreToken(), table); }
};

}  // namespace zav::test
