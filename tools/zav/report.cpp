// Failure messages, and the key file path that the library's rule names.
#include "report.h"

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "platform.h"
#include "usage.h"
#include "zav.hpp"

namespace zav::cli {

void Fail(std::string_view command, std::string_view file, std::string_view cause) {
  std::fprintf(stderr, "zav: %.*s: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(file.size()), file.data(), static_cast<int>(cause.size()),
               cause.data());
}

void FailResult(std::string_view command, std::string_view file, const std::error_code& code) {
  Fail(command, file, code.message() + " (" + zav::name(code) + ")");
}

int FailUsage(std::string_view command, std::string_view reason) {
  if (command.empty()) {
    std::fprintf(stderr, "zav: %.*s\n", static_cast<int>(reason.size()), reason.data());
  } else {
    std::fprintf(stderr, "zav: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(reason.size()), reason.data());
  }
  std::string_view usage = UsageLine(command);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
  return kExitUsage;
}

std::string KeyFileForMessages() {
  std::string configured = platform::KeyFileVariable();
  if (!configured.empty()) return configured;
  // The version text lives in the library's own read-only data, so its address names the
  // library's file even where a function address would name this executable's stub.
  std::string library = platform::LibraryFileAt(zav_pcGetVersion());
  std::size_t slash = library.size();
  while (slash > 0 && !platform::IsSeparator(library[slash - 1])) --slash;
  return slash == 0 ? "zav.key" : library.substr(0, slash) + "zav.key";
}

}  // namespace zav::cli
