"""Where the key is looked for: the package's names against the C host header, the error text of a
missing key, and the place the package names first against the key the library serves."""
import os
import re
import shutil
import sys
import unittest

from support import LIBRARY, SOURCE_DIR, TempDirTest, run_python, zav
from zav import _keys

HINT = "give a key with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one"


def host_header():
    with open(os.path.join(SOURCE_DIR, "include", "zav_host.h"), encoding="utf-8") as f:
        return f.read()


class HeaderNames(unittest.TestCase):
    def test_names_and_hint_are_the_headers(self):
        text = host_header()
        strings = dict(re.findall(r'#define (ZAV_\w+) "([^"]*)"', text))
        numbers = dict(re.findall(r"#define (ZAV_KEY_SOURCE_\w+) (\d+)u", text))
        self.assertEqual(_keys.KEY_FILE_VARIABLE, strings["ZAV_KEY_FILE_VARIABLE"])
        self.assertEqual(_keys.CREDENTIALS_VARIABLE, strings["ZAV_CREDENTIALS_VARIABLE"])
        self.assertEqual(_keys.KEY_FILE_NAME, strings["ZAV_KEY_FILE_NAME"])
        self.assertEqual(_keys.KEY_HINT, strings["ZAV_KEY_HINT"])
        self.assertEqual(_keys.BUILT_IN_KEY_RECORD.decode(), strings["ZAV_BUILT_IN_KEY_RECORD"])
        self.assertEqual((_keys.SOURCE_VARIABLE, _keys.SOURCE_CREDENTIALS, _keys.SOURCE_BUILT_IN),
                         tuple(int(numbers["ZAV_KEY_SOURCE_" + n])
                               for n in ("VARIABLE", "CREDENTIALS", "BUILT_IN")))
        self.assertEqual(_keys.KEY_HINT, HINT)


class BuiltInPlace(TempDirTest):
    def test_read_from_the_librarys_record(self):
        cases = (
            (b"\x7fELF..zav built-in key file: /etc/zav/zav.key\0more", "/etc/zav/zav.key"),
            (b"\x7fELF..zav built-in key file: \0more", self.path("zav.key")),
            (b"\x7fELF..no record at all", self.path("zav.key")),
        )
        for content, expected in cases:
            with self.subTest(content=content):
                library = self.write("libzav.so.0", content)
                self.assertEqual(_keys.built_in_place(library), expected)
        self.assertIsNone(_keys.built_in_place(None))

    def test_the_loaded_librarys_file(self):
        self.assertEqual(os.path.realpath(_keys.library_file(self.lib._session.exports.dll)),
                         os.path.realpath(LIBRARY))


# In a fresh process with the environment given, encoding fails for want of a key: the error's
# class, places and text, one per line.
MISSING_KEY = """
import os, zav
lib = zav.Library()
plain = os.path.join(os.environ["DIR"], "p")
with open(plain, "wb") as f:
    f.write(b"text")
try:
    lib.encode(plain, plain + ".zav")
except zav.KeyUnavailableError as e:
    print(type(e).__name__)
    print(repr(e.places))
    print(str(e))
    import pickle
    print(pickle.loads(pickle.dumps(e)).places == e.places)
"""

# Encodes, then prints the paths the package names for the key, in order.
ENCODE = """
import os, zav
from zav import _keys
lib = zav.Library()
plain = os.path.join(os.environ["DIR"], "p")
lib.encode(plain, plain + ".zav")
key_file, credentials = _keys.variables()
built_in = _keys.built_in_place(_keys.library_file(lib._session.exports.dll))
print("\\n".join(_keys.places(key_file, credentials, built_in)[0]))
"""

# Decodes under the key named by ZAV_KEY_FILE and prints whether the text came back.
DECODE = """
import os, zav
lib = zav.Library()
plain = os.path.join(os.environ["DIR"], "p")
lib.decode(plain + ".zav", plain + ".back")
print(open(plain + ".back", "rb").read() == open(plain, "rb").read())
"""


@unittest.skipIf(sys.platform == "win32", "service credentials are Linux's")
class MissingKey(TempDirTest):
    def setUp(self):
        super().setUp()
        # A copy of the library of its own, with nothing beside it.
        os.mkdir(self.path("lib"))
        self.library = self.path("lib/libzav.so.0")
        shutil.copyfile(LIBRARY, self.library)
        self.beside = self.path("lib/zav.key")
        os.mkdir(self.path("credentials"))

    def run_with(self, code, key_file, credentials):
        env = {"ZAV_LIBRARY": self.library, "DIR": self.dir}
        for name, value in (("ZAV_KEY_FILE", key_file), ("CREDENTIALS_DIRECTORY", credentials)):
            env[name] = value if value is not None else ""
        result = run_python(code, env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_the_text_says_where_the_key_was_looked_for(self):
        folder = self.path("credentials")
        cases = (
            (self.path("none.key"), None, (self.path("none.key"),),
             f"ZAV_KEY_FILE={self.path('none.key')}"),
            (None, folder, (folder + "/zav.key", self.beside),
             f"$CREDENTIALS_DIRECTORY/zav.key ({folder}/zav.key), then in {self.beside}"),
            (None, None, (self.beside,), self.beside),
        )
        for key_file, credentials, places, words in cases:
            with self.subTest(key_file=key_file, credentials=credentials):
                lines = self.run_with(MISSING_KEY, key_file, credentials)
                plain = self.path("p")
                self.assertEqual(lines, [
                    "KeyUnavailableError",
                    repr(places),
                    f"encode {plain} -> {plain}.zav: no key material could be obtained: looked "
                    f"for in {words} (ZAV_KEY_UNAVAILABLE); {HINT}",
                    "True"])

    def test_the_first_place_named_that_holds_a_file_is_the_key_served(self):
        keys = {name: self.write(name, bytes((i * 7 + n) % 256 for i in range(112)))
                for n, name in enumerate(("variable.key", "credential.key", "beside.key"))}
        folder = self.path("credentials")
        cases = (
            ("credential.key", None, True),    # the credential over the key beside
            ("beside.key", None, False),       # a folder without ours: the key beside
            ("variable.key", "variable.key", True),  # the variable over both
        )
        for served, variable, credential_present in cases:
            with self.subTest(served=served):
                shutil.copyfile(keys["beside.key"], self.beside)
                credential = os.path.join(folder, "zav.key")
                if credential_present:
                    shutil.copyfile(keys["credential.key"], credential)
                elif os.path.exists(credential):
                    os.remove(credential)
                self.write("p", b"which key?\n")
                key_file = keys[variable] if variable else None
                named = self.run_with(ENCODE, key_file, folder)
                first = next(p for p in named if os.path.exists(p))
                self.assertEqual(self.read(first), self.read(keys[served]))
                for name, path in keys.items():
                    decoded = self.run_with(DECODE, path, None)
                    self.assertEqual(decoded, [str(name == served)], name)


if __name__ == "__main__":
    unittest.main()
