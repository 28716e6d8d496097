"""The open file as an io reader: read, readline and readlines; close from another thread; the
line buffer wiped; which line loop hands out the lines."""
import os
import sys
import threading
import unittest

from support import BINDINGS, LIBRARY, TempDirTest, run_python, zav

CONTENT = b"one\r\ntwo\n\nfour\0five"
LINES = [b"one", b"two", b"", b"four", b"five"]


class Reading(TempDirTest):
    def test_read_readline_and_readlines_give_lines_with_newlines(self):
        # (call, its results in order): each from a freshly opened file, bytes then str.
        cases = [
            ("read()", lambda f: [f.read(), f.read()], [b"one\ntwo\n\nfour\nfive\n", b""]),
            ("read(-1)", lambda f: [f.read(-1)], [b"one\ntwo\n\nfour\nfive\n"]),
            ("read(None)", lambda f: [f.read(None)], [b"one\ntwo\n\nfour\nfive\n"]),
            ("read(n)", lambda f: [f.read(2), f.read(5), f.read(0), f.read()],
             [b"on", b"e\ntwo", b"", b"\n\nfour\nfive\n"]),
            ("readline()", lambda f: [f.readline() for _ in range(7)],
             [b"one\n", b"two\n", b"\n", b"four\n", b"five\n", b"", b""]),
            ("readline(n)", lambda f: [f.readline(2), f.readline(9), f.readline(0),
                                       f.readline(-1)], [b"on", b"e\n", b"", b"two\n"]),
            ("readlines()", lambda f: [f.readlines(), f.readlines()],
             [[b"one\n", b"two\n", b"\n", b"four\n", b"five\n"], []]),
            ("readlines(hint)", lambda f: [f.readlines(5), f.readlines(1)],
             [[b"one\n", b"two\n"], [b"\n"]]),
            ("next after read(n)", lambda f: [f.read(1), next(f), next(f)], [b"o", b"ne", b"two"]),
            ("for after readline(n)", lambda f: [f.readline(3), list(f)],
             [b"one", [b"", b"two", b"", b"four", b"five"]]),
            ("readline after next", lambda f: [next(f), f.readline(), list(f)],
             [b"one", b"two\n", [b"", b"four", b"five"]]),
        ]
        path = self.write("p", CONTENT)
        for name, call, expected in cases:
            for encoding in (None, "ascii"):
                with self.subTest(call=name, encoding=encoding):
                    with self.lib.open(path, encoding=encoding) as f:
                        got = call(f)
                    if encoding is not None:
                        expected_here = [[x.decode() for x in e] if isinstance(e, list)
                                         else e.decode() for e in expected]
                    else:
                        expected_here = expected
                    self.assertEqual(got, expected_here)

    def test_a_closed_file_refuses_every_read(self):
        f = self.lib.open(self.write("p", CONTENT))
        f.close()
        for call in (f.read, f.readline, f.readlines, lambda: f.read(3)):
            with self.assertRaises(ValueError):
                call()

    def test_close_from_another_thread_while_one_iterates(self):
        # Once raised "generator already executing" in most tries.
        path = self.write("p", b"\n".join(b"line %d" % i for i in range(5000)))
        for attempt in range(200):
            f = self.lib.open(path)
            started = threading.Event()
            failures = []
            counted = []

            def iterate():
                n = 0
                try:
                    for _ in f:
                        n += 1
                        if n == 10:
                            started.set()
                except BaseException as error:  # noqa: BLE001 - reported below
                    failures.append(error)
                counted.append(n)

            reader = threading.Thread(target=iterate)
            reader.start()
            self.assertTrue(started.wait(5), "the reader never got going")
            try:
                f.close()
            except BaseException as error:  # noqa: BLE001
                failures.append(error)
            reader.join(10)
            with self.subTest(attempt=attempt):
                self.assertEqual(failures, [])
                self.assertTrue(f.closed)
                self.assertEqual(len(counted), 1)
                self.assertGreaterEqual(counted[0], 10)
                self.assertLessEqual(counted[0], 5000)
            self.assertNothingOpen()


