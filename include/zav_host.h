/*
 * Host-side helpers for zav: the response to a pre-token, and names and messages for result codes.
 * Header only; the library computes its expected response with this same zav_response().
 * Compiles as C89 and later, and as C++.
 */
#ifndef ZAV_HOST_H
#define ZAV_HOST_H

#include <stdint.h>

#include "zav.h"

/* inline is C99; C89 compilers take their own spelling, or a plain static function. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define ZAV_HOST_INLINE static inline
#elif defined(__GNUC__)
#define ZAV_HOST_INLINE static __inline__
#elif defined(_MSC_VER)
#define ZAV_HOST_INLINE static __inline
#else
#define ZAV_HOST_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The response that a guarded call must carry: computed from the pre-token returned by
 * zav_u32GetPreToken and the host's copy of the table filled by zav_u32InitLib. */
ZAV_HOST_INLINE uint32_t zav_response(uint32_t pre_token,
                                      const uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE]) {
  uint32_t chain = pre_token;
  uint32_t expected = pre_token;
  uint32_t k;
  for (k = 0; k < ZAV_HANDSHAKE_TABLE_SIZE; ++k) {
    chain ^= table[k];
    expected ^= table[(chain >> k) % ZAV_HANDSHAKE_TABLE_SIZE];
  }
  return expected;
}

/* The constant's name ("ZAV_OK", ...), or "ZAV_UNKNOWN" for a value that is not a result code. */
ZAV_HOST_INLINE const char* zav_result_name(uint32_t code) {
  switch (code) {
    case ZAV_OK:
      return "ZAV_OK";
    case ZAV_END_OF_DATA:
      return "ZAV_END_OF_DATA";
    case ZAV_NOT_OPEN:
      return "ZAV_NOT_OPEN";
    case ZAV_BAD_ARGUMENT:
      return "ZAV_BAD_ARGUMENT";
    case ZAV_LINE_TRUNCATED:
      return "ZAV_LINE_TRUNCATED";
    case ZAV_OUT_OF_MEMORY:
      return "ZAV_OUT_OF_MEMORY";
    case ZAV_WRITE_FAILED:
      return "ZAV_WRITE_FAILED";
    case ZAV_READ_FAILED:
      return "ZAV_READ_FAILED";
    case ZAV_BAD_MODE:
      return "ZAV_BAD_MODE";
    case ZAV_TRUNCATED:
      return "ZAV_TRUNCATED";
    case ZAV_TOO_LARGE:
      return "ZAV_TOO_LARGE";
    case ZAV_ALREADY_ENCODED:
      return "ZAV_ALREADY_ENCODED";
    case ZAV_NOT_ENCODED:
      return "ZAV_NOT_ENCODED";
    case ZAV_ACCESS_DENIED:
      return "ZAV_ACCESS_DENIED";
    case ZAV_KEY_UNAVAILABLE:
      return "ZAV_KEY_UNAVAILABLE";
    default:
      return "ZAV_UNKNOWN";
  }
}

/* One short plain-English sentence for the code, or "unknown result code". */
ZAV_HOST_INLINE const char* zav_result_message(uint32_t code) {
  switch (code) {
    case ZAV_OK:
      return "success";
    case ZAV_END_OF_DATA:
      return "no content left";
    case ZAV_NOT_OPEN:
      return "no file is open";
    case ZAV_BAD_ARGUMENT:
      return "a path is null or empty, a pointer is null, or a size is too small";
    case ZAV_LINE_TRUNCATED:
      return "the line did not fit; the rest follows";
    case ZAV_OUT_OF_MEMORY:
      return "out of memory";
    case ZAV_WRITE_FAILED:
      return "the output file cannot be created or written";
    case ZAV_READ_FAILED:
      return "the input file cannot be opened or read";
    case ZAV_BAD_MODE:
      return "the container has an unknown mode";
    case ZAV_TRUNCATED:
      return "the container ends early";
    case ZAV_TOO_LARGE:
      return "the file is larger than 128,000,000 bytes";
    case ZAV_ALREADY_ENCODED:
      return "the source is already a container";
    case ZAV_NOT_ENCODED:
      return "the source is not a container";
    case ZAV_ACCESS_DENIED:
      return "the response to the pre-token is missing or wrong";
    case ZAV_KEY_UNAVAILABLE:
      return "no key material could be obtained";
    default:
      return "unknown result code";
  }
}

/* Key material: where the library takes it from. The places, in the order the library tries them:
 *   ZAV_KEY_SOURCE_VARIABLE     the file that $ZAV_KEY_FILE names, when it is set and not empty;
 *                               it is then the only place
 *   ZAV_KEY_SOURCE_CREDENTIALS  zav.key in the folder that $CREDENTIALS_DIRECTORY names, when it
 *                               is set and not empty (a systemd service's credentials; Linux only)
 *   ZAV_KEY_SOURCE_BUILT_IN     the library's built-in place: the fixed file its build names
 *                               (/etc/zav/zav.key for the Debian packages), else zav.key in the
 *                               folder of the library's own file
 * The library moves on to the next place only when a place holds no file at all; a file that is
 * there but refused (its size, owner, access or folder) is ZAV_KEY_UNAVAILABLE, so that a broken
 * key never silently gives way to another one. Set-user-ID and set-group-ID programs ignore both
 * variables. The library decides with zav_key_sources() below, so a host that calls it with the
 * same values learns the same places; zav_key_places_text() words them for a message. */
