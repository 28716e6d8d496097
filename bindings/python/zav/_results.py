"""Result codes of the C interface, with the names and messages the host header gives them."""
from __future__ import annotations

import enum

#: Words in the handshake table that zav_u32InitLib fills.
HANDSHAKE_TABLE_SIZE = 32

#: Largest plain content, in bytes, that any operation accepts (decimal, not 128 MiB).
MAX_FILE_BYTES = 128_000_000


class Result(enum.IntEnum):
    """A result code of the C interface; ``Result.OK`` is ``ZAV_OK``."""

    OK = 0
    END_OF_DATA = 1
    NOT_OPEN = 2
    BAD_ARGUMENT = 3
    LINE_TRUNCATED = 4
    OUT_OF_MEMORY = 5
    WRITE_FAILED = 7
    READ_FAILED = 8
    BAD_MODE = 10
    TRUNCATED = 11
    TOO_LARGE = 12
    ALREADY_ENCODED = 13
    NOT_ENCODED = 14
    ACCESS_DENIED = 15
    KEY_UNAVAILABLE = 16


_MESSAGES = {
    Result.OK: "success",
    Result.END_OF_DATA: "no content left",
    Result.NOT_OPEN: "no file is open",
    Result.BAD_ARGUMENT: "a path is null or empty, a pointer is null, or a size is too small",
    Result.LINE_TRUNCATED: "the line did not fit; the rest follows",
    Result.OUT_OF_MEMORY: "out of memory",
    Result.WRITE_FAILED: "the output file cannot be created or written",
    Result.READ_FAILED: "the input file cannot be opened or read",
    Result.BAD_MODE: "the container has an unknown mode",
    Result.TRUNCATED: "the container ends early",
    Result.TOO_LARGE: "the file is larger than 128,000,000 bytes",
    Result.ALREADY_ENCODED: "the source is already a container",
    Result.NOT_ENCODED: "the source is not a container",
    Result.ACCESS_DENIED: "the response to the pre-token is missing or wrong",
    Result.KEY_UNAVAILABLE: "no key material could be obtained",
}


def result_name(code: int) -> str:
    """The constant's name (``"ZAV_OK"``, ...), or ``"ZAV_UNKNOWN"`` for any other value."""
    try:
        return "ZAV_" + Result(code).name
    except ValueError:
        return "ZAV_UNKNOWN"


def result_message(code: int) -> str:
    """One short plain-English sentence for the code, or ``"unknown result code"``."""
    try:
        return _MESSAGES[Result(code)]
    except ValueError:
        return "unknown result code"
