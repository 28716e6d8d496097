// Failure messages, and the key file path that the library's rule names.
#include "report.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "commands.h"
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
  const char* configured = secure_getenv("ZAV_KEY_FILE");  // the library's own lookup
  if (configured != nullptr && configured[0] != '\0') return configured;
  // The version text lives in the library's own read-only data, so its address names the
  // library's file even where a function address would name this executable's stub.
  Dl_info info;
  if (dladdr(zav_pcGetVersion(), &info) == 0 || info.dli_fname == nullptr) return "zav.key";
  std::string library = info.dli_fname;
  std::size_t slash = library.rfind('/');
  return slash == std::string::npos ? "zav.key" : library.substr(0, slash + 1) + "zav.key";
}

}  // namespace zav::cli
