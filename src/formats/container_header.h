// The container header read from its bytes and written into them: the one reading of the 12
// header bytes, for the library and for the tool alike. No file access: the caller hands over the
// bytes the file starts with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_formats.h"

namespace zav {

// What is wrong with a header, checked in this order; the first that applies.
enum class HeaderProblem : uint8_t {
  kNone,              // a plain file, or a complete header of mode 1 within the size bound
  kEndsEarly,         // the magic, then fewer than kHeaderBytes bytes in all
  kOtherMode,         // a complete header whose mode is not kContainerMode
  kLengthAboveBound,  // a header of mode 1 whose plain length is above ZAV_MAX_FILE_BYTES
};

struct ContainerHeader {
  // The file starts with the magic: it is a container, whatever follows. A file that ends, or
  // differs from the magic, within its first 7 bytes is plain.
  bool magic_matched;
  // The mode byte and the plain length (stored least significant byte first) of a complete
  // header; 0 otherwise.
  uint8_t mode;
  uint32_t plain_length;
  HeaderProblem problem;
};

// Whether the first size bytes of a file leave its header undecided: fewer than kHeaderBytes, and
// all of them agree with the magic so far. A reader reads on, a byte at a time, while this holds.
bool HeaderWantsMore(const uint8_t* bytes, std::size_t size);

// The header of a file whose first bytes are bytes[0, size): all of the file when it is shorter
// than kHeaderBytes; bytes after the header are not looked at.
ContainerHeader ParseHeader(const uint8_t* bytes, std::size_t size);

// The header bytes of a container of mode 1 holding plain_length bytes.
void WriteHeader(uint32_t plain_length, uint8_t header[kHeaderBytes]);

}  // namespace zav
