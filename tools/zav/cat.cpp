// cat: the text of plain files and containers, line by line, through the library's line reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "platform.h"
#include "report.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

std::string FileOfFailure(const std::string& file, const std::error_code& code) {
  return code == zav::result::key_unavailable ? KeyFileForMessages() : file;
}

}  // namespace

int RunCat(const Arguments& arguments) {
  zav::Session session;
  if (std::error_code code = session.status()) {
    FailResult("cat", arguments.operands[0], code);
    return kExitFailure;
  }
  int status = kExitSuccess;
  std::string line;
  line.reserve(Session::kPieceBytes);
  for (const std::string& file : arguments.operands) {
    if (file == "-") return FailUsage("cat", "FILE must be a file, not '-'");
    std::error_code code = session.open(file);
    if (!code) {
      while (!(code = session.read_line(line)) && std::ferror(stdout) == 0) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      }
    }
    // The decrypted content is released as soon as it has been printed.
    session.close();
    if (code && code != zav::result::end_of_data) {
      FailResult("cat", FileOfFailure(file, code), code);
      status = kExitFailure;
    }
    if (std::ferror(stdout) != 0) break;
  }
  platform::WipeSecret(line.data(), line.capacity());
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Fail("cat", kStandardOutput, std::strerror(errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace zav::cli
