// The copy from a private named pipe to standard output. The library opens the pipe by its name
// and, finding no file on disk, writes it directly; a thread copies what arrives onto standard
// output's handle, in binary, at that handle's own position.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "stdout_pump.h"

namespace zav::cli {
namespace {

constexpr DWORD kPipeBuffer = 1 << 16;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string NewPipeName() {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  char name[96];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\zav-stdout-%lu-%u-%llx",
                static_cast<unsigned long>(GetCurrentProcessId()), ++counter,
                static_cast<unsigned long long>(ticks.QuadPart));
  return name;
}

}  // namespace

bool StdoutPump::Start() {
  path_ = NewPipeName();
  // One instance, first of its name (so nobody else's pipe is taken for ours), local only.
  HANDLE pipe =
      CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 0, kPipeBuffer, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    errno = EIO;
    return false;
  }
  read_fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(pipe), _O_RDONLY | _O_BINARY);
  if (read_fd_ < 0) {
    CloseHandle(pipe);
    errno = EMFILE;
    return false;
  }
  write_fd_ = 0;  // started: Finish must release the copier
  copier_ = std::thread([this] { Copy(); });
  return true;
}

void StdoutPump::Copy() {
  HANDLE pipe = HandleOf(read_fd_);
  // A client that came and went before this call still left its bytes in the pipe.
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
      GetLastError() != ERROR_NO_DATA) {
    return;
  }
  char buffer[kPipeBuffer];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    // After a failed write keep draining, so that the library's writes never block.
    if (error_ == 0) error_ = Put(buffer, got);
  }
  // The buffer held decrypted content.
  SecureZeroMemory(buffer, sizeof buffer);
}

int StdoutPump::Put(const char* data, std::size_t size) {
  if (sink_) return sink_(reinterpret_cast<const unsigned char*>(data), size);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(out, data, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
      return GetLastError() == ERROR_NO_DATA ? EPIPE : EIO;
    }
    data += put;
    size -= put;
  }
  return 0;
}

int StdoutPump::Finish() {
  if (write_fd_ >= 0) {
    // A library call that failed before it opened the pipe left the copier waiting for a
    // client: connecting and leaving at once lets it finish. Once the library has been there
    // the only instance is taken, and this open fails harmlessly.
    HANDLE client = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  write_fd_ = -1;
  if (copier_.joinable()) copier_.join();
  if (read_fd_ >= 0) _close(read_fd_);
  read_fd_ = -1;
  return error_;
}

}  // namespace zav::cli
