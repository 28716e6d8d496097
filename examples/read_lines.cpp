// A minimal host in C++: zav::Session answers the handshake and joins long lines.
#include <cstdio>
#include <string>

#include "zav.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  zav::Session session;  // creates the handshake table; its destructor calls zav_Free
  std::error_code code = session.status();
  if (!code) code = session.open(argv[1]);
  std::string line;
  while (!code && !(code = session.read_line(line))) std::printf("%s\n", line.c_str());
  if (code != zav::result::end_of_data) {
    std::fprintf(stderr, "%s: %s: %s (%s)\n", argv[0], argv[1], code.message().c_str(),
                 zav::name(code));
    return 1;
  }
  return 0;
}
