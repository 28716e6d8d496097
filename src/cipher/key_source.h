// Where the key material comes from: the places of zav_key_sources() (zav_host.h), tried in that
// order, each read through the platform's key file primitives (cipher/key_file.h). The library
// decides here alone; the tool and the host helpers name the same places from the same function.
#pragma once

#include <cstdint>

#include "cipher/blowfish.h"

namespace zav {

// The path of one place (ZAV_KEY_SOURCE_*), given the variables as u32KeySourceVariables gives
// them. ZAV_OK with *path (the caller frees it), ZAV_OUT_OF_MEMORY, or ZAV_KEY_UNAVAILABLE when
// the built-in place cannot be told.
uint32_t u32KeyPlacePath(uint32_t source, const char* key_file, const char* credentials_directory,
                         char** path);

// Reads the key material of the first place that holds a file into material (kKeyMaterialBytes
// of the caller's). The next place is tried only where a place holds nothing at all; a file
// refused where it stands decides. ZAV_OK, ZAV_KEY_UNAVAILABLE or ZAV_OUT_OF_MEMORY; *source is
// the place that decided (ZAV_KEY_SOURCE_*), or 0 where the places could not be told. On
// failure material holds zeros.
uint32_t u32ObtainKeyMaterial(uint8_t material[kKeyMaterialBytes], uint32_t* source);

}  // namespace zav
