/*
 * Settles a benchmark's own settings from flags first, then the environment, then defaults.
 * TakeFlag closes the gaps in argv and lowers *argc, so the caller's later parsing sees only the
 * remaining arguments.
 */
#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zav::bench {
namespace {

// The last occurrence wins, and `flag=` with nothing after it returns the same empty string as no
// flag.
std::string TakeFlag(int* argc, char** argv, const char* flag) {
  std::string value;
  std::size_t length = std::strlen(flag);
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], flag, length) == 0 && argv[i][length] == '=') {
      value = argv[i] + length + 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return value;
}

}  // namespace

Options TakeOptions(int* argc, char** argv, std::size_t default_bytes, std::size_t line_bytes,
                    const char* key_file) {
  std::string bytes = TakeFlag(argc, argv, "--zav_bytes");
  std::string dir = TakeFlag(argc, argv, "--zav_dir");
  if (bytes.empty() && std::getenv("ZAV_BENCH_BYTES") != nullptr)
    bytes = std::getenv("ZAV_BENCH_BYTES");
  if (dir.empty() && std::getenv("ZAV_BENCH_DIR") != nullptr) dir = std::getenv("ZAV_BENCH_DIR");
  Options options{default_bytes, dir};
  // Text without leading digits parses as 0, which the step below raises to one line; with 55-byte
  // lines, 1000 becomes 990.
  if (!bytes.empty()) options.bytes = std::strtoull(bytes.c_str(), nullptr, 10);
  // Whole lines and whole blocks, so that every tool sees the same bytes without padding.
  options.bytes = std::max<std::size_t>(options.bytes / line_bytes * line_bytes, line_bytes);
  struct stat info;
  if (options.dir.empty()) options.dir = stat("/dev/shm", &info) == 0 ? "/dev/shm" : "/tmp";
  if (std::getenv("ZAV_KEY_FILE") == nullptr) setenv("ZAV_KEY_FILE", key_file, 1);
  return options;
}

}  // namespace zav::bench
