// A child process that a test can watch and kill: started with a pipe on its standard output
// (and optionally on its standard input), waited for line by line, ended by TerminateProcess as
// a crash or a kill would end it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zav::test {

class ChildProcess {
 public:
  // NAME=VALUE entries of environment are set for the child, a bare NAME is removed. With
  // keep_input, the child's standard input is a pipe that stays open until CloseInput; otherwise
  // NUL.
  ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
               const std::vector<std::wstring>& environment = {}, bool keep_input = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // Why the child could not be started (GetLastError() of CreateProcessW); 0 once it started.
  DWORD start_error() const { return start_error_; }
  // Reads the child's output until a line that starts with prefix; the whole line, or empty
  // when the output ended first.
  std::string WaitForLine(const std::string& prefix);
  // Reads the child's output to its end; all of it that WaitForLine has not taken.
  std::string RestOfOutput();
  bool WriteInput(const std::string& bytes);
  void CloseInput();
  // Ends the child at once, as a kill does, and waits until it is gone.
  void Kill();
  // Waits for the child to end; its exit status.
  DWORD Wait();

 private:
  HANDLE process_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE input_ = nullptr;
  DWORD start_error_ = 0;
  std::string pending_;
};

// Full path of a program built beside this test program.
std::wstring BesideThisProgram(const std::wstring& name);

}  // namespace zav::test
