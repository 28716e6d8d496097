// The container layout: a 12-byte header (magic, mode, plain length) and 8-byte cipher blocks.
#pragma once

#include <cstdint>

#include "container/input_file.h"
#include "formats/file_formats.h"

namespace zav {

// kMagic, kContainerMode, kHeaderBytes and kBlockBytes: formats/file_formats.h.
inline constexpr uint32_t kBodyOffset = kHeaderBytes;

struct ProbeResult {
  bool is_container;
  uint32_t mode;
  uint32_t body_offset;   // 12 for mode 1, else 0
  uint32_t plain_length;  // stored least significant byte first
};

// Reads the header from the start of an open file, which stays open for the rest to be read
// (unless a read failed). A file shorter than the magic, or differing from it, is plain
// (ZAV_OK); the magic with fewer than 12 header bytes is ZAV_TRUNCATED.
uint32_t u32ProbeHeader(InputFile& file, ProbeResult* probe);

// Opens the path and probes it; ZAV_READ_FAILED when it cannot be opened.
uint32_t u32ProbeFile(const char* path, bool* is_container, uint32_t* mode, uint32_t* body_offset,
                      uint32_t* plain_length);

// Tells an open file's kind from its header, as u32ClassifyFile does for a path; *probe holds
// what the header said.
uint32_t u32ClassifyOpenFile(InputFile& file, ProbeResult* probe);

// Opens path and classifies it, leaving it open for the rest to be read from the same file:
// ZAV_BAD_ARGUMENT for a null or empty path, ZAV_READ_FAILED when it cannot be opened, then as
// u32ClassifyOpenFile.
uint32_t u32OpenAndClassify(const char* path, InputFile& file, ProbeResult* probe);

// Tells a container from a plain file: ZAV_BAD_MODE for the magic with a mode other than 1
// (*is_container is then set), and the probe's failures as they come (*is_container untouched).
uint32_t u32ClassifyFile(const char* path, bool* is_container);

// The 12 header bytes for a container of plain_length bytes.
void WriteHeader(uint32_t plain_length, uint8_t header[kHeaderBytes]);

}  // namespace zav
