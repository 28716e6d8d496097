"""Finds and loads the shared library and declares the C signatures of its exports."""
from __future__ import annotations

import ctypes
import os
import sys
from typing import Optional

from .errors import PathArg

#: The name the system loader is asked for when neither a path nor $ZAV_LIBRARY is given.
DEFAULT_NAME = "zav.dll" if sys.platform == "win32" else "libzav.so.0"


class Exports:
    """The eight exports of one loaded library, with their C signatures.

    Calls that convert files or load them release the GIL (the work can take a while); the line
    reader and the pre-token keep it, which saves the release and re-acquisition per line. Those
    two return C ints: a result code always fits, the pre-token's bits are the same, and ctypes
    converts an int faster than a uint32 (the caller masks the pre-token's bits).
    """

    def __init__(self, name: str) -> None:
        self.name = name
        self.dll = ctypes.CDLL(name)
        handle = self.dll._handle
        u32 = ctypes.c_uint32

        def slow(symbol: str, restype, *argtypes):
            function = getattr(self.dll, symbol)
            function.restype = restype
            function.argtypes = argtypes
            return function

        def quick(symbol: str, restype, *argtypes):
            # The same symbol as a function that does not release the GIL.
            return ctypes.PYFUNCTYPE(restype, *argtypes)((symbol, self.dll))

        self.handle = handle
        self.init_lib = slow("zav_u32InitLib", u32, ctypes.POINTER(u32))
        self.open_file = slow("zav_u32OpenFile", u32, u32, ctypes.c_char_p)
        self.encode_file = slow("zav_u32EncodeFile", u32, u32, ctypes.c_char_p, ctypes.c_char_p)
        self.decode_file = slow("zav_u32DecodeFile", u32, u32, ctypes.c_char_p, ctypes.c_char_p)
        self.free = slow("zav_Free", None)
        self.get_version = slow("zav_pcGetVersion", ctypes.c_char_p)
        self.get_pre_token = quick("zav_u32GetPreToken", ctypes.c_int)
        self.read_line = quick("zav_u32ReadLine", ctypes.c_int, u32, ctypes.c_void_p, u32)


def library_name(path: Optional[PathArg]) -> str:
    """The explicit path, else $ZAV_LIBRARY, else the name the system loader resolves."""
    if path is not None:
        return os.fsdecode(path)
    from_environment = os.environ.get("ZAV_LIBRARY")
    if from_environment:
        return from_environment
    return DEFAULT_NAME


def load(path: Optional[PathArg]) -> Exports:
    """Loads the library; an OSError names what was tried and how to name another."""
    name = library_name(path)
    try:
        return Exports(name)
    except (OSError, AttributeError) as error:
        raise OSError(f"cannot load the zav library {name!r} ({error}); pass its path to "
                      "zav.Library() or set ZAV_LIBRARY") from error
