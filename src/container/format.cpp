// Probing and classifying files by their container header.
#include "container/format.h"

#include "zav.h"

namespace zav {

// Parses the container header byte by byte and judges the file by it. The probe does the parsing,
// classification adds the check of the mode, and the path variants open the file first;
// WriteHeader lays out the bytes in the order the probe reads them. Bytes the probe has taken stay
// consumed, so a plain file needs a Seek to 0 before it can be read whole.
uint32_t u32ProbeHeader(InputFile& file, ProbeResult* probe) {
  *probe = ProbeResult{};
  uint8_t byte = 0;
  for (uint8_t expected : kMagic) {
    // An end or a read error inside the magic makes the file plain, as if it had ended there.
    if (i32ReadByte(file, &byte) < 0) return ZAV_OK;
    if (byte != expected) return ZAV_OK;
  }
  // Set before the remaining reads, so a header cut short after the magic still reports a
  // container alongside ZAV_TRUNCATED.
  probe->is_container = true;
  if (i32ReadByte(file, &byte) < 0) return ZAV_TRUNCATED;
  probe->mode = byte;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (i32ReadByte(file, &byte) < 0) return ZAV_TRUNCATED;
    // Widened before the shift, since a byte of 0x80 or more moved up by 24 would overflow a
    // signed int. Bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
    length |= static_cast<uint32_t>(byte) << (8 * i);
  }
  probe->plain_length = length;
  if (probe->mode == kContainerMode) probe->body_offset = kBodyOffset;
  return ZAV_OK;
}

uint32_t u32ProbeFile(const char* path, bool* is_container, uint32_t* mode, uint32_t* body_offset,
                      uint32_t* plain_length) {
  if (path == nullptr || path[0] == '\0' || is_container == nullptr || mode == nullptr ||
      body_offset == nullptr || plain_length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *is_container = false;
  *mode = *body_offset = *plain_length = 0;
  InputFile file;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  ProbeResult probe;
  // The fields are copied out whatever the result: a header cut inside the length yields its mode,
  // with body_offset and plain_length still 0.
  result = u32ProbeHeader(file, &probe);
  *is_container = probe.is_container;
  *mode = probe.mode;
  *body_offset = probe.body_offset;
  *plain_length = probe.plain_length;
  return result;
}

uint32_t u32ClassifyOpenFile(InputFile& file, ProbeResult* probe) {
  uint32_t result = u32ProbeHeader(file, probe);
  if (result != ZAV_OK) return result;
  return probe->is_container && probe->mode != kContainerMode ? ZAV_BAD_MODE : ZAV_OK;
}

uint32_t u32OpenAndClassify(const char* path, InputFile& file, ProbeResult* probe) {
  *probe = ProbeResult{};
  // The probe is already cleared here, so it reads as zeros when the path is refused or cannot be
  // opened.
  if (path == nullptr || path[0] == '\0') return ZAV_BAD_ARGUMENT;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  return u32ClassifyOpenFile(file, probe);
}

uint32_t u32ClassifyFile(const char* path, bool* is_container) {
  if (path == nullptr || path[0] == '\0' || is_container == nullptr) return ZAV_BAD_ARGUMENT;
  InputFile file;
  ProbeResult probe;
  uint32_t result = u32OpenAndClassify(path, file, &probe);
  if (result == ZAV_OK || result == ZAV_BAD_MODE) *is_container = probe.is_container;
  return result;
}

void WriteHeader(uint32_t plain_length, uint8_t header[kHeaderBytes]) {
  for (uint32_t i = 0; i < sizeof kMagic; ++i) header[i] = kMagic[i];
  header[7] = kContainerMode;
  // The cast keeps only the low byte of each shift.
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(plain_length >> (8 * i));
}

}  // namespace zav
