# zav_write_pdb(TARGET), called where TARGET is made (src/, tools/zav/) on Windows.
# Each shipped binary's debug information in a PDB beside it (NAME.pdb), which Windows debuggers
# read: clang writes CodeView (cmake/mingw-w64.cmake), lld gathers it into the PDB. The binary's
# debug directory names the PDB by its file name alone, so that a debugger looks for it in the
# binary's own folder and the binary holds no path of the build. The DWARF of the statically
# linked runtimes, which the PDB does not take, is stripped from the binary after the link.
function(zav_write_pdb target)
  set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/$<TARGET_FILE_NAME:${target}>.pdb)
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} LINKER:-Xlink=-pdbaltpath:%_PDB%)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
    VERBATIM)
  install(FILES ${pdb} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()
