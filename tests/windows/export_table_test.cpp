// zav.dll's export table, read from the file itself (PE32 or PE32+): exactly the eight plain,
// undecorated names, each under its ordinal (1 to 8 in the byte order of the names), and each one
// resolvable by name and by ordinal to the same function that the import library binds.
#include <windows.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "support/files.h"
#include "zav.h"
#include "zav_version.h"

namespace zav::test {
namespace {

const std::map<std::string, WORD> kExports = {
    {"zav_Free", 1},          {"zav_pcGetVersion", 2},   {"zav_u32DecodeFile", 3},
    {"zav_u32EncodeFile", 4}, {"zav_u32GetPreToken", 5}, {"zav_u32InitLib", 6},
    {"zav_u32OpenFile", 7},   {"zav_u32ReadLine", 8},
};

// Code addresses compared as plain addresses.
template <typename Function>
const void* Address(Function function) {
  return reinterpret_cast<const void*>(function);
}

template <typename T>
T At(const Bytes& image, std::size_t offset) {
  if (offset + sizeof(T) > image.size()) throw std::runtime_error("offset outside the file");
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// What the parser needs of the headers, which differ between PE32 (32-bit) and PE32+ (64-bit)
// files only in the optional header's layout.
struct ImageHeaders {
  IMAGE_FILE_HEADER file;
  IMAGE_DATA_DIRECTORY exports;
  IMAGE_DATA_DIRECTORY imports;
  std::size_t sections;  // file offset of the section table
};

// The headers of a PE32 file for 32-bit code, of a PE32+ file for 64-bit code.
template <typename NtHeaders>
ImageHeaders ReadHeaders(const Bytes& image, std::size_t offset) {
  auto nt = At<NtHeaders>(image, offset);
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  return {nt.FileHeader, nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT],
          nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT],
          offset + offsetof(NtHeaders, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader};
}

// The file offset of a relative virtual address, through the section that holds it.
std::size_t FileOffset(const Bytes& image, const ImageHeaders& headers, DWORD rva) {
  for (WORD i = 0; i < headers.file.NumberOfSections; ++i) {
    auto section =
        At<IMAGE_SECTION_HEADER>(image, headers.sections + i * sizeof(IMAGE_SECTION_HEADER));
    DWORD size = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                  : section.SizeOfRawData;
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size) {
      return rva - section.VirtualAddress + section.PointerToRawData;
    }
  }
  throw std::runtime_error("address outside every section");
}

struct ExportTable {
  WORD machine = 0;
  DWORD functions = 0;                // entries of the address table that name an address
  std::map<std::string, WORD> names;  // name to ordinal
};

ImageHeaders ReadImageHeaders(const Bytes& image) {
  auto dos = At<IMAGE_DOS_HEADER>(image, 0);
  EXPECT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  auto nt_offset = static_cast<std::size_t>(dos.e_lfanew);
  // The optional header's first word tells the two layouts apart.
  auto magic = At<WORD>(image, nt_offset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader));
  if (magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    throw std::runtime_error("neither a PE32 nor a PE32+ file");
  }
  ImageHeaders headers = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
                             ? ReadHeaders<IMAGE_NT_HEADERS64>(image, nt_offset)
                             : ReadHeaders<IMAGE_NT_HEADERS32>(image, nt_offset);
  EXPECT_NE(headers.file.Characteristics & IMAGE_FILE_DLL, 0);
  return headers;
}

