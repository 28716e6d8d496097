# The Windows distribution, one zip per width (`cpack --preset windows`, `--preset windows32`):
#   bin/      zav.dll and zav.exe, stripped, each with its debug information beside it
#             (zav.dll.debug, zav.exe.debug, found through the binary's .gnu_debuglink);
#   lib/      zav.lib (short-import library, as MSVC's link.exe makes and takes), libzav.dll.a
#             (GNU import library, for mingw-w64), zav.def (for `lib /def:zav.def` and the like),
#             the CMake package and zav.pc;
#   include/  the public headers; README.md and LICENSE at the top.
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
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT runtime)

# Stripped binaries with their debug information in separate files: once installed, each
# binary's DWARF moves into NAME.debug beside it, and the binary keeps a link to that file.
set(zav_stripped_binaries ${CMAKE_INSTALL_BINDIR}/zav.dll)
if(TARGET zav_cli)
  list(APPEND zav_stripped_binaries ${CMAKE_INSTALL_BINDIR}/zav.exe)
endif()
install(CODE "
  foreach(binary ${zav_stripped_binaries})
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${file}\" \"\${file}.debug\"
      COMMAND_ERROR_IS_FATAL ANY)
    # The link is added from the folder of both files, so that it names the file alone.
    cmake_path(GET file PARENT_PATH folder)
    cmake_path(GET file FILENAME name)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --add-gnu-debuglink=\${name}.debug
      \${name} WORKING_DIRECTORY \${folder} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
" COMPONENT runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zav-${PROJECT_VERSION}-${ZAV_PACKAGE_WIDTH})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
