"""Exceptions: one class for every failure the library reports, subclasses for those a caller
branches on, and the refusal of a second open file.

Read and write failures are also OSErrors, with the operating system's ``errno`` and reason where
the binding can find them by looking at the path after the failure."""
from __future__ import annotations

import os
from typing import Any, Dict, Optional, Sequence, Tuple, Type, Union

from ._keys import KEY_HINT
from ._results import Result, result_message, result_name

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """A call into the library returned a failure code.

    ``code`` is the result code (a :class:`Result` where the value is known), ``name`` its
    constant's name (``"ZAV_NOT_ENCODED"``), ``message`` the library's sentence for it,
    ``operation`` the call (``"encode"``, ``"decode"``, ``"open"``, ``"read"``), ``paths`` the
    paths it was given and ``reason`` the operating system's reason (``"No such file or
    directory"``) where there is one, else None. For ZAV_KEY_UNAVAILABLE, ``places`` holds the
    paths where the library looked for its key, in its order, and ``reason`` says so.

    ``Error(code)`` builds the subclass that belongs to the code.
    """

    code: int
    name: str
    message: str
    operation: Optional[str]
    paths: Tuple[PathArg, ...]
    reason: Optional[str]
    places: Tuple[str, ...]

    def __new__(cls, code: int, operation: Optional[str] = None,
                paths: Sequence[PathArg] = (),
                reason: Optional[Tuple[Optional[int], str]] = None,
                places: Sequence[str] = ()) -> "Error":
        if cls is Error:
            cls = _BY_CODE.get(code, Error)
        if issubclass(cls, OSError):
            # errno, strerror and filename as an OSError has them (its __new__ sets them): the
            # file is the input of a read and the output of a write.
            filename = None
            if paths:
                filename = paths[-1] if issubclass(cls, WriteFailedError) else paths[0]
            strerror = reason[1] if reason else result_message(code)
            number = reason[0] if reason else None
            # The stubs give OSError the __new__ of object, which takes no arguments.
            error: Error = OSError.__new__(  # type: ignore[call-arg]
                cls, number, strerror, filename)
            return error
        return super().__new__(cls)

    def __init__(self, code: int, operation: Optional[str] = None,
                 paths: Sequence[PathArg] = (),
                 reason: Optional[Tuple[Optional[int], str]] = None,
                 places: Sequence[str] = ()) -> None:
        try:
            code = Result(code)
        except ValueError:
            pass
        self.code = code
        self.name = result_name(code)
        self.message = result_message(code)
        self.operation = operation
        self.paths = tuple(paths)
        self._reason = reason
        self.reason = reason[1] if reason else None
        self.places = tuple(places)
        if not isinstance(self, OSError):
            super().__init__(code, operation, self.paths)

    def __str__(self) -> str:
        where = ""
        if self.operation:
            where = self.operation
            if self.paths:
                where += " " + " -> ".join(_shown(p) for p in self.paths)
            where += ": "
        reason = f": {self.reason}" if self.reason else ""
        # A missing key: how to give one, as the zav tool says it.
        hint = f"; {KEY_HINT}" if self.code == Result.KEY_UNAVAILABLE else ""
        return f"{where}{self.message}{reason} ({self.name}){hint}"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Error, (int(self.code), self.operation, self.paths, self._reason, self.places))


def _shown(path: PathArg) -> str:
    """The path as written, quoted where it is empty so that the message still shows it."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        return repr(path)
    shown = os.fsdecode(path)
    return shown if shown else "''"


class AccessDeniedError(Error):
    """ZAV_ACCESS_DENIED: the library refused the response to its pre-token."""


class NotEncodedError(Error):
    """ZAV_NOT_ENCODED: decode was given a file that is not a container."""


class AlreadyEncodedError(Error):
    """ZAV_ALREADY_ENCODED: encode was given a file that is a container already."""


class TooLargeError(Error):
    """ZAV_TOO_LARGE: the content is larger than MAX_FILE_BYTES."""


class KeyUnavailableError(Error):
    """ZAV_KEY_UNAVAILABLE: no key material could be obtained; retry once it exists.

    ``places`` are the paths where the library looks for its key, in its order ($ZAV_KEY_FILE,
    else $CREDENTIALS_DIRECTORY/zav.key where that folder holds one, else the built-in place),
    and the text says so, with how to give a key."""


class ReadFailedError(Error, OSError):
    """ZAV_READ_FAILED: an input file cannot be opened, sized, positioned or read whole.

    An OSError too: ``errno`` (``errno.ENOENT`` for a missing file) and ``strerror`` where the
    reason is known, ``filename`` the input."""


class WriteFailedError(Error, OSError):
    """ZAV_WRITE_FAILED: the output file cannot be created or written; an old one is kept.

    An OSError too: ``errno`` and ``strerror`` where the reason is known, ``filename`` the
    output."""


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


class AlreadyOpenError(Error, RuntimeError):
    """A file is open through this library already.

    The library holds one open file per process, and opening another would release the first
    under its reader, so a second :meth:`Library.open` is refused until the first is closed.
    The library has no code for this refusal: ``code`` is -1 and ``name`` ``"ZAV_ALREADY_OPEN"``;
    ``paths`` holds the refused path, then the open one.
    """

    def __new__(cls, refused: PathArg, open_path: PathArg) -> "AlreadyOpenError":
        return Exception.__new__(cls)

    def __init__(self, refused: PathArg, open_path: PathArg) -> None:
        self.code = -1
        self.name = "ZAV_ALREADY_OPEN"
        self.message = (f"{_shown(open_path)!r} is still open through this library, which holds "
                        "one open file at a time; close it first")
        self.operation = "open"
        self.paths = (refused, open_path)
        self._reason = None
        self.reason = None
        self.places = ()
        RuntimeError.__init__(self, refused, open_path)

    def __str__(self) -> str:
        return f"cannot open {_shown(self.paths[0])!r}: {self.message}"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (AlreadyOpenError, self.paths)
