# Cross build for 32-bit x86 Linux (cmake/linux-cross.cmake). An x86-64 kernel runs the programs
# itself, with the i386 C and C++ runtimes (libc6:i386, libstdc++6:i386) installed beside the
# machine's own.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZAV_LINUX_TRIPLET i686-linux-gnu)
set(ZAV_LINUX_MULTIARCH i386-linux-gnu)
set(ZAV_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
