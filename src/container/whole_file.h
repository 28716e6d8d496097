// Whole-file reading and writing, over InputFile and OutputFile.
#pragma once

#include <cstdint>

#include "container/input_file.h"
#include "container/output_file.h"

namespace zav {

// Reads the whole of an open file, from its start, into a new block of exactly its size, which
// the caller releases with ReleaseContent (container/content_memory.h). An empty file gives a
// valid block of length 0. permissions, when given, receives the file's permission bits on
// success.
uint32_t u32ReadWholeFile(InputFile& file, uint8_t** data, uint32_t* length,
                          unsigned* permissions = nullptr);

// Writes data as the whole content of path, replacing any previous content only when complete.
// A new file gets new_file_mode less the umask.
uint32_t u32WriteWholeFile(const uint8_t* data, uint32_t length, const char* path,
                           unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

}  // namespace zav
