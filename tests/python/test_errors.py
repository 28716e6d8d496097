"""Failures as a Python caller expects them: the operating system's reason in the message,
OSError for reads and writes, every refusal a zav.Error."""
import errno
import os
import pickle
import unittest

from support import TempDirTest, zav


class OsReasons(TempDirTest):
    def test_read_and_write_failures_are_os_errors_with_the_reason(self):
        plain = self.write("plain", b"text\n")
        missing = self.path("missing")
        no_dir = self.path("no-dir/out")
        # (call, args, class, errno, filename, reason in the message)
        cases = [
            (self.lib.open, (missing,), zav.ReadFailedError, errno.ENOENT, missing,
             "No such file or directory"),
            (self.lib.encode, (missing, self.path("o")), zav.ReadFailedError, errno.ENOENT,
             missing, "No such file or directory"),
            (self.lib.open, (self.dir,), zav.ReadFailedError, errno.EISDIR, self.dir,
             "Is a directory"),
            (self.lib.encode, (plain, no_dir), zav.WriteFailedError, errno.ENOENT, no_dir,
             "No such file or directory"),
            (self.lib.encode, (plain, self.dir), zav.WriteFailedError, errno.EISDIR, self.dir,
             "Is a directory"),
        ]
        for call, args, cls, number, filename, reason in cases:
            with self.subTest(call=call.__name__, args=args):
                with self.assertRaises(OSError) as caught:
                    call(*args)
                error = caught.exception
                self.assertIs(type(error), cls)
                self.assertIsInstance(error, zav.Error)
                self.assertEqual(error.errno, number)
                self.assertEqual(error.filename, filename)
                self.assertEqual(error.reason, reason)
                self.assertIn(f": {reason} (ZAV_", str(error))

    def test_a_missing_file_is_caught_as_an_os_error_by_its_errno(self):
        try:
            with self.lib.open(self.path("gone")):
                self.fail("opened a missing file")
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOENT)
            self.assertEqual(error.strerror, os.strerror(errno.ENOENT))

    def test_an_empty_path_is_shown_quoted(self):
        for call, args, text in ((self.lib.open, ("",), "open '': "),
                                 (self.lib.encode, ("", "x"), "encode '' -> x: ")):
            with self.subTest(call=call.__name__):
                with self.assertRaises(zav.Error) as caught:
                    call(*args)
                self.assertTrue(str(caught.exception).startswith(text), str(caught.exception))

    def test_failures_without_an_os_reason_say_so_plainly(self):
        plain = self.write("plain", b"text\n")
        with self.assertRaises(zav.NotEncodedError) as caught:
            self.lib.decode(plain, self.path("o"))
        self.assertIsNone(caught.exception.reason)
        self.assertNotIsInstance(caught.exception, OSError)


class AlreadyOpen(TempDirTest):
    def test_is_a_zav_error_and_a_runtime_error(self):
        first, second = self.write("first", b"a"), self.write("second", b"b")
        with self.lib.open(first):
            with self.assertRaises(zav.Error) as caught:
                self.lib.open(second)
        error = caught.exception
        self.assertIs(type(error), zav.AlreadyOpenError)
        self.assertIsInstance(error, RuntimeError)
        self.assertEqual(error.paths, (second, first))
        self.assertEqual(error.name, "ZAV_ALREADY_OPEN")
        self.assertIn(repr(first), str(error))
        again = pickle.loads(pickle.dumps(error))
        self.assertEqual((type(again), again.paths, str(again)),
                         (zav.AlreadyOpenError, error.paths, str(error)))


class Pickling(unittest.TestCase):
    def test_an_os_reason_survives_pickling(self):
        error = zav.Error(8, "open", ("a",), (errno.ENOENT, "No such file or directory"))
        again = pickle.loads(pickle.dumps(error))
        self.assertIs(type(again), zav.ReadFailedError)
        self.assertEqual((again.errno, again.filename, again.reason, str(again)),
                         (errno.ENOENT, "a", "No such file or directory", str(error)))


if __name__ == "__main__":
    unittest.main()
