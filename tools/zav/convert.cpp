// encode and decode: choose and check the destination, then let the library convert the file.
#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "container/output_file.h"
#include "platform.h"
#include "reasons.h"
#include "report.h"
#include "standard_input.h"
#include "stdout_pump.h"
#include "zav.hpp"

namespace zav::cli {
namespace {

// Both commands run through Run, which settles the names of source and destination, opens the
// library session and refuses an unsuitable destination before standard input is read. A named
// destination goes straight to Convert; "-" goes to ConvertToStandardOutput, where the library
// writes to the path of a pump that feeds standard output. Run fills in the Conversion, and
// LoadStandardInput later swaps a source of "-" for the path of the loaded copy, so the checks
// that test for "-" have to come before it.
constexpr std::string_view kSuffix = ".zav";

enum class Direction { kEncode, kDecode };

struct Conversion {
  Direction direction;
  const char* command;
  std::string source;       // "-" for standard input, until it is loaded into memory
  std::string source_name;  // what messages call the source
  std::string destination;  // "-" for standard output
};

// Passes FailCall both the name to show and the path the library was given for each side. They
// differ for "-": output is then the pump's path, which the user never typed.
void FailConversion(const Conversion& conversion, const std::string& output,
                    const std::error_code& code) {
  std::string output_name = conversion.destination == "-" ? kStandardOutput : output;
  FailCall(conversion.command, {conversion.source_name, conversion.source, output_name, output},
           code);
}

// SRC "-": standard input is copied into memory, where the library opens it by a path, only
// once every check of the destination has passed, so that a refusal leaves the input unread.
bool LoadStandardInput(StandardInputFile& input, Conversion& conversion) {
  // A named file needs no loading, so both callers can call this unconditionally.
  if (conversion.source != "-") return true;
  if (int error = input.Load(); error != 0) {
    Fail(conversion.command, kStandardInput, std::strerror(error));
    return false;
  }
  // source_name stays as it is, so messages go on naming standard input rather than this path.
  conversion.source = input.path();
  return true;
}

std::error_code Convert(zav::Session& session, const Conversion& conversion,
                        const std::string& destination) {
  return conversion.direction == Direction::kEncode
             ? session.encode(conversion.source, destination)
             : session.decode(conversion.source, destination);
}

int ConvertToStandardOutput(zav::Session& session, Conversion& conversion) {
  // With "zav encode a - >> a" the conversion would read the very file it is writing.
  if (conversion.source != "-" && platform::StandardOutputIs(conversion.source)) {
    Fail(conversion.command, kStandardOutput, "is the source itself");
    return kExitFailure;
  }
  if (platform::StandardOutputIsTerminal()) {
    Fail(conversion.command, kStandardOutput,
         conversion.direction == Direction::kDecode
             ? "is a terminal; decoded bytes are not written there (zav cat shows the text)"
             : "is a terminal; a container is not written there");
    return kExitFailure;
  }
  // Lives until the function returns, so it outlasts the Convert call that opens its path.
  StandardInputFile input;
  if (!LoadStandardInput(input, conversion)) return kExitFailure;
  StdoutPump pump;
  if (!pump.Start()) {
    Fail(conversion.command, kStandardOutput, std::strerror(errno));
    return kExitFailure;
  }
  std::error_code code = Convert(session, conversion, pump.path());
  // Finish runs before either result is examined, so the pump is also finished when the conversion
  // failed. If both failed, only the library's error is reported.
  int copy_error = pump.Finish();
  if (code) {
    FailConversion(conversion, pump.path(), code);
    return kExitFailure;
  }
  // The conversion can succeed and the copy still fail, for example on a full disk behind standard
  // output.
  if (copy_error != 0) {
    Fail(conversion.command, kStandardOutput, std::strerror(copy_error));
    return kExitFailure;
  }
  return kExitSuccess;
}

void FailExists(const Conversion& conversion, bool while_read) {
  Fail(conversion.command, conversion.destination,
       while_read ? "was created while the source was read; nothing replaced (use --force to "
                    "replace it)"
                  : "exists (use --force to replace it)");
}

void FailOutput(const Conversion& conversion, int error) {
  std::string reason = WriteFailureReason(conversion.destination);
  if (reason.empty() && error != 0) reason = std::strerror(error);
  FailResult(conversion.command, conversion.destination, zav::result::write_failed, reason);
}

// Without --force nothing is replaced, up to the last step: the tool holds the output itself,
// made by the library's own output code with replacing refused, and the library writes the
// converted bytes into a pipe that the tool copies into it. The new file is put in place only
// where the name is still free then (an unnamed file linked in under the name, or a temporary
// file renamed without replacing), so a DST that appears while the source is read is left as
// it is, and of two such writers exactly one succeeds.
int ConvertWithoutReplacing(zav::Session& session, Conversion& conversion) {
  // A new file takes its source's permission bits, as the library gives them.
  unsigned mode = platform::PermissionBits(conversion.source, OutputFile::kDefaultNewFileMode);
  OutputFile output;
  OutputOptions options;
  options.replace = false;
  errno = 0;
  if (output.Open(conversion.destination.c_str(), mode, options) != ZAV_OK) {
    int error = errno;
    if (output.RefusedExisting()) {
      FailExists(conversion, false);
    } else {
      FailOutput(conversion, error);
    }
    return kExitFailure;
  }
  StandardInputFile input;
  if (!LoadStandardInput(input, conversion)) return kExitFailure;
  StdoutPump pump([&output](const unsigned char* data, std::size_t size) {
    errno = 0;
    if (output.Write(data, size) == ZAV_OK) return 0;
    return errno != 0 ? errno : EIO;
  });
  if (!pump.Start()) {
    FailOutput(conversion, errno);
    return kExitFailure;
  }
  std::error_code code = Convert(session, conversion, pump.path());
  int copy_error = pump.Finish();
  if (code) {
    FailConversion(conversion, conversion.destination, code);
    return kExitFailure;
  }
  errno = 0;
  if (copy_error != 0 || output.Commit() != ZAV_OK) {
    int error = copy_error != 0 ? copy_error : errno;
    if (output.RefusedExisting()) {
      FailExists(conversion, true);
    } else {
      FailOutput(conversion, error);
    }
    return kExitFailure;
  }
  return kExitSuccess;
}

int Run(Direction direction, const Arguments& arguments) {
  Conversion conversion{direction, direction == Direction::kEncode ? "encode" : "decode",
                        arguments.operands[0], arguments.operands[0], ""};
  const std::string source = conversion.source;
  if (source == "-") {
    if (arguments.in_place) {
      return FailUsage(conversion.command, "--in-place needs a file as SRC, not '-'");
    }
    if (arguments.operands.size() != 2) {
      return FailUsage(conversion.command,
                       "SRC '-' (standard input) needs a DST; '-' is standard output");
    }
    conversion.source_name = kStandardInput;
  }
  if (arguments.in_place) {
    conversion.destination = source;
  } else if (arguments.operands.size() == 2) {
    conversion.destination = arguments.operands[1];
  } else if (direction == Direction::kEncode) {
    conversion.destination = source + std::string(kSuffix);
  } else {
    std::size_t name_start = source.size();
    while (name_start > 0 && !platform::IsSeparator(source[name_start - 1])) --name_start;
    if (!source.ends_with(kSuffix) || source.size() - name_start == kSuffix.size()) {
      return FailUsage(conversion.command,
                       "cannot name the output after '" + source + "'; give DST");
    }
    conversion.destination = source.substr(0, source.size() - kSuffix.size());
  }

  zav::Session session;
  if (std::error_code code = session.status()) {
    FailResult(conversion.command, conversion.source_name, code);
    return kExitFailure;
  }
  if (conversion.destination == "-") return ConvertToStandardOutput(session, conversion);
  if (!arguments.in_place) {
    if (source != "-" && platform::SameFile(source, conversion.destination)) {
      Fail(conversion.command, conversion.destination,
           "is the source itself (use --in-place to replace it)");
      return kExitFailure;
    }
    if (!arguments.force && platform::NeedsForce(conversion.destination)) {
      FailExists(conversion, false);
      return kExitFailure;
    }
    // Checked again at the end, where the new file is put in place.
    if (!arguments.force) return ConvertWithoutReplacing(session, conversion);
  }
  StandardInputFile input;
  if (!LoadStandardInput(input, conversion)) return kExitFailure;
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
