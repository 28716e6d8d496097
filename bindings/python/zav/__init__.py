"""zav for Python: encode and decode files as encrypted containers, and read a plain file or a
container line by line, through the zav shared library.

    import zav

    lib = zav.Library()                  # libzav.so.0, or $ZAV_LIBRARY, or an explicit path
    lib.encode("notes.txt", "notes.txt.zav")
    with lib.open("notes.txt.zav", encoding="utf-8") as f:
        for line in f:
            print(line)

Failures raise :class:`zav.Error` (with ``code``, ``name`` and ``message``) or one of its
subclasses; read and write failures are OSErrors too, with ``errno`` and ``filename``.
"""
from ._handshake import response
from ._library import DEFAULT_BUFFER_SIZE, Library, ZavFile
from ._line_readers import LINE_READER
from ._loader import DEFAULT_NAME
from ._results import HANDSHAKE_TABLE_SIZE, MAX_FILE_BYTES, Result, result_message, result_name
from .errors import (AccessDeniedError, AlreadyEncodedError, AlreadyOpenError, Error,
                     KeyUnavailableError, NotEncodedError, OutOfMemoryError, ReadFailedError,
                     TooLargeError, WriteFailedError)

# project(VERSION) in the top CMakeLists.txt, which the tests hold this to; the package's
# metadata (pyproject.toml) takes its version from here.
__version__ = "0.0.1"

__all__ = [
    "AccessDeniedError", "AlreadyEncodedError", "AlreadyOpenError", "DEFAULT_BUFFER_SIZE",
    "DEFAULT_NAME", "Error", "HANDSHAKE_TABLE_SIZE", "KeyUnavailableError", "LINE_READER",
    "Library", "MAX_FILE_BYTES", "NotEncodedError", "OutOfMemoryError", "ReadFailedError", "Result",
    "TooLargeError", "WriteFailedError", "ZavFile", "response", "result_message", "result_name",
]
