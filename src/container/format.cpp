// Opening a file and reading its header, a byte at a time while the header is undecided.
#include "container/format.h"

#include "zav.h"

namespace zav {

uint32_t u32OpenAndClassify(const char* path, InputFile& file, ContainerHeader* header) {
  *header = ContainerHeader{false, 0, 0, HeaderProblem::kNone};
  if (path == nullptr || path[0] == '\0') return ZAV_BAD_ARGUMENT;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  // An end or a read error inside the magic makes the file plain, as if it had ended there; past
  // the magic, the header ends early.
  uint8_t bytes[kHeaderBytes];
  std::size_t size = 0;
  uint8_t byte = 0;
  while (HeaderWantsMore(bytes, size) && i32ReadByte(file, &byte) >= 0) bytes[size++] = byte;
  *header = ParseHeader(bytes, size);
  switch (header->problem) {
    case HeaderProblem::kEndsEarly:
      return ZAV_TRUNCATED;
    case HeaderProblem::kOtherMode:
      return ZAV_BAD_MODE;
    case HeaderProblem::kNone:
    case HeaderProblem::kLengthAboveBound:  // the decoder's to refuse, once the cipher is keyed
      break;
  }
  return ZAV_OK;
}

}  // namespace zav
