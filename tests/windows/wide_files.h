// Files and folders named in UTF-16, for tests whose names need not fit the ANSI code page, and
// paths of any length (every call takes the \\?\ form of the full name).
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace zav::test {

std::wstring WideOf(const std::string& host_path);
// The path in the ANSI code page as a host would pass it; false when a character has no form
// there.
bool HostPathOf(const std::wstring& path, std::string* host_path);
// \\?\ and the full name.
std::wstring LongForm(const std::wstring& path);

void WriteWide(const std::wstring& path, const Bytes& content);
Bytes ReadWide(const std::wstring& path);
// Names in the folder, sorted, without "." and "..".
std::vector<std::wstring> EntriesWide(const std::wstring& folder);
bool MakeFolderWide(const std::wstring& path);

// A folder of the given name, created in parent and removed with everything in it.
class WideFolder {
 public:
  WideFolder(const std::wstring& parent, const std::wstring& name);
  ~WideFolder();
  WideFolder(const WideFolder&) = delete;
  WideFolder& operator=(const WideFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

}  // namespace zav::test
