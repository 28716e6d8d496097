/*
 * zav: protects a host's data files as encrypted containers.
 *
 * Rules of the interface:
 * - Every function whose name carries u32 returns a result code (ZAV_OK on success), except
 *   zav_u32GetPreToken, which returns the pre-token itself.
 * - Guarded calls (open, read line, encode, decode) take the host's response to the latest
 *   pre-token as their first argument; see zav_host.h for zav_response(). A pre-token serves
 *   one response check, matched or not.
 * - Paths are NUL-terminated narrow strings. The library keeps no pointer to any argument after a
 *   call returns; the host owns its buffers.
 * - The state is process-wide: one handshake table, one pre-token, one open file. Call from one
 *   host thread at a time.
 */
#ifndef ZAV_H
#define ZAV_H

#include <stdint.h>

/* On Windows zav.def names the exports, and a host that links the import library imports them
 * (ZAV_STATIC: the library's objects are linked into the program itself). */
#if defined(_WIN32)
#if defined(ZAV_BUILDING_LIBRARY) || defined(ZAV_STATIC)
#define ZAV_API
#else
#define ZAV_API __declspec(dllimport)
#endif
#elif defined(ZAV_BUILDING_LIBRARY)
#define ZAV_API __attribute__((visibility("default")))
#else
#define ZAV_API
#endif

/* The calling convention of every export. 32-bit Windows has several, and a host may compile with
 * another default (/Gz, /Gr): the header names the one the DLL uses, so its plain names import
 * whatever the host's default. 64-bit Windows and Linux have one convention each. */
#if defined(_WIN32) && !defined(_WIN64)
#define ZAV_CALL __cdecl
#else
#define ZAV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of words in the handshake table that zav_u32InitLib fills. */
#define ZAV_HANDSHAKE_TABLE_SIZE 32

/* Largest plain content, in bytes, that any operation accepts (decimal, not 128 MiB). */
#define ZAV_MAX_FILE_BYTES 128000000u

/* Success; for zav_u32ReadLine a line, or the last piece of one, was copied. */
#define ZAV_OK 0u
/* zav_u32ReadLine: no content left; an empty string was copied. */
#define ZAV_END_OF_DATA 1u
/* zav_u32ReadLine: no file is open. The pre-token stays armed. */
#define ZAV_NOT_OPEN 2u
/* A null or empty path, a null pointer, or a line buffer size below 2. The pre-token stays armed.
 */
#define ZAV_BAD_ARGUMENT 3u
/* zav_u32ReadLine: the line did not fit; the rest follows in later calls. */
#define ZAV_LINE_TRUNCATED 4u
/* A heap allocation failed; nothing was changed on disk. */
#define ZAV_OUT_OF_MEMORY 5u
/* The output file cannot be created or written; an existing output keeps its old content. */
#define ZAV_WRITE_FAILED 7u
/* An input file cannot be opened, sized or positioned, or cannot be read to its full size. */
#define ZAV_READ_FAILED 8u
/* A container whose mode byte is not 1. */
#define ZAV_BAD_MODE 10u
/* A container whose header or body ends early or cannot be read. */
#define ZAV_TRUNCATED 11u
/* The content is larger than ZAV_MAX_FILE_BYTES. */
#define ZAV_TOO_LARGE 12u
/* zav_u32EncodeFile: the source is a container already, whatever its mode byte. */
#define ZAV_ALREADY_ENCODED 13u
/* zav_u32DecodeFile: the source is not a container. */
#define ZAV_NOT_ENCODED 14u
/* No pre-token is waiting, or the response is wrong; the call did no work. */
#define ZAV_ACCESS_DENIED 15u
/* No key material could be obtained (see the key file rules in docs/keys.md); retry once it exists.
 */
#define ZAV_KEY_UNAVAILABLE 16u

/* Seeds the calling thread's generator from the clock, creates a new handshake table and copies it
 * into table. Returns ZAV_BAD_ARGUMENT for a null table. Call once before any guarded call. */
ZAV_API uint32_t ZAV_CALL zav_u32InitLib(uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE]);

/* Issues a new one-shot challenge, replacing any unanswered one. Returns the pre-token. */
ZAV_API uint32_t ZAV_CALL zav_u32GetPreToken(void);

/* Loads a plain file or a container (decrypted in memory) for zav_u32ReadLine. Once the response
 * is accepted any previously open file is released; on failure no file is open. */
ZAV_API uint32_t ZAV_CALL zav_u32OpenFile(uint32_t response, const char* path);

/* Copies the next line, without its terminator (LF, CR, CR LF or NUL), into line as a
 * NUL-terminated string of at most size - 1 bytes. Returns ZAV_OK, ZAV_LINE_TRUNCATED (more of
 * the line follows) or ZAV_END_OF_DATA (an empty string was copied). size must be at least 2. */
ZAV_API uint32_t ZAV_CALL zav_u32ReadLine(uint32_t response, char* line, uint32_t size);

/* Encrypts the plain file at source_path into a container at container_path (which may be the
 * same path). The output is replaced only once it is completely written. */
ZAV_API uint32_t ZAV_CALL zav_u32EncodeFile(uint32_t response, const char* source_path,
                                            const char* container_path);

/* Decrypts the container at container_path into a plain file at plain_path (which may be the same
 * path). The output is replaced only once it is completely written. */
ZAV_API uint32_t ZAV_CALL zav_u32DecodeFile(uint32_t response, const char* container_path,
                                            const char* plain_path);

/* Releases the open file, if any. Needs no response and cannot fail. */
ZAV_API void ZAV_CALL zav_Free(void);

/* Returns the library version, "0.0.1": static text the host must neither change nor release. */
ZAV_API const char* ZAV_CALL zav_pcGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZAV_H */
