// The open buffer: one file's whole content in memory, handed out line by line.
#pragma once

#include <cstdint>

#include "cipher/blowfish_bulk.h"
#include "cipher/content_key.h"

namespace zav {

// A container's content is not decrypted whole when it is opened: its stored body is read whole
// (so that every failure still comes from the open) and decrypted in place a chunk at a time, just
// ahead of the reader; a chunk the reader has passed is wiped. So at most about two chunks of
// plain text are held at once, and the first line does not wait for the last to be decrypted.
inline constexpr uint32_t kDecryptAheadBytes = 256 * 1024;

struct OpenFileState {
  uint8_t* buffer;  // null when no file is open; never null for an open empty file
  uint32_t length;
  uint32_t position;  // next unread byte, never above length
  // For a container, [wiped, decrypted) of the buffer is plain text, [0, wiped) is wiped and
  // [decrypted, buffer_bytes) is still as stored. A plain file's content is all plain.
  BulkCipher* body_cipher;  // the container's cipher; null for a plain file
  uint32_t buffer_bytes;    // the block's size: the length, or a container's whole blocks
  uint32_t decrypted;
  uint32_t wiped;
  // Bytes decrypted at a time, a multiple of 8; 0 for kDecryptAheadBytes. Left as it is by
  // opening and freeing, so that a test can set it for the files it opens.
  uint32_t chunk_bytes;
};

// Closes any open file, then loads path (a container's body to be decrypted as it is read, its
// first chunk at once). On failure nothing is open.
uint32_t u32OpenFile(OpenFileState& open, CipherState& cipher, const char* path);

// Copies the next line or piece of one into line[0, size - 1] with a NUL after it. Needs an open
// file and size >= 2. ZAV_OK, ZAV_LINE_TRUNCATED or ZAV_END_OF_DATA.
uint32_t u32ReadLine(OpenFileState& open, char* line, uint32_t size);

void FreeOpenFile(OpenFileState& open);

}  // namespace zav
