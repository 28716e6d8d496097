// No descriptor outlives the operation that opened it, on any path: success, every refusal and
// every failure of reading, probing, encoding, decoding, writing, opening and keying.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "api/encode_decode.h"
#include "api/open_file.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "container/fixtures.h"
#include "container/format.h"
#include "container/whole_file.h"
#include "support/host.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

using namespace std::string_literals;

// The result does not matter here; the fixture table checks the codes.
constexpr uint32_t kAnyCode = 0xFFFFFFFF;

// One step of the test. run is stored while the list is built and called later, so it captures by
// value what belongs to one loop pass, and by reference only what lives as long as the test.
// expected is compared with the returned code unless it is kAnyCode.
struct Operation {
  std::string name;
  std::function<uint32_t()> run;
  uint32_t expected;
};

// Lowers the file size limit for its lifetime, so that writes fail part-way in this process.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, because its default action would end the process; a
  // write at the limit then fails with EFBIG instead. Only the soft limit is lowered: the hard one
  // stays, so the destructor can raise the soft one again without privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit goes back up first, so no write can meet the low limit with the old handler in force
  // again. Both settings belong to the whole process, so the object should live only around the
  // call under test.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }

 private:
  struct rlimit saved_ {};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST(Descriptors, NoneLeakOnAnyPath) {
  TempDir dir;
  CipherState cipher = TestKeyCipher();
  auto path = [&](const char* name) { return dir.File(name); };

  WriteFile(path("plain"), "ab\ncd\n");
  WriteFile(path("empty"), ""s);
  ASSERT_EQ(u32EncodeFile(cipher, path("plain").c_str(), path("container").c_str()), ZAV_OK);
  WriteFile(path("mode2"), Header(2, 0));
  // The s suffix keeps the nul bytes; a plain literal would end at the first one, after 4
  // characters. This makes 9 bytes, 3 short of the 12 of a header, and the next file has 7.
  WriteFile(path("short-header"), "ZAV*\0NX\x01\0"s);
  WriteFile(path("magic-only"), "ZAV*\0NX"s);
  // The header announces 9 plain bytes, but only 8 bytes of body follow.
  WriteFile(path("short-body"), Concat(Header(1, 9), Bytes(8, 1)));
  // The length, one byte over the limit, is only claimed by the header: the file holds no body.
  WriteFile(path("too-large"), Header(1, ZAV_MAX_FILE_BYTES + 1));
  ASSERT_EQ(mkdir(path("directory").c_str(), 0700), 0);
  int fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Extending the empty file leaves a hole, so it has a size of 2 GiB without that much data being
  // written.
  ASSERT_EQ(ftruncate(fd, 0x80000000ll), 0);
  close(fd);
  WriteFile(path("key-short"), Bytes(50, 1));
  // Nothing holds the writing end, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const Bytes big(64 * 1024, 'x');

  const std::vector<std::string> inputs = {"plain",        "empty",      "container",  "mode2",
                                           "short-header", "magic-only", "short-body", "too-large",
                                           "directory",    "missing",    "sparse",     "fifo"};
  std::vector<Operation> operations;
  // Each input goes through six operations. They are queued ahead of those that write onto plain,
  // so here that file still has the content given above. Encoding and decoding share the output
  // out, so a later operation can find the file an earlier one made.
  for (const std::string& name : inputs) {
    const std::string in = path(name.c_str());
    operations.push_back({"read " + name,
                          [in] {
                            uint8_t* data = nullptr;
                            uint32_t length = 0;
                            uint32_t code = u32ReadWholeFile(in.c_str(), &data, &length);
                            // Called whatever the code: when the open fails, data is still null
                            // and length 0.
                            ReleaseContent(data, length);
                            return code;
                          },
                          kAnyCode});
    operations.push_back({"probe " + name,
                          [in] {
                            bool is_container = false;
                            uint32_t mode = 0, offset = 0, length = 0;
                            return u32ProbeFile(in.c_str(), &is_container, &mode, &offset, &length);
                          },
                          kAnyCode});
    operations.push_back({"decode from " + name,
                          [in, &cipher] {
                            uint8_t* data = nullptr;
                            uint32_t length = 0;
                            uint32_t code =
                                u32DecodeFromFile(*cipher.context, in.c_str(), &data, &length);
                            ReleaseContent(data, length);
                            return code;
                          },
                          kAnyCode});
    operations.push_back(
        {"encode " + name,
         [in, &cipher, &dir] { return u32EncodeFile(cipher, in.c_str(), dir.File("out").c_str()); },
         kAnyCode});
    operations.push_back(
        {"decode " + name,
         [in, &cipher, &dir] { return u32DecodeFile(cipher, in.c_str(), dir.File("out").c_str()); },
         kAnyCode});
    operations.push_back({"open " + name,
                          [in, &cipher] {
                            OpenFileState open{};
                            uint32_t code = u32OpenFile(open, cipher, in.c_str());
                            FreeOpenFile(open);
                            return code;
                          },
                          kAnyCode});
  }
  // In order: a directory, a missing parent, a regular file as parent, a new name and a file that
  // exists.
  for (const char* out : {"directory", "missing/out", "plain/out", "new", "plain"}) {
    const std::string target = path(out);
    operations.push_back(
        {"write " + std::string(out),
         [target, &big] { return u32WriteWholeFile(big.data(), 100, target.c_str()); }, kAnyCode});
    operations.push_back({"encode onto " + std::string(out),
                          [target, &cipher, &big] {
                            return u32EncodeToFile(*cipher.context, big.data(), 100,
                                                   target.c_str());
                          },
                          kAnyCode});
  }
  // /dev/full can be opened but fails each write with ENOSPC, while /dev/null takes the bytes, so
  // the pair covers a failure after the open and a success.
  for (const char* device : {"/dev/full", "/dev/null"}) {
    operations.push_back({"write " + std::string(device),
                          [device, &big] { return u32WriteWholeFile(big.data(), 100, device); },
                          kAnyCode});
    operations.push_back({"decode onto " + std::string(device),
                          [device, &cipher, &dir] {
                            return u32DecodeFile(cipher, dir.File("container").c_str(), device);
                          },
                          kAnyCode});
  }
  operations.push_back({"write cut short",
                        [&] {
                          // big has 65536 bytes, so at most the first 4096 fit in a file before
                          // the write fails.
                          FileSizeLimit limit(4096);
                          return u32WriteWholeFile(big.data(), static_cast<uint32_t>(big.size()),
                                                   dir.File("plain").c_str());
                        },
                        ZAV_WRITE_FAILED});
  operations.push_back({"encode cut short",
                        [&] {
                          FileSizeLimit limit(4096);
                          return u32EncodeToFile(*cipher.context, big.data(),
                                                 static_cast<uint32_t>(big.size()),
                                                 dir.File("plain").c_str());
                        },
                        ZAV_WRITE_FAILED});
  // No file, 50 bytes, a directory and a text file that was written over by earlier operations:
  // each must give the same code.
  for (const char* key : {"missing-key", "key-short", "directory", "plain"}) {
    const std::string key_path = path(key);
    operations.push_back({"key file " + std::string(key),
                          [key_path] {
                            uint8_t material[kKeyMaterialBytes];
                            return u32ReadKeyMaterial(key_path.c_str(), material);
                          },
                          ZAV_KEY_UNAVAILABLE});
  }
  operations.push_back(
      {"exports",
       [&] {
         Host host;
         // The operation expects ZAV_OK, so this other code makes a failed Init show. The codes of
         // the calls below are dropped; what counts is the descriptors they leave.
         if (host.Init() != ZAV_OK) return ZAV_BAD_ARGUMENT;
         char line[16];
         for (const std::string& name : inputs) {
           zav_u32OpenFile(host.Response(), dir.File(name).c_str());
           while (zav_u32ReadLine(host.Response(), line, sizeof line) == ZAV_OK) {
           }
           zav_u32EncodeFile(host.Response(), dir.File(name).c_str(), dir.File("out").c_str());
           zav_u32DecodeFile(host.Response(), dir.File(name).c_str(), dir.File("out").c_str());
         }
         // The library is released inside the operation, because the descriptors are counted as
         // soon as it returns.
         zav_Free();
         return ZAV_OK;
       },
       ZAV_OK});

  // The baseline is taken once the fixtures are made and the descriptor of sparse is closed. A
  // count of 0 or less would mean that the counting itself had failed, and equal counts would then
  // prove nothing.
  const int before = OpenDescriptorCount();
  ASSERT_GT(before, 0);
  for (const Operation& op : operations) {
    uint32_t code = op.run();
    if (op.expected != kAnyCode) {
      EXPECT_EQ(code, op.expected) << op.name;
    }
    // The baseline is not taken again, so a descriptor that leaks fails this check for the later
    // operations too; the first name reported is the one to look at.
    EXPECT_EQ(OpenDescriptorCount(), before) << "after " << op.name << " (code " << code << ")";
  }
  // A temporary file left by a write that was cut short would not show in the descriptor count, so
  // it is looked for here, after all the operations.
  EXPECT_TRUE(TemporaryFiles(dir).empty());
}

}  // namespace
}  // namespace zav::test
