"""The library as a Python object: the handshake answered inside every call, encode and decode,
and open files read line by line."""
from __future__ import annotations

import codecs
import ctypes
import itertools
import os
import threading
from typing import (Any, AnyStr, Callable, Dict, Generic, Iterator, List, Optional, Sequence,
                    cast, overload)

from . import _keys, _loader, _reasons
from ._handshake import ResponseTables
from ._line_readers import make_reader
from ._results import HANDSHAKE_TABLE_SIZE, Result
from .errors import AlreadyOpenError, Error, PathArg

#: Bytes of the buffer that each call of the line reader fills; longer lines come in pieces,
#: which the reader joins.
DEFAULT_BUFFER_SIZE = 64 * 1024

_OK = int(Result.OK)
_END_OF_DATA = int(Result.END_OF_DATA)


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
    released once both are gone, so ``for line in lib.open(path)`` works without a name.

    ``batch`` holds the lines read ahead and not yet handed out; ``reader`` fills it."""

    __slots__ = ("session", "number", "reader", "batch")

    def __init__(self, session: _Session, name: PathArg, reader: Any) -> None:
        """Marks the file as open; call with the session's lock held, after a successful open."""
        self.session = session
        self.number = next(session.numbers)
        self.reader = reader
        self.batch: List[Any] = []
        session.open_number = self.number
        session.open_name = name

    def release(self) -> None:
        """Frees the library's copy, wipes the line buffer and drops the lines read ahead; the
        lock keeps it from running while a batch is being read, from whichever thread."""
        session = self.session
        with session.lock:
            if session.open_number == self.number:
                session.exports.free()
                session.open_number = None
            self.reader.wipe()
            # An iteration in progress ends: the list it is handing out becomes empty.
            self.batch.clear()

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
            raise _failure(code, operation, (source, target), session.exports)

    @overload
    def open(self, path: PathArg, encoding: None = None, errors: str = "strict", *,
             buffer_size: int = DEFAULT_BUFFER_SIZE) -> "ZavFile[bytes]": ...

    @overload
    def open(self, path: PathArg, encoding: str, errors: str = "strict", *,
             buffer_size: int = DEFAULT_BUFFER_SIZE) -> "ZavFile[str]": ...

    def open(self, path: PathArg, encoding: Optional[str] = None, errors: str = "strict", *,
             buffer_size: int = DEFAULT_BUFFER_SIZE) -> "ZavFile[Any]":
        """Loads a plain file or a container (decrypted in memory) for reading line by line.

        Use it as a context manager and iterate over it::

            with lib.open("notes.txt.zav", encoding="utf-8") as f:
                for line in f:
                    ...

        Lines are ``bytes`` without their terminator (LF, CR, CR LF or NUL); with ``encoding``
        each line is decoded to ``str`` with ``errors``. A line that cannot be decoded raises
        UnicodeDecodeError, and the next read goes on with the line after it. ``read``, ``readline`` and ``readlines``
        give the lines as a text file with universal newlines does, each ending in ``"\\n"``.
        Only one file is open at a time: while one is, another ``open`` raises
        :class:`AlreadyOpenError`. ``buffer_size`` is the size of each read from the library (2
        or more); longer lines are joined from their pieces.
        """
        if not 2 <= buffer_size <= 0xFFFFFFFF:
            raise ValueError("buffer_size must be at least 2 and fit in 32 bits")
        if encoding is not None:
            codecs.lookup(encoding)
            codecs.lookup_error(errors)
        path_bytes = _path_bytes(path)
        return ZavFile(self._session, path, path_bytes, encoding, errors, buffer_size)


def _reason(code: int, source: PathArg, target: Optional[PathArg] = None
            ) -> Optional[_reasons.Reason]:
    """The operating system's reason for a read or write failure, looked up afterwards."""
    if code == Result.READ_FAILED:
        return _reasons.read_failure(source)
    if code == Result.WRITE_FAILED and target is not None:
        return _reasons.write_failure(target)
    return None


def _failure(code: int, operation: str, paths: Sequence[PathArg],
             exports: _loader.Exports) -> Error:
    """The error for a failed call: with the reason found at its paths, or for a missing key the
    places where the library looked for it."""
    if code != Result.KEY_UNAVAILABLE:
        return Error(code, operation, paths,
                     _reason(code, paths[0], paths[1] if len(paths) > 1 else None))
    key_file, credentials = _keys.variables()
    built_in = _keys.built_in_place(_keys.library_file(exports.dll))
    places, text = _keys.places(key_file, credentials, built_in)
    return Error(code, operation, paths, (None, text), places)


