// Usage lines and help texts, kept together so that they agree with each other.
#include "usage.h"

namespace zav::cli {
namespace {

// Turns a command name into fixed text by looking it up in one constant table, with texts for the
// whole tool as the fallback. The three public functions share one search: two pick a field from
// the entry it finds, and the third reports only whether there was one. Nothing is built or
// changed at run time, so calls may come in any order and from several threads. The views returned
// point into string literals, which live as long as the program, and do not depend on the argument
// passed in.
struct CommandText {
  std::string_view name;
  // One line without a newline at its end, unlike help, whose last line has one; whoever prints it
  // must end the line.
  std::string_view usage;
  std::string_view help;
};

// Must stay the same as the first line of kToolHelp; nothing in the code ties the two together.
constexpr std::string_view kToolUsage = "usage: zav [--key FILE] COMMAND [ARGS...]";

constexpr std::string_view kToolHelp =
    "usage: zav [--key FILE] COMMAND [ARGS...]\n"
    "\n"
    "Encrypts files into zav containers and reads them back, through libzav.\n"
    "\n"
    "Commands:\n"
    "  encode [-f] [--in-place] SRC [DST]  encrypt SRC into DST (default SRC.zav)\n"
    "  decode [-f] [--in-place] SRC [DST]  decrypt SRC into DST (default SRC less .zav)\n"
    "  cat FILE...                          print the text of plain files or containers\n"
    "  info FILE...                         tell containers from plain files\n"
    "  keygen [-f] [--protect] PATH         write new key material for its owner or a group\n"
    "  help [COMMAND]                       this text, or what COMMAND does\n"
    "  version                              the versions of the tool and of the library\n"
    "SRC, DST and FILE '-' are standard input and standard output.\n"
    "\n"
    "Options:\n"
    "  --key FILE   the key material for this run; without it $ZAV_KEY_FILE, else\n"
    "               $CREDENTIALS_DIRECTORY/zav.key (Linux), else zav.key beside the library\n"
    "               (libzav.so, zav.dll). May also follow the command.\n"
    "  -f, --force  replace what is there (encode, decode, keygen)\n"
    "  -h, --help   this text; zav COMMAND --help tells about one command\n"
    "  --version    the versions of the tool and of the library\n"
    "\n"
    "Nothing is replaced without --force. Exit status: 0 success, 1 failure, 2 usage error.\n"
    "A reader of standard output that leaves early is a failure too (status 1).\n";

constexpr CommandText kCommands[] = {
    {"encode", "usage: zav encode [--force] [--in-place] SRC [DST]",
     "usage: zav encode [--force] [--in-place] SRC [DST]\n"
     "\n"
     "Encrypts the plain file SRC into the container DST, by default SRC.zav.\n"
     "SRC '-' reads the plain text from standard input, held in memory; DST must then be\n"
     "named. DST '-' writes the container to standard output (never to a terminal).\n"
     "\n"
     "  -f, --force  replace an existing regular file DST (a device or FIFO is just written)\n"
     "  --in-place   replace SRC itself with its container (no DST)\n"
     "\n"
     "DST is replaced only once it is completely written. DST must not be SRC itself (or a\n"
     "link to it) unless --in-place is given.\n"},
    {"decode", "usage: zav decode [--force] [--in-place] SRC [DST]",
     "usage: zav decode [--force] [--in-place] SRC [DST]\n"
     "\n"
     "Decrypts the container SRC into the plain file DST, by default SRC without its .zav\n"
     "suffix (without that suffix DST must be named). SRC '-' reads the container from\n"
     "standard input, held in memory; DST must then be named. DST '-' writes the plain\n"
     "bytes to standard output, refused when it is a terminal: use zav cat to read text\n"
     "there.\n"
     "\n"
     "  -f, --force  replace an existing regular file DST (a device or FIFO is just written)\n"
     "  --in-place   replace SRC itself with its plain content (no DST)\n"
     "\n"
     "DST is replaced only once it is completely written. DST must not be SRC itself (or a\n"
     "link to it) unless --in-place is given.\n"},
    {"cat", "usage: zav cat FILE...",
     "usage: zav cat FILE...\n"
     "\n"
     "Prints the text of each FILE, plain or container, one line at a time, each line ended\n"
     "by LF (lines end at LF, CR, CR LF or NUL). Containers are decrypted in memory; their\n"
     "text goes to standard output only. FILE '-' reads a container or plain text from\n"
     "standard input, held in memory too.\n"
     "\n"
     "On a terminal, a FILE whose first 64 KiB look binary rather than text is not printed: a\n"
     "container decoded under other key material, or a damaged one, gives such bytes, and no\n"
     "check of the format can tell (a container carries no checksum). Elsewhere, such as\n"
     "into a pipe or a file, every FILE is printed as it is.\n"},
    {"info", "usage: zav info FILE...",
     "usage: zav info FILE...\n"
     "\n"
     "Tells for each FILE whether it is a container, with its mode, plain length and body\n"
     "size, or a plain file with its size. A file that cannot be opened, decoded or encoded\n"
     "as it is gets a one-line message with the library's result code instead. Needs no key.\n"
     "FILE '-' is standard input, named so in the line.\n"},
    {"keygen",
     "usage: zav keygen [--force] [--protect[=machine]] [--mode MODE] [--group GROUP] PATH",
     "usage: zav keygen [--force] [--protect[=machine]] [--mode MODE] [--group GROUP] PATH\n"
     "\n"
     "Writes 112 bytes of new random key material to PATH, which only its owner may read or\n"
     "write (mode 0600; on Windows an access list that names only the owner). PATH must be\n"
     "a regular file or not exist yet, in a directory that exists: a device, FIFO, socket or\n"
     "directory is never replaced.\n"
     "\n"
     "  -f, --force        replace an existing key file at PATH\n"
     "  --protect          Windows: write the key protected by DPAPI for the current user, so\n"
     "                     that a copy is of no use under another account or on another machine\n"
     "  --protect=machine  the same for every user of this machine\n"
     "  --mode MODE        0600 (the default), 0640, 0400 or 0440: a key that its group or\n"
     "                     others may write is refused by the library, and one that others may\n"
     "                     read could be used by every user of the machine (POSIX only)\n"
     "  --group GROUP      the key file's group (a name or number), whose members' hosts may\n"
     "                     then read it; mode 0640 unless --mode says otherwise. For a key that\n"
     "                     several users' hosts share, such as /etc/zav/zav.key (POSIX only)\n"
     "\n"
     "Containers can only be decoded with the key material that encoded them: replacing or\n"
     "losing a key file loses every container written under it. Keep a copy somewhere safe.\n"},
    {"help", "usage: zav help [COMMAND]",
     "usage: zav help [COMMAND]\n"
     "\n"
     "Prints what the tool does, or with COMMAND what that command does, as --help does.\n"},
    {"version", "usage: zav version",
     "usage: zav version\n"
     "\n"
     "Prints the versions of the tool and of the library, as --version does.\n"},
};

// The match is exact and case-sensitive: "cat" gives the third entry, while "Cat", "ca" or
// "--help" pass all seven and give nullptr. The pointer leads into the static table, so the caller
// must not free it.
const CommandText* Find(std::string_view command) {
  // By reference, because the address of the element is returned; with a copy it would dangle once
  // the loop ended.
  for (const CommandText& text : kCommands) {
    if (text.name == command) return &text;
  }
  return nullptr;
}

}  // namespace

// An unknown name is not reported as an error: "cta" gets the tool's own line, just as no command
// does. A caller that must tell the two apart asks IsCommand.
std::string_view UsageLine(std::string_view command) {
  const CommandText* text = Find(command);
  return text != nullptr ? text->usage : kToolUsage;
}

bool IsCommand(std::string_view command) { return Find(command) != nullptr; }

// Falls back as UsageLine does, so for the same argument both texts concern the same command, or
// both the tool.
std::string_view HelpText(std::string_view command) {
  const CommandText* text = Find(command);
  return text != nullptr ? text->help : kToolHelp;
}

}  // namespace zav::cli
