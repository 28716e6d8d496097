"""Result codes, names and messages against the C headers, which are the reference."""
import os
import pickle
import re
import unittest

from support import SOURCE_DIR, zav

INCLUDE = os.path.join(SOURCE_DIR, "include")


def header(name):
    with open(os.path.join(INCLUDE, name), encoding="utf-8") as f:
        return f.read()


def switch_of(function, text):
    """The case labels and returned strings of one function's switch, and its default."""
    body = re.search(function + r"\(uint32_t code\) \{(.*?)\n\}", text, re.S).group(1)
    cases = dict(re.findall(r"case (ZAV_\w+):\s*return \"([^\"]*)\";", body))
    default = re.search(r"default:\s*return \"([^\"]*)\";", body).group(1)
    return cases, default


class ResultCodes(unittest.TestCase):
    def setUp(self):
        defines = dict(re.findall(r"#define (ZAV_\w+) (\d+)u?\b", header("zav.h")))
        self.sizes = {k: int(defines.pop(k)) for k in ("ZAV_HANDSHAKE_TABLE_SIZE",
                                                       "ZAV_MAX_FILE_BYTES")}
        self.codes = {name: int(value) for name, value in defines.items()}

    def test_every_code_of_the_header_and_no_other(self):
        self.assertEqual({"ZAV_" + r.name: int(r) for r in zav.Result}, self.codes)

    def test_sizes(self):
        self.assertEqual(zav.HANDSHAKE_TABLE_SIZE, self.sizes["ZAV_HANDSHAKE_TABLE_SIZE"])
        self.assertEqual(zav.MAX_FILE_BYTES, self.sizes["ZAV_MAX_FILE_BYTES"])

    def test_names_and_messages_match_the_host_header(self):
        text = header("zav_host.h")
        for function, ours in (("zav_result_name", zav.result_name),
                               ("zav_result_message", zav.result_message)):
            cases, default = switch_of(function, text)
            self.assertEqual(set(cases), set(self.codes), function)
            for name, expected in cases.items():
                with self.subTest(function=function, code=name):
                    self.assertEqual(ours(self.codes[name]), expected)
            for unknown in (6, 9, 17, 0xFFFFFFFF, -1):
                with self.subTest(function=function, code=unknown):
                    self.assertEqual(ours(unknown), default)


class Errors(unittest.TestCase):
    SUBCLASSES = {
        zav.Result.ACCESS_DENIED: zav.AccessDeniedError,
        zav.Result.NOT_ENCODED: zav.NotEncodedError,
        zav.Result.ALREADY_ENCODED: zav.AlreadyEncodedError,
        zav.Result.TOO_LARGE: zav.TooLargeError,
        zav.Result.KEY_UNAVAILABLE: zav.KeyUnavailableError,
        zav.Result.READ_FAILED: zav.ReadFailedError,
        zav.Result.WRITE_FAILED: zav.WriteFailedError,
        zav.Result.OUT_OF_MEMORY: zav.OutOfMemoryError,
    }

    def test_each_code_gets_its_class_name_and_message(self):
        for code in list(zav.Result) + [6, 99]:
            with self.subTest(code=code):
                error = zav.Error(code)
                self.assertIs(type(error), self.SUBCLASSES.get(code, zav.Error))
                self.assertIsInstance(error, zav.Error)
                self.assertEqual(error.code, code)
                self.assertEqual(error.name, zav.result_name(code))
                self.assertEqual(error.message, zav.result_message(code))

    def test_text_names_the_operation_the_paths_and_the_code(self):
        error = zav.Error(14, "decode", ("notes.txt", b"out"))
        self.assertEqual(str(error),
                         "decode notes.txt -> out: the source is not a container (ZAV_NOT_ENCODED)")
        # A missing key ends with how to give one.
        self.assertEqual(str(zav.Error(16)),
                         "no key material could be obtained (ZAV_KEY_UNAVAILABLE); give a key "
                         "with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one")

    def test_survives_pickling(self):
        error = pickle.loads(pickle.dumps(zav.Error(13, "encode", ("a", "b"))))
        self.assertIs(type(error), zav.AlreadyEncodedError)
        self.assertEqual((error.code, error.operation, error.paths), (13, "encode", ("a", "b")))
        missing = pickle.loads(pickle.dumps(zav.Error(16, "open", ("a",), (None, "why"), ("k",))))
        self.assertIs(type(missing), zav.KeyUnavailableError)
        self.assertEqual((missing.reason, missing.places), ("why", ("k",)))


if __name__ == "__main__":
    unittest.main()
