// Runs one file operation through the shared library, then prints the peak resident set of this
// process in KiB: a process that holds nothing but libzav and the C++ runtime.
//   zav_rss_probe idle | encode SRC DST | decode SRC DST | open PATH
// The figure is VmHWM from /proc, not getrusage: Linux carries the spawning process's high-water
// mark into ru_maxrss across exec, which would count the benchmark's own buffers.
#include <cstdio>
#include <cstring>

#include "zav.h"
#include "zav_host.h"

namespace {

int Operation(int argc, char** argv) {
  if (std::strcmp(argv[1], "idle") == 0) return 0;
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  if (zav_u32InitLib(table) != ZAV_OK) return 1;
  auto response = [&] { return zav_response(zav_u32GetPreToken(), table); };
  if (std::strcmp(argv[1], "encode") == 0 && argc == 4) {
    return zav_u32EncodeFile(response(), argv[2], argv[3]) == ZAV_OK ? 0 : 1;
  }
  if (std::strcmp(argv[1], "decode") == 0 && argc == 4) {
    return zav_u32DecodeFile(response(), argv[2], argv[3]) == ZAV_OK ? 0 : 1;
  }
  if (std::strcmp(argv[1], "open") == 0 && argc == 3) {
    if (zav_u32OpenFile(response(), argv[2]) != ZAV_OK) return 1;
    char line[256];
    uint32_t rc;
    while ((rc = zav_u32ReadLine(response(), line, sizeof line)) == ZAV_OK) {
    }
    zav_Free();
    return rc == ZAV_END_OF_DATA ? 0 : 1;
  }
  return 2;
}

long PeakKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int rc = Operation(argc, argv);
  if (rc == 0) std::printf("%ld\n", PeakKilobytes());
  return rc;
}
