// Telling a container from a plain file as it is opened: the header read once, from the file
// that the rest is then read from.
#pragma once

#include <cstdint>

#include "container/input_file.h"
#include "formats/container_header.h"

namespace zav {

// Opens path and reads its header (formats/container_header.h), leaving the file open for the
// rest to be read from it. ZAV_BAD_ARGUMENT for a null or empty path, ZAV_READ_FAILED when it
// cannot be opened, ZAV_TRUNCATED for the magic with a header that ends early, ZAV_BAD_MODE for a
// complete header of another mode; otherwise ZAV_OK, and header->magic_matched tells a container
// of mode 1 from a plain file. *header holds what the header said whatever the code.
uint32_t u32OpenAndClassify(const char* path, InputFile& file, ContainerHeader* header);

}  // namespace zav
