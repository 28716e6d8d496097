"""Encode, decode and open through the binding: round trips, path types, and each failure with
its class."""
import os
import pathlib
import sys
import unittest

from support import LIBRARY, TempDirTest, run_python, zav

CONTENTS = [b"", b"x", b"eight by", b"line one\nline two\r\n\0tail", bytes(range(256)) * 40]


class RoundTrips(TempDirTest):
    def test_encode_then_decode_gives_the_bytes_back(self):
        for i, content in enumerate(CONTENTS):
            with self.subTest(length=len(content)):
                plain = self.write(f"p{i}", content)
                encoded, decoded = self.path(f"p{i}.zav"), self.path(f"p{i}.out")
                self.lib.encode(plain, encoded)
                self.assertNotEqual(self.read(encoded)[12:], content or b"-")
                self.lib.decode(encoded, decoded)
                self.assertEqual(self.read(decoded), content)

    def test_in_place_both_ways(self):
        path = self.write("same", CONTENTS[3])
        self.lib.encode(path, path)
        self.assertTrue(self.read(path).startswith(b"ZAV*\0NX\x01"))
        self.lib.decode(path, path)
        self.assertEqual(self.read(path), CONTENTS[3])

    def test_a_container_and_its_plain_file_open_to_the_same_lines(self):
        plain = self.write("t", CONTENTS[3])
        encoded = self.path("t.zav")
        self.lib.encode(plain, encoded)
        read = []
        for path in (plain, encoded):
            with self.lib.open(path) as f:
                read.append(list(f))
        self.assertEqual(read[0], [b"line one", b"line two", b"", b"tail"])
        self.assertEqual(read[0], read[1])


class PathTypes(TempDirTest):
    def test_str_bytes_and_path_like(self):
        name = "caf\u00e9 and space"
        kinds = {"str": str, "bytes": os.fsencode, "PathLike": pathlib.Path}
        for kind, convert in kinds.items():
            with self.subTest(kind=kind):
                plain = self.write(name + kind, b"a\nb")
                encoded, decoded = plain + ".zav", plain + ".out"
                self.lib.encode(convert(plain), convert(encoded))
                self.lib.decode(convert(encoded), convert(decoded))
                self.assertEqual(self.read(decoded), b"a\nb")
                with self.lib.open(convert(encoded)) as f:
                    self.assertEqual(list(f), [b"a", b"b"])
                    self.assertEqual(f.name, convert(encoded))

    def test_a_nul_inside_a_path_is_refused_before_the_library_sees_it(self):
        # The library would read the path only up to the NUL: another file.
        plain = self.write("p", b"a")
        for bad in (plain + "\0.other", os.fsencode(plain) + b"\0x"):
            with self.subTest(path=bad):
                with self.assertRaises(ValueError):
                    self.lib.open(bad)
                with self.assertRaises(ValueError):
                    self.lib.encode(plain, bad)
                with self.assertRaises(ValueError):
                    self.lib.decode(bad, plain)
        self.assertEqual(os.listdir(self.dir), ["p"])

    def test_other_types_are_refused(self):
        for bad in (None, 3, ["p"]):
            with self.subTest(path=bad), self.assertRaises(TypeError):
                self.lib.open(bad)


