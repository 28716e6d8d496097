// Every way a command can fail: one line on standard error, status 1 (2 for usage errors), and
// nothing changed on disk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tool_fixture.h"
#include "zav_version.h"

namespace zav::test {
namespace {

// One row of kFailures, run by the ToolFailure test. The command goes to ZavLine as it stands,
// while err, key_file and stdin_file are put through Expand, so "{d}" works in each of them. The
// last three fields have defaults, so a row that needs none of them stops after err; one that sets
// only stdin_file has to give nullptr for key_file first.
struct FailureCase {
  const char* name;
  const char* command;               // "{d}" is the directory of files made by SetUp
  std::string err;                   // the whole of standard error
  const char* key_file = nullptr;    // ZAV_KEY_FILE for the run, else the test key
  const char* stdin_file = nullptr;  // standard input, else /dev/null
  bool needs_root = false;           // for files that only root can make (a device node)
};

// The library's sentence, the reason the tool found, and the code's name.
std::string Read(const std::string& reason) {
  // The result ends in a newline, as do the other message helpers and constants here, so a row
  // with two failing files can join two expected lines directly, as InfoGoesOnAfterAFailure does.
  return "the input file cannot be opened or read: " + reason + " (ZAV_READ_FAILED)\n";
}
std::string Write(const std::string& reason) {
  return "the output file cannot be created or written: " + reason + " (ZAV_WRITE_FAILED)\n";
}
// The hint on how to give a key follows the newline of the message, so a row built with this
// expects more than one line. The tool prints the hint once in a run, which is why
// KeyHintOnceForManyFiles cuts kKeyHint off the end of its second message.
std::string NoKey(const std::string& reason) {
  return "no key material could be obtained: " + reason + " (ZAV_KEY_UNAVAILABLE)\n" + kKeyHint;
}
// Unlike the three helpers above, this text carries no ZAV_ code name: keygen's refusal is worded
// by kind of file, and the caller passes that kind with its verb, such as "is a FIFO".
std::string NotRegular(const std::string& kind) {
  return kind + "; key material is written only to a regular file\n";
}
// These strings are built at start-up in the order they are written, and kFailures below copies
// them. A constant must therefore stand above whatever uses it: kRead would be made from an
// unconstructed string if it came before kMissing.
const std::string kMissing = "No such file or directory";
const std::string kIsDirectory = "Is a directory";
const std::string kRead = Read(kMissing);
const std::string kAlready = "the source is already a container (ZAV_ALREADY_ENCODED)\n";
const std::string kNotEncoded = "the source is not a container (ZAV_NOT_ENCODED)\n";
const std::string kBadMode = "the container has an unknown mode (ZAV_BAD_MODE)\n";
const std::string kTruncated = "the container ends early (ZAV_TRUNCATED)\n";
const std::string kTooLarge = "the file is larger than 128,000,000 bytes (ZAV_TOO_LARGE)\n";
const std::string kExists = "exists (use --force to replace it)\n";
const std::string kItself = "is the source itself (use --in-place to replace it)\n";

// Each row must fail with status 1, print nothing on standard output and leave the directory as it
// was. The files named with "{d}" come from ToolFailure::SetUp, apart from the names meant to be
// absent, such as missing.txt, none.key and no/such. A new row must not use a name that SetUp
// makes when it counts on the file being absent.
const FailureCase kFailures[] = {
    {"EncodeMissing", "encode {d}/missing.txt", "zav: encode: {d}/missing.txt: " + kRead},
    {"DecodeMissing", "decode {d}/missing.zav", "zav: decode: {d}/missing.zav: " + kRead},
    {"CatMissing", "cat {d}/missing.txt", "zav: cat: {d}/missing.txt: " + kRead},
    {"InfoMissing", "info {d}/missing.txt", "zav: info: {d}/missing.txt: " + kRead},
    {"CatDirectory", "cat {d}/dir", "zav: cat: {d}/dir: " + Read(kIsDirectory)},
    {"InfoDirectory", "info {d}/dir", "zav: info: {d}/dir: " + Read(kIsDirectory)},
    {"EncodeDirectory", "encode {d}/dir {d}/new.zav",
     "zav: encode: {d}/dir: " + Read(kIsDirectory)},
    {"CatBelowAFile", "cat {d}/plain.txt/x",
     "zav: cat: {d}/plain.txt/x: " + Read("Not a directory")},
    {"EncodeContainer", "encode {d}/plain.txt.zav {d}/new.zav",
     "zav: encode: {d}/plain.txt.zav: " + kAlready},
    {"EncodeBadMode", "encode {d}/mode2.zav {d}/new.zav",
     "zav: encode: {d}/mode2.zav: " + kAlready},
    // Only a bad mode counts as encoded already; a short header stays truncated.
    {"EncodeShortHeader", "encode {d}/header.zav {d}/new.zav",
     "zav: encode: {d}/header.zav: " + kTruncated},
    {"DecodePlain", "decode {d}/plain.txt {d}/new.txt",
     "zav: decode: {d}/plain.txt: " + kNotEncoded},
    {"DecodeBadMode", "decode {d}/mode2.zav", "zav: decode: {d}/mode2.zav: " + kBadMode},
    {"DecodeShortHeader", "decode {d}/header.zav", "zav: decode: {d}/header.zav: " + kTruncated},
    {"DecodeMagicOnly", "decode {d}/magic.zav", "zav: decode: {d}/magic.zav: " + kTruncated},
    {"DecodeShortBody", "decode {d}/body.zav", "zav: decode: {d}/body.zav: " + kTruncated},
    {"CatBadMode", "cat {d}/mode2.zav", "zav: cat: {d}/mode2.zav: " + kBadMode},
    {"CatShortBody", "cat {d}/body.zav", "zav: cat: {d}/body.zav: " + kTruncated},
    {"InfoBadMode", "info {d}/mode2.zav", "zav: info: {d}/mode2.zav: " + kBadMode},
    {"InfoShortHeader", "info {d}/header.zav", "zav: info: {d}/header.zav: " + kTruncated},
    {"InfoMagicOnly", "info {d}/magic.zav", "zav: info: {d}/magic.zav: " + kTruncated},
    {"InfoShortBody", "info {d}/body.zav", "zav: info: {d}/body.zav: " + kTruncated},
    {"InfoGoesOnAfterAFailure", "info {d}/missing.txt {d}/mode2.zav",
     "zav: info: {d}/missing.txt: " + kRead + "zav: info: {d}/mode2.zav: " + kBadMode},
    {"CatGoesOnAfterAFailure", "cat {d}/missing.txt {d}/body.zav",
     "zav: cat: {d}/missing.txt: " + kRead + "zav: cat: {d}/body.zav: " + kTruncated},
    {"DecodeInPlaceOfPlain", "decode --in-place {d}/plain.txt",
     "zav: decode: {d}/plain.txt: " + kNotEncoded},
    {"EncodeInPlaceOfContainer", "encode --in-place {d}/plain.txt.zav",
     "zav: encode: {d}/plain.txt.zav: " + kAlready},
    {"EncodeTooLarge", "encode {d}/big.txt", "zav: encode: {d}/big.txt: " + kTooLarge},
    {"EncodeTwoGibibytes", "encode {d}/huge.txt", "zav: encode: {d}/huge.txt: " + kTooLarge},
    {"CatTooLarge", "cat {d}/huge.txt", "zav: cat: {d}/huge.txt: " + kTooLarge},
    {"EncodeThreeGibibytes", "encode {d}/three.txt", "zav: encode: {d}/three.txt: " + kTooLarge},
    {"CatOverFourGibibytes", "cat {d}/wraps.txt", "zav: cat: {d}/wraps.txt: " + kTooLarge},
    {"EncodeIntoMissingDirectory", "encode {d}/plain.txt {d}/no/such/new.zav",
     "zav: encode: {d}/no/such/new.zav: " + Write(kMissing)},
    {"EncodeBelowAFile", "encode {d}/other.txt {d}/plain.txt/new.zav",
     "zav: encode: {d}/plain.txt/new.zav: " + Write("Not a directory")},
    {"DecodeOntoDirectory", "decode --force {d}/plain.txt.zav {d}/dir",
     "zav: decode: {d}/dir: " + Write(kIsDirectory)},
    // A directory is not replaced, so --force is not what it lacks.
    {"DecodeOntoDirectoryWithoutForce", "decode {d}/plain.txt.zav {d}/dir",
     "zav: decode: {d}/dir: " + Write(kIsDirectory)},
    {"EncodeOntoExisting", "encode {d}/plain.txt {d}/other.txt",
     "zav: encode: {d}/other.txt: " + kExists},
    {"EncodeOntoDefaultExisting", "encode {d}/plain.txt",
     "zav: encode: {d}/plain.txt.zav: " + kExists},
    {"DecodeOntoDefaultExisting", "decode {d}/plain.txt.zav",
     "zav: decode: {d}/plain.txt: " + kExists},
    {"EncodeOntoDanglingLink", "encode {d}/plain.txt {d}/dangling",
     "zav: encode: {d}/dangling: " + kExists},
    {"EncodeOntoItself", "encode --force {d}/plain.txt {d}/plain.txt",
     "zav: encode: {d}/plain.txt: " + kItself},
    {"EncodeOntoHardLink", "encode --force {d}/plain.txt {d}/hard",
     "zav: encode: {d}/hard: " + kItself},
    {"DecodeOntoLinkToItself", "decode --force {d}/plain.txt.zav {d}/soft",
     "zav: decode: {d}/soft: " + kItself},
    {"EncodeWithoutKey", "encode {d}/plain.txt {d}/new.zav",
     "zav: encode: {d}/none.key: " + NoKey(kMissing), "{d}/none.key"},
    {"DecodeWithoutKey", "decode {d}/plain.txt.zav {d}/new.txt",
     "zav: decode: {d}/none.key: " + NoKey(kMissing), "{d}/none.key"},
    {"CatWithoutKey", "cat {d}/plain.txt.zav", "zav: cat: {d}/none.key: " + NoKey(kMissing),
     "{d}/none.key"},
    {"KeyOfWrongSize", "decode {d}/plain.txt.zav -",
     "zav: decode: {d}/other.txt: " + NoKey("key file is 11 bytes, must be 112"), "{d}/other.txt"},
    {"KeyOneByteShort", "cat {d}/plain.txt.zav",
     "zav: cat: {d}/k111: " + NoKey("key file is 111 bytes, must be 112"), "{d}/k111"},
    {"KeyOneByteLong", "cat {d}/plain.txt.zav",
     "zav: cat: {d}/k113: " + NoKey("key file is 113 bytes, must be 112"), "{d}/k113"},
    {"KeyEmpty", "cat {d}/plain.txt.zav",
     "zav: cat: {d}/k0: " + NoKey("key file is 0 bytes, must be 112"), "{d}/k0"},
    // A key that keygen --protect made on Windows: only DPAPI there can give its key material.
    {"KeyProtectedByWindows", "cat {d}/plain.txt.zav",
     "zav: cat: {d}/dpapi.key: " +
         NoKey("key file is protected by Windows (DPAPI) and serves only there"),
     "{d}/dpapi.key"},
    {"KeyIsADirectory", "cat {d}/plain.txt.zav", "zav: cat: {d}/dir: " + NoKey(kIsDirectory),
     "{d}/dir"},
    {"KeyWritableByOthers", "encode {d}/plain.txt {d}/new.zav",
     "zav: encode: {d}/k0666: " + NoKey("key file can be written by others"), "{d}/k0666"},
    {"KeyWritableByGroup", "decode {d}/plain.txt.zav {d}/new.txt",
     "zav: decode: {d}/k0620: " + NoKey("key file can be written by its group"), "{d}/k0620"},
    // The way to the key counts too: a directory someone else may change the entries of.
    {"KeyInADirectoryOthersCanWrite", "cat {d}/plain.txt.zav",
     "zav: cat: {d}/open/k: " + NoKey("{d}/open is writable by others"), "{d}/open/k"},
    {"KeyLinkIntoADirectoryOthersCanWrite", "decode {d}/plain.txt.zav {d}/new.txt",
     "zav: decode: {d}/kopen: " + NoKey("{d}/open is writable by others"), "{d}/kopen"},
    {"KeyBelowADirectoryItsGroupCanWrite", "encode {d}/plain.txt {d}/new.zav",
     "zav: encode: {d}/proj/keys/k: " + NoKey("{d}/proj is writable by its group"),
     "{d}/proj/keys/k"},
    {"KeyOptionNamesMissingFile", "--key {d}/none.key encode {d}/plain.txt {d}/new.zav",
     "zav: encode: {d}/none.key: " + NoKey(kMissing)},
    {"KeyOptionAfterTheCommand", "encode {d}/plain.txt {d}/new.zav --key {d}/none.key",
     "zav: encode: {d}/none.key: " + NoKey(kMissing)},
    {"KeyOptionJoinedAfterTheCommand", "cat --key={d}/none.key {d}/plain.txt.zav",
     "zav: cat: {d}/none.key: " + NoKey(kMissing)},
    {"KeygenOntoExisting", "keygen {d}/other.txt",
     "zav: keygen: {d}/other.txt: exists (use --force to replace it, which loses the containers "
     "it reads)\n"},
    {"KeygenIntoMissingDirectory", "keygen {d}/no/such/k",
     "zav: keygen: {d}/no/such/k: No such file or directory\n"},
    // Only a regular file (or a link, which --force replaces) would take the exists hint.
    {"KeygenOntoDevNull", "keygen /dev/null",
     "zav: keygen: /dev/null: " + NotRegular("is a character device")},
    {"KeygenOntoADirectory", "keygen {d}/dir",
     "zav: keygen: {d}/dir: " + NotRegular("is a directory")},
    {"KeygenOntoAFifo", "keygen {d}/fifo", "zav: keygen: {d}/fifo: " + NotRegular("is a FIFO")},
    // Refused before any temporary key file is made: the folder stays as it was.
    {"KeygenForceOntoADirectory", "keygen --force {d}/dir",
     "zav: keygen: {d}/dir: " + NotRegular("is a directory")},
    {"KeygenForceOntoAFifo", "keygen --force {d}/fifo",
     "zav: keygen: {d}/fifo: " + NotRegular("is a FIFO")},
    {"KeygenShortForceOntoASocket", "keygen -f {d}/socket",
     "zav: keygen: {d}/socket: " + NotRegular("is a socket")},
    {"KeygenForceOntoALinkToADevice", "keygen --force {d}/to-null",
     "zav: keygen: {d}/to-null: " + NotRegular("is a link to a character device")},
    {"KeygenForceOntoALinkToADirectory", "keygen --force {d}/to-dir",
     "zav: keygen: {d}/to-dir: " + NotRegular("is a link to a directory")},
    {"KeygenForceOntoADevice", "keygen --force {d}/nulldev",
     "zav: keygen: {d}/nulldev: " + NotRegular("is a character device"), nullptr, nullptr, true},
    // SRC '-': standard input, named so in the messages.
    {"DecodeStandardInputOfPlainText", "decode - {d}/new.txt",
     "zav: decode: standard input: " + kNotEncoded, nullptr, "{d}/plain.txt"},
    {"EncodeStandardInputOfAContainer", "encode - {d}/new.zav",
     "zav: encode: standard input: " + kAlready, nullptr, "{d}/plain.txt.zav"},
    {"EncodeStandardInputTooLarge", "encode - -", "zav: encode: standard input: " + kTooLarge,
     nullptr, "{d}/big.txt"},
    {"DecodeStandardInputShortBody", "decode - {d}/new.txt",
     "zav: decode: standard input: " + kTruncated, nullptr, "{d}/body.zav"},
    {"DecodeStandardInputOntoExisting", "decode - {d}/other.txt",
     "zav: decode: {d}/other.txt: " + kExists, nullptr, "{d}/plain.txt.zav"},
    {"DecodeStandardInputWithoutKey", "decode - -", "zav: decode: {d}/none.key: " + NoKey(kMissing),
     "{d}/none.key", "{d}/plain.txt.zav"},
    {"KeyHintOnceForManyFiles", "cat {d}/plain.txt.zav {d}/plain.txt.zav",
     "zav: cat: {d}/none.key: " + NoKey(kMissing) + "zav: cat: {d}/none.key: " +
         NoKey(kMissing).substr(0, NoKey(kMissing).size() - std::strlen(kKeyHint)),
     "{d}/none.key"},
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// ToolTest is already a googletest fixture, as the TEST_F tests below show, so the parameter comes
// from WithParamInterface. TestWithParam would bring in a second ::testing::Test base and make the
// class ambiguous.
class ToolFailure : public ToolTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Makes the whole set of files anew for every row, whichever of them the row uses. A failed
  // ASSERT or a GTEST_SKIP in here keeps the test body from running, so a row is not judged on a
  // half-made directory.
  void SetUp() override {
    WriteFile(Path("plain.txt"), "some text\n");
    WriteFile(Path("other.txt"), "other text\n");
    // Without a DST the tool writes plain.txt.zav beside the source. That container is the good
    // one many rows read, and body.zav is cut from it further down, so this must follow the
    // writing of plain.txt and come before both.
    ASSERT_EQ(ZavLine("encode {d}/plain.txt").status, 0);
    // Seven bytes that the three damaged containers share. Alone they make magic.zav, which ends
    // before the mode byte at offset 7 and so has to be reported as truncated.
    Bytes header{0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58};
    WriteFile(Path("magic.zav"), header);
    Bytes mode2 = header;
    // Appends the mode byte 2, a four-byte length of 8 with its low byte first, and eight bytes of
    // body: 7 + 1 + 4 + 8 = 20 bytes. Length and body agree, so the mode is the one thing left to
    // complain about.
    mode2.insert(mode2.end(), {0x02, 0x08, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
    WriteFile(Path("mode2.zav"), mode2);
    Bytes short_header = header;
    // 7 + 3 = 10 bytes, two short of the 12-byte header. The rows for header.zav expect the
    // truncated message, which holds the library to checking the header's length before its mode.
    short_header.insert(short_header.end(), {0x02, 0x08, 0x00});  // even a bad mode: truncated
    WriteFile(Path("header.zav"), short_header);
    // A plain length of 9 needs two blocks; only one is there.
    Bytes container = ReadFile(Path("plain.txt.zav"));
    // Keeps the 12-byte header and one 8-byte block of a real container, so the mode is valid and
    // the body alone is short.
    container.resize(12 + 8);
    // Offset 8 is the low byte of the length. The text was 10 bytes long, so the higher bytes are
    // zero already and the field now reads 9, which takes two blocks, or 16 bytes, where 8 are
    // present.
    container[8] = 9;
    WriteFile(Path("body.zav"), container);
    // Sparse: one byte over the limit, past what a 32-bit signed position can tell, past what
    // a 32-bit signed size can hold but within an unsigned one, and past 4 GiB, where a size cut
    // to 32 bits would be 5.
    for (auto [name, size] : {std::pair{"big.txt", 128'000'001ull},
                              {"huge.txt", (1ull << 31) + 5},
                              {"three.txt", 3ull << 30},
                              {"wraps.txt", (1ull << 32) + 5}}) {
      // resize_file needs a file that exists, so an empty one is made first. Extending it then
      // sets the size without writing gigabytes of data, which keeps this affordable although it
      // is done for every row.
      WriteFile(Path(name), "");
      std::filesystem::resize_file(Path(name), size);
    }
    // One byte on either side of the required 112, and none at all. A check for "at least 112"
    // would let k113 through and one for "at most 112" would let k111 and k0 through, so the rows
    // together demand an exact match.
    for (auto [name, size] : {std::pair{"k111", 111}, {"k113", 113}, {"k0", 0}}) {
      WriteFile(Path(name), std::string(static_cast<std::size_t>(size), 'k'));
    }
    // The magic and version of a protected key file, then a blob's worth of bytes.
    WriteFile(Path("dpapi.key"), std::string("ZAV*KEY\x01", 8) + std::string(290, 'b'));
    // The test's own key, with modes that let someone else choose it.
    for (auto [name, mode] : {std::pair{"k0666", 0666}, {"k0620", 0620}}) {
      // The content is a key that works, so the file's mode is the only ground for refusing it. A
      // made-up key could be turned down for another reason and hide a check that does nothing.
      WriteFile(Path(name), ReadFile(std::getenv("ZAV_KEY_FILE")));
      // chmod sets the mode exactly, whatever the umask. 0666 lets both the group and others
      // write, and its row expects others to be named; 0620 leaves only the group, which gives the
      // second wording.
      chmod(Path(name).c_str(), static_cast<mode_t>(mode));
    }
    std::filesystem::create_directory(Path("open"));
    WriteFile(Path("open/k"), ReadFile(std::getenv("ZAV_KEY_FILE")));
    // The key file itself is private, so a refusal can come only from the directory, which the
    // next line opens to everyone without the sticky bit.
    chmod(Path("open/k").c_str(), 0600);
    chmod(Path("open").c_str(), 0777);
    // A relative link target is resolved from the directory that holds the link, so kopen leads to
    // open/k. The directory of kopen itself is not the one complained of: the check has to follow
    // the link and look at where the key really lies.
    std::filesystem::create_symlink("open/k", Path("kopen"));
    // A group's directory two steps above the user's own private key directory.
    std::filesystem::create_directories(Path("proj/keys"));
    // Key and parent directory are both private here, at 0600 and 0700. The fault lies one level
    // further up, so a check that stopped at the key's own directory would accept this key.
    WriteFile(Path("proj/keys/k"), ReadFile(std::getenv("ZAV_KEY_FILE")));
    chmod(Path("proj/keys/k").c_str(), 0600);
    chmod(Path("proj/keys").c_str(), 0700);
    // 02775 is the set-group-ID bit with write access for the group and none for others, the usual
    // mode of a shared project directory. The row therefore expects "writable by its group".
    chmod(Path("proj").c_str(), 02775);
    std::filesystem::create_directory(Path("dir"));
    // Nothing called nowhere is ever made. A test that follows links would report this target as
    // absent, while the row expects "exists", so the tool has to look at the link itself.
    std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
    // Two names for one file: comparing paths would not show that encoding plain.txt onto hard
    // replaces the source, so the tool has to compare the files' identity.
    std::filesystem::create_hard_link(Path("plain.txt"), Path("hard"));
    // Leads to the container by a relative target, so decoding plain.txt.zav onto it must count as
    // writing onto the source, with --force or without.
    std::filesystem::create_symlink("plain.txt.zav", Path("soft"));
    // Opening a FIFO for writing normally waits until someone opens it for reading, and nobody
    // does here. The rows for it therefore also show that keygen looks at the kind of file before
    // opening it, as it would hang otherwise.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = Path("socket");
    // sun_path is a small fixed array, and a long temporary directory could overrun it. The strict
    // comparison leaves at least one byte of the zeroed array after the copied path, which serves
    // as its terminating NUL.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's entry in the directory; the test does not need to
    // listen on it or connect to it.
    ASSERT_EQ(bind(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(unix_socket);  // the socket file stays
    // These two links point at things that are not regular files. --force would replace a link to
    // a regular file, so keygen has to look through the link to tell them apart, and its message
    // says "is a link to" before the kind.
    std::filesystem::create_symlink("/dev/null", Path("to-null"));
    std::filesystem::create_directory_symlink(Path("dir"), Path("to-dir"));
    // A device node of its own, as a user's mistake would make one: the same device as /dev/null.
    if (GetParam().needs_root) {
      // Only the row that sets needs_root is skipped for an ordinary user; the others run without
      // the node.
      if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
      // Even root may be denied this, for instance inside a container, so a failure skips the row
      // with the system's reason instead of failing it.
      if (mknod(Path("nulldev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
      }
    }
  }
};

// Runs one row between two snapshots of the directory. SetUp has finished by then, so a difference
// between the snapshots comes from the tool.
TEST_P(ToolFailure, ReportsOneLinePerFailureAndChangesNothing) {
  const FailureCase& c = GetParam();
  RunOptions options;
  // With no entry added, the run keeps the test key already in ZAV_KEY_FILE, which is also where
  // SetUp reads the key it copies.
  if (c.key_file != nullptr) options.environment.push_back("ZAV_KEY_FILE=" + Expand(c.key_file));
  if (c.stdin_file != nullptr) options.stdin_file = Expand(c.stdin_file);
  Snapshot before = Take();
  RunResult run = ZavLine(c.command, options);
  EXPECT_EQ(run.status, 1);
  // This holds for cat as well: a container with a short body, such as body.zav, must give no part
  // of its text before the error.
  EXPECT_EQ(run.out, "");
  // The whole text is compared, not searched, so an extra warning, a repeated line or a second key
  // hint fails the row too.
  EXPECT_EQ(run.err, Expand(c.err));
  EXPECT_EQ(Take(), before);
}

// The row's name becomes part of the test's name, so googletest wants it unique in the table and
// made of letters and digits only. The same goes for kUsageErrors.
INSTANTIATE_TEST_SUITE_P(Cases, ToolFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// One row of kUsageErrors. Both reason and usage are expected in full; the line that points to the
// help is not stored but worked out by the test from usage.
struct UsageCase {
  const char* name;
  const char* command;
  const char* reason;  // the first line, after "zav: "
  const char* usage;   // the second line
};

// The usage lines must begin with "usage: zav ", 11 characters, because the ToolUsage test reads
// the command's name from that offset. This one goes on with "[" instead of a name, which marks it
// as the tool's own. HelpAndVersionGoToStandardOutput also expects it as the first line of --help.
constexpr char kToolUsage[] = "usage: zav [--key FILE] COMMAND [ARGS...]";
constexpr char kEncodeUsage[] = "usage: zav encode [--force] [--in-place] SRC [DST]";
constexpr char kDecodeUsage[] = "usage: zav decode [--force] [--in-place] SRC [DST]";
constexpr char kKeygenUsage[] =
    "usage: zav keygen [--force] [--protect[=machine]] [--mode MODE] [--group GROUP] PATH";

// Apart from plain.txt, the files named here do not exist. A tool that tried to open them before
// it had checked its arguments would report a failed read with status 1, so these rows also fix
// the order: arguments first, files after.
const UsageCase kUsageErrors[] = {
    {"NoCommand", "", "no command given", kToolUsage},
    {"UnknownCommand", "frobnicate {d}/x", "unknown command 'frobnicate'", kToolUsage},
    {"UnknownGlobalOption", "--verbose cat {d}/x", "unknown option '--verbose'", kToolUsage},
    {"KeyWithoutFile", "--key", "--key needs a file name", kToolUsage},
    {"KeyWithEmptyFile", "--key= cat {d}/x", "--key needs a file name", kToolUsage},
    {"OnlyKey", "--key {d}/k", "no command given", kToolUsage},
    {"EncodeWithoutSource", "encode", "encode: a file name is missing", kEncodeUsage},
    {"EncodeTooMany", "encode {d}/a {d}/b {d}/c", "encode: too many file names", kEncodeUsage},
    {"InPlaceWithDestination", "encode --in-place {d}/a {d}/b", "encode: --in-place takes no DST",
     kEncodeUsage},
    {"EncodeUnknownOption", "encode -x {d}/a", "encode: unknown option '-x'", kEncodeUsage},
    {"EncodeFromStandardInputWithoutDestination", "encode -",
     "encode: SRC '-' (standard input) needs a DST; '-' is standard output", kEncodeUsage},
    {"DecodeInPlaceOfStandardInput", "decode --in-place -",
     "decode: --in-place needs a file as SRC, not '-'", kDecodeUsage},
    {"CatTakesNoShortForce", "cat -f {d}/a", "cat: unknown option '-f'", "usage: zav cat FILE..."},
    {"ShortHelpWithAnArgument", "-h cat", "-h takes no other arguments", kToolUsage},
    {"CommandShortHelpWithAnArgument", "keygen -h {d}/k", "keygen: -h takes no other arguments",
     kKeygenUsage},
    {"HelpOfAnUnknownCommand", "help frobnicate", "help: unknown command 'frobnicate'",
     "usage: zav help [COMMAND]"},
    {"HelpOfTwoCommands", "help cat info", "help: one COMMAND at most",
     "usage: zav help [COMMAND]"},
    {"VersionTakesNoArguments", "version {d}/x", "version: takes no arguments",
     "usage: zav version"},
    {"DecodeWithoutSuffix", "decode {d}/plain.txt",
     "decode: cannot name the output after '{d}/plain.txt'; give DST", kDecodeUsage},
    {"DecodeOfBareSuffix", "decode {d}/.zav",
     "decode: cannot name the output after '{d}/.zav'; give DST", kDecodeUsage},
    {"CatTakesNoForce", "cat --force {d}/a", "cat: unknown option '--force'",
     "usage: zav cat FILE..."},
    {"CatWithoutFile", "cat", "cat: a file name is missing", "usage: zav cat FILE..."},
    {"KeyAfterTheCommandWithoutFile", "cat {d}/x --key", "cat: --key needs a file name",
     "usage: zav cat FILE..."},
    {"HelpWithAnArgument", "--help cat", "--help takes no other arguments", kToolUsage},
    {"VersionWithAnArgument", "--version {d}/x", "--version takes no other arguments", kToolUsage},
    {"CommandHelpWithAnArgument", "encode --help {d}/a", "encode: --help takes no other arguments",
     kEncodeUsage},
    {"InfoWithoutFile", "info", "info: a file name is missing", "usage: zav info FILE..."},
    {"KeygenTakesNoInPlace", "keygen --in-place {d}/k", "keygen: unknown option '--in-place'",
     kKeygenUsage},
    {"KeygenTooMany", "keygen {d}/k {d}/l", "keygen: too many file names", kKeygenUsage},
    {"KeygenToStandardOutput", "keygen -",
     "keygen: key material is never written to standard output", kKeygenUsage},
    // Protection by the system is Windows's DPAPI; nothing is written here without it.
    {"KeygenProtectIsForWindows", "keygen --protect {d}/k",
     "keygen: --protect: key files are protected with DPAPI, which only Windows has", kKeygenUsage},
    {"KeygenProtectForTheMachineIsForWindows", "keygen --protect=machine {d}/k",
     "keygen: --protect: key files are protected with DPAPI, which only Windows has", kKeygenUsage},
    {"KeygenProtectForAnUnknownScope", "keygen --protect=group {d}/k",
     "keygen: --protect takes user or machine, not 'group'", kKeygenUsage},
    {"ProtectIsKeygensAlone", "encode --protect {d}/plain.txt",
     "encode: unknown option '--protect'", kEncodeUsage},
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class ToolUsage : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

// Status 2 sets a wrong command line apart from the status 1 of a command that was understood but
// failed. The file made first gives DecodeWithoutSuffix and ProtectIsKeygensAlone a real source,
// so their refusal cannot be put down to a missing file.
TEST_P(ToolUsage, ExitsTwoWithTheReasonAndTheUsageLine) {
  const UsageCase& c = GetParam();
  WriteFile(Path("plain.txt"), "text\n");
  Snapshot before = Take();
  RunResult run = ZavLine(c.command);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // The help it points to is the command's, whose name follows "usage: zav " in its usage line.
  std::string usage = c.usage;
  // For "usage: zav encode [--force] ..." the next space after offset 11 is at 17, so 6 characters
  // are taken: "encode". For "usage: zav version" no space follows; find gives npos, the count
  // becomes huge and substr stops at the end of the string, which yields "version". The tool's own
  // usage line gives an empty name.
  std::string command =
      usage.starts_with("usage: zav [") ? "" : usage.substr(11, usage.find(' ', 11) - 11);
  // Expand covers the whole text because some reasons quote a path, such as '{d}/plain.txt'.
  EXPECT_EQ(run.err,
            Expand(std::string("zav: ") + c.reason + "\n" + c.usage + "\n" + TryHelp(command)));
  EXPECT_EQ(Take(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolUsage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& test) { return std::string(test.param.name); });

// Root may hand a file, a link or a directory to another user; others cannot make these cases.
TEST_F(ToolTest, AKeyThatAnotherUserCouldChooseIsRefusedWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  WriteFile(Path("s.txt"), "text\n");
  // All the key files below hold this working key, so ownership is the one thing that differs
  // between those refused and the one accepted at the end.
  const Bytes material = ReadFile(std::getenv("ZAV_KEY_FILE"));
  WriteFile(Path("their.key"), material);
  chmod(Path("their.key").c_str(), 0600);
  // The run is root's, so any other user id will do. It is asserted because a key still owned by
  // root would be accepted and the case would prove nothing.
  ASSERT_EQ(chown(Path("their.key").c_str(), 65534, 65534), 0);
  WriteFile(Path("our.key"), material);
  chmod(Path("our.key").c_str(), 0600);
  std::filesystem::create_symlink("our.key", Path("their.link"));
  // lchown changes the owner of the link itself. chown would follow it and give away our.key,
  // which has to stay root's for the last check of this test.
  ASSERT_EQ(lchown(Path("their.link").c_str(), 65534, 65534), 0);
  std::filesystem::create_directory(Path("theirs"));
  WriteFile(Path("theirs/k"), material);
  chmod(Path("theirs/k").c_str(), 0600);
  ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
  // The sticky bit stops other users from replacing entries that are not theirs, but not the
  // directory's owner, who may still remove or rename them. That is why the expected reason names
  // the owner and not the write access.
  chmod(Path("theirs").c_str(), 01777);
  const std::pair<const char*, const char*> cases[] = {
      {"their.key", "key file is owned by another user"},
      {"their.link", "{d}/their.link is a link owned by another user"},
      {"theirs/k", "{d}/theirs is a directory owned by another user"},
  };
  for (auto [key, reason] : cases) {
    RunResult run = ZavLine(std::string("--key {d}/") + key + " encode {d}/s.txt");
    EXPECT_EQ(run.status, 1) << key;
    // NoKey puts the reason into the library's sentence and adds the hint; Expand comes last so
    // that the "{d}" inside a reason is replaced as well.
    EXPECT_EQ(run.err, Expand(std::string("zav: encode: {d}/") + key + ": " + NoKey(reason)));
    // Besides showing that nothing was written, this keeps the rounds apart: a container left by
    // one would make the next fail because its target exists.
    EXPECT_FALSE(FileExists(Path("s.txt.zav"))) << key;
  }
  // The same key through a link of ours, in a directory of ours, serves.
  std::filesystem::create_symlink("our.key", Path("our.link"));
  // The counterpart to the refusals: a link as such is no ground for one. It has to come last,
  // since it creates s.txt.zav, which the loop above requires to be absent.
  EXPECT_EQ(ZavLine("--key {d}/our.link encode {d}/s.txt").status, 0);
}

// A target the library refuses to replace, for reasons a plain look at the path does not show:
// the tool names them.
TEST_F(ToolTest, ATargetThatCannotBeReplacedIsRefusedWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user's link";
  WriteFile(Path("s.txt"), "text\n");
  WriteFile(Path("hosts"), "mounted\n");
  WriteFile(Path("target"), "own\n");
  // A bind mount of one file over the target, in a mount namespace of the tool's own.
  RunResult mounted = RunProgram(
      "/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c",
                           "mount --bind \"$1\" \"$2\" && exec \"$3\" encode --force \"$4\" \"$2\"",
                           "sh", Path("hosts"), Path("target"), ZAV_TOOL, Path("s.txt")});
  // Tells a system that forbids the mount from a wrong answer by the tool. The shell starts the
  // tool only if mount succeeds, and a failure is reported as "unshare" or "mount:". The tool's
  // own message says "a mount point", without the colon, so it is not mistaken for one.
  if (mounted.err.find("unshare") != std::string::npos ||
      mounted.err.find("mount:") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << mounted.err;
  }
  EXPECT_EQ(mounted.status, 1);
  EXPECT_EQ(mounted.err, Expand("zav: encode: {d}/target: the output file cannot be created or "
                                "written: a mount point, which cannot be replaced "
                                "(ZAV_WRITE_FAILED)\n"));
  // The mount existed only in the tool's namespace, so from here the path shows the file
  // underneath it, which must still have its own content.
  EXPECT_EQ(ReadFile(Path("target")), ToBytes("own\n"));

  // Another user's link in a shared sticky directory.
  ASSERT_EQ(mkdir(Path("shared").c_str(), 01777), 0);
  // The umask takes bits away from the mode given to mkdir: with 022, 01777 becomes 01755. chmod
  // is not subject to it, and without write access for others the directory would not count as
  // shared.
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("shared/out").c_str()), 0);
  // Gives away the link but not the file it leads to. The target stays root's, so the link's owner
  // is what the refusal has to be based on.
  ASSERT_EQ(lchown(Path("shared/out").c_str(), 65534, 65534), 0);
  RunResult link = ZavLine("encode --force {d}/s.txt {d}/shared/out");
  EXPECT_EQ(link.status, 1);
  EXPECT_EQ(link.err,
            Expand("zav: encode: {d}/shared/out: the output file cannot be "
                   "created or written: {d}/shared/out is a link another user placed in a shared "
                   "directory (ZAV_WRITE_FAILED)\n"));
  // Following the link would have replaced or overwritten this file, even though --force was given
  // for another path.
  EXPECT_EQ(ReadFile(Path("target")), ToBytes("own\n"));
}

// Another user's link anywhere on the way to an output in a shared directory: as a directory on
// the way, or reached through a link of root's own. Nothing is written through it, and the tool
// names the link, whichever command writes the output (the library's conversion with --force, or
// the tool's own output code).
TEST_F(ToolTest, AnotherUsersLinkOnTheWayToAnOutputIsRefusedAndNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  WriteFile(Path("s.txt"), "text\n");
  ASSERT_EQ(mkdir(Path("private").c_str(), 0700), 0);
  // Stands for a file that another user would like root to overwrite. The directory is root's
  // alone, so the way in is through the link made below.
  WriteFile(Path("private/passwd"), "root's own\n");
  ASSERT_EQ(mkdir(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(chmod(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(symlink(Path("private").c_str(), Path("sticky/d").c_str()), 0);
  ASSERT_EQ(lchown(Path("sticky/d").c_str(), 65534, 65534), 0);
  // Root's own link to the other user's link: {d}/mine/new leads through sticky/d into private.
  // The first step is harmless, so the check has to go on through every link on the way.
  ASSERT_EQ(symlink("sticky/d", Path("mine").c_str()), 0);
  // Both routes expect sticky/d to be named, even when the command line says {d}/mine, because
  // that is the link to remove.
  const std::string refused = "{d}/sticky/d is a link another user placed in a shared directory";
  // encode reports through the library's sentence and code, while keygen gives the bare reason, so
  // the table holds the two wordings side by side.
  const std::string write_failed =
      "the output file cannot be created or written: " + refused + " (ZAV_WRITE_FAILED)";
  const struct {
    const char* command;  // the target follows
    const char* name;     // the command's name in the message
    std::string reason;
  } commands[] = {
      {"encode --force {d}/s.txt", "encode", write_failed},
      {"encode {d}/s.txt", "encode", write_failed},
      {"keygen --force", "keygen", refused},
      {"keygen", "keygen", refused},
  };
  // Four commands, two file names and two routes make 16 runs on the same files, which works
  // because no run may change anything. "passwd" tries to replace a file and "new" to create one.
  // Without --force, passwd could also be refused because it exists; the expected text demands
  // that the link is reported first.
  for (const auto& c : commands) {
    for (const char* file : {"passwd", "new"}) {
      for (const char* way : {"{d}/sticky/d/", "{d}/mine/"}) {
        const std::string target = std::string(way) + file;
        SCOPED_TRACE(std::string(c.command) + " " + target);
        RunResult run = ZavLine(std::string(c.command) + " " + target);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  Expand(std::string("zav: ") + c.name + ": " + target + ": " + c.reason + "\n"));
        EXPECT_EQ(ReadFile(Path("private/passwd")), ToBytes("root's own\n"));
        // Finds what the content check cannot: a "new" that was created after all, or a temporary
        // file left beside the target.
        EXPECT_EQ(TempDir::EntriesOf(Path("private")), std::vector<std::string>{"passwd"});
      }
    }
  }
}

TEST_F(ToolTest, AnEmptyFileNameIsAUsageError) {
  // Zav takes its arguments as a list, so an empty one can be handed over as an argument of its
  // own.
  RunResult run = Zav({"cat", ""});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zav: cat: an empty file name\nusage: zav cat FILE...\n" + TryHelp("cat"));
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutput) {
  RunResult help = ZavLine("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(std::string(kToolUsage) + "\n")) << help.out;
  for (const char* command : {"encode", "decode", "cat", "info", "keygen"}) {
    // Looks for the name with two spaces before it and one after, as in a list of commands, so
    // that a mention elsewhere in the text is less likely to pass for the entry.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    RunResult one = Zav({command, "--help"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    EXPECT_TRUE(one.out.starts_with(std::string("usage: zav ") + command)) << one.out;
  }
  RunResult version = ZavLine("--version");
  EXPECT_EQ(version.status, 0);
  // The first version is the tool's and the second the library's. Both are expected to equal the
  // text in zav_version.h, so running with a library of a different version fails here.
  EXPECT_EQ(version.out, "zav " ZAV_VERSION_TEXT " (library " ZAV_VERSION_TEXT ")\n");
}

// The short options, the help command and the version command print what the long options do.
TEST_F(ToolTest, ShortOptionsAndCommandsOfHelpAndVersion) {
  struct Same {
    const char* line;
    const char* as;
  } cases[] = {
      {"-h", "--help"},
      {"help", "--help"},
      {"encode -h", "encode --help"},
      {"help encode", "encode --help"},
      {"help keygen", "keygen --help"},
      {"help help", "help --help"},
      {"version", "--version"},
  };
  // Each line is compared with a fresh run of its long form, so a change to the help text needs no
  // change here. Two commands that both print nothing would also be equal, hence the separate
  // check that there is some output.
  for (const Same& c : cases) {
    RunResult run = ZavLine(c.line);
    RunResult expected = ZavLine(c.as);
    EXPECT_EQ(run.status, 0) << c.line << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.line;
    EXPECT_FALSE(run.out.empty()) << c.line;
    EXPECT_EQ(run.out, expected.out) << c.line;
  }
}

// -f is --force wherever --force is taken.
TEST_F(ToolTest, ShortForceReplaces) {
  // Both targets exist before -f is used on them: s.txt.zav with other content, and s.txt itself
  // for the decode. "old" is no container, so the decode can succeed only if the encode really
  // replaced it.
  WriteFile(Path("s.txt"), "new\n");
  WriteFile(Path("s.txt.zav"), "old");
  EXPECT_QUIET_SUCCESS(ZavLine("encode -f {d}/s.txt"));
  EXPECT_QUIET_SUCCESS(ZavLine("decode -f {d}/s.txt.zav {d}/s.txt"));
  EXPECT_EQ(ReadFile(Path("s.txt")), ToBytes("new\n"));
  // The first keygen needs no force because a.key does not exist yet; it provides the key that the
  // second one replaces.
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  Bytes key = ReadFile(Path("a.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen -f {d}/a.key"));
  // Success alone would not show a replacement. keygen makes new material on each run, so equal
  // bytes would mean that the old file was left in place.
  EXPECT_NE(ReadFile(Path("a.key")), key);
}

}  // namespace
}  // namespace zav::test
