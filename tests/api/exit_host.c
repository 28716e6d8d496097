/* A host that loads libzav.so at run time, opens a container (so the library holds its content
 * and the key schedule), unloads the library or not, says so on standard error and exits:
 *
 *   zav_exit_host LIBRARY CONTAINER dlclose|exit
 *
 * Exits 0, or 2 when the library cannot be loaded or the open fails. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zav_host.h"

static const char kMarker[] = "zav-exit-host: exiting\n";

int main(int argc, char** argv) {
  void* library;
  uint32_t (*init)(uint32_t*);
  uint32_t (*pre_token)(void);
  uint32_t (*open_file)(uint32_t, const char*);
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  if (argc != 4) return 2;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 2;
  *(void**)&init = dlsym(library, "zav_u32InitLib");
  *(void**)&pre_token = dlsym(library, "zav_u32GetPreToken");
  *(void**)&open_file = dlsym(library, "zav_u32OpenFile");
  if (init == NULL || pre_token == NULL || open_file == NULL) return 2;
  if (init(table) != ZAV_OK) return 2;
  if (open_file(zav_response(pre_token(), table), argv[2]) != ZAV_OK) return 2;
  if (strcmp(argv[3], "dlclose") == 0) dlclose(library);
  if (write(2, kMarker, sizeof kMarker - 1) < 0) return 2;
  exit(0);
}
