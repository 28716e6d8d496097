#!/usr/bin/env python3
"""Reads every line of one file through the Python binding and prints the seconds that took and
the number of lines; zav_bench runs it beside its C loop over the same container.

    python_lines.py FILE     (ZAV_LIBRARY names the library; the binding is on PYTHONPATH)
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
    print(f"{time.perf_counter() - start:.6f} {lines}")


if __name__ == "__main__":
    main(sys.argv[1])
