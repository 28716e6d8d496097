# Cross build for 32-bit Windows with mingw-w64: the same settings as the 64-bit build
# (cmake/mingw-w64.cmake) for the i686 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZAV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
