// RunProgram on Windows: CreateProcessA with pipes for the standard streams, each read by a
// thread of its own so that neither can fill up and stall the child.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "run_program.h"
#include "support/process_start_windows.h"

namespace zav::test {
namespace {

// One argument as the C runtime's parser reads it back: quoted, with backslashes doubled only
// where they precede a quote.
std::string Quote(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes waits until the next character decides its form. Before a quote it is
    // doubled and one more escapes the quote, so one backslash and a quote become three
    // backslashes and a quote; before other characters it stays as it was.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled; otherwise the last one
  // would escape that quote and the argument would run on into the following one.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// The '=' must stand right after the compared characters, so PATH does not match an entry
// PATHEXT=... Case is ignored because Windows treats variable names that way.
bool SameName(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry.data(),
                        static_cast<int>(name.size()), name.data(),
                        static_cast<int>(name.size())) == CSTR_EQUAL;
}

// This process's environment with the changes applied, as the block CreateProcessA takes.
std::string ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsA(block);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    // The old entry goes first in both cases: a bare NAME then adds nothing, and a later change of
    // the same name replaces an earlier one.
    std::erase_if(entries, [&](const std::string& e) { return SameName(e, name); });
    if (change.find('=') != std::string::npos) entries.push_back(change);
  }
  std::string result;
  // The '\0' is added as a character, which keeps it in the string; the extra one after the loop
  // is the empty entry that ends the block.
  for (const std::string& entry : entries) result += entry + '\0';
  return result + '\0';
}

// Takes the result of CreateFileA directly, so a failed open ends in the exception here, and
// returns the same handle for use inside an expression.
HANDLE Inheritable(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE ||
      !SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw std::runtime_error("cannot hand a handle to the child");
  }
  return handle;
}

// A pipe whose writing end the child inherits; the reading end stays here.
void MakePipe(HANDLE* read_end, HANDLE* write_end) {
  if (!CreatePipe(read_end, write_end, nullptr, 0)) throw std::runtime_error("pipe failed");
  Inheritable(*write_end);
}

// Runs on a thread of its own and closes the pipe itself. ReadFile fails once the last writing
// handle is closed, which ends the loop; the sink may be read only after the thread is joined.
void Drain(HANDLE pipe, std::string* sink) {
  char buffer[1 << 16];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
  CloseHandle(pipe);
}

// Takes out the lines of wine's own complaint that one of its threads lost its connection to the
// wine server ("wine client error:<thread>: ..."), which it writes into a program's standard
// error now and then on a loaded machine (2 of 24,000 runs of a 32-bit test program, which
// still ended with status 0): no text of the program's, and none that Windows writes.
void DropWineClientErrors(std::string* err) {
  static const std::string kPrefix = "wine client error:";
  std::size_t at = 0;
  while ((at = err->find(kPrefix, at)) != std::string::npos) {
    if (at != 0 && (*err)[at - 1] != '\n') {
      at += kPrefix.size();
      continue;
    }
    std::size_t end = err->find('\n', at);
    err->erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }
}

}  // namespace

bool PseudoTerminalsAvailable() { return false; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  std::string command = Quote(program);
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  std::string environment = ChildEnvironment(options.environment);

  HANDLE err_read, err_write, out_read = nullptr, out_write = nullptr;
  MakePipe(&err_read, &err_write);
  switch (options.standard_output) {
    case StandardOutput::kPipe:
      MakePipe(&out_read, &out_write);
      break;
    case StandardOutput::kFile:
      out_write = Inheritable(CreateFileA(options.stdout_file.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
      break;
    case StandardOutput::kClosedPipe: {
      HANDLE reader;
      MakePipe(&reader, &out_write);
      CloseHandle(reader);
      break;
    }
    case StandardOutput::kClosed:
      break;
    case StandardOutput::kTerminal:
      throw std::runtime_error("no pseudo-terminal on Windows");
  }
  HANDLE in = nullptr;
  if (options.stdin_closed) {
    // No handle at all.
  } else if (!options.stdin_text.empty()) {
    HANDLE writer;
    if (!CreatePipe(&in, &writer, nullptr, static_cast<DWORD>(options.stdin_text.size()))) {
      throw std::runtime_error("pipe failed");
    }
    DWORD put = 0;
    if (!WriteFile(writer, options.stdin_text.data(), static_cast<DWORD>(options.stdin_text.size()),
                   &put, nullptr) ||
        put != options.stdin_text.size()) {
      throw std::runtime_error("standard input text larger than a pipe");
    }
    CloseHandle(writer);
    Inheritable(in);
  } else {
    const std::string& file = options.stdin_file.empty() ? "NUL" : options.stdin_file;
    in = Inheritable(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  }
  if (options.stderr_closed) {
    CloseHandle(err_write);
    err_write = nullptr;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessRetried([&] {
    return CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                          environment.data(), nullptr, &startup, &process);
  });
  DWORD error = GetLastError();
  for (HANDLE handle : {in, out_write, err_write}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  RunResult result;
  std::thread out_reader;
  if (out_read != nullptr) out_reader = std::thread(Drain, out_read, &result.out);
  std::thread err_reader(Drain, err_read, &result.err);
  if (!started) {
    if (out_reader.joinable()) out_reader.join();
    err_reader.join();
    throw std::runtime_error("cannot run " + program + ": error " + std::to_string(error));
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  DropWineClientErrors(&result.err);
  result.status = static_cast<int>(status);
  return result;
}

}  // namespace zav::test
