# Cross build for Linux on another processor with Debian's cross compilers, included by the
# toolchain file of each target, which sets CMAKE_SYSTEM_PROCESSOR, ZAV_LINUX_TRIPLET (the
# compilers' GNU triplet), ZAV_LINUX_MULTIARCH (Debian's multiarch folder name) and
# ZAV_DEBIAN_ARCHITECTURE (the packages' architecture). Libraries and headers of the target come
# from the cross compiler's own folder and from the multiarch packages (libgtest-dev:arm64 and
# the like), which install under /usr/lib/<multiarch> and share /usr/include.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZAV_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZAV_LINUX_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZAV_LINUX_MULTIARCH})

set(CMAKE_FIND_ROOT_PATH /usr/${ZAV_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The multiarch folders lie outside the cross compiler's root, under /usr itself; the triplet in
# their path keeps another processor's files from being found.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config (which FindOpenSSL asks first) reads the target's .pc files, not this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ZAV_LINUX_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
