// The two file-converting exports' work: the codec's steps, with the cipher keyed where the first
// step that needs the key comes. Each source is opened once: what was classified is what is read.
// Both give a new output the permission bits of its source, less the umask, as a copy does.
#pragma once

#include <cstdint>

#include "cipher/content_key.h"

namespace zav {

// Plain file to container: the source is classified and read whole first, then the cipher is
// keyed, then the container is written. ZAV_ALREADY_ENCODED for a source that is a container.
uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path);

// Container to plain file: the source is classified first (ZAV_NOT_ENCODED for a plain one), then
// the cipher is keyed, then the container is decrypted whole and written as the plain file.
uint32_t u32DecodeFile(CipherState& cipher, const char* container_path, const char* plain_path);

}  // namespace zav
