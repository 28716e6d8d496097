# cmake -P script: install into WORK_DIR/prefix, check what is there, build the example hosts
# against the installed package with find_package (examples/ as its own project) and with
# pkg-config, and run them and the installed tool.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR WORK_DIR EXAMPLES_DIR KEY_FILE GENERATOR C_COMPILER
                 CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What an install holds: the library and its SONAME links, three headers, the tool and its
# manual page, the package files; and never the static archive of internals.
file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
foreach(expected include/zav.h include/zav_host.h include/zav.hpp bin/zav)
  if(NOT expected IN_LIST installed)
    message(FATAL_ERROR "not installed: ${expected}\ninstalled: ${installed}")
  endif()
endforeach()
foreach(pattern "/libzav\\.so\\.0\\.0\\.1$" "/libzav\\.so\\.0$" "/libzav\\.so$"
                "/zavConfig\\.cmake$" "/zavConfigVersion\\.cmake$" "/zavTargets\\.cmake$"
                "/zavToolTargets\\.cmake$" "/zavContainers\\.cmake$" "/pkgconfig/zav\\.pc$"
                "^share/man/man1/zav\\.1(\\.gz)?$")
  set(found ${installed})
  list(FILTER found INCLUDE REGEX "${pattern}")
  if(NOT found)
    message(FATAL_ERROR "nothing installed matches ${pattern}")
  endif()
endforeach()
foreach(file ${installed})
  if(file MATCHES "\\.a$" OR file MATCHES "internal")
    message(FATAL_ERROR "installed, but internal: ${file}")
  endif()
endforeach()
file(GLOB soname_link ${prefix}/lib*/libzav.so.0 ${prefix}/lib*/*/libzav.so.0)
if(NOT IS_SYMLINK "${soname_link}")
  message(FATAL_ERROR "libzav.so.0 is not a link: ${soname_link}")
endif()

# The installed tool must find its library by itself, and the library its key file beside
# itself: first missing (the message names where it looked), then there.
set(ENV{LD_LIBRARY_PATH} "")
unset(ENV{ZAV_KEY_FILE})
file(GLOB installed_library ${prefix}/lib*/libzav.so.0 ${prefix}/lib*/*/libzav.so.0)
get_filename_component(library_dir "${installed_library}" DIRECTORY)
file(WRITE ${WORK_DIR}/sample.txt "first line\r\nsecond line\n")
set(expected "first line\nsecond line\n")
execute_process(COMMAND ${prefix}/bin/zav encode ${WORK_DIR}/sample.txt ${WORK_DIR}/sample.zav
  RESULT_VARIABLE status ERROR_VARIABLE err)
set(expected_err "zav: encode: ${library_dir}/zav.key: no key material could be obtained: No such file or directory (ZAV_KEY_UNAVAILABLE)\nzav: a key file is given with --key FILE or ZAV_KEY_FILE=FILE; zav keygen FILE makes a new one\n")
if(NOT status EQUAL 1 OR NOT err STREQUAL expected_err)
  message(FATAL_ERROR "without a key, status ${status} and:\n${err}instead of:\n${expected_err}")
endif()
file(COPY_FILE ${KEY_FILE} ${library_dir}/zav.key)
file(CHMOD ${library_dir}/zav.key PERMISSIONS OWNER_READ OWNER_WRITE)
run(${prefix}/bin/zav encode ${WORK_DIR}/sample.txt ${WORK_DIR}/sample.zav)

function(expect_lines program)
  run(${program} ${WORK_DIR}/sample.zav)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${program} printed:\n${out}\ninstead of:\n${expected}")
  endif()
endfunction()

# examples/ as the consumer project it is, built as docs/hosts.md says.
run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
expect_lines(${WORK_DIR}/examples/zav_example_c)
expect_lines(${WORK_DIR}/examples/zav_example_cpp)
# Installed in turn (cmake --install), the hosts still find libzav.so.0 by themselves.
run(${CMAKE_COMMAND} --install ${WORK_DIR}/examples --prefix ${WORK_DIR}/hosts)
expect_lines(${WORK_DIR}/hosts/bin/zav_example_c)
expect_lines(${WORK_DIR}/hosts/bin/zav_example_cpp)

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
file(GLOB pc_dir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib*/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(${PKG_CONFIG} --cflags zav)
string(STRIP "${out}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(${PKG_CONFIG} --libs zav)
string(STRIP "${out}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")
run(${PKG_CONFIG} --variable=libdir zav)
string(STRIP "${out}" libdir)
# zav_host.h asks for no more than C89.
foreach(standard c89 c99)
  run(${C_COMPILER} -std=${standard} -Wall -Wextra -Wpedantic -Werror ${cflags}
      ${EXAMPLES_DIR}/read_lines.c ${libs} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_${standard})
  expect_lines(${WORK_DIR}/pkgconfig_${standard})
endforeach()
# The C++ header asks for no more than C++11; -O0 keeps every call, so that a constant the
# header uses by reference without a definition would fail to link.
foreach(standard c++11 c++17)
  run(${CXX_COMPILER} -std=${standard} -O0 -Wall -Wextra -Wpedantic -Werror ${cflags}
      ${EXAMPLES_DIR}/read_lines.cpp ${libs} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkgconfig_${standard})
  expect_lines(${WORK_DIR}/pkgconfig_${standard})
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
