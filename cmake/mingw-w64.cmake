# Cross build for Windows against the mingw-w64 runtime, included by the toolchain file of each
# width, which sets CMAKE_SYSTEM_PROCESSOR and ZAV_MINGW_TRIPLET. clang 14 compiles for the
# mingw-w64 target and lld links, with the headers and libraries of Debian's mingw-w64 GCC (its
# -posix flavour, whose libstdc++ carries std::thread and std::mutex, which GoogleTest needs; its
# 12 is Debian 12's):
# lld writes a PDB for each binary, which Windows debuggers read. Programs link the C and C++
# runtimes statically, so zav.dll and the executables need no other DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)

set(ZAV_MINGW_GCC_DIR /usr/lib/gcc/${ZAV_MINGW_TRIPLET}/12-posix)
# The clang release that the presets name (ZAV_CLANG_VERSION in their environment), else the
# system's clang.
set(zav_llvm_suffix "")
if(NOT "$ENV{ZAV_CLANG_VERSION}" STREQUAL "")
  set(zav_llvm_suffix "-$ENV{ZAV_CLANG_VERSION}")
endif()
set(CMAKE_C_COMPILER clang${zav_llvm_suffix})
set(CMAKE_CXX_COMPILER clang++${zav_llvm_suffix})
set(CMAKE_C_COMPILER_TARGET ${ZAV_MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${ZAV_MINGW_TRIPLET})
set(CMAKE_RC_COMPILER ${ZAV_MINGW_TRIPLET}-windres)
set(CMAKE_OBJCOPY llvm-objcopy${zav_llvm_suffix})
set(CMAKE_AR llvm-ar${zav_llvm_suffix})
set(CMAKE_RANLIB llvm-ranlib${zav_llvm_suffix})

# Debug information as CodeView, which lld writes into a PDB (cmake/windows_package.cmake).
set(CMAKE_C_FLAGS_INIT "-gcodeview")
# clang does not find this GCC's C++ headers and libraries by itself.
set(CMAKE_CXX_FLAGS_INIT "-gcodeview -nostdinc++ -isystem ${ZAV_MINGW_GCC_DIR}/include/c++ -isystem ${ZAV_MINGW_GCC_DIR}/include/c++/${ZAV_MINGW_TRIPLET} -isystem ${ZAV_MINGW_GCC_DIR}/include/c++/backward")
# -lpthread: winpthreads, which the -posix libstdc++ uses, as that GCC's own driver adds it
# (lld takes libraries in any order). The link lines carry the compile flags too, whose
# -nostdinc++ means nothing there. No time stamp in the PE header: two builds of one tree give
# the same bytes.
set(zav_mingw_link_flags
  "-fuse-ld=lld -static -L${ZAV_MINGW_GCC_DIR} -lpthread -Wno-unused-command-line-argument -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zav_mingw_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zav_mingw_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zav_mingw_link_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${ZAV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine; the wrapper makes a crash fail the test.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