ExportTable ReadExportTable(const std::string& path) {
  Bytes image = ReadFile(path);
  ImageHeaders headers = ReadImageHeaders(image);
  auto directory =
      At<IMAGE_EXPORT_DIRECTORY>(image, FileOffset(image, headers, headers.exports.VirtualAddress));
  ExportTable table;
  table.machine = headers.file.Machine;
  // An entry of 0 exports nothing: a table whose ordinals start above its base leaves such gaps.
  std::size_t addresses = FileOffset(image, headers, directory.AddressOfFunctions);
  for (DWORD i = 0; i < directory.NumberOfFunctions; ++i) {
    if (At<DWORD>(image, addresses + 4 * i) != 0) ++table.functions;
  }
  std::size_t names = FileOffset(image, headers, directory.AddressOfNames);
  std::size_t ordinals = FileOffset(image, headers, directory.AddressOfNameOrdinals);
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    std::size_t name = FileOffset(image, headers, At<DWORD>(image, names + 4 * i));
    std::string text(reinterpret_cast<const char*>(image.data() + name));
    table.names[text] = static_cast<WORD>(directory.Base + At<WORD>(image, ordinals + 2 * i));
  }
  return table;
}

// The names of the DLLs the file imports from, in lower case.
std::set<std::string> ReadImportedLibraries(const std::string& path) {
  Bytes image = ReadFile(path);
  ImageHeaders headers = ReadImageHeaders(image);
  std::set<std::string> libraries;
  std::size_t at = FileOffset(image, headers, headers.imports.VirtualAddress);
  // The descriptors end with one of zeros.
  for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    auto descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(image, at);
    if (descriptor.Name == 0) break;
    std::string name(
        reinterpret_cast<const char*>(image.data() + FileOffset(image, headers, descriptor.Name)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    libraries.insert(name);
  }
  return libraries;
}

// The DLL is built for the width of this test program.
constexpr WORD kMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

// Loading zav.dll loads kernel32 and the C runtime alone: what the key file needs of advapi32 (its
// access list) and crypt32 (a protected key) is loaded from the system folder only while a key
// is read, and released after.
TEST(ImportTable, NamesKernel32AndTheCRuntimeAlone) {
  EXPECT_EQ(ReadImportedLibraries(ZAV_DLL_FILE),
            (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

TEST(ExportTable, HoldsExactlyTheEightNamesUnderTheirOrdinals) {
  ExportTable table = ReadExportTable(ZAV_DLL_FILE);
  EXPECT_EQ(table.machine, kMachine);
  EXPECT_EQ(table.functions, kExports.size()) << "no export without a name";
  EXPECT_EQ(table.names, kExports);
}

TEST(ExportTable, EachExportResolvesByNameAndByOrdinalToTheImportedFunction) {
  HMODULE zav = LoadLibraryA(ZAV_DLL_FILE);
  ASSERT_NE(zav, nullptr) << GetLastError();
  // This program also links the import library, so the loader hands back the same module.
  const std::map<std::string, const void*> imported = {
      {"zav_Free", Address(&zav_Free)},
      {"zav_pcGetVersion", Address(&zav_pcGetVersion)},
      {"zav_u32DecodeFile", Address(&zav_u32DecodeFile)},
      {"zav_u32EncodeFile", Address(&zav_u32EncodeFile)},
      {"zav_u32GetPreToken", Address(&zav_u32GetPreToken)},
      {"zav_u32InitLib", Address(&zav_u32InitLib)},
      {"zav_u32OpenFile", Address(&zav_u32OpenFile)},
      {"zav_u32ReadLine", Address(&zav_u32ReadLine)},
  };
  for (const auto& [name, ordinal] : kExports) {
    SCOPED_TRACE(name);
    const void* by_name = Address(GetProcAddress(zav, name.c_str()));
    const void* by_ordinal = Address(GetProcAddress(zav, MAKEINTRESOURCEA(ordinal)));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_ordinal, by_name);
    EXPECT_EQ(by_name, imported.at(name));
  }
  EXPECT_EQ(GetProcAddress(zav, MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_EQ(GetProcAddress(zav, "zav_Init"), nullptr);
  // A call through an ordinal reaches the function: ordinal 2 gives the version text.
  auto version = reinterpret_cast<const char*(ZAV_CALL*)()>(
      const_cast<void*>(Address(GetProcAddress(zav, MAKEINTRESOURCEA(2)))));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), ZAV_VERSION_TEXT);
  FreeLibrary(zav);
}

}  // namespace
}  // namespace zav::test
