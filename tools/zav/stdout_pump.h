// Carries bytes that the library writes to a path onto this process's standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace zav::cli {

// Where the pump puts the bytes instead of standard output: returns 0, or an errno value, after
// which the rest is drained and dropped.
using PumpSink = std::function<int(const unsigned char* data, std::size_t size)>;

// The library writes outputs by path. Pointed at /dev/stdout it would replace a regular file
// that standard output is redirected to (by rename, losing what was there and what an append
// should keep), and a socket cannot be opened by path at all. So the library gets the writing
// end of a private pipe, /dev/fd/N, which it writes directly, and a thread copies the pipe onto
// descriptor 1 with that descriptor's own offset and append mode. Nothing touches the disk.
// Given a sink, the pump carries the bytes there instead (the tool's own output file).
class StdoutPump {
 public:
  StdoutPump() = default;
  explicit StdoutPump(PumpSink sink) : sink_(std::move(sink)) {}
  StdoutPump(const StdoutPump&) = delete;
  StdoutPump& operator=(const StdoutPump&) = delete;
  ~StdoutPump() { Finish(); }

  // Makes the pipe and starts copying; false (errno set) when that fails.
  bool Start();
  // The path for the library: the pipe's writing end.
  const std::string& path() const { return path_; }
  // Closes the writing end, waits until everything written has been copied, and returns 0 or
  // the errno of the first failed write to standard output (or the sink's first error).
  int Finish();

 private:
  void Copy();
  // Puts the bytes on standard output or into the sink; 0 or an errno value.
  int Put(const char* data, std::size_t size);

  PumpSink sink_;

  int read_fd_ = -1;
  int write_fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::thread copier_;
};

}  // namespace zav::cli
