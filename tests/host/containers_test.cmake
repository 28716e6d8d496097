# cmake -P script: zav_add_containers() in a host project built against an installed zav.
# With BUILD_DIR, installs that build into WORK_DIR/prefix first; with PREFIX, uses the zav
# installed there (/usr for the Debian packages). The project (CONSUMER_DIR) encrypts two
# files at build time, and its host reads them back; then: a build with nothing changed
# encrypts nothing, a changed plain file is encrypted again alone, a new key file encrypts
# both again, the install holds both containers, a failing encode fails the build with the
# tool's message, a missing key file fails with a message that names it, and a key file that is
# a directory or two plain files of the same name are refused when the project is configured.
cmake_minimum_required(VERSION 3.25)
foreach(variable WORK_DIR CONSUMER_DIR EXAMPLES_DIR GENERATOR C_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# run(<command>...): the command must succeed; its output is in `out`.
# run_failing(<command>...): the command must fail; its output is in `out`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(run_failing)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "succeeded, but must fail: ${line}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
# CMake wraps the lines of its messages: the texts are compared with every run of white space as
# one space.
function(expect_in text what)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(FIND "${text}" "${what}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${what}\" in:\n${text}")
  endif()
endfunction()
function(expect_not_in text what)
  string(FIND "${text}" "${what}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "did not expect \"${what}\" in:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(DEFINED BUILD_DIR)
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(DEFINED PREFIX)
  set(prefix ${PREFIX})
else()
  message(FATAL_ERROR "set BUILD_DIR or PREFIX")
endif()
set(tool ${prefix}/bin/zav)
set(ENV{LD_LIBRARY_PATH} "")

set(key ${WORK_DIR}/data.key)
run(${tool} keygen ${key})
set(ENV{ZAV_KEY_FILE} ${key})
set(plain ${WORK_DIR}/plain)
file(WRITE ${plain}/first.txt "alpha\r\nbeta\n")
file(WRITE ${plain}/second.txt "gamma\ndelta")
set(build ${WORK_DIR}/build)
set(containers ${build}/data/first.txt.zav ${build}/data/second.txt.zav)

# configure(<build dir> <key file> <plain files> SUCCEEDS|FAILS): configures the project; its
# output is in `out`. (The plain files go in one quoted argument, so that their list stays one.)
function(configure build_dir key_file plain_files outcome)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build_dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_INSTALL_PREFIX=${WORK_DIR}/installed -DEXAMPLES_DIR=${EXAMPLES_DIR}
      -DKEY_FILE=${key_file} "-DPLAIN_FILES=${plain_files}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(outcome STREQUAL "SUCCEEDS" AND NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${build_dir} failed:\n${out}")
  elseif(outcome STREQUAL "FAILS" AND status EQUAL 0)
    message(FATAL_ERROR "configuring ${build_dir} succeeded, but must fail:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The host reads each container back as the plain file's lines.
function(expect_contents first second)
  run(${build}/read_lines ${build}/data/first.txt.zav)
  if(NOT out STREQUAL first)
    message(FATAL_ERROR "first.txt.zav reads as:\n${out}\ninstead of:\n${first}")
  endif()
  run(${build}/read_lines ${build}/data/second.txt.zav)
  if(NOT out STREQUAL second)
    message(FATAL_ERROR "second.txt.zav reads as:\n${out}\ninstead of:\n${second}")
  endif()
endfunction()

configure(${build} ${key} "${plain}/first.txt;${plain}/second.txt" SUCCEEDS)
run(${CMAKE_COMMAND} --build ${build})
expect_in("${out}" "Encrypting first.txt")
expect_in("${out}" "Encrypting second.txt")
foreach(container IN LISTS containers)
  file(READ ${container} magic LIMIT 7 HEX)
  if(NOT magic STREQUAL "5a41562a004e58")
    message(FATAL_ERROR "${container} is no container: it starts with ${magic}")
  endif()
endforeach()
expect_contents("alpha\nbeta\n" "gamma\ndelta\n")

run(${CMAKE_COMMAND} --build ${build})
expect_not_in("${out}" "Encrypting")

file(WRITE ${plain}/first.txt "alpha, again\n")
run(${CMAKE_COMMAND} --build ${build})
expect_in("${out}" "Encrypting first.txt")
expect_not_in("${out}" "Encrypting second.txt")
expect_contents("alpha, again\n" "gamma\ndelta\n")

run(${tool} keygen --force ${key})
run(${CMAKE_COMMAND} --build ${build})
expect_in("${out}" "Encrypting first.txt")
expect_in("${out}" "Encrypting second.txt")
expect_contents("alpha, again\n" "gamma\ndelta\n")

# The variable and the property give the same containers; install() takes the property.
file(READ ${build}/containers.txt listed)
if(NOT listed STREQUAL "${containers}")
  message(FATAL_ERROR "OUTPUT_VARIABLE gave ${listed} instead of ${containers}")
endif()
run(${CMAKE_COMMAND} --install ${build})
foreach(name first.txt.zav second.txt.zav)
  set(installed ${WORK_DIR}/installed/share/zav_containers_consumer/${name})
  file(SHA256 ${build}/data/${name} built)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
  file(SHA256 ${installed} copied)
  if(NOT copied STREQUAL built)
    message(FATAL_ERROR "${installed} differs from ${build}/data/${name}")
  endif()
endforeach()

# A failing encode: a container is no plain file. The tool's message names the file.
configure(${WORK_DIR}/failing ${key} "${plain}/second.txt;${build}/data/first.txt.zav" SUCCEEDS)
run_failing(${CMAKE_COMMAND} --build ${WORK_DIR}/failing)
expect_in("${out}" "zav: encode: ${build}/data/first.txt.zav: ")

# A missing key file, at configure time and after it.
configure(${WORK_DIR}/keyless ${WORK_DIR}/missing.key "${plain}/first.txt" FAILS)
expect_in("${out}" "the key file ${WORK_DIR}/missing.key does not exist")
file(REMOVE ${key})
run_failing(${CMAKE_COMMAND} --build ${build})
expect_in("${out}" "${key}")

# What cannot give one container per plain file is refused when the project is configured.
configure(${WORK_DIR}/directory_key ${plain} "${plain}/first.txt" FAILS)
expect_in("${out}" "the key file ${plain} is a directory")
file(WRITE ${WORK_DIR}/other/first.txt "another first\n")
run(${tool} keygen ${key})
configure(${WORK_DIR}/same_names ${key} "${plain}/first.txt;${WORK_DIR}/other/first.txt" FAILS)
expect_in("${out}" "more than one of FILES is named first.txt")

file(REMOVE_RECURSE ${WORK_DIR})
