#!/usr/bin/env python3
"""A minimal host in Python: prints the text of a plain file or a container, one line at a time.

    ZAV_LIBRARY=build/default/src/libzav.so.0 python3 examples/read_lines.py FILE [ENCODING]

Without ENCODING the lines are bytes and go out as they are; with it they are decoded first.
"""
import sys

import zav


def main(argv):
    if len(argv) not in (2, 3):
        print(f"usage: {argv[0]} FILE [ENCODING]", file=sys.stderr)
        return 2
    encoding = argv[2] if len(argv) == 3 else None
    try:
        lib = zav.Library()  # the path in $ZAV_LIBRARY, else libzav.so.0 from the system loader
    except OSError as error:
        print(f"{argv[0]}: {error}", file=sys.stderr)
        return 1
    try:
        # The file is released when the block ends, also on an error.
        with lib.open(argv[1], encoding=encoding) as f:
            for line in f:
                if encoding is None:
                    sys.stdout.buffer.write(line + b"\n")
                else:
                    print(line)
    except zav.Error as error:
        # error.code, error.name and error.message are there for a host that branches on them.
        print(f"{argv[0]}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
