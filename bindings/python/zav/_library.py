"""The library as a Python object: the handshake answered inside every call, encode and decode,
and open files read line by line."""
from __future__ import annotations

import codecs
import ctypes
import itertools
import os
import threading
from typing import Callable, Dict, Generator, Iterator, List, Optional, Union

from . import _loader
from ._handshake import ResponseTables
from ._results import HANDSHAKE_TABLE_SIZE, Result
from .errors import AlreadyOpenError, Error, PathArg

#: Bytes of the buffer that each call of the line reader fills; longer lines come in pieces,
#: which the reader joins.
DEFAULT_BUFFER_SIZE = 64 * 1024

# Reads per taking of the lock in the line loop.
_LINES_PER_BATCH = 64

_OK = int(Result.OK)
_END_OF_DATA = int(Result.END_OF_DATA)
_LINE_TRUNCATED = int(Result.LINE_TRUNCATED)


def _path_bytes(path: PathArg) -> bytes:
    """The path as the library takes it; a NUL inside would silently cut it short."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in path")
    return encoded


class _Session:
    """What the library holds once per process and the host mirrors: the handshake table, the
    one open file, and the lock that keeps each pre-token and its call together."""

    def __init__(self, exports: _loader.Exports) -> None:
        self.exports = exports
        table = (ctypes.c_uint32 * HANDSHAKE_TABLE_SIZE)()
        code = exports.init_lib(table)
        if code != _OK:
            raise Error(code, "init")
        self.tables = ResponseTables(list(table))
        # Re-entrant: a dropped file may be released by the collector while this thread holds it.
        self.lock = threading.RLock()
        # The open file, by its number and name only, so that dropping it can release it.
        self.open_number: Optional[int] = None
        self.open_name: PathArg = ""
        self.numbers = itertools.count(1)

    def respond(self) -> int:
        """Asks for a pre-token and answers it; call with the lock held."""
        return self.tables(self.exports.get_pre_token())


class _OpenFile:
    """The library's one open file, held by its ZavFile and by the iterator over its lines: it is
    released once both are gone, so ``for line in lib.open(path)`` works without a name."""

    __slots__ = ("session", "number")

    def __init__(self, session: _Session, name: PathArg) -> None:
        """Marks the file as open; call with the session's lock held, after a successful open."""
        self.session = session
        self.number = next(session.numbers)
        session.open_number = self.number
        session.open_name = name

    def release(self) -> None:
        session = self.session
        with session.lock:
            if session.open_number == self.number:
                session.exports.free()
                session.open_number = None

    def __del__(self) -> None:
        try:
            self.release()
        except Exception:  # noqa: BLE001 - a finaliser has nowhere to report to
            pass


_sessions: Dict[int, _Session] = {}
_sessions_lock = threading.Lock()


class Library:
    """The zav library, loaded and initialised.

    ``path`` names the shared object; without it ``$ZAV_LIBRARY`` does, else the system loader
    finds ``libzav.so.0`` (``zav.dll`` on Windows). The first Library over a loaded shared object
    runs ``zav_u32InitLib``; later ones over the same object share its handshake table and its
    one open file, because the library keeps both once per process.

    Every method answers its own pre-token; calls from several threads are serialised.
    """

    def __init__(self, path: Optional[PathArg] = None) -> None:
        exports = _loader.load(path)
        with _sessions_lock:
            session = _sessions.get(exports.handle)
            if session is None:
                session = _Session(exports)
                _sessions[exports.handle] = session
        self._session = session

    @property
    def path(self) -> str:
        """The name the shared object was loaded by."""
        return self._session.exports.name

    @property
    def version(self) -> str:
        """The library's version, such as ``"0.0.1"``."""
        version: bytes = self._session.exports.get_version()
        return version.decode("ascii")

    def encode(self, source: PathArg, container: PathArg) -> None:
        """Encrypts the plain file ``source`` into a container at ``container`` (which may be the
        same path). The output is replaced only once it is completely written.

        Raises AlreadyEncodedError, ReadFailedError, WriteFailedError, TooLargeError,
        KeyUnavailableError, ... (all :class:`zav.Error`).
        """
        self._convert(self._session.exports.encode_file, "encode", source, container)

    def decode(self, container: PathArg, plain: PathArg) -> None:
        """Decrypts the container ``container`` into a plain file at ``plain`` (which may be the
        same path). The output is replaced only once it is completely written.

        Raises NotEncodedError, ReadFailedError, WriteFailedError, KeyUnavailableError, ... (all
        :class:`zav.Error`).
        """
        self._convert(self._session.exports.decode_file, "decode", container, plain)

    def _convert(self, function: Callable[[int, bytes, bytes], int], operation: str,
                 source: PathArg, target: PathArg) -> None:
        source_bytes, target_bytes = _path_bytes(source), _path_bytes(target)
        session = self._session
        with session.lock:
            code = function(session.respond(), source_bytes, target_bytes)
        if code != _OK:
            raise Error(code, operation, (source, target))

    def open(self, path: PathArg, encoding: Optional[str] = None, errors: str = "strict", *,
             buffer_size: int = DEFAULT_BUFFER_SIZE) -> "ZavFile":
        """Loads a plain file or a container (decrypted in memory) for reading line by line.

        Use it as a context manager and iterate over it::

            with lib.open("notes.txt.zav", encoding="utf-8") as f:
                for line in f:
                    ...

        Lines are ``bytes`` without their terminator (LF, CR, CR LF or NUL); with ``encoding``
        each line is decoded to ``str`` with ``errors``. Only one file is open at a time: while
        one is, another ``open`` raises :class:`AlreadyOpenError`. ``buffer_size`` is the size of
        each read from the library (2 or more); longer lines are joined from their pieces.
        """
        if not 2 <= buffer_size <= 0xFFFFFFFF:
            raise ValueError("buffer_size must be at least 2 and fit in 32 bits")
        if encoding is not None:
            codecs.lookup(encoding)
            codecs.lookup_error(errors)
        path_bytes = _path_bytes(path)
        return ZavFile(self._session, path, path_bytes, encoding, errors, buffer_size)


