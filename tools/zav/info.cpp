// info: reads a file's header as the library does, and reports what it holds.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"
#include "container_header.h"
#include "platform.h"
#include "report.h"
#include "standard_input.h"
#include "text_output.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

struct Facts {
  bool is_container = false;
  unsigned mode = 0;
  uint32_t plain_length = 0;
  uint64_t file_size = 0;
};

// The header is read as the library reads it (formats/container_header.h), with the outcomes in
// the library's order: a file shorter than the magic or differing from it is plain; the magic
// with fewer than 12 header bytes is truncated; a complete header with a mode other than 1 is a
// bad mode. Beyond the header, what decoding or encoding would meet: sizes above the limit, and a
// body shorter than the plain length needs.
zav::result Examine(const std::string& path, Facts* facts) {
  unsigned char head[kHeaderBytes];
  std::size_t got = 0;
  if (!platform::ReadHead(path, head, sizeof head, &got, &facts->file_size)) {
    return zav::result::read_failed;
  }
  const ContainerHeader header = ParseHeader(head, got);
  if (!header.magic_matched) {
    return facts->file_size > ZAV_MAX_FILE_BYTES ? zav::result::too_large : zav::result::ok;
  }
  facts->is_container = true;
  facts->mode = header.mode;
  facts->plain_length = header.plain_length;
  switch (header.problem) {
    case HeaderProblem::kEndsEarly:
      return zav::result::truncated;
    case HeaderProblem::kOtherMode:
      return zav::result::bad_mode;
    case HeaderProblem::kLengthAboveBound:
      return zav::result::too_large;
    case HeaderProblem::kNone:
      break;
  }
  if (facts->file_size - kHeaderBytes < BodyBytes(facts->plain_length)) {
    return zav::result::truncated;
  }
  return zav::result::ok;
}

void Print(const std::string& path, const Facts& facts) {
  char line[160];
  if (!facts.is_container) {
    std::snprintf(line, sizeof line, ": plain, %" PRIu64 " bytes\n", facts.file_size);
    (void)WriteText(stdout, path + line);
    return;
  }
  uint64_t body = facts.file_size - kHeaderBytes;
  uint64_t needed = BodyBytes(facts.plain_length);
  int length = std::snprintf(
      line, sizeof line, ": container, mode %u, plain length %" PRIu32 ", body %" PRIu64 " bytes",
      facts.mode, facts.plain_length, needed);
  if (body > needed && length > 0 && static_cast<std::size_t>(length) < sizeof line) {
    std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                  " and %" PRIu64 " ignored after it", body - needed);
  }
  (void)WriteText(stdout, path + line + "\n");
}

}  // namespace

int RunInfo(const Arguments& arguments) {
  int status = kExitSuccess;
  for (const std::string& file : arguments.operands) {
    CallFiles files;
    StandardInputFile input;
    if (!TakeInputOperand("info", file, &input, &files)) {
      status = kExitFailure;
      continue;
    }
    Facts facts;
    zav::result outcome = Examine(files.input, &facts);
    if (outcome != zav::result::ok) {
      FailCall("info", files, outcome);
      status = kExitFailure;
      continue;
    }
    Print(files.input_name, facts);
  }
  if (std::fflush(stdout) != 0) {
    Fail("info", kStandardOutput, std::strerror(errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace zav::cli
