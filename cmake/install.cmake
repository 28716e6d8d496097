# Install rules: the shared library with its SONAME links, the public headers, the zav tool and
# its manual page, an exported CMake package (find_package(zav) gives zav::zav, zav::tool and
# zav_add_containers()) and a pkg-config file. The static archive of internals is for the tests
# only and is not installed. Every installed path is relative to the prefix, so
# `cmake --install --prefix DIR` gives a working tree anywhere.
#
# Each file belongs to one component, and each component becomes one Debian package
# (cmake/package.cmake): runtime (the library and its SONAME link), development (headers, the
# unversioned link, the CMake and pkg-config files) and tool (the tool, its manual page and the
# CMake file that imports it).
include(CMakePackageConfigHelpers)

# Folders that an install creates get 0755 whatever the umask, so that packages made under
# another umask hold the same modes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

option(ZAV_DEBIAN_PACKAGES
  "Lay the install out for Debian packages under /usr and configure CPack's DEB generator" OFF)

set(ZAV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zav)

# zav_compressed(<variable> <file> <directory>): sets <variable> to <file> compressed into
# <directory> of the build, <file>.gz, made by the default build; to <file> itself without gzip.
# -9n: the smallest file, and no name or time stamp inside, so that builds give the same bytes.
find_program(ZAV_GZIP gzip)
function(zav_compressed variable file directory)
  if(NOT UNIX OR NOT ZAV_GZIP)
    set(${variable} ${file} PARENT_SCOPE)
    return()
  endif()
  cmake_path(GET file FILENAME name)
  set(copy ${PROJECT_BINARY_DIR}/${directory}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${copy}
    COMMAND ${ZAV_GZIP} -9nf ${copy}
    DEPENDS ${file}
    COMMENT "Compressing ${directory}/${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "zav_compress_${directory}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  set(${variable} ${copy}.gz PARENT_SCOPE)
endfunction()

set_target_properties(zav PROPERTIES EXPORT_NAME zav)
# The include directory comes from the target's own INSTALL_INTERFACE (src/CMakeLists.txt);
# an INCLUDES DESTINATION here would list it a second time.
install(TARGETS zav EXPORT zavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/zav.h
  ${PROJECT_SOURCE_DIR}/include/zav_host.h
  ${PROJECT_SOURCE_DIR}/include/zav.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET zav_cli)
  # The tool finds the library relative to itself, wherever the prefix is; a package puts the
  # library where the dynamic linker looks anyway.
  if(NOT ZAV_DEBIAN_PACKAGES)
    file(RELATIVE_PATH zav_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(zav_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${zav_bin_to_lib}")
  else()
    # Linked as installed, with no run path: taking the build tree's out at install would
    # leave its length in the program's string table, another build folder another length.
    set_target_properties(zav_cli PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE)
  endif()
  set_target_properties(zav_cli PROPERTIES EXPORT_NAME tool)
  install(TARGETS zav_cli EXPORT zavToolTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # A file of its own, in the tool's package: find_package(zav) works without the tool, and
  # gives zav::tool where it is installed.
  install(EXPORT zavToolTargets NAMESPACE zav:: FILE zavToolTargets.cmake
    DESTINATION ${ZAV_CMAKE_PACKAGE_DIR} COMPONENT tool)

  # The manual page, compressed where gzip is at hand, as man-db and Debian expect it. Windows
  # has no reader of manual pages: there the tool's help (zav.exe /?) is its manual.
  if(NOT WIN32)
    zav_compressed(zav_man_page ${PROJECT_SOURCE_DIR}/tools/zav/zav.1 man)
    install(FILES ${zav_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()

install(EXPORT zavTargets NAMESPACE zav:: FILE zavTargets.cmake
  DESTINATION ${ZAV_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zavConfig.cmake
  INSTALL_DESTINATION ${ZAV_CMAKE_PACKAGE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zavConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zavConfig.cmake
  ${PROJECT_BINARY_DIR}/zavConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/zavContainers.cmake
  DESTINATION ${ZAV_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so the file is relocatable. A
# package names /usr itself, which pkg-config knows to leave out of the flags it prints.
if(ZAV_DEBIAN_PACKAGES)
  set(ZAV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH zav_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" zav_pc_to_prefix "${zav_pc_to_prefix}")
  set(ZAV_PC_PREFIX "\${pcfiledir}/${zav_pc_to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zav.pc.in ${PROJECT_BINARY_DIR}/zav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

if(ZAV_DEBIAN_PACKAGES)
  include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
endif()
