// Carries bytes that the library writes to a path onto this process's standard output.
#pragma once

#include <string>
#include <thread>

namespace zav::cli {

// The library writes outputs by path. Pointed at /dev/stdout it would replace a regular file
// that standard output is redirected to (by rename, losing what was there and what an append
// should keep), and a socket cannot be opened by path at all. So the library gets the writing
// end of a private pipe, /dev/fd/N, which it writes directly, and a thread copies the pipe onto
// descriptor 1 with that descriptor's own offset and append mode. Nothing touches the disk.
class StdoutPump {
 public:
  StdoutPump() = default;
  StdoutPump(const StdoutPump&) = delete;
  StdoutPump& operator=(const StdoutPump&) = delete;
  ~StdoutPump() { Finish(); }

  // Makes the pipe and starts copying; false (errno set) when that fails.
  bool Start();
  // The path for the library: the pipe's writing end.
  const std::string& path() const { return path_; }
  // Closes the writing end, waits until everything written has been copied, and returns 0 or
  // the errno of the first failed write to standard output.
  int Finish();

 private:
  void Copy();

  int read_fd_ = -1;
  int write_fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::thread copier_;
};

}  // namespace zav::cli
