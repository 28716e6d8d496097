// Opens arbitrary bytes, as a file or encoded into a container first, and reads every line with
// line buffer sizes taken from the input, checking each piece against a reference splitter.
//
// Input: byte 0 bit 0 set: encode the content into a container, then open that; clear: open the
// content as the file itself (plain, container or broken container). Byte 1: the number of line
// buffer sizes, 1 to 8, used in turn; then one byte per size (below 0xF0: size 2 + byte; from 0xF0
// on: a size of 2^31 or more, with a buffer just large enough for the content). The rest is the
// content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/open_file.h"
#include "container/codec.h"
#include "support/check.h"
#include "support/container_model.h"
#include "support/files.h"
#include "support/test_key.h"
#include "zav.h"

namespace {

using zav::fuzz::ExpectedLoad;

struct Piece {
  uint32_t code;
  std::size_t begin;  // offset of the piece's first byte in the content
  std::size_t count;  // bytes in the piece
};

// Splits lines one byte at a time, the plain way: LF, NUL, CR and CR LF end a line and are
// dropped; a line longer than size - 1 bytes comes out in pieces.
class ReferenceLines {
 public:
  ReferenceLines(const uint8_t* content, std::size_t length) : content_(content), length_(length) {}

  Piece Next(uint64_t size) {
    Piece piece{ZAV_END_OF_DATA, position_, 0};
    if (position_ >= length_) return piece;
    for (;;) {
      uint8_t byte = content_[position_];
      if (byte == '\n' || byte == '\0') {
        ++position_;
        piece.code = ZAV_OK;
        return piece;
      }
      if (byte == '\r') {
        ++position_;
        if (position_ < length_ && content_[position_] == '\n') ++position_;
        piece.code = ZAV_OK;
        return piece;
      }
      if (piece.count + 1 >= size) {
        piece.code = ZAV_LINE_TRUNCATED;
        return piece;
      }
      ++piece.count;
      ++position_;
      if (position_ == length_) {
        piece.code = ZAV_OK;
        return piece;
      }
    }
  }

  std::size_t position() const { return position_; }

 private:
  const uint8_t* content_;
  std::size_t length_;
  std::size_t position_ = 0;
};

struct Layout {
  bool encode = false;
  std::vector<uint8_t> size_bytes;
  const uint8_t* content = nullptr;
  std::size_t length = 0;
};

Layout Parse(const uint8_t* data, std::size_t size) {
  static const uint8_t kEmpty[1] = {0};
  Layout layout;
  std::size_t at = 0;
  uint8_t flags = at < size ? data[at++] : 0;
  layout.encode = (flags & 1) != 0;
  std::size_t count = 1 + (at < size ? data[at++] : 0) % 8;
  for (std::size_t i = 0; i < count; ++i) layout.size_bytes.push_back(at < size ? data[at++] : 0);
  layout.content = at < size ? data + at : kEmpty;
  layout.length = size - at;
  return layout;
}

void ReadAllLines(zav::OpenFileState& open, const ExpectedLoad& expected, const Layout& layout) {
  static const uint8_t kNothing[1] = {0};
  std::size_t length = expected.content.size();
  const uint8_t* content = length != 0 ? expected.content.data() : kNothing;
  ReferenceLines reference(content, length);
  for (std::size_t call = 0;; ++call) {
    ZAV_FUZZ_CHECK(call <= length + 1, "the reader makes no progress");
    uint8_t size_byte = layout.size_bytes[call % layout.size_bytes.size()];
    uint32_t size = 0;
    std::size_t buffer_size = 0;
    if (size_byte < 0xF0) {
      size = 2u + size_byte;
      buffer_size = size;
    } else {
      // Sizes are unsigned: 2^31 and above are as good as any; the reader writes at most the
      // rest of the content and a NUL, so that is all the buffer holds.
      size = size_byte == 0xFF ? UINT32_MAX : 0x80000000u + (size_byte - 0xF0u) * 0x08000000u;
      buffer_size = length + 1;
    }
    // Exactly the size the reader may use, so that a write one past it is caught.
    auto* line = static_cast<char*>(std::malloc(buffer_size));
    ZAV_FUZZ_CHECK(line != nullptr, "malloc of the line buffer");
    std::memset(line, 0x5A, buffer_size);
    Piece want = reference.Next(size);
    uint32_t got = zav::u32ReadLine(open, line, size);
    ZAV_FUZZ_CHECK_CODE(got, want.code, "u32ReadLine");
    ZAV_FUZZ_CHECK(line[want.count] == '\0', "the piece is not NUL-terminated where it ends");
    ZAV_FUZZ_CHECK(std::memcmp(line, content + want.begin, want.count) == 0,
                   "the piece differs from the content");
    ZAV_FUZZ_CHECK(open.position == reference.position(), "the read position differs");
    std::free(line);
    if (got == ZAV_END_OF_DATA) break;
  }
  // The end stays the end.
  char line[2] = {'x', 'x'};
  ZAV_FUZZ_CHECK_CODE(zav::u32ReadLine(open, line, 2), ZAV_END_OF_DATA, "u32ReadLine at the end");
  ZAV_FUZZ_CHECK(line[0] == '\0', "no empty string at the end");
}

constexpr uint32_t kChunkBytes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zav::fuzz::MemoryFile input;
  static zav::fuzz::ScratchDirectory scratch;
  static const std::string container_path = scratch.File("content.zav");
  zav::CipherState& cipher = zav::fuzz::TestCipher();

  Layout layout = Parse(data, size);
  ExpectedLoad expected;
  const char* path = nullptr;
  if (layout.encode) {
    ZAV_FUZZ_CHECK_CODE(
        zav::u32EncodeToFile(*cipher.context, layout.content, static_cast<uint32_t>(layout.length),
                             container_path.c_str()),
        ZAV_OK, "u32EncodeToFile");
    expected = ExpectedLoad{ZAV_OK, true,
                            std::vector<uint8_t>(layout.content, layout.content + layout.length)};
    path = container_path.c_str();
  } else {
    input.Replace(layout.content, layout.length);
    expected = zav::fuzz::ExpectOpen(*cipher.context, layout.content, layout.length);
    path = input.path();
  }

  zav::OpenFileState open{};
  // Small chunks, so that the inputs put terminators and pieces on the decryption's boundaries.
  open.chunk_bytes = kChunkBytes;
  ZAV_FUZZ_CHECK_CODE(zav::u32OpenFile(open, cipher, path), expected.code, "u32OpenFile");
  if (expected.code != ZAV_OK) {
    ZAV_FUZZ_CHECK(open.buffer == nullptr && open.length == 0, "a failed open left a file open");
    return 0;
  }
  ZAV_FUZZ_CHECK(open.buffer != nullptr, "an opened file has no buffer");
  ZAV_FUZZ_CHECK(open.length == expected.content.size() && open.position == 0,
                 "the opened length or position is wrong");
  // A container is decrypted a chunk at a time as it is read; the first chunk at the open.
  const uint32_t plain = open.decrypted < open.length ? open.decrypted : open.length;
  ZAV_FUZZ_CHECK(plain == 0 || std::memcmp(open.buffer, expected.content.data(), plain) == 0,
                 "the opened content differs");
  ReadAllLines(open, expected, layout);
  zav::FreeOpenFile(open);
  ZAV_FUZZ_CHECK(open.buffer == nullptr, "FreeOpenFile left the buffer");
  return 0;
}
