# Debian packages from the install components, made by CPack's DEB generator
# (`cpack --preset package`), split as Debian splits a shared library:
#   libzav0     the library and its SONAME link (component runtime);
#   libzav-dev  headers, the unversioned link, the CMake package and zav.pc (development);
#   zav         the tool, its manual page and the CMake file that imports it (tool).
# libzav0 ships the folder of the key the packaged library looks for, /etc/zav, empty; the
# package zav makes the system group zav for the readers of a key there (its postinst), and a
# purge removes neither the key nor the group (its postrm says so).
# Each package carries its copyright file and the changelog under /usr/share/doc/<package>.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "ZAV_DEBIAN_PACKAGES: packages install under /usr, but "
    "CMAKE_INSTALL_PREFIX is ${CMAKE_INSTALL_PREFIX}")
endif()

set(ZAV_PACKAGE_MAINTAINER "zav maintainers <maintainers@zav.example.org>" CACHE STRING
  "The Maintainer field of the Debian packages")

# The changelog's newest entry names the version being packaged; a version bump without an
# entry would ship a changelog that contradicts the package.
set(zav_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
file(STRINGS ${zav_changelog} zav_changelog_top LIMIT_COUNT 1)
if(NOT zav_changelog_top MATCHES "^zav \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${zav_changelog} has no entry for version ${PROJECT_VERSION} at its top")
endif()
zav_compressed(zav_changelog_gz ${zav_changelog} debian)

if(NOT TARGET zav_cli)
  message(FATAL_ERROR "ZAV_DEBIAN_PACKAGES: the package zav needs the tool (ZAV_BUILD_TOOLS)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis line; a summary set here would
# be put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# A cross build's packages are of its target's architecture (the toolchain file names it), not
# of this machine's, which is what CPack would ask dpkg for.
if(CMAKE_CROSSCOMPILING AND ZAV_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZAV_DEBIAN_ARCHITECTURE})
endif()
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZAV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
# Dependencies on the C and C++ runtimes come from dpkg-shlibdeps. It finds libzav.so.0 in the
# build tree but has no package information for it there, so the dependencies on libzav0 are
# the components' own: the same version, since all three come from one build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(zav_library_dir zav LIBRARY_OUTPUT_DIRECTORY)
if(NOT zav_library_dir)
  get_target_property(zav_library_dir zav BINARY_DIR)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zav_library_dir})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# The shlibs file of libzav0 tells other packages' builds which package provides libzav.so.0,
# from this version on: the SONAME changes with any incompatible change of the interface.
# (CPack asks this of every package; only libzav0 holds a shared library.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The same bytes from the same commit: every file dated at the last commit's time
# (cmake/cpack_project.cmake), the archive's members of one mode whatever the umask
# (cmake/normalize_package.cmake), folders too (cmake/install.cmake), and binaries without the
# build's paths (ZAV_SOURCE_PATH_IN_BINARIES).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_ZAV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_ZAV_PYTHON ${Python3_EXECUTABLE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize_package.cmake)
# dpkg-shlibdeps without libzav0 in what it finds: the packages name it themselves, and whether it
# is installed where they are built must not change them.
set(CPACK_ZAV_SHLIBDEPS ${CMAKE_CURRENT_LIST_DIR}/debian/shlibdeps)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzav0)
# The symbols file names the version that brought each export, for dpkg-shlibdeps in the builds
# of other packages; the package stage of scripts/run-tests checks it against the library.
# The ldconfig trigger updates the loader's cache once per dpkg run, as Debian policy asks of a
# library in the loader's directories. (CPack also writes postinst and postrm scripts that call
# ldconfig themselves, for any library under /usr/lib; that is only done twice.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/libzav0/symbols ${CMAKE_CURRENT_LIST_DIR}/debian/libzav0/triggers)
# Multi-Arch: same lets the library of several architectures be installed side by side: its
# files lie in the architecture's own directory, and those under /usr/share/doc are the same
# bytes for every architecture. CPack 3.25 has no setting for the field; it writes each field
# value as given after its name, so the field rides on the line of the section.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs\nMulti-Arch: same")
if(IS_ABSOLUTE "${ZAV_KEY_FILE_LOCATION}")
  get_filename_component(zav_key_dir "${ZAV_KEY_FILE_LOCATION}" DIRECTORY)
  install(DIRECTORY DESTINATION ${zav_key_dir} COMPONENT runtime)
endif()
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library that keeps a host's data files encrypted
libzav encodes a plain file into an encrypted container, decodes it back, and
opens a plain file or a container to hand its text to the host one line per
call, decrypting in memory so that the plain content never has to be written
to disk. Every call that touches content is guarded by a challenge and
response between host and library.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzav-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for libzav
libzav keeps a host application's data files encrypted on disk and hands
their text to the host one line per call.

This package holds the C headers, the header-only C++ interface, the CMake
package (find_package(zav)) with the function zav_add_containers() that
encrypts a project's data files at build time, and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zav)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# groupadd, for the group zav, comes with passwd.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/zav/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/zav/postrm)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "encrypt data files into zav containers and read them back
zav encodes plain files into the encrypted containers that libzav reads,
decodes them back, prints their text, tells containers from plain files and
makes new key material.")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${zav_changelog_gz}
    DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

include(CPack)
