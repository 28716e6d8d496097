# Cross build for 64-bit ARM Linux (cmake/linux-cross.cmake). The test programs run under
# qemu-user through scripts/emulate, which also lets the programs they start run emulated.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZAV_LINUX_TRIPLET aarch64-linux-gnu)
set(ZAV_LINUX_MULTIARCH aarch64-linux-gnu)
set(ZAV_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/emulate;aarch64)
