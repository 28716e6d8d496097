"""Why a file operation failed, as far as the binding can tell by looking at the path afterwards.

The library returns codes only; each check here repeats, without side effects, the step of the
library that can fail and gives the operating system's errno and reason for it, or None where the
path shows nothing wrong (the cause was transient or elsewhere).
"""
from __future__ import annotations

import errno
import os
import stat
from typing import Optional, Tuple

from .errors import PathArg

#: An errno (None where the refusal is a rule rather than a system error) and its sentence.
Reason = Tuple[Optional[int], str]

# Opened as the library opens it: a FIFO without a writer answers at once instead of blocking.
_READ_FLAGS = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
_WRITE_FLAGS = (os.O_WRONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
                | getattr(os, "O_CLOEXEC", 0))


def _of(error: OSError) -> Reason:
    return error.errno, error.strerror or os.strerror(error.errno or 0)


def _errno(number: int) -> Reason:
    return number, os.strerror(number)


def read_failure(path: PathArg) -> Optional[Reason]:
    """An input that could not be opened or read: "No such file or directory", "Is a directory"."""
    try:
        if os.path.isdir(path):
            return _errno(errno.EISDIR)
        fd = os.open(path, _READ_FLAGS)
        try:
            mode = os.fstat(fd).st_mode
        finally:
            os.close(fd)
    except OSError as error:
        return _of(error)
    if not stat.S_ISREG(mode):
        return None, "not a regular file"
    return None


def write_failure(path: PathArg) -> Optional[Reason]:
    """An output that could not be written: the target itself, or the directory it goes in."""
    try:
        try:
            mode: Optional[int] = os.stat(path).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None:
            if stat.S_ISDIR(mode):
                return _errno(errno.EISDIR)
            # Without O_CREAT or O_TRUNC an open for writing changes nothing.
            os.close(os.open(path, _WRITE_FLAGS))
            if not stat.S_ISREG(mode):
                return None  # written as it is, never replaced
        # A regular target is replaced by a new file beside it, so its directory must take one.
        directory = os.path.dirname(os.fsdecode(path)) or "."
        if not stat.S_ISDIR(os.stat(directory).st_mode):
            return _errno(errno.ENOTDIR)
        if not os.access(directory, os.W_OK | os.X_OK):
            return _errno(errno.EACCES)
    except OSError as error:
        return _of(error)
    return None
