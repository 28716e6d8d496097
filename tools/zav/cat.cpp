// cat: the text of plain files and containers, line by line, through the library's line reader.
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.h"
#include "report.h"
#include "standard_input.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

constexpr char kStandardInput[] = "standard input";

// Prints every line of the open file; the code that ended the loop. A failed write ends it
// too, with its errno in *write_error (taken at once: later calls may change errno).
std::error_code PrintLines(zav::Session& session, std::string& line, int* write_error) {
  std::error_code code;
  while (!(code = session.read_line(line))) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (std::ferror(stdout) != 0) {
      *write_error = errno != 0 ? errno : EIO;
      break;
    }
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
  for (const std::string& file : arguments.operands) {
    CallFiles files{file, file, "", ""};
    StandardInputFile input;
    if (file == "-") {
      files.input_name = kStandardInput;
      if (int error = input.Load(); error != 0) {
        Fail("cat", kStandardInput, strerror(error));
        status = kExitFailure;
        continue;
      }
      files.input = input.path();
    }
    std::error_code code = session.open(files.input);
    if (!code) code = PrintLines(session, line, &write_error);
    // The decrypted content is released as soon as it has been printed.
    session.close();
    if (code && code != zav::result::end_of_data) {
      FailCall("cat", files, code);
      status = kExitFailure;
    }
    if (write_error != 0) break;
  }
  explicit_bzero(line.data(), line.capacity());
  if (write_error == 0 && std::fflush(stdout) != 0) write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    Fail("cat", kStandardOutput, std::strerror(write_error));
    return kExitFailure;
  }
  return status;
}

}  // namespace zav::cli
