#!/usr/bin/env python3
"""Nothing under tests/ changes a machine-wide kernel setting.

The settings under /proc/sys are the whole machine's: a test that writes one changes every
process's behaviour while it runs, and for good if it is killed. Tests read them through
tests/support/kernel_settings.h alone, whose implementation opens them for reading only; no
other file under tests/ names /proc/sys, and none runs sysctl to set one.
Usage: machine_settings.py TESTS_DIR
"""

import re
import sys
from pathlib import Path

READERS = ("support/kernel_settings.h", "support/kernel_settings_linux.cpp")
THIS = "source/machine_settings.py"
# What would open or write a file for writing, in C, C++, Python, CMake or shell.
WRITING = re.compile(
    r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|ofstream|\bfstream\b|fopen|fwrite|\bwrite\s*\(|"
    r"write_text|write_bytes|file\s*\(\s*(WRITE|APPEND)"
)
SYSCTL_SET = re.compile(r"\bsysctl\b[^\n]*(\s-w\b|\s--write\b|\s-p\b|\s--load\b|[\w.]+=)")


def main() -> int:
    tests = Path(sys.argv[1]).resolve()
    faults = []
    read = 0
    for path in sorted(tests.rglob("*")):
        if not path.is_file() or "data" in path.relative_to(tests).parts[:1]:
            continue
        try:
            text = path.read_text(encoding="utf-8")
        except UnicodeDecodeError:
            continue
        name = path.relative_to(tests).as_posix()
        read += 1
        if name == THIS:
            continue
        if name in READERS:
            code = re.sub(r"//[^\n]*|#include[^\n]*", "", text)
            if WRITING.search(code):
                faults.append(f"{name}: may open a setting for writing: {WRITING.search(code)[0]}")
        elif "/proc/sys" in text:
            faults.append(f"{name}: names /proc/sys; read settings through support/kernel_settings.h")
        if SYSCTL_SET.search(text):
            faults.append(f"{name}: sets a kernel setting with sysctl")
    if read == 0:
        faults.append(f"no files under {tests}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
