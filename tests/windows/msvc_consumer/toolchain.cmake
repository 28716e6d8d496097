# clang-cl and lld-link for an MSVC target (ZAV_MSVC_TARGET, ZAV_MSVC_PROCESSOR; ZAV_LLVM_SUFFIX
# names the LLVM release, "-14"): a project built as with MSVC's own tools. Without MSVC's C
# runtime and SDK no test program links, so the compiler check is skipped and no default
# libraries are named.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZAV_MSVC_PROCESSOR})
set(CMAKE_C_COMPILER clang-cl${ZAV_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_TARGET ${ZAV_MSVC_TARGET})
set(CMAKE_LINKER lld-link${ZAV_LLVM_SUFFIX})
set(CMAKE_MT llvm-mt${ZAV_LLVM_SUFFIX})
set(CMAKE_RC_COMPILER llvm-rc${ZAV_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
