// Paths on Windows as the wide file functions take them: the host's narrow path converted once
// to UTF-16, split on the wide string (a trail byte of a double-byte code page can be 0x5C, a
// backslash), and given the \\?\ form where its full name would pass the limit of plain paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// A NUL-terminated UTF-16 path in a block of its own, released on destruction.
class WidePath {
 public:
  // Room kept below the limit of plain paths for a name of this many characters more in the
  // same folder (the temporary beside a target), so that it can always be created.
  static constexpr std::size_t kSpareCharacters = 32;

  WidePath() = default;
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;
  ~WidePath() { Clear(); }

  // From a narrow path in the process's ANSI code page, the form the host's paths come in (UTF-8
  // where the host's manifest selects it). ZAV_OUT_OF_MEMORY, or refusal when the bytes are not
  // text in that code page.
  uint32_t FromHost(const char* path, uint32_t refusal);
  // From UTF-8, the form the library keeps the paths it finds itself in.
  uint32_t FromUtf8(const char* path, uint32_t refusal);
  // From UTF-16 text of the given length.
  uint32_t FromWide(const wchar_t* text, std::size_t length);
  // The path of name, plain ASCII, in the folder of other and in its form (long when it is).
  uint32_t InFolderOf(const WidePath& other, const char* name);

  // Makes the path one that the file functions take whatever its length, and the same folder
  // for names beside it: the full name (the current directory applied, separators made uniform,
  // "." and ".." taken out), with the \\?\ prefix (\\?\UNC\ for a share) when it, or a name of
  // kSpareCharacters more in its folder, would not fit a plain path. Device names (NUL, CON,
  // \\.\pipe\...) and paths already in the \\?\ form stay as they are. ZAV_OUT_OF_MEMORY, or
  // refusal when the platform cannot resolve the path.
  uint32_t Resolve(uint32_t refusal);

  // After Resolve: whether the path names a device rather than a file of a file system.
  bool IsDevice() const { return device_; }

  // Length of the folder part including its final separator (or the drive's colon in "C:name");
  // 0 when there is none.
  std::size_t DirectoryPrefixLength() const;

  const wchar_t* text() const { return text_; }
  std::size_t length() const { return length_; }
  bool empty() const { return text_ == nullptr; }

  // The path as UTF-8 in a new block that the caller frees. ZAV_OUT_OF_MEMORY, or refusal when
  // the text is not valid UTF-16 (a lone surrogate).
  uint32_t ToUtf8(char** utf8, uint32_t refusal) const;

  void Clear();

 private:
  uint32_t FromNarrow(unsigned code_page, const char* path, uint32_t refusal);

  wchar_t* text_ = nullptr;
  std::size_t length_ = 0;
  bool device_ = false;
};

// A NUL-terminated copy of length characters of text in a new block; null when out of memory.
wchar_t* CopyString(const wchar_t* text, std::size_t length);

}  // namespace zav
