// C++ host API over the zav C interface, header only. A zav::Session owns the handshake table and
// answers every pre-token itself; results are std::error_code values in the zav::category().
// Nothing here throws: allocation failures come back as zav::result::out_of_memory.
// Needs C++11 or later.
//
// The library's state is process-wide, so one Session at a time per process: each Session
// replaces the handshake table, after which an older Session's responses may no longer match,
// and each one's close() or destructor releases the one open file.
#ifndef ZAV_HPP
#define ZAV_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "zav.h"
#include "zav_host.h"

// The library's file, to read the built-in place it records (zav_host.h), found from the address
// of its own data.
#if defined(__linux__) && defined(_GNU_SOURCE)
#include <dlfcn.h>
#define ZAV_HPP_FINDS_LIBRARY 1
#endif

namespace zav {

// The library's result codes; each converts to a std::error_code in zav::category().
enum class result : uint32_t {
  ok = ZAV_OK,
  end_of_data = ZAV_END_OF_DATA,
  not_open = ZAV_NOT_OPEN,
  bad_argument = ZAV_BAD_ARGUMENT,
  line_truncated = ZAV_LINE_TRUNCATED,
  out_of_memory = ZAV_OUT_OF_MEMORY,
  write_failed = ZAV_WRITE_FAILED,
  read_failed = ZAV_READ_FAILED,
  bad_mode = ZAV_BAD_MODE,
  truncated = ZAV_TRUNCATED,
  too_large = ZAV_TOO_LARGE,
  already_encoded = ZAV_ALREADY_ENCODED,
  not_encoded = ZAV_NOT_ENCODED,
  access_denied = ZAV_ACCESS_DENIED,
  key_unavailable = ZAV_KEY_UNAVAILABLE,
};

namespace detail {

// A variable as the library reads it: secure_getenv, where the C library has it, ignores it in a
// set-user-ID or set-group-ID program, as the library does. On Windows the C runtime's copy,
// which _putenv keeps in step with the process's (SetEnvironmentVariable alone does not).
inline const char* Variable(const char* name) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return secure_getenv(name);
#else
  return std::getenv(name);
#endif
}

// The built-in place the library's file records, else zav.key in its folder; empty where the
// file cannot be told.
inline std::string BuiltInKeyFile() {
#if defined(ZAV_HPP_FINDS_LIBRARY)
  Dl_info info;
  if (dladdr(zav_pcGetVersion(), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string library = info.dli_fname;
  std::string recorded;
  if (std::FILE* file = std::fopen(library.c_str(), "rb")) {
    // The record is short and lies in the read-only data; the file is read in blocks, with the
    // record's length kept over from each block into the next.
    const std::string record = ZAV_BUILT_IN_KEY_RECORD;
    std::string window;
    char block[65536];
    std::size_t got;
    bool found = false;
    while (!found && (got = std::fread(block, 1, sizeof block, file)) > 0) {
      window.append(block, got);
      std::size_t at = window.find(record);
      std::size_t end = at == std::string::npos ? at : window.find('\0', at);
      if (end != std::string::npos) {
        recorded = window.substr(at + record.size(), end - at - record.size());
        found = true;
      } else if (at == std::string::npos && window.size() > record.size()) {
        window.erase(0, window.size() - record.size());
      }
    }
    std::fclose(file);
  }
  if (!recorded.empty()) return recorded;
  std::size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string() : library.substr(0, slash + 1)) +
         ZAV_KEY_FILE_NAME;
#else
  return "";
#endif
}

}  // namespace detail

// Where the library looks for its key material, in its order, as zav_key_places_text() words it
// ("looked for in ZAV_KEY_FILE=/srv/app/zav.key"), from the variables as they stand now.
inline std::string key_places() {
  const char* key_file = detail::Variable(ZAV_KEY_FILE_VARIABLE);
  const char* credentials = detail::Variable(ZAV_CREDENTIALS_VARIABLE);
  std::string built_in = detail::BuiltInKeyFile();
  std::string text(256, '\0');
  uint32_t length = zav_key_places_text(key_file, credentials, built_in.c_str(), &text[0],
                                        static_cast<uint32_t>(text.size()));
  if (length >= text.size()) {
    text.assign(length + 1, '\0');
    zav_key_places_text(key_file, credentials, built_in.c_str(), &text[0], length + 1);
  }
  text.resize(length);
  return text;
}

namespace detail {

// Messages from zav_result_message(); a missing key says where it was looked for and how to give
// one, so that a host's std::system_error tells its user what to do.
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zav"; }
  std::string message(int value) const override {
    std::string text = zav_result_message(static_cast<uint32_t>(value));
    if (static_cast<uint32_t>(value) == ZAV_KEY_UNAVAILABLE) {
      text += " (" + key_places() + "); " ZAV_KEY_HINT;
    }
    return text;
  }
};

// Decrypted text passes through the piece buffer; clear it so it does not linger on the stack.
// A buffer about to go out of scope is dead to the optimiser, so a plain memset may be dropped:
// with GCC and Clang an empty asm that may read the memory keeps it; elsewhere stores through a
// volatile pointer do. Callers pass only the bytes that were written.
inline void Wipe(char* data, std::size_t size) noexcept {
#if defined(__GNUC__)
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile char* p = data;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#endif
}

}  // namespace detail