class ZavFile:
    """A file opened by :meth:`Library.open`: an iterator over its lines and a context manager
    that releases the file on exit, also when the block raises.

    Closing ends any iteration in progress; iterating over a closed file raises ValueError. A file
    that is never closed is released once neither it nor an iterator over it is referenced.
    """

    def __init__(self, session: _Session, name: PathArg, path_bytes: bytes,
                 encoding: Optional[str], errors: str, buffer_size: int) -> None:
        self._session = session
        self._lines: Optional[Generator[Union[bytes, str], None, None]] = None
        self.name = name
        self.encoding = encoding
        self.errors = errors
        with session.lock:
            if session.open_number is not None:
                raise AlreadyOpenError(
                    f"cannot open {os.fsdecode(name)!r}: {os.fsdecode(session.open_name)!r} "
                    "is still open through this library, which holds one open file at a time; "
                    "close it first")
            code = session.exports.open_file(session.respond(), path_bytes)
            if code != _OK:
                raise Error(code, "open", (name,))
            self._file = _OpenFile(session, name)
        lines = _read_lines(self._file, buffer_size)
        self._lines = lines if encoding is None else _decoded(lines, encoding, errors)

    @property
    def closed(self) -> bool:
        """True once the file is released."""
        return self._lines is None

    def close(self) -> None:
        """Releases the file (``zav_Free``); a second close does nothing."""
        lines, self._lines = self._lines, None
        if lines is None:
            return
        self._file.release()
        lines.close()

    def __enter__(self) -> "ZavFile":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __iter__(self) -> Iterator[Union[bytes, str]]:
        if self._lines is None:
            raise ValueError("I/O operation on a closed zav file")
        return self._lines

    def __next__(self) -> Union[bytes, str]:
        if self._lines is None:
            raise ValueError("I/O operation on a closed zav file")
        return next(self._lines)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zav.ZavFile {os.fsdecode(self.name)!r} {state}>"


def _read_lines(file: _OpenFile, size: int) -> Generator[bytes, None, None]:
    """Every line of the open file, long lines joined from their pieces.

    The lock is taken once per batch of reads rather than once per line, which saves about a
    quarter of a line's cost; another thread waits at most one batch. A batch reads only while
    this file is still the one open, so a stale iterator never hands out another file's lines.
    """
    session = file.session
    buffer = ctypes.create_string_buffer(size)
    exports = session.exports
    pre_token, read_line = exports.get_pre_token, exports.read_line
    tables = session.tables
    a, b, c, d = tables.a, tables.b, tables.c, tables.d
    lock = session.lock
    batch: List[bytes] = []
    append = batch.append
    pieces: List[bytes] = []
    reads = range(_LINES_PER_BATCH)
    number = file.number
    while True:
        with lock:
            if session.open_number != number:
                return
            for _ in reads:
                p = pre_token()
                code = read_line(a[p & 0xFFF] ^ b[(p >> 8) & 0xFFF] ^ c[(p >> 16) & 0xFFF]
                                 ^ d[(p >> 24) & 0xFF], buffer, size)
                if code == _OK:
                    if pieces:
                        pieces.append(buffer.value)
                        append(b"".join(pieces))
                        pieces = []
                    else:
                        append(buffer.value)
                elif code == _LINE_TRUNCATED:
                    pieces.append(buffer.value)
                else:
                    break
            else:
                code = _OK
        yield from batch
        batch.clear()
        if code == _END_OF_DATA:
            return
        if code != _OK:
            raise Error(code, "read")


def _decoded(lines: Generator[bytes, None, None], encoding: str,
             errors: str) -> Generator[str, None, None]:
    try:
        for line in lines:
            yield line.decode(encoding, errors)
    finally:
        lines.close()
