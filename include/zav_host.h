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

#ifdef __cplusplus
}
#endif

#endif /* ZAV_HOST_H */
