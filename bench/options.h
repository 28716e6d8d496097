// The benchmarks' own settings, taken out of argv before the benchmark library sees it.
#pragma once

#include <cstddef>
#include <string>

namespace zav::bench {

struct Options {
  std::size_t bytes;  // size of the files, in whole lines
  std::string dir;    // where the files go
};

// --zav_bytes=N (or ZAV_BENCH_BYTES), rounded down to whole lines of line_bytes (at least one),
// and --zav_dir=PATH (or ZAV_BENCH_DIR), by default /dev/shm where it exists, else /tmp. Also
// points ZAV_KEY_FILE at key_file unless it is set.
Options TakeOptions(int* argc, char** argv, std::size_t default_bytes, std::size_t line_bytes,
                    const char* key_file);

}  // namespace zav::bench
