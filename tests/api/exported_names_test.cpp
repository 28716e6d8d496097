// What the built shared object exports: the eight functions by their plain names, and nothing else.
// ZAV_LIBRARY_FILE, ZAV_INTERNAL_ARCHIVE and ZAV_NM come from the build.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "zav_version.h"

namespace {

const std::set<std::string> kExports = {
    "zav_Free",           "zav_pcGetVersion", "zav_u32DecodeFile", "zav_u32EncodeFile",
    "zav_u32GetPreToken", "zav_u32InitLib",   "zav_u32OpenFile",   "zav_u32ReadLine",
};

// Runs nm with the given options on file; returns name -> symbol type of every symbol listed.
// Sets ok to false when nm cannot be run or fails.
std::map<std::string, char> ListSymbols(const std::string& options, const std::string& file,
                                        bool& ok) {
  std::string command = "LC_ALL=C '" ZAV_NM "' " + options + " '" + file + "'";
  std::map<std::string, char> symbols;
  FILE* pipe = popen(command.c_str(), "r");
  ok = pipe != nullptr;
  if (!ok) return symbols;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    // "address type name"; undefined symbols have no address, archive members a "file.o:" line.
    std::istringstream fields(buffer);
    std::string address, type, name;
    if (fields >> address >> type >> name && type.size() == 1) symbols[name] = type[0];
  }
  int status = pclose(pipe);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return symbols;
}

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(ZAV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle != nullptr) dlclose(handle);
  }

  // True when dlsym finds name and the definition lies inside the zav library itself.
  bool DefinedInLibrary(const std::string& name) {
    void* address = dlsym(handle, name.c_str());
    if (address == nullptr) return false;
    Dl_info info{};
    void* own = dlsym(handle, "zav_pcGetVersion");
    Dl_info own_info{};
    return dladdr(address, &info) != 0 && dladdr(own, &own_info) != 0 &&
           info.dli_fbase == own_info.dli_fbase;
  }

  void* handle = nullptr;
};

TEST(ExportedNames, DynamicSymbolTableDefinesExactlyTheEightFunctions) {
  bool ok = false;
  std::map<std::string, char> symbols = ListSymbols("-D --defined-only", ZAV_LIBRARY_FILE, ok);
  ASSERT_TRUE(ok) << "nm failed on " << ZAV_LIBRARY_FILE;
  for (const auto& [name, type] : symbols) {
    EXPECT_TRUE(kExports.count(name) == 1) << "unexpected export " << name << " (" << type << ")";
  }
  for (const std::string& name : kExports) {
    auto found = symbols.find(name);
    ASSERT_NE(found, symbols.end()) << name << " is not exported";
    EXPECT_EQ(found->second, 'T') << name << " is not a global function in the text section";
  }
}

TEST_F(LoadedLibrary, FindsEveryExportByItsPlainName) {
  for (const std::string& name : kExports) {
    EXPECT_TRUE(DefinedInLibrary(name)) << name;
  }
  auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "zav_pcGetVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), ZAV_VERSION_TEXT);
}

TEST_F(LoadedLibrary, InternalNamesStayHidden) {
  bool ok = false;
  std::map<std::string, char> internals =
      ListSymbols("--defined-only --extern-only", ZAV_INTERNAL_ARCHIVE, ok);
  ASSERT_TRUE(ok) << "nm failed on " << ZAV_INTERNAL_ARCHIVE;
  // The handshake's own functions and the state record must be among them, or the list is wrong.
  ASSERT_TRUE(internals.count("_ZN3zav7g_stateE") == 1);
  std::size_t checked = 0;
  for (const auto& [name, type] : internals) {
    if (kExports.count(name) == 1) continue;
    ++checked;
    EXPECT_FALSE(DefinedInLibrary(name)) << name << " (" << type << ") leaves the library";
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
