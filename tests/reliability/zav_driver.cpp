// A host in a process of its own, for tests that kill, trace or limit a whole process: performs
// one command through the library's exports and exits with the result code. Prints nothing but
// the lines of an opened file.
//
//   zav_driver [--fault CALLS:N:ACTION[:ERRNO] --fault-dir DIR] encode|decode SOURCE OUTPUT
//   zav_driver [...] open PATH
//
// --fault arms the fail_io shim (which must be preloaded) around the one call: CALLS is a list
// such as write,fsync or all; ACTION is fail, short, kill-before or kill-after.
// Exit codes: the result code, or 100 for usage, 101 when the shim is missing.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault_control.h"
#include "zav_host.h"

namespace {

constexpr int kUsage = 100;
constexpr int kNoShim = 101;

struct Fault {
  bool wanted = false;
  unsigned calls = 0;
  long n = 0;
  int action = ZAV_IO_FAIL;
  int error = EIO;
  std::string dir;
};

unsigned CallBit(const std::string& name) {
  static const struct {
    const char* name;
    unsigned bit;
  } kCalls[] = {{"open", ZAV_IO_OPEN},     {"read", ZAV_IO_READ},     {"write", ZAV_IO_WRITE},
                {"fsync", ZAV_IO_FSYNC},   {"close", ZAV_IO_CLOSE},   {"rename", ZAV_IO_RENAME},
                {"unlink", ZAV_IO_UNLINK}, {"lseek", ZAV_IO_LSEEK},   {"fstat", ZAV_IO_FSTAT},
                {"fchmod", ZAV_IO_FCHMOD}, {"stat", ZAV_IO_STAT},     {"truncate", ZAV_IO_TRUNCATE},
                {"fchown", ZAV_IO_FCHOWN}, {"syncfs", ZAV_IO_SYNCFS}, {"fcntl", ZAV_IO_FCNTL},
                {"all", ZAV_IO_ALL}};
  for (const auto& call : kCalls) {
    if (name == call.name) return call.bit;
  }
  return 0;
}

bool ParseFault(const std::string& text, Fault* fault) {
  std::size_t first = text.find(':');
  std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  std::size_t third = text.find(':', second + 1);
  std::string calls = text.substr(0, first);
  for (std::size_t start = 0; start <= calls.size();) {
    std::size_t comma = calls.find(',', start);
    if (comma == std::string::npos) comma = calls.size();
    unsigned bit = CallBit(calls.substr(start, comma - start));
    if (bit == 0) return false;
    fault->calls |= bit;
    start = comma + 1;
  }
  fault->n = std::strtol(text.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
  std::string action =
      text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  if (action == "fail") {
    fault->action = ZAV_IO_FAIL;
  } else if (action == "short") {
    fault->action = ZAV_IO_SHORT;
  } else if (action == "kill-before") {
    fault->action = ZAV_IO_KILL_BEFORE;
  } else if (action == "kill-after") {
    fault->action = ZAV_IO_KILL_AFTER;
  } else {
    return false;
  }
  if (third != std::string::npos) {
    fault->error = static_cast<int>(std::strtol(text.c_str() + third + 1, nullptr, 10));
  }
  fault->wanted = fault->n > 0;
  return true;
}

template <typename Function>
Function Find(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

// Under AddressSanitizer: the leak check at exit cannot inspect a set-ID process (which the key
// tests run this host as), and such a process cannot read its options from the environment.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  Fault fault;
  int arg = 1;
  while (arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0) {
    if (std::strcmp(argv[arg], "--fault") == 0) {
      if (!ParseFault(argv[arg + 1], &fault)) return kUsage;
    } else if (std::strcmp(argv[arg], "--fault-dir") == 0) {
      fault.dir = argv[arg + 1];
    } else {
      return kUsage;
    }
    arg += 2;
  }
  if (arg >= argc) return kUsage;
  const std::string command = argv[arg];
  const bool converts = command == "encode" || command == "decode";
  if ((converts && argc - arg != 3) || (command == "open" && argc - arg != 2) ||
      (!converts && command != "open")) {
    return kUsage;
  }

  auto arm = Find<void (*)(const char*, unsigned, long, int, int, int)>("zav_fault_io_arm");
  auto disarm = Find<void (*)()>("zav_fault_io_disarm");
  if (fault.wanted && (arm == nullptr || disarm == nullptr || fault.dir.empty())) return kNoShim;

  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  if (zav_u32InitLib(table) != ZAV_OK) return kUsage;
  const uint32_t response = zav_response(zav_u32GetPreToken(), table);
  if (fault.wanted) {
    arm(fault.dir.c_str(), fault.calls, fault.n, ZAV_FAULT_ONCE, fault.action, fault.error);
  }
  uint32_t result;
  if (command == "encode") {
    result = zav_u32EncodeFile(response, argv[arg + 1], argv[arg + 2]);
  } else if (command == "decode") {
    result = zav_u32DecodeFile(response, argv[arg + 1], argv[arg + 2]);
  } else {
    result = zav_u32OpenFile(response, argv[arg + 1]);
  }
  if (fault.wanted) disarm();
  if (command == "open" && result == ZAV_OK) {
    static char line[1 << 16];
    uint32_t code;
    while ((code = zav_u32ReadLine(zav_response(zav_u32GetPreToken(), table), line, sizeof line)) ==
               ZAV_OK ||
           code == ZAV_LINE_TRUNCATED) {
      std::fputs(line, stdout);
      if (code == ZAV_OK) std::fputc('\n', stdout);
    }
    zav_Free();
  }
  return static_cast<int>(result);
}
