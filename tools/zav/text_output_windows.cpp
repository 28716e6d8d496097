// The tool's text on Windows: a console gets it through WriteConsoleW, converted from UTF-8;
// anything else gets the bytes through the C stream, as on every other platform.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "text_output.h"

namespace zav::cli {
namespace {

constexpr std::size_t kChunkBytes = 4096;

// The length of the longest start of text that does not end inside a UTF-8 sequence.
std::size_t CompleteStart(const char* text, std::size_t size) {
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    std::size_t needed = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 1;
    return needed > back ? size - back : size;
  }
  return size;
}

// Writes UTF-8 to a console as UTF-16. A sequence cut by the end of one write is completed by
// the next (cat writes a line and its LF apart); bytes that are not UTF-8 show as U+FFFD. What
// passes through is wiped from the buffers: cat prints decrypted content.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(HANDLE console) : console_(console) {}
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // False when the console refuses a write.
  bool Write(const char* data, std::size_t size) {
    char bytes[kChunkBytes + sizeof carry_];
    bool written = true;
    while (written && size > 0) {
      std::memcpy(bytes, carry_, carry_size_);
      std::size_t taken = size < kChunkBytes ? size : kChunkBytes;
      std::memcpy(bytes + carry_size_, data, taken);
      std::size_t held = carry_size_ + taken;
      std::size_t complete = CompleteStart(bytes, held);
      carry_size_ = held - complete;
      std::memcpy(carry_, bytes + complete, carry_size_);
      written = WriteWide(bytes, complete);
      data += taken;
      size -= taken;
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return written;
  }

 private:
  bool WriteWide(const char* bytes, std::size_t size) {
    if (size == 0) return true;
    wchar_t wide[kChunkBytes + sizeof carry_];
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), wide,
                                     static_cast<int>(sizeof wide / sizeof wide[0]));
    bool written = length > 0;
    for (int done = 0; written && done < length;) {
      DWORD put = 0;
      written = WriteConsoleW(console_, wide + done, static_cast<DWORD>(length - done), &put,
                              nullptr) != 0 &&
                put > 0;
      done += static_cast<int>(put);
    }
    SecureZeroMemory(wide, sizeof wide);
    return written;
  }

  HANDLE console_;
  char carry_[4] = {};
  std::size_t carry_size_ = 0;
};

// A stream's console, looked at once: its writer, or none for a file or a pipe. It lives as
// long as the process, since messages may be written until its end.
struct StreamConsole {
  bool looked = false;
  std::optional<ConsoleWriter> writer;
};

ConsoleWriter* ConsoleOf(std::FILE* stream, StreamConsole& state) {
  if (!state.looked) {
    state.looked = true;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
      state.writer.emplace(handle);
    }
  }
  return state.writer ? &*state.writer : nullptr;
}

}  // namespace

int WriteText(std::FILE* stream, std::string_view text) {
  static StreamConsole output;
  static StreamConsole error;
  ConsoleWriter* console = ConsoleOf(stream, stream == stderr ? error : output);
  if (console == nullptr) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
        std::ferror(stream) == 0) {
      return 0;
    }
    return errno != 0 ? errno : EIO;
  }
  // Whatever went into the stream before goes first.
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  return console->Write(text.data(), text.size()) ? 0 : EIO;
}

}  // namespace zav::cli
