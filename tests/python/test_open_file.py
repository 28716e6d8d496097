"""The open file's life: released on leaving the block, also on an exception; one at a time;
nothing read after close; threads kept apart."""
import gc
import os
import threading
import unittest

from support import LIBRARY, TempDirTest, library, run_python, zav


class OpenFile(TempDirTest):
    def test_leaving_the_block_on_an_exception_releases_the_file(self):
        path = self.write("p", b"1\n2\n3")
        with self.assertRaises(KeyError):
            with self.lib.open(path) as f:
                self.assertEqual(next(f), b"1")
                raise KeyError("host failure")
        self.assertTrue(f.closed)
        self.assertNothingOpen()
        with self.lib.open(path) as again:
            self.assertEqual(list(again), [b"1", b"2", b"3"])

    def test_a_second_open_is_refused_while_one_is_open(self):
        first_path, second_path = self.write("a", b"a1\na2"), self.write("b", b"b1")
        with self.lib.open(first_path) as first:
            self.assertEqual(next(first), b"a1")
            # Another Library over the same shared object shares the one open file.
            for lib in (self.lib, library()):
                with self.assertRaises(zav.AlreadyOpenError) as caught:
                    lib.open(second_path)
                self.assertIn("a", str(caught.exception))
            self.assertEqual(list(first), [b"a2"])
        with self.lib.open(second_path) as second:
            self.assertEqual(list(second), [b"b1"])

    def test_a_failed_open_leaves_nothing_open(self):
        with self.assertRaises(zav.ReadFailedError):
            self.lib.open(self.path("missing"))
        self.assertNothingOpen()
        with self.lib.open(self.write("p", b"x")) as f:
            self.assertEqual(list(f), [b"x"])

    def test_a_closed_file_reads_nothing_more(self):
        old_path, new_path = self.write("old", b"o1\no2\no3"), self.write("new", b"n1\nn2")
        f = self.lib.open(old_path)
        lines = iter(f)
        self.assertEqual(next(lines), b"o1")
        f.close()
        f.close()
        with self.assertRaises(ValueError):
            iter(f)
        with self.assertRaises(ValueError):
            next(f)
        with self.lib.open(new_path) as new:
            # The old iterator must not hand out the next file's lines.
            self.assertEqual(list(lines), [])
            self.assertEqual(list(new), [b"n1", b"n2"])

    def test_closing_inside_the_loop_ends_it(self):
        path = self.write("p", b"\n".join(b"%d" % i for i in range(500)))
        seen = []
        with self.lib.open(path) as f:
            for line in f:
                seen.append(line)
                if len(seen) == 3:
                    f.close()
        self.assertEqual(seen, [b"0", b"1", b"2"])

    def test_a_file_dropped_without_close_is_released(self):
        path = self.write("p", b"x")
        f = self.lib.open(path, encoding="ascii")
        self.assertEqual(next(f), "x")
        del f
        gc.collect()
        self.assertNothingOpen()

    def test_a_file_collected_during_a_call_of_the_same_thread_is_released(self):
        # The collector may run while this thread holds the binding's lock, inside any call.
        result = run_python(COLLECTED_UNDER_THE_LOCK, {"ZAV_LIBRARY": LIBRARY, "DIR": self.dir})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["released", "b"])

    def test_iterating_an_unnamed_file_reads_it_then_releases_it(self):
        path = self.write("p", b"1\n2")
        self.assertEqual([line for line in self.lib.open(path)], [b"1", b"2"])
        self.assertNothingOpen()
        lines = iter(self.lib.open(path))
        gc.collect()
        self.assertEqual(list(lines), [b"1", b"2"])
        del lines
        self.assertNothingOpen()

    def test_reading_and_converting_from_two_threads(self):
        # Each pre-token is answered and spent under one lock: without it the converting thread
        # would replace the reader's pre-token between its two calls.
        lines = [b"line %d" % i for i in range(20000)]
        text = self.container("t", b"\n".join(lines))
        plain = self.write("p", b"x" * 1000)
        failures = []
        done = threading.Event()

        def convert():
            try:
                n = 0
                while not done.is_set() or n < 20:
                    self.lib.encode(plain, self.path("p.zav"))
                    self.lib.decode(self.path("p.zav"), self.path("p.out"))
                    n += 1
            except zav.Error as error:
                failures.append(error)

        worker = threading.Thread(target=convert)
        worker.start()
        try:
            with self.lib.open(text) as f:
                got = list(f)
        finally:
            done.set()
            worker.join()
        self.assertEqual(failures, [])
        self.assertEqual(got, lines)
        self.assertEqual(self.read(self.path("p.out")), b"x" * 1000)


COLLECTED_UNDER_THE_LOCK = """
import gc, os, zav
lib = zav.Library()
path = os.path.join(os.environ["DIR"], "c")
with open(path, "wb") as f:
    f.write(b"a\\nb")
f = lib.open(path)
f.cycle = f
del f
session = lib._session
with session.lock:
    gc.collect()
print("released" if session.open_number is None else "still open")
with lib.open(path) as f:
    print(list(f)[1].decode())
"""


class Loading(unittest.TestCase):
    def test_library_name_comes_from_the_argument_then_the_environment(self):
        from zav._loader import library_name
        from unittest import mock
        with mock.patch.dict("os.environ", {"ZAV_LIBRARY": "/from/env.so"}):
            self.assertEqual(library_name("/explicit.so"), "/explicit.so")
            self.assertEqual(library_name(b"/explicit.so"), "/explicit.so")
            self.assertEqual(library_name(None), "/from/env.so")
        with mock.patch.dict("os.environ", {"ZAV_LIBRARY": ""}):
            self.assertEqual(library_name(None), zav.DEFAULT_NAME)

    def test_a_library_that_cannot_be_loaded_says_what_was_tried(self):
        with self.assertRaises(OSError) as caught:
            zav.Library("/nonexistent/libzav.so.0")
        self.assertIn("/nonexistent/libzav.so.0", str(caught.exception))
        self.assertIn("ZAV_LIBRARY", str(caught.exception))

    def test_version(self):
        self.assertEqual(library().version, zav.__version__)
        # project(VERSION) in CMakeLists.txt is where the version is set.
        self.assertEqual(zav.__version__, os.environ["ZAV_PROJECT_VERSION"])


if __name__ == "__main__":
    unittest.main()
