// cat: the text of plain files and containers, line by line, through the library's line reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "platform.h"
#include "report.h"
#include "standard_input.h"
#include "text_output.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

// A terminal shows text; the bytes of a container decoded under other key material, or of a
// damaged one, are random, and a tenth of random bytes are controls that text never holds
// (tab, LF, CR, form feed, escape and NUL aside), which a terminal would act on. No check of
// the format can tell a wrong key, so the content itself is looked at: more than one such
// byte in 32 of the first 64 KiB is binary. Short random content may pass.
constexpr std::size_t kLookedAtBytes = 64 * 1024;

bool IsTextControl(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B || c == 0;
}

// Reads lines of the open file up to kLookedAtBytes into start, each with the LF it is printed
// with, and tells whether they look binary. The code that ended the reading: empty where it
// stopped at the limit, so that the printing goes on from there.
std::error_code ReadStart(zav::Session& session, std::string& line, std::string& start,
                          bool* binary) {
  std::size_t looked_at = 0;
  std::size_t controls = 0;
  std::error_code code;
  while (looked_at < kLookedAtBytes && !(code = session.read_line(line))) {
    std::size_t size =
        line.size() < kLookedAtBytes - looked_at ? line.size() : kLookedAtBytes - looked_at;
    for (std::size_t i = 0; i < size; ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && !IsTextControl(c)) || c == 0x7F) ++controls;
    }
    looked_at += size + 1;
    start.append(line).push_back('\n');
  }
  *binary = controls * 32 > looked_at;
  return code;
}

// Writes text to standard output; false, with the errno in *write_error, when that fails.
bool Print(std::string_view text, int* write_error) {
  *write_error = WriteText(stdout, text);
  return *write_error == 0;
}

// Prints every line of the open file; the code that ended the loop. A failed write ends it
// too, with its errno in *write_error.
std::error_code PrintLines(zav::Session& session, std::string& line, int* write_error) {
  std::error_code code;
  while (!(code = session.read_line(line))) {
    if (!Print(line, write_error) || !Print("\n", write_error)) break;
  }
  return code;
}

}  // namespace

int RunCat(const Arguments& arguments) {
  zav::Session session;
  if (std::error_code code = session.status()) {
    FailResult("cat", arguments.operands[0], code);
    return kExitFailure;
  }
  int status = kExitSuccess;
  int write_error = 0;
  std::string line;
  line.reserve(Session::kPieceBytes);
  // The start of a file that goes to a terminal, held until it is known to look like text.
  std::string start;
  start.reserve(kLookedAtBytes + Session::kPieceBytes);
  const bool to_terminal = platform::StandardOutputIsTerminal();
  for (const std::string& file : arguments.operands) {
    CallFiles files;
    StandardInputFile input;
    if (!TakeInputOperand("cat", file, &input, &files)) {
      status = kExitFailure;
      continue;
    }
    std::error_code code = session.open(files.input);
    if (!code && to_terminal) {
      bool binary = false;
      code = ReadStart(session, line, start, &binary);
      if (binary) {
        session.close();
        platform::WipeSecret(start.data(), start.size());
        start.clear();
        Fail("cat", files.input_name,
             "looks binary, not text (for a container, the key may be wrong or the file "
             "damaged); not printed to a terminal");
        status = kExitFailure;
        continue;
      }
      if (!Print(start, &write_error)) code = {};
      platform::WipeSecret(start.data(), start.size());
      start.clear();
    }
    if (!code && write_error == 0) code = PrintLines(session, line, &write_error);
    // The decrypted content is released as soon as it has been printed.
    session.close();
    if (code && code != zav::result::end_of_data) {
      FailCall("cat", files, code);
      status = kExitFailure;
    }
    if (write_error != 0) break;
  }
  platform::WipeSecret(line.data(), line.capacity());
  platform::WipeSecret(start.data(), start.capacity());
  if (write_error == 0 && std::fflush(stdout) != 0) write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    Fail("cat", kStandardOutput, std::strerror(write_error));
    return kExitFailure;
  }
  return status;
}

}  // namespace zav::cli
