// The tool's text on POSIX: the bytes as they are, whatever the stream is.
#include <cerrno>

#include "text_output.h"

namespace zav::cli {

int WriteText(std::FILE* stream, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::ferror(stream) == 0) {
    return 0;
  }
  return errno != 0 ? errno : EIO;
}

}  // namespace zav::cli
