// The open buffer: one file's whole content in memory, handed out line by line.
#pragma once

#include <cstdint>

#include "cipher/content_key.h"

namespace zav {

struct OpenFileState {
  uint8_t* buffer;  // null when no file is open; never null for an open empty file
  uint32_t length;
  uint32_t position;  // next unread byte, never above length
};

// Closes any open file, then loads path (decrypting a container). On failure nothing is open.
uint32_t u32OpenFile(OpenFileState& open, CipherState& cipher, const char* path);

// Copies the next line or piece of one into line[0, size - 1] with a NUL after it. Needs an open
// file and size >= 2. ZAV_OK, ZAV_LINE_TRUNCATED or ZAV_END_OF_DATA.
uint32_t u32ReadLine(OpenFileState& open, char* line, uint32_t size);

void FreeOpenFile(OpenFileState& open);

}  // namespace zav
