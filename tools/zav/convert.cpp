// encode and decode: choose and check the destination, then let the library convert the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "report.h"
#include "stdout_pump.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

constexpr std::string_view kSuffix = ".zav";

enum class Direction { kEncode, kDecode };

struct Conversion {
  Direction direction;
  const char* command;
  std::string source;
  std::string destination;  // "-" for standard output
};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether writing to path would replace content that --force must allow: an existing regular
// file, directly or through a link, and a dangling link, which would create a file elsewhere.
// Devices, FIFOs and the like are written, not replaced, so they need no --force.
bool NeedsForce(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) return true;
  return S_ISREG(info.st_mode);
}

void FailConversion(const Conversion& conversion, const std::string& output,
                    const std::error_code& code) {
  std::string output_name = conversion.destination == "-" ? kStandardOutput : output;
  FailCall(conversion.command, {conversion.source, conversion.source, output_name, output}, code);
}

std::error_code Convert(zav::Session& session, const Conversion& conversion,
                        const std::string& destination) {
  return conversion.direction == Direction::kEncode
             ? session.encode(conversion.source, destination)
             : session.decode(conversion.source, destination);
}

bool StandardOutputIs(const std::string& path) {
  struct stat out, file;
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

int ConvertToStandardOutput(zav::Session& session, const Conversion& conversion) {
  if (StandardOutputIs(conversion.source)) {
    Fail(conversion.command, kStandardOutput, "is the source itself");
    return kExitFailure;
  }
  if (isatty(STDOUT_FILENO)) {
    Fail(conversion.command, kStandardOutput,
         conversion.direction == Direction::kDecode
             ? "is a terminal; decoded bytes are not written there (zav cat shows the text)"
             : "is a terminal; a container is not written there");
    return kExitFailure;
  }
  StdoutPump pump;
  if (!pump.Start()) {
    Fail(conversion.command, kStandardOutput, std::strerror(errno));
    return kExitFailure;
  }
  std::error_code code = Convert(session, conversion, pump.path());
  int copy_error = pump.Finish();
  if (code) {
    FailConversion(conversion, pump.path(), code);
    return kExitFailure;
  }
  if (copy_error != 0) {
    Fail(conversion.command, kStandardOutput, std::strerror(copy_error));
    return kExitFailure;
  }
  return kExitSuccess;
}

int Run(Direction direction, const Arguments& arguments) {
  Conversion conversion{direction, direction == Direction::kEncode ? "encode" : "decode",
                        arguments.operands[0], ""};
  const std::string& source = conversion.source;
  if (source == "-") return FailUsage(conversion.command, "SRC must be a file, not '-'");
  if (arguments.in_place) {
    conversion.destination = source;
  } else if (arguments.operands.size() == 2) {
    conversion.destination = arguments.operands[1];
  } else if (direction == Direction::kEncode) {
    conversion.destination = source + std::string(kSuffix);
  } else {
    std::size_t name_start = source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1;
    if (!source.ends_with(kSuffix) || source.size() - name_start == kSuffix.size()) {
      return FailUsage(conversion.command,
                       "cannot name the output after '" + source + "'; give DST");
    }
    conversion.destination = source.substr(0, source.size() - kSuffix.size());
  }

  zav::Session session;
  if (std::error_code code = session.status()) {
    FailResult(conversion.command, source, code);
    return kExitFailure;
  }
  if (conversion.destination == "-") return ConvertToStandardOutput(session, conversion);
  if (!arguments.in_place) {
    // Checked here rather than by an exclusive create: the library writes a temporary file and
    // renames it, so a file that appears between this check and that rename is replaced.
    if (SameFile(source, conversion.destination)) {
      Fail(conversion.command, conversion.destination,
           "is the source itself (use --in-place to replace it)");
      return kExitFailure;
    }
    if (!arguments.force && NeedsForce(conversion.destination)) {
      Fail(conversion.command, conversion.destination, "exists (use --force to replace it)");
      return kExitFailure;
    }
  }
  std::error_code code = Convert(session, conversion, conversion.destination);
  if (code) {
    FailConversion(conversion, conversion.destination, code);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

int RunEncode(const Arguments& arguments) { return Run(Direction::kEncode, arguments); }
int RunDecode(const Arguments& arguments) { return Run(Direction::kDecode, arguments); }

}  // namespace zav::cli
