/* A minimal host in C: prints the text of a plain file or a container, one line at a time. */
#include <stdio.h>
#include <stdlib.h>

#include "zav_host.h"

int main(int argc, char** argv) {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  char line[256];
  uint32_t result;

  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  /* Once: the library hands out the table that every response is computed from. */
  result = zav_u32InitLib(table);
  /* Every guarded call: a fresh pre-token, answered from the table. */
  if (result == ZAV_OK)
    result = zav_u32OpenFile(zav_response(zav_u32GetPreToken(), table), argv[1]);
  while (result == ZAV_OK || result == ZAV_LINE_TRUNCATED) {
    result = zav_u32ReadLine(zav_response(zav_u32GetPreToken(), table), line, sizeof line);
    if (result == ZAV_OK || result == ZAV_LINE_TRUNCATED) {
      /* A long line arrives in pieces; only its last piece (ZAV_OK) ends it. */
      fputs(line, stdout);
      if (result == ZAV_OK) putchar('\n');
    }
  }
  zav_Free();
  if (result != ZAV_END_OF_DATA) {
    fprintf(stderr, "%s: %s: %s (%s)\n", argv[0], argv[1], zav_result_message(result),
            zav_result_name(result));
    if (result == ZAV_KEY_UNAVAILABLE) {
      /* Where the library looked for its key, in its order, and how to give one. */
      char places[1024];
      zav_key_places_text(getenv(ZAV_KEY_FILE_VARIABLE), getenv(ZAV_CREDENTIALS_VARIABLE), NULL,
                          places, sizeof places);
      fprintf(stderr, "%s: the key was %s; %s\n", argv[0], places, ZAV_KEY_HINT);
    }
    return 1;
  }
  return 0;
}