// The category of every code a Session returns; its messages come from zav_result_message().
inline const std::error_category& category() noexcept {
  static const detail::Category instance;
  return instance;
}

inline std::error_code make_error_code(result code) noexcept {
  return {static_cast<int>(code), category()};
}

inline std::error_code make_error_code(uint32_t code) noexcept {
  return {static_cast<int>(code), category()};
}

// The constant's name ("ZAV_TRUNCATED"), or "" for a code of another category.
inline const char* name(const std::error_code& code) noexcept {
  if (code.category() != category()) return "";
  return zav_result_name(static_cast<uint32_t>(code.value()));
}

// The host's side of the library. Construction creates the handshake table (zav_u32InitLib);
// destruction releases the open file (zav_Free).
class Session {
 public:
  // Bytes per zav_u32ReadLine call; longer lines arrive in pieces that read_line() joins.
  static constexpr uint32_t kPieceBytes = 4096;

  Session() noexcept : init_(zav_u32InitLib(table_)) {}
  ~Session() { zav_Free(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The result of creating the handshake table; success unless the library is unusable.
  std::error_code status() const noexcept { return make_error_code(init_); }

  // Loads a plain file or a container for read_line(), releasing any file open before.
  std::error_code open(const char* path) noexcept {
    return make_error_code(zav_u32OpenFile(response(), path));
  }
  std::error_code open(const std::string& path) noexcept { return open(path.c_str()); }

  // Replaces line with the next whole line, however long, without its terminator. Returns an
  // empty code for a line, result::end_of_data (line empty) once the content is used up, and
  // any other code on failure (line empty). The string is the caller's to wipe; a block it
  // leaves as it grows keeps its bytes, so reserve room for the longest line to avoid that.
  std::error_code read_line(std::string& line) noexcept {
    line.clear();
    char piece[kPieceBytes];
    // The library writes a piece and its NUL and nothing after it, so the longest piece marks
    // every byte that held text; wiping only those keeps short lines cheap.
    std::size_t written = 0;
    uint32_t code;
    do {
      code = zav_u32ReadLine(response(), piece, kPieceBytes);
      std::size_t size = 0;
      if (code == ZAV_OK || code == ZAV_LINE_TRUNCATED) {
        // A piece never holds a NUL: the library ends lines there.
        size = std::strlen(piece);
        if (!Append(line, piece, size)) code = ZAV_OUT_OF_MEMORY;
      }
      if (size + 1 > written) written = size + 1;
    } while (code == ZAV_LINE_TRUNCATED);
    detail::Wipe(piece, written);
    if (code != ZAV_OK) line.clear();
    return make_error_code(code);
  }

  // Releases the open file; read_line() then returns result::not_open.
  void close() noexcept { zav_Free(); }

  // Encrypts the plain file source into the container destination (which may be source).
  std::error_code encode(const char* source, const char* destination) noexcept {
    return make_error_code(zav_u32EncodeFile(response(), source, destination));
  }
  std::error_code encode(const std::string& source, const std::string& destination) noexcept {
    return encode(source.c_str(), destination.c_str());
  }

  // Decrypts the container source into the plain file destination (which may be source).
  std::error_code decode(const char* source, const char* destination) noexcept {
    return make_error_code(zav_u32DecodeFile(response(), source, destination));
  }
  std::error_code decode(const std::string& source, const std::string& destination) noexcept {
    return decode(source.c_str(), destination.c_str());
  }

  static const char* library_version() noexcept { return zav_pcGetVersion(); }

 private:
  // Each guarded call spends one pre-token, so every call asks for a fresh one.
  uint32_t response() noexcept { return zav_response(zav_u32GetPreToken(), table_); }

  static bool Append(std::string& line, const char* piece, std::size_t size) noexcept {
#if defined(__cpp_exceptions)
    try {
      line.append(piece, size);
    } catch (...) {
      return false;
    }
#else
    line.append(piece, size);
#endif
    return true;
  }

  uint32_t table_[ZAV_HANDSHAKE_TABLE_SIZE] = {};  // declared first: init_ fills it
  uint32_t init_;
};

}  // namespace zav

namespace std {
template <>
struct is_error_code_enum<zav::result> : true_type {};
}  // namespace std

#endif  // ZAV_HPP
