/*
 * A host written in C11 against the two public headers and the shared library: the whole round of
 * handshake, encode, decode, open and read. Exits non-zero and names each failed check on stderr.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zav.h"
#include "zav_host.h"

/* Failed checks are counted and the run goes on, so one run reports them all; main turns a count
   above zero into exit status 1. */
static int failures = 0;
/* zav_u32InitLib writes the handshake table here and response() answers over it, so it has to hold
   the latest table handed out. */
static uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];

static void check_code(const char* what, uint32_t got, uint32_t expected, int line) {
  if (got != expected) {
    fprintf(stderr, "c_host.c:%d: %s gave %s (%s), expected %s\n", line, what, zav_result_name(got),
            zav_result_message(got), zav_result_name(expected));
    ++failures;
  }
}

static void check_true(const char* what, int condition, int line) {
  if (!condition) {
    fprintf(stderr, "c_host.c:%d: %s\n", line, what);
    ++failures;
  }
}

/* Macros, so that #call yields the text of the check and __LINE__ the place of the check, not of
   the helper. */
#define CHECK_CODE(call, expected) check_code(#call, (call), (expected), __LINE__)
#define CHECK(condition) check_true(#condition, (condition), __LINE__)

/* Takes a new pre-token each time, because a checked call spends the one that is armed and an
   older response would be refused. */
static uint32_t response(void) { return zav_response(zav_u32GetPreToken(), table); }

static int write_text(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  size_t length = strlen(text);
  int ok = fwrite(text, 1, length, file) == length;
  return fclose(file) == 0 && ok;
}

/* The buffer has to be longer than the expected text: extra bytes in the file then give a greater
   length and fail the comparison. */
static int same_text(const char* path, const char* text) {
  char content[256];
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  size_t length = fread(content, 1, sizeof content, file);
  fclose(file);
  return length == strlen(text) && memcmp(content, text, length) == 0;
}

int main(void) {
  static const char text[] = "alpha\r\nbeta\n";
  const char* base = getenv("TMPDIR");
  char dir[256];
  /* dir holds at most 255 characters and the longest suffix, /decoded.txt, adds 12, so 300 bytes
     are enough. */
  char plain[300], container[300], decoded[300];
  char line[16];
  uint32_t pre_token;

  CHECK(strcmp(zav_pcGetVersion(), "0.0.1") == 0);
  CHECK_CODE(zav_u32InitLib(NULL), ZAV_BAD_ARGUMENT);
  CHECK_CODE(zav_u32InitLib(table), ZAV_OK);

  /* mkdtemp replaces the trailing XXXXXX in place; a TMPDIR so long that they are cut off makes it
     fail, and the program returns 1. */
  snprintf(dir, sizeof dir, "%s/zav-c-host-XXXXXX",
           base != NULL && base[0] != '\0' ? base : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  snprintf(plain, sizeof plain, "%s/plain.txt", dir);
  snprintf(container, sizeof container, "%s/plain.zav", dir);
  snprintf(decoded, sizeof decoded, "%s/decoded.txt", dir);
  CHECK(write_text(plain, text));

  CHECK_CODE(zav_u32EncodeFile(response(), plain, container), ZAV_OK);
  CHECK_CODE(zav_u32DecodeFile(response(), container, decoded), ZAV_OK);
  CHECK(same_text(decoded, text));

  CHECK_CODE(zav_u32OpenFile(response(), container), ZAV_OK);
  CHECK_CODE(zav_u32ReadLine(response(), line, (uint32_t)sizeof line), ZAV_OK);
  CHECK(strcmp(line, "alpha") == 0);
  CHECK_CODE(zav_u32ReadLine(response(), line, (uint32_t)sizeof line), ZAV_OK);
  CHECK(strcmp(line, "beta") == 0);
  CHECK_CODE(zav_u32ReadLine(response(), line, (uint32_t)sizeof line), ZAV_END_OF_DATA);
  CHECK(line[0] == '\0');
  zav_Free();
  CHECK_CODE(zav_u32ReadLine(response(), line, (uint32_t)sizeof line), ZAV_NOT_OPEN);

  pre_token = zav_u32GetPreToken();
  /* One pre-token serves two calls: the flipped response is refused and spends it, so the right
     response after it is refused too. */
  CHECK_CODE(zav_u32OpenFile(zav_response(pre_token, table) ^ 1u, plain), ZAV_ACCESS_DENIED);
  CHECK_CODE(zav_u32OpenFile(zav_response(pre_token, table), plain), ZAV_ACCESS_DENIED);

  CHECK(strcmp(zav_result_name(ZAV_ACCESS_DENIED), "ZAV_ACCESS_DENIED") == 0);
  CHECK(strcmp(zav_result_name(6u), "ZAV_UNKNOWN") == 0);

  remove(plain);
  remove(container);
  remove(decoded);
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}
