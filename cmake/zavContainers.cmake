# zav_add_containers(<target> KEY_FILE <file> OUTPUT_DIRECTORY <dir> FILES <file>...
#                    [OUTPUT_VARIABLE <variable>])
#
# Adds the custom target <target>, part of the default build, whose commands encrypt each plain
# file into the container <dir>/<file name>.zav with the zav tool (zav::tool) under the key
# material in KEY_FILE. A container is made again when its plain file, the key file or the tool
# changes, and only then; a failing encode fails the build with the tool's message.
#
# Relative FILES and KEY_FILE are taken from the current source directory, a relative
# OUTPUT_DIRECTORY from the current binary directory. The containers' paths are the target's
# property ZAV_CONTAINERS and, given OUTPUT_VARIABLE, that variable's value, for example
#   install(FILES $<TARGET_PROPERTY:data,ZAV_CONTAINERS> DESTINATION share/host)
include_guard(GLOBAL)

function(zav_add_containers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KEY_FILE;OUTPUT_DIRECTORY;OUTPUT_VARIABLE" "FILES")
  set(caller "zav_add_containers(${target})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required KEY_FILE OUTPUT_DIRECTORY FILES)
    if(NOT arg_${required})
      message(FATAL_ERROR "${caller}: ${required} is missing or empty")
    endif()
  endforeach()
  if(NOT TARGET zav::tool)
    message(FATAL_ERROR "${caller}: the zav tool is not installed beside the zav CMake package "
      "(there is no zav::tool); install the zav package")
  endif()

  cmake_path(ABSOLUTE_PATH arg_KEY_FILE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
    OUTPUT_VARIABLE key_file)
  cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    NORMALIZE OUTPUT_VARIABLE output_directory)
  if(NOT EXISTS "${key_file}")
    message(FATAL_ERROR "${caller}: the key file ${key_file} does not exist. Make one with "
      "`zav keygen ${key_file}` and keep a copy: containers written under it can be read only "
      "with it.")
  endif()
  if(IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "${caller}: the key file ${key_file} is a directory")
  endif()

  set(containers "")
  foreach(file IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
      OUTPUT_VARIABLE plain)
    cmake_path(GET plain FILENAME name)
    set(container "${output_directory}/${name}.zav")
    if(container IN_LIST containers)
      message(FATAL_ERROR "${caller}: more than one of FILES is named ${name}, and each would "
        "become ${container}")
    endif()
    list(APPEND containers "${container}")
    # --force: the container of an earlier build is replaced, atomically, by the tool.
    add_custom_command(OUTPUT "${container}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_directory}"
      COMMAND zav::tool --key "${key_file}" encode --force -- "${plain}" "${container}"
      DEPENDS "${plain}" "${key_file}" "$<TARGET_FILE:zav::tool>"
      COMMENT "Encrypting ${name} into ${container}"
      VERBATIM)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${containers})
  set_target_properties(${target} PROPERTIES ZAV_CONTAINERS "${containers}")
  if(arg_OUTPUT_VARIABLE)
    set(${arg_OUTPUT_VARIABLE} "${containers}" PARENT_SCOPE)
  endif()
endfunction()
