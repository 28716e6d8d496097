"""The two readers of an open file's lines: the C extension, which calls the library's line reader
in a loop in C, and the ctypes loop, which stands in where the extension was not built.

Both take the library's functions from the same loaded object, answer each pre-token from the
same response tables, join a long line's pieces, decode where an encoding is given, and wipe
their line buffer when told to (and before they are dropped). ``fill(batch)`` appends up to one
batch of lines and returns the last code: ZAV_OK while lines are left, else ZAV_END_OF_DATA or
the failure. A line that cannot be decoded raises from ``fill`` after the lines before it are in
the batch; it is read already, so the next ``fill`` goes on with the line after it.

$ZAV_PURE_PYTHON set to a non-empty value other than "0" chooses the ctypes loop.
"""
from __future__ import annotations

import ctypes
import os
from types import ModuleType
from typing import Any, List, Optional

from . import _loader
from ._handshake import ResponseTables
from ._results import Result

_fastlines: Optional[ModuleType]
try:
    if os.environ.get("ZAV_PURE_PYTHON", "0") not in ("", "0"):
        raise ImportError("the ctypes loop was asked for")
    from . import _fastlines
except ImportError:
    _fastlines = None

#: Which reader hands out the lines: ``"extension"`` (the C loop) or ``"ctypes"``.
LINE_READER = "ctypes" if _fastlines is None else "extension"

# Reads per taking of the lock: another thread waits at most one batch.
_LINES_PER_BATCH = 64

_OK = int(Result.OK)
_LINE_TRUNCATED = int(Result.LINE_TRUNCATED)


def _address(function: Any) -> int:
    return ctypes.cast(function, ctypes.c_void_p).value or 0


def make_reader(exports: _loader.Exports, tables: ResponseTables, size: int,
                encoding: Optional[str], errors: str) -> Any:
    """A reader of the library's open file, with a line buffer of ``size`` bytes."""
    if _fastlines is not None:
        return _fastlines.Reader(_address(exports.get_pre_token), _address(exports.read_line),
                                 tables.packed(), size, _LINES_PER_BATCH, encoding, errors)
    return CtypesReader(exports, tables, size, encoding, errors)


class CtypesReader:
    """The line loop in Python over ctypes: two foreign calls per line."""

    def __init__(self, exports: _loader.Exports, tables: ResponseTables, size: int,
                 encoding: Optional[str], errors: str) -> None:
        self.exports = exports
        self.tables = tables
        self.size = size
        self.encoding = encoding
        self.errors = errors
        self.buffer = ctypes.create_string_buffer(size)
        # A long line's pieces so far, each a copy of the buffer that is wiped once joined.
        self.pieces: List[bytearray] = []

    def fill(self, batch: List[Any]) -> int:
        pre_token, read_line = self.exports.get_pre_token, self.exports.read_line
        tables = self.tables
        a, b, c, d = tables.a, tables.b, tables.c, tables.d
        buffer, size = self.buffer, self.size
        piece_view = memoryview(buffer)[:size - 1]
        pieces = self.pieces
        append = batch.append
        encoding, errors = self.encoding, self.errors
        code = _OK
        for _ in range(_LINES_PER_BATCH):
            p = pre_token()
            code = read_line(a[p & 0xFFF] ^ b[(p >> 8) & 0xFFF] ^ c[(p >> 16) & 0xFFF]
                             ^ d[(p >> 24) & 0xFF], buffer, size)
            if code == _OK:
                if pieces:
                    pieces.append(bytearray(buffer.value))
                    line = b"".join(pieces)
                    self._wipe_pieces()
                else:
                    line = buffer.value
                # A line that cannot be decoded raises here, the lines before it in the batch.
                append(line if encoding is None else line.decode(encoding, errors))
            elif code == _LINE_TRUNCATED:
                # A piece fills the buffer but for its NUL.
                pieces.append(bytearray(piece_view))
                code = _OK
            else:
                break
        return code

    def _wipe_pieces(self) -> None:
        for piece in self.pieces:
            piece[:] = bytes(len(piece))
        self.pieces.clear()

    def wipe(self) -> None:
        """Overwrites the line buffer and any pieces with zeros."""
        ctypes.memset(self.buffer, 0, self.size)
        self._wipe_pieces()
