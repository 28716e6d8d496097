#!/usr/bin/env python3
"""The file fault shim (fail_io) wraps every file call the library makes.

The calls are read from the library's compiled objects (the C library functions they leave
undefined) and the shim's list from its shared object (the functions it defines), so that a new
call anywhere in the library fails this test until fail_io.c wraps it, or NOT_FILE_CALLS below
says why it is no file call.
Usage: file_calls_test.py NM SHIM OBJECT...
"""

import re
import subprocess
import sys

# C library functions the library calls that touch no file: memory, text, signals, identity,
# clocks and the process's own limits. mmap is here because the library maps anonymous pages
# only (fail_alloc faults those).
NOT_FILE_CALLS = {
    "atexit", "calloc", "clock_gettime", "dladdr", "explicit_bzero", "free", "getegid",
    "geteuid", "getpid", "getrlimit", "madvise", "malloc", "memchr", "memcmp", "memcpy",
    "memmove", "memset", "mlock", "mmap", "mprotect", "munmap", "pthread_sigmask", "realloc",
    "sched_yield", "secure_getenv", "sigaddset", "sigemptyset", "sigismember", "sigpending",
    "sigtimedwait", "snprintf", "strchr", "strcmp", "strlen", "strncmp", "strrchr", "strstr",
    "strtoul", "strtoull", "sysconf", "time", "umask",
}


def c_library_name(symbol: str) -> str:
    """The function behind a symbol: open64 and __fstat64_time64 are open and fstat, fortified
    __read_chk is read."""
    name = symbol.split("@")[0]
    name = re.sub(r"^__(.*)_chk$", r"\1", name)
    name = re.sub(r"^__", "", name)
    name = re.sub(r"_time64$", "", name)
    return re.sub(r"64$", "", name)


def symbols(nm: str, *arguments: str) -> set[str]:
    out = subprocess.run([nm, *arguments], check=True, capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-2] in ("U", "T", "W"):
            found.add(fields[-1])
    return found


def main() -> int:
    nm, shim = sys.argv[1], sys.argv[2]
    # CMake may hand the objects over as one ;-separated list.
    objects = [o for argument in sys.argv[3:] for o in argument.split(";") if o]
    # By symbol: the shim has to define the very entry point the library calls (open64, or
    # __fstat64_time64, where the headers redirect the plain names).
    called: dict[str, str] = {}
    for obj in objects:
        for symbol in symbols(nm, "-u", obj):
            # The library's own (C++) functions, and the toolchain's (__aarch64_cas1_acq and
            # the like: the compiler's out-of-line atomics on AArch64).
            if symbol.startswith(("_Z", "_GLOBAL_", "__aarch64_")) or symbol in (
                "__errno_location", "__tls_get_addr", "___tls_get_addr", "__stack_chk_fail",
                "__stack_chk_fail_local", "__cxa_atexit",
                "__dso_handle", "__gxx_personality_v0", "_Unwind_Resume",
            ):
                continue
            called.setdefault(symbol, obj)
    wrapped = symbols(nm, "-D", "--defined-only", shim)
    if not called:
        print("no C library call found in the objects: the test reads the wrong files")
        return 1
    if not {"open", "open64"} & wrapped:
        print(f"{shim} defines no open: not the fault shim")
        return 1
    missing = sorted(
        symbol for symbol in set(called) - wrapped if c_library_name(symbol) not in NOT_FILE_CALLS
    )
    for symbol in missing:
        print(f"{symbol} (called in {called[symbol]}) is not wrapped by fail_io.c: wrap it there, "
              "or list it in NOT_FILE_CALLS of this test if it touches no file")
    print(f"{len(called)} C library functions called, {len(set(called) & wrapped)} of them "
          f"wrapped, {len(missing)} file calls missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
