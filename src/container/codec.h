// Writing containers from plain bytes; reading them back is the body reader's
// (container/stored_body.h).
#pragma once

#include <cstdint>

#include "cipher/blowfish.h"
#include "container/output_file.h"

namespace zav {

// The cipher work takes a context keyed with the content key: deciding when a key is needed, and
// obtaining it, is the caller's.

// Writes a container holding data[0, length) at path, replacing it only when complete. A new
// file gets new_file_mode less the umask.
uint32_t u32EncodeToFile(const BlowfishContext& key, const uint8_t* data, uint32_t length,
                         const char* path,
                         unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

}  // namespace zav
