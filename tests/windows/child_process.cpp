// ChildProcess: CreateProcessW with pipes, and TerminateProcess for the kill.
#include "child_process.h"

#include <cwchar>
#include <stdexcept>

#include "support/process_start_windows.h"

namespace zav::test {
namespace {

// One argument as the C runtime's parser reads it back.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote, so a run is held back until the next
    // character shows whether to double it. For a\"b the run of 1 becomes 3 backslashes before the
    // quote; for a\b it stays 1.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Windows variable names ignore case, so PATH matches the entry Path=C:\x. The strict size test
// keeps the index of the equals sign in range.
bool SameName(const std::wstring& entry, const std::wstring& name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, entry.data(),
                        static_cast<int>(name.size()), name.data(),
                        static_cast<int>(name.size())) == CSTR_EQUAL;
}

// This process's environment with the changes applied, as the block CreateProcessW takes: a
// NAME=VALUE change sets the variable, a bare NAME removes it.
std::wstring ChildEnvironment(const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  for (const std::wstring& change : changes) {
    // Without an equals sign find gives npos, and substr then takes the whole change as the name.
    std::wstring name = change.substr(0, change.find(L'='));
    // Removing the old entry first keeps names unique and lets a later change win: A=1 followed by
    // A=2 leaves only A=2.
    std::erase_if(entries, [&](const std::wstring& e) { return SameName(e, name); });
    if (change.find(L'=') != std::wstring::npos) entries.push_back(change);
  }
  std::wstring result;
  for (const std::wstring& entry : entries) result += entry + L'\0';
  return result + L'\0';
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                           const std::vector<std::wstring>& environment, bool keep_input) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr;
  if (!CreatePipe(&output_, &out_write, &inherit, 0)) throw std::runtime_error("pipe failed");
  SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
  HANDLE in_read = nullptr;
  if (keep_input) {
    if (!CreatePipe(&in_read, &input_, &inherit, 0)) throw std::runtime_error("pipe failed");
    // If the child inherited this write end of its own input, it would never see end of input
    // after CloseInput.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  } else {
    in_read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  }
  std::wstring command = Quote(program);
  for (const std::wstring& argument : arguments) command += L" " + Quote(argument);
  std::wstring block = ChildEnvironment(environment);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION info = {};
  BOOL ok = CreateProcessRetried([&] {
    return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
  });
  // Read before the CloseHandle calls below, which could replace the last error.
  if (!ok) start_error_ = GetLastError();
  // The child has its own copies. While this process held a write end, reads from output_ would
  // never report the end.
  CloseHandle(out_write);
  CloseHandle(in_read);
  if (!ok) return;
  CloseHandle(info.hThread);
  process_ = info.hProcess;
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    Kill();
    CloseHandle(process_);
  }
  CloseInput();
  if (output_ != nullptr) CloseHandle(output_);
}

// Lines without the prefix are dropped, while text after the match stays in pending_ for the next
// call or RestOfOutput. Blocks until output arrives; an empty result means the output ended first,
// and an unfinished last line stays in pending_.
std::string ChildProcess::WaitForLine(const std::string& prefix) {
  for (;;) {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(prefix, 0) == 0) return line;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(output_, buffer, sizeof buffer, &got, nullptr) || got == 0) return {};
    pending_.append(buffer, got);
  }
}

// Returns only once every write end of the pipe is closed, normally when the child exits. The swap
// leaves pending_ empty, so no text is returned twice.
std::string ChildProcess::RestOfOutput() {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending_.append(buffer, got);
  }
  std::string rest;
  rest.swap(pending_);
  return rest;
}

bool ChildProcess::WriteInput(const std::string& bytes) {
  DWORD put = 0;
  return input_ != nullptr &&
         WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
         put == bytes.size();
}

void ChildProcess::CloseInput() {
  if (input_ != nullptr) CloseHandle(input_);
  // Makes a second call, such as the destructor's, do nothing, and WriteInput return false.
  input_ = nullptr;
}

void ChildProcess::Kill() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 9);
  // TerminateProcess only starts the ending; the wait ensures the process is gone on return.
  WaitForSingleObject(process_, INFINITE);
}

DWORD ChildProcess::Wait() {
  if (process_ == nullptr) return static_cast<DWORD>(-1);
  WaitForSingleObject(process_, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process_, &status);
  return status;
}

std::wstring BesideThisProgram(const std::wstring& name) {
  wchar_t self[32768];
  DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring path(self, length);
  // The separator is kept: C:\t\a.exe with b.exe gives C:\t\b.exe.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

}  // namespace zav::test
