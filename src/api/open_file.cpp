// Loading the open buffer, and the line reader over it.
#include "api/open_file.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "container/codec.h"
#include "container/content_memory.h"
#include "container/file_io.h"
#include "container/format.h"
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

}  // namespace

void FreeOpenFile(OpenFileState& open) {
  ReleaseContent(open.buffer, open.length);
  open.buffer = nullptr;
  open.length = 0;
  open.position = 0;
}

uint32_t u32OpenFile(OpenFileState& open, CipherState& cipher, const char* path) {
  FreeOpenFile(open);
  bool is_container = false;
  uint32_t result = u32ClassifyFile(path, &is_container);
  if (result != ZAV_OK) return result;
  // Both leave the buffer null and the length 0 when they fail.
  if (!is_container) return u32ReadWholeFile(path, &open.buffer, &open.length);
  result = u32InitCipher(cipher);
  if (result != ZAV_OK) return result;
  return u32DecodeFromFile(*cipher.context, path, &open.buffer, &open.length);
}

uint32_t u32ReadLine(OpenFileState& open, char* line, uint32_t size) {
  if (open.position >= open.length) {
    line[0] = '\0';
    return ZAV_END_OF_DATA;
  }
  const uint8_t* next = open.buffer + open.position;
  std::size_t remaining = open.length - open.position;
  std::size_t room = size - 1;
  std::size_t limit = remaining < room ? remaining : room;
  std::size_t count = FindTerminator(next, limit);
  std::memcpy(line, next, count);
  line[count] = '\0';
  open.position += static_cast<uint32_t>(count);
  if (count == remaining) return ZAV_OK;  // the content ends without a terminator
  uint8_t byte = next[count];
  if (!IsTerminator(byte)) return ZAV_LINE_TRUNCATED;  // the next piece starts with this byte
  open.position += 1;
  if (byte == '\r' && open.position < open.length && open.buffer[open.position] == '\n') {
    open.position += 1;  // CR LF is one terminator
  }
  return ZAV_OK;
}

}  // namespace zav