class LineBuffer(TempDirTest):
    @unittest.skipUnless(sys.platform.startswith("linux"), "reads /proc/self/mem")
    def test_no_line_is_left_in_the_process_after_close(self):
        # The lines go through the line buffer (and a long one through the pieces) in cp037,
        # decoded straight into str objects that hold other bytes, so after close the marker's
        # cp037 bytes could be left nowhere but in memory the binding failed to wipe: the last line
        # in the line buffer, the long one in the block its pieces are joined in (8 KiB) and in
        # the 4 KiB block it outgrew, freed when the larger one is made. The long line is a little
        # longer than 4 KiB, so that its own str cannot take over the freed block, and holds the
        # marker every 518 bytes, so that what the allocator leaves of the block holds it.
        result = run_python(WIPE_CHECK, {"ZAV_LIBRARY": LIBRARY, "DIR": self.dir})
        self.assertEqual(result.returncode, 0, result.stderr)
        if zav.LINE_READER == "extension":
            self.assertEqual(result.stdout.split(), ["open", "1", "closed", "0"])
        else:
            # The ctypes loop hands each line to Python as a bytes copy before it is decoded;
            # those copies cannot be wiped. Its own buffer is.
            self.assertEqual(result.stdout.split()[:2], ["open", "1"])
            self.assertIn("buffer-clear", result.stdout.split())


# Writes the file in a child of its own, so that the marker's bytes never exist in this process
# but for the library's copy and the binding's buffers; counts the regions holding the marker.
WIPE_CHECK = r"""
import os, re, subprocess, sys, zav
path = os.path.join(os.environ["DIR"], "secret")
subprocess.run([sys.executable, "-c", '''
import sys
mark = ("SECRET" + "-LINE-" + "MARKER").encode("cp037")
long = (bytes([0xC1]) * 500 + mark) * 8 + bytes([0xC2]) * 50
with open(sys.argv[1], "wb") as f:
    f.write(bytes([0xC3]) * 40 + b"\\n" + long + b"\\n" + bytes([0xC5]) * 5 + mark)
''', path], check=True)
first = "SECRET-".encode("cp037")
second = "LINE-MARKER".encode("cp037")

def regions_with_marker():
    found = 0
    with open("/proc/self/maps") as maps, open("/proc/self/mem", "rb", 0) as mem:
        for entry in maps.read().splitlines():
            fields = entry.split()
            special = len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")
            if not fields[1].startswith("rw") or special:
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                data = mem.read(end - start)
            except (OSError, ValueError, OverflowError):
                continue
            at = data.find(first)
            while at >= 0:
                if data[at + len(first):at + len(first) + len(second)] == second:
                    found += 1
                    break
                at = data.find(first, at + 1)
    return found

lib = zav.Library()
f = lib.open(path, encoding="cp037", buffer_size=256)
lines = list(f)
assert lines[2] == "EEEEESECRET-LINE-MARKER", lines
print("open", min(regions_with_marker(), 1))
reader = f._file.reader
f.close()
del lines
print("closed", regions_with_marker())
if hasattr(reader, "buffer"):
    print("buffer-clear" if reader.buffer.raw == bytes(reader.size) else "buffer-holds-bytes")
"""


class LineLoop(unittest.TestCase):
    def test_the_package_is_the_installed_one(self):
        installed = os.path.realpath(os.path.dirname(zav.__file__))
        self.assertFalse(installed.startswith(os.path.realpath(BINDINGS) + os.sep),
                         f"zav was imported from the source tree: {installed}")

    def test_the_expected_loop_is_the_one_in_use(self):
        expected = os.environ.get("ZAV_EXPECT_LINE_READER")
        if not expected:
            self.skipTest("ZAV_EXPECT_LINE_READER names the loop this run must use")
        self.assertEqual(zav.LINE_READER, expected)
        lib = zav.Library(LIBRARY)
        with lib.open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "support.py")) as f:
            kind = type(f._file.reader).__name__
            self.assertTrue(next(f))
        self.assertEqual(kind, "Reader" if expected == "extension" else "CtypesReader")


if __name__ == "__main__":
    unittest.main()
