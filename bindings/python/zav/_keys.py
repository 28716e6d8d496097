"""Where the library takes its key material from, to say so when none could be obtained.

The order and its wording are zav_key_sources() and zav_key_places_text() of the C host header
zav_host.h, which the library itself decides with; the tests hold these to the header's texts and
to the place the library reads. The built-in place is the one the library's own file records
after ``ZAV_BUILT_IN_KEY_RECORD`` (empty: zav.key beside the library's file).
"""
from __future__ import annotations

import ctypes
import os
import sys
from typing import List, Optional, Tuple

KEY_FILE_VARIABLE = "ZAV_KEY_FILE"
CREDENTIALS_VARIABLE = "CREDENTIALS_DIRECTORY"
KEY_FILE_NAME = "zav.key"
KEY_HINT = "give a key with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one"
BUILT_IN_KEY_RECORD = b"zav built-in key file: "

SOURCE_VARIABLE = 1
SOURCE_CREDENTIALS = 2
SOURCE_BUILT_IN = 3

_WINDOWS = sys.platform == "win32"


def variables() -> Tuple[Optional[str], Optional[str]]:
    """The two variables as the library reads them: ignored in a set-ID program, and the
    credentials folder never on Windows."""
    if not _WINDOWS and (os.getuid() != os.geteuid() or os.getgid() != os.getegid()):
        return None, None
    credentials = None if _WINDOWS else os.environ.get(CREDENTIALS_VARIABLE)
    return os.environ.get(KEY_FILE_VARIABLE), credentials


def key_sources(key_file: Optional[str], credentials: Optional[str]) -> List[int]:
    """The places to try, in the library's order (zav_key_sources)."""
    if key_file:
        return [SOURCE_VARIABLE]
    sources = [SOURCE_CREDENTIALS] if credentials and not _WINDOWS else []
    return sources + [SOURCE_BUILT_IN]


def library_file(dll: ctypes.CDLL) -> Optional[str]:
    """The file the loaded library came from, found from the address of one of its exports."""
    try:
        if _WINDOWS:
            name = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
            length = kernel32.GetModuleFileNameW(ctypes.c_void_p(dll._handle), name, len(name))
            return name.value if 0 < length < len(name) else None

        class DlInfo(ctypes.Structure):
            _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                        ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

        info = DlInfo()
        address = ctypes.cast(dll.zav_pcGetVersion, ctypes.c_void_p)
        if not ctypes.CDLL(None).dladdr(address, ctypes.byref(info)) or not info.dli_fname:
            return None
        return os.fsdecode(info.dli_fname)
    except (OSError, AttributeError):
        return None


def built_in_place(library: Optional[str]) -> Optional[str]:
    """The library's built-in place as its file records it, else zav.key beside that file; None
    where the file cannot be told."""
    if library is None:
        return None
    try:
        with open(library, "rb") as f:
            content = f.read()
    except OSError:
        content = b""
    at = content.find(BUILT_IN_KEY_RECORD)
    end = content.find(b"\0", at) if at >= 0 else -1
    if end > at >= 0 and end > at + len(BUILT_IN_KEY_RECORD):
        return os.fsdecode(content[at + len(BUILT_IN_KEY_RECORD):end])
    return os.path.join(os.path.dirname(library), KEY_FILE_NAME)


def places(key_file: Optional[str], credentials: Optional[str],
           built_in: Optional[str]) -> Tuple[Tuple[str, ...], str]:
    """The paths of the places in order (the built-in one as "" where unknown) and the phrase
    that zav_key_places_text() makes of them."""
    paths: List[str] = []
    words: List[str] = []
    for source in key_sources(key_file, credentials):
        if source == SOURCE_VARIABLE:
            assert key_file
            paths.append(key_file)
            words.append(f"{KEY_FILE_VARIABLE}={key_file}")
        elif source == SOURCE_CREDENTIALS:
            assert credentials
            path = f"{credentials}/{KEY_FILE_NAME}"
            paths.append(path)
            words.append(f"${CREDENTIALS_VARIABLE}/{KEY_FILE_NAME} ({path})")
        else:
            paths.append(built_in or "")
            words.append(built_in or f"{KEY_FILE_NAME} beside the library")
    return tuple(paths), "looked for in " + ", then in ".join(words)
