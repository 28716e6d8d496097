// zav.dll's export table, read from the file itself: exactly the eight names, each under its
// ordinal (1 to 8 in the byte order of the names), and each one resolvable by name and by
// ordinal to the same function that the import library binds.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "support/files.h"
#include "zav.h"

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

// The file offset of a relative virtual address, through the section that holds it.
std::size_t FileOffset(const Bytes& image, const IMAGE_NT_HEADERS64& nt, std::size_t sections,
                       DWORD rva) {
  for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    auto section = At<IMAGE_SECTION_HEADER>(image, sections + i * sizeof(IMAGE_SECTION_HEADER));
    DWORD size = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                   : section.SizeOfRawData;
    if (rva >= section.VirtualAddress && rva < section.VirtualAddress + size) {
      return rva - section.VirtualAddress + section.PointerToRawData;
    }
  }
  throw std::runtime_error("address outside every section");
}

struct ExportTable {
  DWORD functions = 0;  // entries in the address table
  std::map<std::string, WORD> names;  // name to ordinal
};

ExportTable ReadExportTable(const std::string& path) {
  Bytes image = ReadFile(path);
  auto dos = At<IMAGE_DOS_HEADER>(image, 0);
  EXPECT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  auto nt = At<IMAGE_NT_HEADERS64>(image, static_cast<std::size_t>(dos.e_lfanew));
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_NE(nt.FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
  std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) +
                         offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                         nt.FileHeader.SizeOfOptionalHeader;
  const IMAGE_DATA_DIRECTORY& entry =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto directory =
      At<IMAGE_EXPORT_DIRECTORY>(image, FileOffset(image, nt, sections, entry.VirtualAddress));
  ExportTable table;
  table.functions = directory.NumberOfFunctions;
  std::size_t names = FileOffset(image, nt, sections, directory.AddressOfNames);
  std::size_t ordinals = FileOffset(image, nt, sections, directory.AddressOfNameOrdinals);
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    std::size_t name = FileOffset(image, nt, sections, At<DWORD>(image, names + 4 * i));
    std::string text(reinterpret_cast<const char*>(image.data() + name));
    table.names[text] = static_cast<WORD>(directory.Base + At<WORD>(image, ordinals + 2 * i));
  }
  return table;
}

TEST(ExportTable, HoldsExactlyTheEightNamesUnderTheirOrdinals) {
  ExportTable table = ReadExportTable(ZAV_DLL_FILE);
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
  auto version = reinterpret_cast<const char* (*)()>(
      const_cast<void*>(Address(GetProcAddress(zav, MAKEINTRESOURCEA(2)))));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "0.0.1");
  FreeLibrary(zav);
}

}  // namespace
}  // namespace zav::test
