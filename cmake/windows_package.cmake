# The Windows distribution, one zip per width (`cpack --preset windows`, `--preset windows32`):
#   bin/      zav.dll and zav.exe, each with its PDB beside it (zav.dll.pdb, zav.exe.pdb);
#   lib/      zav.lib (short-import library, as MSVC's link.exe makes and takes), libzav.dll.a
#             (GNU import library, for mingw-w64), zav.def (for `lib /def:zav.def` and the like),
#             the CMake package and zav.pc;
#   include/  the public headers;
#   examples/ the example hosts in C and C++, their CMake project and README.txt;
#   README.txt (for Windows) and LICENSE at the top.
# Included from cmake/install.cmake on Windows.

# zav.lib: made from zav.def by LLVM's dlltool, which writes the short import members that
# MSVC's tools write. Without it the zip holds the GNU import library only.
find_program(ZAV_LLVM_DLLTOOL NAMES llvm-dlltool${ZAV_CLANG_SUFFIX} llvm-dlltool)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(zav_dlltool_machine i386:x86-64)
  set(ZAV_PACKAGE_WIDTH win64)
else()
  set(zav_dlltool_machine i386)
  set(ZAV_PACKAGE_WIDTH win32)
endif()
if(ZAV_LLVM_DLLTOOL)
  set(zav_short_import ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/zav.lib)
  add_custom_command(OUTPUT ${zav_short_import}
    COMMAND ${ZAV_LLVM_DLLTOOL} -m ${zav_dlltool_machine} -D zav.dll
            -d ${PROJECT_SOURCE_DIR}/src/zav.def -l ${zav_short_import}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/zav.def
    COMMENT "Making the short-import library zav.lib"
    VERBATIM)
  add_custom_target(zav_short_import ALL DEPENDS ${zav_short_import})
  install(FILES ${zav_short_import} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
else()
  message(STATUS "zav: no llvm-dlltool; the zip holds the GNU import library only")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/src/zav.def
  DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# A readme for Windows developers (cmake/windows/README.txt.in), the licence, and the example
# hosts with their CMake project and how to build them with cl, gcc and CMake.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZAV_PACKAGE_WIDTH_TEXT "64-bit (x64)")
else()
  set(ZAV_PACKAGE_WIDTH_TEXT "32-bit (x86)")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/examples_README.txt
  ${PROJECT_BINARY_DIR}/examples/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT runtime)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/read_lines.c
  ${PROJECT_SOURCE_DIR}/examples/read_lines.cpp
  ${PROJECT_BINARY_DIR}/examples/README.txt
  DESTINATION examples COMPONENT development)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zav-${PROJECT_VERSION}-${ZAV_PACKAGE_WIDTH})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The same bytes from the same commit: every entry dated at the last commit's time
# (cmake/cpack_project.cmake), the members in the order of their names
# (cmake/normalize_package.cmake), and binaries without the build's paths or time stamps
# (ZAV_SOURCE_PATH_IN_BINARIES, cmake/mingw-w64.cmake).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_ZAV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZAV_PYTHON ${Python3_EXECUTABLE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize_package.cmake)
include(CPack)
