"""Finds and loads the shared library and declares the C signatures of its exports."""
from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Optional

from .errors import PathArg

#: The name the system loader is asked for when neither a path nor $ZAV_LIBRARY is given.
DEFAULT_NAME = "zav.dll" if sys.platform == "win32" else "libzav.so.0"


class Exports:
    """The eight exports of one loaded library, with their C signatures.

    Calls that convert files or load them release the GIL (the work can take a while) and
    declare their argument types. The two calls made for every line keep the GIL and return C
    ints (a result code always fits; the caller masks the pre-token's bits), and the line reader
    declares no argument types: ctypes then passes a Python int as a C int masked to fit, which
    gives the uint32 response and size their bits at half the cost of declared conversions.
    """

    def __init__(self, name: str) -> None:
        self.name = name
        self.dll = ctypes.CDLL(name)
        handle = self.dll._handle
        u32 = ctypes.c_uint32

        def slow(symbol: str, restype: Any, *argtypes: Any) -> Any:
            function = getattr(self.dll, symbol)
            function.restype = restype
            function.argtypes = argtypes
            return function

        # The same library again, its functions called without releasing the GIL.
        self.quick_dll = ctypes.PyDLL(name)

        def quick(symbol: str) -> Any:
            function = getattr(self.quick_dll, symbol)
            function.restype = ctypes.c_int
            return function

        self.handle = handle
        self.init_lib = slow("zav_u32InitLib", u32, ctypes.POINTER(u32))
        self.open_file = slow("zav_u32OpenFile", u32, u32, ctypes.c_char_p)
        self.encode_file = slow("zav_u32EncodeFile", u32, u32, ctypes.c_char_p, ctypes.c_char_p)
        self.decode_file = slow("zav_u32DecodeFile", u32, u32, ctypes.c_char_p, ctypes.c_char_p)
        self.free = slow("zav_Free", None)
        self.get_version = slow("zav_pcGetVersion", ctypes.c_char_p)
        self.get_pre_token = quick("zav_u32GetPreToken")
        # read_line(response, buffer, size): a ctypes char array and two ints below 2**32.
        self.read_line = quick("zav_u32ReadLine")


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
