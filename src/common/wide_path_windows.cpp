// Paths as UTF-16: converted once from the host's code page or from UTF-8, split on the wide
// string, and long paths in the \\?\ form.
#include "common/wide_path_windows.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "zav.h"

namespace zav {
namespace {

bool StartsWith(const wchar_t* text, std::size_t length, const wchar_t* prefix) {
  std::size_t prefix_length = std::wcslen(prefix);
  return length >= prefix_length && std::wmemcmp(text, prefix, prefix_length) == 0;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Already in a form that the platform does not rewrite: \\?\ (any length) and \??\ name files
// as they stand, \\.\ names a device.
bool IsVerbatim(const wchar_t* text, std::size_t length) {
  return StartsWith(text, length, L"\\\\?\\") || StartsWith(text, length, L"\\??\\");
}

bool IsDeviceNamespace(const wchar_t* text, std::size_t length) {
  return StartsWith(text, length, L"\\\\.\\");
}

// \\.\C:\ and a name after it: a file of drive C: reached through the device namespace, the
// same file as C:\ and that name. (\\.\C: alone is the volume, a device.)
bool IsDriveFileInDeviceNamespace(const wchar_t* text, std::size_t length) {
  constexpr std::size_t kDriveRoot = 7;  // the length of \\.\C:\ (that is, of the root)
  return length > kDriveRoot && IsDeviceNamespace(text, length) &&
         ((text[4] >= L'A' && text[4] <= L'Z') || (text[4] >= L'a' && text[4] <= L'z')) &&
         text[5] == L':' && IsSeparator(text[6]);
}

}  // namespace

wchar_t* CopyString(const wchar_t* text, std::size_t length) {
  auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text, length);
  copy[length] = L'\0';
  return copy;
}

void WidePath::Clear() {
  std::free(text_);
  text_ = nullptr;
  length_ = 0;
  device_ = false;
}

uint32_t WidePath::FromNarrow(unsigned code_page, const char* path, uint32_t refusal) {
  Clear();
  // Invalid bytes are a refusal, never a path with a replacement character that might name
  // some other file.
  int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (needed <= 1) return refusal;
  auto* text =
      static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(needed) * sizeof(wchar_t)));
  if (text == nullptr) return ZAV_OUT_OF_MEMORY;
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1, text, needed) != needed) {
    std::free(text);
    return refusal;
  }
  text_ = text;
  length_ = static_cast<std::size_t>(needed) - 1;
  return ZAV_OK;
}

uint32_t WidePath::FromHost(const char* path, uint32_t refusal) {
  return FromNarrow(CP_ACP, path, refusal);
}

uint32_t WidePath::FromUtf8(const char* path, uint32_t refusal) {
  return FromNarrow(CP_UTF8, path, refusal);
}

uint32_t WidePath::FromWide(const wchar_t* text, std::size_t length) {
  Clear();
  text_ = CopyString(text, length);
  if (text_ == nullptr) return ZAV_OUT_OF_MEMORY;
  length_ = length;
  return ZAV_OK;
}

uint32_t WidePath::InFolderOf(const WidePath& other, const char* name) {
  Clear();
  std::size_t prefix = other.DirectoryPrefixLength();
  std::size_t name_length = std::strlen(name);
  auto* text = static_cast<wchar_t*>(std::malloc((prefix + name_length + 1) * sizeof(wchar_t)));
  if (text == nullptr) return ZAV_OUT_OF_MEMORY;
  std::wmemcpy(text, other.text_, prefix);
  for (std::size_t i = 0; i <= name_length; ++i) {
    text[prefix + i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  }
  text_ = text;
  length_ = prefix + name_length;
  device_ = other.device_;
  return ZAV_OK;
}

uint32_t WidePath::Resolve(uint32_t refusal) {
  if (text_ == nullptr) return refusal;
  // A file named through the device namespace is resolved, written and replaced as the file it
  // is: its drive letter's form is taken.
  if (IsDriveFileInDeviceNamespace(text_, length_)) {
    constexpr std::size_t kPrefix = 4;  // the length of \\.\ (the namespace's prefix)
    std::wmemmove(text_, text_ + kPrefix, length_ - kPrefix + 1);
    length_ -= kPrefix;
  }
  device_ = IsDeviceNamespace(text_, length_);
  if (device_ || IsVerbatim(text_, length_)) return ZAV_OK;
  // The full name as the platform would resolve it at the open: the current directory for a
  // relative path, separators made uniform, "." and ".." taken out, and DOS device names
  // (NUL, CON, COM1) turned into the device namespace.
  DWORD needed = GetFullPathNameW(text_, 0, nullptr, nullptr);
  if (needed == 0) return refusal;
  // Room for the longer of the two prefixes in front of it.
  constexpr std::size_t kPrefixRoom = 8;
  std::size_t room = static_cast<std::size_t>(needed) + kPrefixRoom;
  auto* full = static_cast<wchar_t*>(std::malloc(room * sizeof(wchar_t)));
  if (full == nullptr) return ZAV_OUT_OF_MEMORY;
  wchar_t* name = full + kPrefixRoom;
  DWORD length = GetFullPathNameW(text_, needed, name, nullptr);
  if (length == 0 || length >= needed) {
    std::free(full);
    return refusal;
  }
  // Device names stay as the host wrote them. Other paths become their full name, so that a
  // temporary beside the target and the rename over it name the same folder however the current
  // directory changes; a plain path is limited to MAX_PATH characters with its NUL, and beyond
  // that only the \\?\ form, which takes the full name as it stands, reaches the file.
  device_ = IsDeviceNamespace(name, length);
  if (device_) {
    std::free(full);
    return ZAV_OK;
  }
  if (length + kSpareCharacters < MAX_PATH) {
    std::memmove(full, name, (length + 1) * sizeof(wchar_t));
    std::free(text_);
    text_ = full;
    length_ = length;
    return ZAV_OK;
  }
  wchar_t* start = nullptr;
  if (length >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
    // \\server\share\... becomes \\?\UNC\server\share\...
    start = name + 2 - 8;
    std::wmemcpy(start, L"\\\\?\\UNC\\", 8);
  } else {
    start = name - 4;
    std::wmemcpy(start, L"\\\\?\\", 4);
  }
  std::size_t long_length = static_cast<std::size_t>(name + length - start);
  std::memmove(full, start, (long_length + 1) * sizeof(wchar_t));
  std::free(text_);
  text_ = full;
  length_ = long_length;
  return ZAV_OK;
}

std::size_t WidePath::DirectoryPrefixLength() const {
  std::size_t prefix = 0;
  for (std::size_t i = 0; i < length_; ++i) {
    if (IsSeparator(text_[i]) || (i == 1 && text_[i] == L':')) prefix = i + 1;
  }
  return prefix;
}

uint32_t WidePath::ToUtf8(char** utf8, uint32_t refusal) const {
  *utf8 = nullptr;
  if (text_ == nullptr || length_ >= INT_MAX) return refusal;
  int needed =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text_, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return refusal;
  auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(needed)));
  if (text == nullptr) return ZAV_OUT_OF_MEMORY;
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text_, -1, text, needed, nullptr,
                          nullptr) != needed) {
    std::free(text);
    return refusal;
  }
  *utf8 = text;
  return ZAV_OK;
}

}  // namespace zav
