// Loading the open buffer, decrypting a container's content ahead of the line reader over it.
#include "api/open_file.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/heap_object.h"
#include "common/platform.h"
#include "container/block_codec.h"
#include "container/content_memory.h"
#include "container/format.h"
#include "container/stored_body.h"
#include "container/whole_file.h"
#include "zav.h"

namespace zav {
namespace {

inline bool IsTerminator(uint8_t byte) { return byte == '\n' || byte == '\r' || byte == '\0'; }

// Offset of the first LF, CR or NUL in data[0, size), or size when there is none. Sixteen bytes
// at a time where the processor has SSE2 (every x86-64 does); it never reads past data + size.
std::size_t FindTerminator(const uint8_t* data, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                                _mm_cmpeq_epi8(bytes, nul));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < size && !IsTerminator(data[i])) ++i;
  return i;
}

// Whole blocks, so that every chunk starts on a block.
uint32_t ChunkBytes(const OpenFileState& open) {
  if (open.chunk_bytes == 0) return kDecryptAheadBytes;
  return (open.chunk_bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// Decrypts chunk after chunk until the byte at offset (below the length) is plain.
void DecryptThrough(OpenFileState& open, uint32_t offset) {
  if (open.body_cipher == nullptr) return;
  while (open.decrypted <= offset) {
    uint32_t room = open.buffer_bytes - open.decrypted;
    uint32_t size = room < ChunkBytes(open) ? room : ChunkBytes(open);
    uint8_t* chunk = open.buffer + open.decrypted;
    DecryptBody(*open.body_cipher, chunk, chunk, size / kBlockBytes);
    open.decrypted += size;
  }
}

// Wipes the chunks that lie wholly behind the read position: a line handed out is never needed
// again. At the end of the content that is every chunk decrypted.
void WipeBehind(OpenFileState& open) {
  if (open.body_cipher == nullptr) return;
  // wiped is always the end of a chunk: nothing to do until the position is a chunk past it.
  uint32_t behind = open.decrypted;
  if (open.position != open.length) {
    uint32_t chunk = ChunkBytes(open);
    uint32_t past = open.position - open.wiped;
    if (past < chunk) return;
    behind = open.wiped + past / chunk * chunk;
  }
  if (behind <= open.wiped) return;
  SecureWipe(open.buffer + open.wiped, behind - open.wiped);
  open.wiped = behind;
}

}  // namespace

void FreeOpenFile(OpenFileState& open) {
  DeleteObject(open.body_cipher);  // wipes the merged table it built from the key
  ReleaseContent(open.buffer, open.buffer_bytes);
  open.buffer = nullptr;
  open.length = 0;
  open.position = 0;
  open.body_cipher = nullptr;
  open.buffer_bytes = 0;
  open.decrypted = 0;
  open.wiped = 0;
}

uint32_t u32OpenFile(OpenFileState& open, CipherState& cipher, const char* path) {
  FreeOpenFile(open);
  // Opened once: the kind the header tells is the kind of the bytes handed out.
  InputFile file;
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(path, file, &header);
  if (result != ZAV_OK) return result;
  // Both leave the buffer null and the length 0 when they fail.
  if (!header.magic_matched) {
    result = u32ReadWholeFile(file, &open.buffer, &open.length);
    open.buffer_bytes = open.length;
    open.decrypted = open.length;
    return result;
  }
  result = u32InitCipher(cipher);
  if (result != ZAV_OK) return result;
  uint8_t* body = nullptr;
  uint32_t length = 0;
  result = u32ReadStoredBody(file, header, &body, &length);
  if (result != ZAV_OK) return result;
  auto body_bytes = static_cast<uint32_t>(BodyBytes(length));
  // Every block of the file will pass through this cipher, so it prepares for all of them.
  open.body_cipher = NewObject<BulkCipher>(*cipher.context, body_bytes / kBlockBytes);
  if (open.body_cipher == nullptr) {
    ReleaseContent(body, body_bytes);
    return ZAV_OUT_OF_MEMORY;
  }
  open.buffer = body;
  open.length = length;
  open.buffer_bytes = body_bytes;
  if (length != 0) DecryptThrough(open, 0);
  return ZAV_OK;
}

uint32_t u32ReadLine(OpenFileState& open, char* line, uint32_t size) {
  if (open.position >= open.length) {
    line[0] = '\0';
    return ZAV_END_OF_DATA;
  }
  // The line is copied out a plain stretch at a time: up to the end of what is decrypted, then
  // on after decrypting the next chunk, wiping behind as the position moves on.
  std::size_t room = size - 1;
  std::size_t count = 0;
  uint32_t result = ZAV_OK;
  for (;;) {
    if (open.position == open.length) break;  // the content ends without a terminator
    DecryptThrough(open, open.position);
    const uint8_t* next = open.buffer + open.position;
    uint32_t plain_end = open.decrypted < open.length ? open.decrypted : open.length;
    std::size_t plain = plain_end - open.position;
    std::size_t limit = plain < room - count ? plain : room - count;
    std::size_t found = FindTerminator(next, limit);
    std::memcpy(line + count, next, found);
    count += found;
    open.position += static_cast<uint32_t>(found);
    if (found == limit && count < room) {
      WipeBehind(open);
      continue;  // no terminator among the plain bytes: on into the next chunk
    }
    if (open.position == open.length) break;
    DecryptThrough(open, open.position);
    uint8_t byte = open.buffer[open.position];
    if (!IsTerminator(byte)) {
      result = ZAV_LINE_TRUNCATED;  // the next piece starts with this byte
      break;
    }
    open.position += 1;
    if (byte == '\r' && open.position < open.length) {
      DecryptThrough(open, open.position);
      if (open.buffer[open.position] == '\n') open.position += 1;  // CR LF is one terminator
    }
    break;
  }
  line[count] = '\0';
  WipeBehind(open);
  return result;
}

}  // namespace zav
