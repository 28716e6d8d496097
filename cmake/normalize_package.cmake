# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): each is rewritten by
# cmake/normalize_package.py. CPack adds a zip's members in the order the file system lists
# them, which another folder or machine may change, and gives a Debian package's members the
# modes the umask left them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_ZAV_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/normalize_package.py"
    "${package}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
