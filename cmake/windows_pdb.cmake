# zav_write_pdb(TARGET), called where TARGET is made (src/, tools/zav/) on Windows, and
# zav_relative_paths(TARGET COMPILER) for the objects of what is shipped.

# The build folder under ZAV_SOURCE_PATH_IN_BINARIES, the fixed path of the source tree.
function(zav_build_folder_in_binaries variable)
  file(RELATIVE_PATH build_folder ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set(${variable} ${ZAV_SOURCE_PATH_IN_BINARIES}/${build_folder} PARENT_SCOPE)
endfunction()

# zav_relative_paths(TARGET COMPILER|LINKER): TARGET's compilations or its link run through
# cmake/relative_paths, which names the source tree relative to the build folder: clang records
# each object's command line in its CodeView, and lld its own in the PDB.
function(zav_relative_paths target step)
  if(NOT ZAV_SOURCE_PATH_IN_BINARIES)
    return()
  endif()
  zav_build_folder_in_binaries(build_folder)
  set(launcher ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/relative_paths ${PROJECT_SOURCE_DIR}
    ${build_folder})
  if(step STREQUAL "COMPILER")
    set_target_properties(${target} PROPERTIES
      C_COMPILER_LAUNCHER "${launcher}" CXX_COMPILER_LAUNCHER "${launcher}")
  else()
    set_target_properties(${target} PROPERTIES
      C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
  endif()
endfunction()

# Each shipped binary's debug information in a PDB beside it (NAME.pdb), which Windows debuggers
# read: clang writes CodeView (cmake/mingw-w64.cmake), lld gathers it into the PDB. The binary's
# debug directory names the PDB by its file name alone, so that a debugger looks for it in the
# binary's own folder and the binary holds no path of the build. The DWARF of the statically
# linked runtimes, which the PDB does not take, is stripped from the binary after the link.
function(zav_write_pdb target)
  set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/$<TARGET_FILE_NAME:${target}>.pdb)
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} LINKER:-Xlink=-pdbaltpath:%_PDB%)
  if(ZAV_SOURCE_PATH_IN_BINARIES)
    # The objects' paths in the PDB, and the folder it names as the link's, relative to the
    # build folder under the fixed path of the source tree rather than from its real path.
    zav_build_folder_in_binaries(build_folder)
    target_link_options(${target} PRIVATE LINKER:-Xlink=-pdbsourcepath:${build_folder})
    zav_relative_paths(${target} LINKER)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
    VERBATIM)
  install(FILES ${pdb} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()
