# Install rules: the shared library with its SONAME links, the public headers, the zav tool, an
# exported CMake package (find_package(zav) gives zav::zav) and a pkg-config file. The static
# archive of internals is for the tests only and is not installed. Every installed path is
# relative to the prefix, so `cmake --install --prefix DIR` gives a working tree anywhere.
include(CMakePackageConfigHelpers)

set(ZAV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zav)

set_target_properties(zav PROPERTIES EXPORT_NAME zav)
install(TARGETS zav EXPORT zavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/zav.h
  ${PROJECT_SOURCE_DIR}/include/zav_host.h
  ${PROJECT_SOURCE_DIR}/include/zav.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET zav_cli)
  # The tool finds the library relative to itself, wherever the prefix is.
  file(RELATIVE_PATH zav_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(zav_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${zav_bin_to_lib}")
  install(TARGETS zav_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT zavTargets NAMESPACE zav:: FILE zavTargets.cmake
  DESTINATION ${ZAV_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zavConfig.cmake
  INSTALL_DESTINATION ${ZAV_CMAKE_PACKAGE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zavConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zavConfig.cmake ${PROJECT_BINARY_DIR}/zavConfigVersion.cmake
  DESTINATION ${ZAV_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the file is relocatable.
file(RELATIVE_PATH ZAV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZAV_PC_TO_PREFIX "${ZAV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zav.pc.in ${PROJECT_BINARY_DIR}/zav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zav.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
