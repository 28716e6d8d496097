#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the known-answer containers.

Run it again after the vectors change; the seeds are small files kept in the repository. The
files named by a hexadecimal digest beside them are inputs that fuzzing found, kept with -merge=1.
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
TEST_KEY = (ROOT / "tests" / "data" / "test.key").read_bytes()
MAX_FILE_BYTES = 128000000


def load_cases(path):
    cases, fields = [], {}
    for line in path.read_text().splitlines() + [""]:
        line = line.strip()
        if not line:
            if fields:
                cases.append(fields)
            fields = {}
        elif not line.startswith("#"):
            name, _, value = line.partition("=")
            fields[name.strip()] = bytes.fromhex(value.strip())
    return cases


def write(target, name, content):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(content)


def header(mode, length):
    return bytes([0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58, mode]) + length.to_bytes(4, "little")


def main():
    cases = load_cases(ROOT / "tests" / "data" / "containers.vec")
    under_test_key = [c for c in cases if c["KeyMaterial"] == TEST_KEY]
    others = [c for c in cases if c["KeyMaterial"] != TEST_KEY]
    longest = max(under_test_key, key=lambda c: len(c["Plain"]))["Container"]

    # decode: good containers, one under another key, and each way a header or body can be wrong.
    for case in under_test_key:
        write("decode", f"container-{len(case['Plain'])}", case["Container"])
    write("decode", "container-other-key", others[-1]["Container"])
    write("decode", "trailing-bytes", longest + b"\x00\xff" * 5)
    write("decode", "body-short", longest[:-1])
    write("decode", "magic-only", header(1, 0)[:7])
    write("decode", "header-short", header(1, 0)[:10])
    write("decode", "mode-2", header(2, 0))
    write("decode", "too-large", header(1, MAX_FILE_BYTES + 1) + bytes(16))
    write("decode", "plain", b"ZAV*\n")

    # open_read: flags, size count, sizes, then content.
    texts = {
        "lf": b"ab\ncd", "lf-end": b"ab\n", "crlf": b"ab\r\ncd", "cr": b"ab\rcd", "cr-end": b"ab\r",
        "lf-lf": b"\n\n", "lf-cr": b"\n\r", "nul": b"a\x00b", "empty": b"",
        "long-lf": b"abcdef\n", "long": b"abcdefg", "fits": b"abc\n", "mixed": b"x\r\r\ny\x00\nz\r",
    }
    for name, text in texts.items():
        write("open_read", f"plain-{name}", bytes([0, 0, 2]) + text)
        write("open_read", f"encoded-{name}", bytes([1, 2, 2, 0, 0xFF]) + text)
    write("open_read", "container-sizes", bytes([0, 3, 0, 5, 0xF0, 1]) + longest)
    write("open_read", "container-truncated", bytes([0, 0, 10]) + longest[:-3])
    write("open_read", "container-mode-2", bytes([0, 0, 10]) + header(2, 3) + bytes(8))

    # key_file: the sizes around a key file's 112 bytes, and each vector's material.
    for size in (0, 111, 113):
        write("key_file", f"size-{size}", TEST_KEY[:size] + bytes(max(0, size - len(TEST_KEY))))
    for index, material in enumerate(dict.fromkeys(c["KeyMaterial"] for c in cases)):
        write("key_file", f"material-{index}", material)


if __name__ == "__main__":
    main()
