#!/usr/bin/env python3
"""Reads every line of one file through the Python binding and prints the seconds that took, the
number of lines and the binding's line loop ("extension" or "ctypes"); zav_bench runs it beside
its C loop over the same container.

    python_lines.py FILE     (ZAV_LIBRARY names the library; run by an interpreter that has the
                              binding installed; ZAV_PURE_PYTHON=1 asks for the ctypes loop)
"""
import sys
import time

import zav


def main(path):
    lib = zav.Library()  # loading and the table's precomputation are not timed, as in the C loop
    start = time.perf_counter()
    lines = 0
    with lib.open(path) as f:
        for _ in f:
            lines += 1
    print(f"{time.perf_counter() - start:.6f} {lines} {zav.LINE_READER}")


if __name__ == "__main__":
    main(sys.argv[1])
