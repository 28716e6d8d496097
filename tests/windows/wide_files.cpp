// Wide-named files for the Windows tests.
#include "wide_files.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace zav::test {

// The length of -1 makes each call count the terminating null, so "ab" needs 3 characters and the
// last resize brings the string back to 2.
std::wstring WideOf(const std::string& host_path) {
  int needed = MultiByteToWideChar(CP_ACP, 0, host_path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, host_path.c_str(), -1, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(needed) - 1);
  return wide;
}

bool HostPathOf(const std::wstring& path, std::string* host_path) {
  // Set by the sizing call when a character has no form in the code page; *host_path is then left
  // untouched.
  BOOL lossy = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a character could become a similar-looking one, and the result
  // would name another file.
  int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0,
                                   nullptr, &lossy);
  if (needed <= 0 || lossy) return false;
  host_path->assign(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, host_path->data(), needed,
                      nullptr, nullptr);
  host_path->resize(static_cast<std::size_t>(needed) - 1);
  return true;
}

std::wstring LongForm(const std::wstring& path) {
  // A path already in this form passes unchanged, so callers may apply LongForm more than once.
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  // Windows does not resolve relative parts or slashes after \\?\, so that happens first. The
  // sizing call counts the null and the second does not: for C:\a they return 5 and 4.
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  full.resize(length);
  return L"\\\\?\\" + full;
}

void WriteWide(const std::wstring& path, const Bytes& content) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a test file");
  DWORD put = 0;
  // Empty content needs no write; otherwise a short write counts as a failure too.
  bool ok = content.empty() ||
            (::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
             put == content.size());
  CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot write a test file");
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadWide(const std::wstring& path) {
  HANDLE file = CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  Bytes content;
  char buffer[1 << 16];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.insert(content.end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return content;
}

std::vector<std::wstring> EntriesWide(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((LongForm(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeFolderWide(const std::wstring& path) {
  return CreateDirectoryW(LongForm(path).c_str(), nullptr) != 0;
}

namespace {

void RemoveTreeWide(const std::wstring& path) {
  // EntriesWide has closed its search before anything is deleted, so no open handle keeps the
  // folder from going.
  for (const std::wstring& name : EntriesWide(path)) {
    std::wstring entry = LongForm(path + L"\\" + name);
    DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveTreeWide(path + L"\\" + name);
    } else {
      // DeleteFileW refuses read-only files, so the attributes are cleared first.
      SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(entry.c_str());
    }
  }
  // Only an empty folder can be removed, hence after its entries.
  RemoveDirectoryW(LongForm(path).c_str());
}

}  // namespace

// A folder that already exists makes this throw, and the destructor then never runs, so its
// content is not deleted.
WideFolder::WideFolder(const std::wstring& parent, const std::wstring& name)
    : path_(parent + L"\\" + name) {
  if (!MakeFolderWide(path_)) throw std::runtime_error("cannot create a test folder");
}

WideFolder::~WideFolder() { RemoveTreeWide(path_); }

}  // namespace zav::test
