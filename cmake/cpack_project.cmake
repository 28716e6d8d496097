# Read by CPack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# Unless the environment gives SOURCE_DATE_EPOCH, it is the time of the last commit of the source
# tree, which CPack gives every file of the package, so that a package made twice from one commit
# is the same bytes. Outside a git checkout the files keep their own times.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_ZAV_SOURCE_DIR)
  execute_process(COMMAND git -C "${CPACK_ZAV_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE zav_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE zav_git_status ERROR_QUIET)
  if(zav_git_status EQUAL 0 AND zav_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${zav_commit_time}")
  endif()
endif()

# The Debian packages' dpkg-shlibdeps (CPACK_ZAV_SHLIBDEPS, cmake/debian/shlibdeps), which CPack
# takes in place of the one it would look for.
if(CPACK_ZAV_SHLIBDEPS)
  set(SHLIBDEPS_EXECUTABLE "${CPACK_ZAV_SHLIBDEPS}")
endif()