class Failures(TempDirTest):
    def assertFails(self, cls, code, call, *args):
        with self.assertRaises(zav.Error) as caught:
            call(*args)
        error = caught.exception
        self.assertIs(type(error), cls)
        self.assertEqual(error.code, code)
        self.assertEqual(error.name, zav.result_name(code))
        self.assertEqual(error.paths, args)
        return error

    def test_each_failure_raises_its_class(self):
        plain = self.write("plain", b"text\n")
        container = self.container("c", b"text\n")
        missing = self.path("missing")
        no_dir = self.path("no-dir/out")
        bad_mode = self.write("mode2", b"ZAV*\0NX\x02\0\0\0\0")
        short = self.write("short", b"ZAV*\0NX\x01\0")
        R = zav.Result
        cases = [
            (zav.NotEncodedError, R.NOT_ENCODED, self.lib.decode, plain, self.path("o1")),
            (zav.AlreadyEncodedError, R.ALREADY_ENCODED, self.lib.encode, container, self.path("o2")),
            (zav.ReadFailedError, R.READ_FAILED, self.lib.encode, missing, self.path("o3")),
            (zav.ReadFailedError, R.READ_FAILED, self.lib.open, missing),
            (zav.WriteFailedError, R.WRITE_FAILED, self.lib.encode, plain, no_dir),
            (zav.WriteFailedError, R.WRITE_FAILED, self.lib.decode, container, no_dir),
            (zav.Error, R.BAD_MODE, self.lib.open, bad_mode),
            (zav.Error, R.TRUNCATED, self.lib.decode, short, self.path("o4")),
            (zav.Error, R.BAD_ARGUMENT, self.lib.encode, "", self.path("o5")),
            (zav.Error, R.BAD_ARGUMENT, self.lib.open, ""),
        ]
        for cls, code, call, *args in cases:
            with self.subTest(cls=cls.__name__, code=code.name, call=call.__name__):
                self.assertFails(cls, code, call, *args)
        self.assertFalse(any(n.startswith("o") for n in os.listdir(self.dir)))

    def test_too_large(self):
        big = self.path("big")
        with open(big, "wb") as f:
            f.truncate(zav.MAX_FILE_BYTES + 1)
        self.assertFails(zav.TooLargeError, zav.Result.TOO_LARGE, self.lib.encode, big,
                         self.path("o"))
        self.assertFails(zav.TooLargeError, zav.Result.TOO_LARGE, self.lib.open, big)

    def test_access_denied_when_the_answers_are_wrong(self):
        session = self.lib._session
        right = session.tables
        session.tables = zav._handshake.ResponseTables([0] * zav.HANDSHAKE_TABLE_SIZE)
        try:
            plain = self.write("p", b"a")
            self.assertFails(zav.AccessDeniedError, zav.Result.ACCESS_DENIED, self.lib.encode,
                             plain, self.path("o"))
            self.assertFails(zav.AccessDeniedError, zav.Result.ACCESS_DENIED, self.lib.open, plain)
        finally:
            session.tables = right
        self.assertFalse(os.path.exists(self.path("o")))

    def test_key_unavailable_in_a_process_without_key_material(self):
        result = run_python(KEYLESS, {"ZAV_LIBRARY": LIBRARY, "ZAV_KEY_FILE": self.path("nokey"),
                                      "DIR": self.dir})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(),
                         ["KeyUnavailableError", "ZAV_KEY_UNAVAILABLE"] * 3 + ["plain-opens"])

    @unittest.skipUnless(sys.platform.startswith("linux"), "address-space limit of Linux")
    def test_out_of_memory_under_an_address_space_limit(self):
        result = run_python(NO_MEMORY, {"ZAV_LIBRARY": LIBRARY, "DIR": self.dir})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["OutOfMemoryError", "ZAV_OUT_OF_MEMORY", "a"])


# Without key material encoding, decoding and opening a container fail; a plain file opens.
KEYLESS = """
import os, zav
lib = zav.Library()
plain = os.path.join(os.environ["DIR"], "k")
container = plain + ".zav"
with open(plain, "wb") as f:
    f.write(b"a")
with open(container, "wb") as f:
    f.write(b"ZAV*\\0NX\\x01" + (8).to_bytes(4, "little") + bytes(8))
for call, args in ((lib.encode, (plain, plain + ".out")), (lib.decode, (container, plain + ".out")),
                   (lib.open, (container,))):
    try:
        call(*args)
    except zav.Error as e:
        print(type(e).__name__, e.name)
with lib.open(plain) as f:
    print("plain-opens" if list(f) == [b"a"] else "wrong-lines")
"""

# The library holds a file whole in memory; with no room left for it, opening fails cleanly and
# the next open works.
NO_MEMORY = """
import os, resource, zav
lib = zav.Library()
big = os.path.join(os.environ["DIR"], "m")
with open(big, "wb") as f:
    f.truncate(120_000_000)
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + 64 * 2**20, resource.RLIM_INFINITY))
try:
    lib.open(big)
except zav.Error as e:
    print(type(e).__name__, e.name)
small = big + ".small"
with open(small, "wb") as f:
    f.write(b"a")
with lib.open(small) as f:
    print(*(line.decode() for line in f))
"""


if __name__ == "__main__":
    unittest.main()
