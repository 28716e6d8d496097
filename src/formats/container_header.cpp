// The container header's bytes: the magic, the mode byte, the plain length least significant
// byte first.
#include "container_header.h"

#include "zav.h"

namespace zav {
namespace {

constexpr std::size_t kModeOffset = sizeof kMagic;
constexpr std::size_t kLengthOffset = kModeOffset + 1;

// Whether bytes[0, size) agree with the magic as far as both go.
bool AgreesWithMagic(const uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size && i < sizeof kMagic; ++i) {
    if (bytes[i] != kMagic[i]) return false;
  }
  return true;
}

}  // namespace

bool HeaderWantsMore(const uint8_t* bytes, std::size_t size) {
  return size < kHeaderBytes && AgreesWithMagic(bytes, size);
}

ContainerHeader ParseHeader(const uint8_t* bytes, std::size_t size) {
  ContainerHeader header{false, 0, 0, HeaderProblem::kNone};
  if (size < sizeof kMagic || !AgreesWithMagic(bytes, size)) return header;
  header.magic_matched = true;
  // The mode is judged only once the header is complete.
  if (size < kHeaderBytes) {
    header.problem = HeaderProblem::kEndsEarly;
    return header;
  }
  header.mode = bytes[kModeOffset];
  for (std::size_t i = 0; i < 4; ++i) {
    header.plain_length |= static_cast<uint32_t>(bytes[kLengthOffset + i]) << (8 * i);
  }
  if (header.mode != kContainerMode) {
    header.problem = HeaderProblem::kOtherMode;
  } else if (header.plain_length > ZAV_MAX_FILE_BYTES) {
    header.problem = HeaderProblem::kLengthAboveBound;
  }
  return header;
}

void WriteHeader(uint32_t plain_length, uint8_t header[kHeaderBytes]) {
  for (std::size_t i = 0; i < sizeof kMagic; ++i) header[i] = kMagic[i];
  header[kModeOffset] = kContainerMode;
  for (std::size_t i = 0; i < 4; ++i) {
    header[kLengthOffset + i] = static_cast<uint8_t>(plain_length >> (8 * i));
  }
}

}  // namespace zav
