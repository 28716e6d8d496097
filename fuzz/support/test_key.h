// The fuzz targets' fixed key: the same 112 bytes as tests/data/test.key, so seeds made with the
// test key decrypt to their plain text.
#pragma once

#include <cstdint>

#include "cipher/content_key.h"

namespace zav::fuzz {

void FillTestKeyMaterial(uint8_t material[kKeyMaterialBytes]);

// A cipher state keyed once from the test key material.
CipherState& TestCipher();

}  // namespace zav::fuzz
