"""Exceptions: one class for every failure the library reports, subclasses for those a caller
branches on, and the refusal of a second open file."""
from __future__ import annotations

import os
from typing import Any, Dict, Optional, Sequence, Tuple, Type, Union

from ._results import Result, result_message, result_name

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """A call into the library returned a failure code.

    ``code`` is the result code (a :class:`Result` where the value is known), ``name`` its
    constant's name (``"ZAV_NOT_ENCODED"``), ``message`` the library's sentence for it,
    ``operation`` the call (``"encode"``, ``"decode"``, ``"open"``, ``"read"``) and ``paths`` the
    paths it was given.

    ``Error(code)`` builds the subclass that belongs to the code.
    """

    code: int
    name: str
    message: str
    operation: Optional[str]
    paths: Tuple[PathArg, ...]

    def __new__(cls, code: int, operation: Optional[str] = None,
                paths: Sequence[PathArg] = ()) -> "Error":
        if cls is Error:
            cls = _BY_CODE.get(code, Error)
        return super().__new__(cls)

    def __init__(self, code: int, operation: Optional[str] = None,
                 paths: Sequence[PathArg] = ()) -> None:
        try:
            code = Result(code)
        except ValueError:
            pass
        self.code = code
        self.name = result_name(code)
        self.message = result_message(code)
        self.operation = operation
        self.paths = tuple(paths)
        super().__init__(code, operation, self.paths)

    def __str__(self) -> str:
        where = ""
        if self.operation:
            where = self.operation
            if self.paths:
                where += " " + " -> ".join(_shown(p) for p in self.paths)
            where += ": "
        return f"{where}{self.message} ({self.name})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Error, (int(self.code), self.operation, self.paths))


def _shown(path: PathArg) -> str:
    return os.fsdecode(path) if isinstance(path, (str, bytes, os.PathLike)) else repr(path)


class AccessDeniedError(Error):
    """ZAV_ACCESS_DENIED: the library refused the response to its pre-token."""


class NotEncodedError(Error):
    """ZAV_NOT_ENCODED: decode was given a file that is not a container."""


class AlreadyEncodedError(Error):
    """ZAV_ALREADY_ENCODED: encode was given a file that is a container already."""


class TooLargeError(Error):
    """ZAV_TOO_LARGE: the content is larger than MAX_FILE_BYTES."""


class KeyUnavailableError(Error):
    """ZAV_KEY_UNAVAILABLE: no key material was found; retry once it exists."""


class ReadFailedError(Error):
    """ZAV_READ_FAILED: an input file cannot be opened, sized, positioned or read whole."""


class WriteFailedError(Error):
    """ZAV_WRITE_FAILED: the output file cannot be created or written; an old one is kept."""


class OutOfMemoryError(Error):
    """ZAV_OUT_OF_MEMORY: the library could not allocate; nothing changed on disk."""


_BY_CODE: Dict[int, Type[Error]] = {
    Result.ACCESS_DENIED: AccessDeniedError,
    Result.NOT_ENCODED: NotEncodedError,
    Result.ALREADY_ENCODED: AlreadyEncodedError,
    Result.TOO_LARGE: TooLargeError,
    Result.KEY_UNAVAILABLE: KeyUnavailableError,
    Result.READ_FAILED: ReadFailedError,
    Result.WRITE_FAILED: WriteFailedError,
    Result.OUT_OF_MEMORY: OutOfMemoryError,
}


class AlreadyOpenError(RuntimeError):
    """A file is open through this library already.

    The library holds one open file per process, and opening another would release the first
    under its reader, so a second :meth:`Library.open` is refused until the first is closed.
    """
