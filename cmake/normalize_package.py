"""Rewrites packages so that the same files give the same bytes, whatever the folder order or
the umask of the build that made them:

- a zip: its members in the byte order of their names, each with only its name, time, mode and
  content (no owner or other extra fields);
- a Debian package (an ar archive): each member's mode 0644, as dpkg-deb writes it.

    python3 normalize_package.py PACKAGE...
"""

import sys
import zipfile

AR_MAGIC = b"!<arch>\n"
AR_HEADER_BYTES = 60
AR_MODE = slice(40, 48)
AR_SIZE = slice(48, 58)


def normalize_zip(path: str) -> None:
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    members.sort(key=lambda member: member[0].filename.encode())
    with zipfile.ZipFile(path, "w") as target:
        for info, content in members:
            entry = zipfile.ZipInfo(info.filename, date_time=info.date_time)
            entry.create_system = 3  # Unix, whose mode bits external_attr carries
            entry.external_attr = info.external_attr
            entry.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(entry, content, compresslevel=9)


def normalize_deb(path: str) -> None:
    with open(path, "rb") as file:
        data = bytearray(file.read())
    if not data.startswith(AR_MAGIC):
        raise SystemExit(f"{path}: not an ar archive")
    offset = len(AR_MAGIC)
    while offset + AR_HEADER_BYTES <= len(data):
        header = data[offset : offset + AR_HEADER_BYTES]
        data[offset + AR_MODE.start : offset + AR_MODE.stop] = b"100644".ljust(8)
        size = int(header[AR_SIZE].decode().strip())
        offset += AR_HEADER_BYTES + size + size % 2  # members start at even offsets
    with open(path, "wb") as file:
        file.write(data)


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        if argument.endswith(".zip"):
            normalize_zip(argument)
        elif argument.endswith(".deb"):
            normalize_deb(argument)
        else:
            raise SystemExit(f"{argument}: neither a zip nor a Debian package")
