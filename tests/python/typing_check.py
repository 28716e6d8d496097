"""What a caller's code sees of the package's types, checked by mypy --strict (not run): lines
are bytes without an encoding and str with one, with no casts."""
from typing import List

from typing_extensions import assert_type

import zav


def lines_without_an_encoding(lib: zav.Library) -> List[bytes]:
    with lib.open("notes.txt.zav") as f:
        assert_type(f, "zav.ZavFile[bytes]")
        assert_type(next(f), bytes)
        assert_type(f.readline(), bytes)
        assert_type(f.read(), bytes)
        assert_type(f.readlines(), List[bytes])
        return [line.upper() for line in f]


def lines_with_an_encoding(lib: zav.Library) -> List[str]:
    with lib.open("notes.txt.zav", encoding="utf-8", errors="replace") as f:
        assert_type(f, "zav.ZavFile[str]")
        assert_type(next(f), str)
        assert_type(f.read(), str)
        return [line.casefold() for line in f]


def read_failures_are_os_errors(lib: zav.Library) -> int:
    try:
        lib.decode("missing.zav", "out.txt")
    except zav.ReadFailedError as error:
        assert_type(error.errno, int)
        return error.errno
    return 0