class ZavFile(Generic[AnyStr]):
    """A file opened by :meth:`Library.open`: an iterator over its lines (``bytes``, or ``str``
    where an encoding was given) and a context manager that releases the file on exit, also when
    the block raises.

    Closing, from any thread, ends any iteration in progress; iterating over a closed file raises
    ValueError. A file that is never closed is released once neither it nor an iterator over it
    is referenced.
    """

    def __init__(self, session: _Session, name: PathArg, path_bytes: bytes,
                 encoding: Optional[str], errors: str, buffer_size: int) -> None:
        self._session = session
        self._lines: Optional[Iterator[AnyStr]] = None
        self.name = name
        self.encoding = encoding
        self.errors = errors
        # What read() and readline() end each line with, and join with.
        self._newline: AnyStr = cast(AnyStr, b"\n" if encoding is None else "\n")
        self._empty: AnyStr = cast(AnyStr, b"" if encoding is None else "")
        # The part of a line that read(size) or readline(size) left unread, with its newline.
        self._rest: AnyStr = self._empty
        with session.lock:
            if session.open_number is not None:
                raise AlreadyOpenError(name, session.open_name)
            reader = make_reader(session.exports, session.tables, buffer_size, encoding, errors)
            code = session.exports.open_file(session.respond(), path_bytes)
            if code != _OK:
                raise _failure(code, "open", (name,), session.exports)
            self._file = _OpenFile(session, name, reader)
        self._lines = _Lines(self._file)

    @property
    def closed(self) -> bool:
        """True once the file is released."""
        return self._lines is None

    def close(self) -> None:
        """Releases the file (``zav_Free``) and wipes the line buffer; a second close does
        nothing. Safe from any thread, also while another iterates."""
        lines, self._lines = self._lines, None
        self._rest = self._empty
        if lines is not None:
            self._file.release()

    def __enter__(self) -> "ZavFile[AnyStr]":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def _open_lines(self) -> Iterator[AnyStr]:
        lines = self._lines
        if lines is None:
            raise ValueError("I/O operation on a closed zav file")
        return lines

    def __iter__(self) -> Iterator[AnyStr]:
        lines = self._open_lines()
        if self._rest:
            rest, self._rest = self._rest[:-1], self._empty
            return itertools.chain((rest,), lines)
        return lines

    def __next__(self) -> AnyStr:
        lines = self._open_lines()
        if self._rest:
            rest, self._rest = self._rest[:-1], self._empty
            return rest
        return next(lines)

    def readline(self, size: Optional[int] = -1) -> AnyStr:
        """The next line with ``"\\n"`` at its end, or an empty line at the end of the file; at
        most ``size`` bytes or characters of it where size is 0 or more."""
        lines = self._open_lines()
        line, self._rest = self._rest, self._empty
        if not line:
            for line in lines:
                line += self._newline
                break
        if size is not None and 0 <= size < len(line):
            line, self._rest = line[:size], line[size:]
        return line

    def readlines(self, hint: Optional[int] = -1) -> List[AnyStr]:
        """The remaining lines, each ending in ``"\\n"``; where ``hint`` is above 0, no more lines
        once their total size reaches it."""
        result: List[AnyStr] = []
        total = 0
        while hint is None or hint <= 0 or total < hint:
            line = self.readline()
            if not line:
                break
            result.append(line)
            total += len(line)
        return result

    def read(self, size: Optional[int] = -1) -> AnyStr:
        """The rest of the file as one ``bytes`` or ``str``, each line ending in ``"\\n"``; at
        most ``size`` bytes or characters where size is 0 or more."""
        lines = self._open_lines()
        if size is None or size < 0:
            newline = self._newline
            parts = [self._rest]
            self._rest = self._empty
            parts.extend(line + newline for line in lines)
            return self._empty.join(parts)
        parts = []
        left = size
        while left > 0:
            line = self.readline(left)
            if not line:
                break
            parts.append(line)
            left -= len(line)
        return self._empty.join(parts)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<zav.ZavFile {os.fsdecode(self.name)!r} {state}>"


class _Lines:
    """Every line of the open file, read a batch at a time by the file's reader.

    The lock is taken once per batch rather than once per line; another thread waits at most one
    batch. A batch is read only while this file is still the one open, so a stale iterator never
    hands out another file's lines, and a close from another thread empties the batch being
    handed out, which ends the loop. A line that cannot be decoded raises its UnicodeDecodeError
    once the lines before it are handed out, and the iteration goes on after it: a decoding
    error is not the end of the file. A failure of the library, or any other error, ends it.
    """

    __slots__ = ("_file", "_next", "_failure", "_done")

    def __init__(self, file: _OpenFile) -> None:
        self._file = file
        self._next = 0  # the position in file.batch of the next line to hand out
        self._failure: Optional[BaseException] = None
        self._done = False

    def __iter__(self) -> "_Lines":
        return self

    def __next__(self) -> Any:
        file = self._file
        batch = file.batch
        while True:
            try:
                line = batch[self._next]
            except IndexError:  # handed out, or emptied by a close
                pass
            else:
                self._next += 1
                return line
            batch.clear()
            self._next = 0
            failure, self._failure = self._failure, None
            if failure is not None:
                raise failure
            if self._done:
                raise StopIteration
            self._fill()

    def _fill(self) -> None:
        file = self._file
        session = file.session
        with session.lock:
            if session.open_number != file.number:
                self._done = True
                return
            try:
                code = file.reader.fill(file.batch)
            except Exception as error:  # the lines before it first, then the error
                self._failure = error
                # Reading goes on after a line that cannot be decoded, not after anything else
                # (a failed allocation while a long line was joined).
                if not isinstance(error, UnicodeDecodeError):
                    self._done = True
                    file.reader.wipe()
                return
            if code != _OK:
                self._done = True
                file.reader.wipe()  # nothing more will be read into it
        if code != _OK and code != _END_OF_DATA:
            self._failure = Error(code, "read", (session.open_name,),
                                  _reason(code, session.open_name))