#define ZAV_KEY_FILE_VARIABLE "ZAV_KEY_FILE"
#define ZAV_CREDENTIALS_VARIABLE "CREDENTIALS_DIRECTORY"
#define ZAV_KEY_FILE_NAME "zav.key"
/* What a host can tell its user when no key material could be obtained. */
#define ZAV_KEY_HINT "give a key with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one"

#define ZAV_KEY_SOURCE_VARIABLE 1u
#define ZAV_KEY_SOURCE_CREDENTIALS 2u
#define ZAV_KEY_SOURCE_BUILT_IN 3u
#define ZAV_KEY_SOURCES_MAX 3u

/* A service's credentials folder is a Linux service manager's; Windows has none. */
#if defined(_WIN32)
#define ZAV_HAS_CREDENTIALS_DIRECTORY 0
#else
#define ZAV_HAS_CREDENTIALS_DIRECTORY 1
#endif

/* In the library's file, before the path of its built-in place. */
#define ZAV_BUILT_IN_KEY_RECORD "zav built-in key file: "

/* The places to try, in order, into sources; returns how many (1 to ZAV_KEY_SOURCES_MAX).
 * key_file and credentials_directory are the variables' values, null when unset (or ignored: a
 * set-ID program); on Windows credentials_directory is never used. */
ZAV_HOST_INLINE uint32_t zav_key_sources(const char* key_file, const char* credentials_directory,
                                         uint32_t sources[ZAV_KEY_SOURCES_MAX]) {
  uint32_t count = 0;
  if (key_file != 0 && key_file[0] != '\0') {
    sources[count++] = ZAV_KEY_SOURCE_VARIABLE;
    return count;
  }
  if (ZAV_HAS_CREDENTIALS_DIRECTORY && credentials_directory != 0 &&
      credentials_directory[0] != '\0') {
    sources[count++] = ZAV_KEY_SOURCE_CREDENTIALS;
  }
  sources[count++] = ZAV_KEY_SOURCE_BUILT_IN;
  return count;
}

/* Appends piece to text[0, *length), keeping the NUL within size bytes; *length counts the
 * whole text, also what did not fit. */
ZAV_HOST_INLINE void zav_host_append(char* text, uint32_t size, uint32_t* length,
                                     const char* piece) {
  for (; *piece != '\0'; ++piece, ++*length) {
    if (*length + 1 < size) text[*length] = *piece;
  }
  if (size > 0) text[*length + 1 < size ? *length : size - 1] = '\0';
}

/* Where the library looks for its key material, in order, as a phrase for a message, into text
 * (size bytes, NUL-terminated, cut short where it does not fit); returns the phrase's whole
 * length. The values are those of zav_key_sources(); built_in is the library's built-in place
 * where the host knows it, else null. The library's file records that place as the text
 * ZAV_BUILT_IN_KEY_RECORD followed by the path and a NUL (an empty path, or no record at all:
 * zav.key beside the library), which zav.hpp and the Python package read. Examples:
 *   looked for in ZAV_KEY_FILE=/srv/app/zav.key
 *   looked for in $CREDENTIALS_DIRECTORY/zav.key (/run/credentials/app.service/zav.key), then in
 *   /opt/app/lib/zav.key
 *   looked for in zav.key beside the library */
ZAV_HOST_INLINE uint32_t zav_key_places_text(const char* key_file,
                                             const char* credentials_directory,
                                             const char* built_in, char* text, uint32_t size) {
  uint32_t sources[ZAV_KEY_SOURCES_MAX];
  uint32_t count = zav_key_sources(key_file, credentials_directory, sources);
  uint32_t length = 0;
  uint32_t i;
  zav_host_append(text, size, &length, "looked for in ");
  for (i = 0; i < count; ++i) {
    if (i > 0) zav_host_append(text, size, &length, ", then in ");
    if (sources[i] == ZAV_KEY_SOURCE_VARIABLE) {
      zav_host_append(text, size, &length, ZAV_KEY_FILE_VARIABLE "=");
      zav_host_append(text, size, &length, key_file);
    } else if (sources[i] == ZAV_KEY_SOURCE_CREDENTIALS) {
      zav_host_append(text, size, &length, "$" ZAV_CREDENTIALS_VARIABLE "/" ZAV_KEY_FILE_NAME " (");
      zav_host_append(text, size, &length, credentials_directory);
      zav_host_append(text, size, &length, "/" ZAV_KEY_FILE_NAME ")");
    } else if (built_in != 0 && built_in[0] != '\0') {
      zav_host_append(text, size, &length, built_in);
    } else {
      zav_host_append(text, size, &length, ZAV_KEY_FILE_NAME " beside the library");
    }
  }
  return length;
}

#ifdef __cplusplus
}
#endif

#endif /* ZAV_HOST_H */
