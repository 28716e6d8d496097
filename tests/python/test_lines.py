"""Lines as the binding hands them out: the line reader's cases, joined, from plain files and
containers alike."""
import unittest

from support import TempDirTest

# (name, content, buffer size, lines). The reader's own cases, with each long line's pieces
# joined as the binding joins them.
CASES = [
    ("TwoLines", b"ab\ncd", 16, [b"ab", b"cd"]),
    ("NoEmptyLastLine", b"ab\n", 16, [b"ab"]),
    ("CrLfIsOneTerminator", b"ab\r\ncd", 16, [b"ab", b"cd"]),
    ("CrAlone", b"ab\rcd", 16, [b"ab", b"cd"]),
    ("CrAtTheEnd", b"ab\r", 16, [b"ab"]),
    ("LfLf", b"\n\n", 16, [b"", b""]),
    ("LfCrIsTwoTerminators", b"\n\r", 16, [b"", b""]),
    ("CrLfAlone", b"\r\n", 16, [b""]),
    ("CrCrLf", b"\r\r\n", 16, [b"", b""]),
    ("CrLfLf", b"a\r\n\nb", 16, [b"a", b"", b"b"]),
    ("Nul", b"a\0b", 16, [b"a", b"b"]),
    ("NulNul", b"\0\0", 16, [b"", b""]),
    ("NulThenLf", b"a\0\nb", 16, [b"a", b"", b"b"]),
    ("Empty", b"", 16, []),
    ("HighBytesAreContent", b"\xFF\x80\x7F\x01\n\xFE", 16, [b"\xFF\x80\x7F\x01", b"\xFE"]),
    ("LongLineWithTerminator", b"abcdef\n", 4, [b"abcdef"]),
    ("LongLineAtTheEnd", b"abcdefg", 4, [b"abcdefg"]),
    ("SizeMinusOneThenLf", b"abc\n", 4, [b"abc"]),
    ("SizeMinusOneThenCrLf", b"abc\r\nd", 4, [b"abc", b"d"]),
    ("SizeMinusOneThenNul", b"abc\0d", 4, [b"abc", b"d"]),
    ("SizeMinusOneAtTheEnd", b"abc", 4, [b"abc"]),
    ("OneMoreThanFits", b"abcd\n", 4, [b"abcd"]),
    ("CutBeforeCrLf", b"abcd\r\ne", 4, [b"abcd", b"e"]),
    ("SmallestSize", b"ab\nc", 2, [b"ab", b"c"]),
    ("ManyPiecesThenShortLines", b"x" * 1000 + b"\ny\n\nz", 7, [b"x" * 1000, b"y", b"", b"z"]),
    ("LongLinesEachSide", b"a" * 300 + b"\r\n" + b"b" * 299, 100, [b"a" * 300, b"b" * 299]),
]


class Lines(TempDirTest):
    def test_cases_from_plain_files_and_containers(self):
        for name, content, size, expected in CASES:
            for container in (False, True):
                with self.subTest(case=name, container=container):
                    path = (self.container(name, content) if container
                            else self.write(name, content))
                    with self.lib.open(path, buffer_size=size) as f:
                        self.assertEqual(list(f), expected)

    def test_a_line_longer_than_the_default_buffer_comes_whole(self):
        line = bytes(range(1, 256)).replace(b"\n", b"").replace(b"\r", b"") * 1000
        path = self.container("long", line + b"\nend")
        with self.lib.open(path) as f:
            self.assertEqual(list(f), [line, b"end"])

    def test_more_lines_than_one_batch(self):
        lines = [str(i).encode() * (i % 5) for i in range(1000)]
        path = self.container("many", b"\n".join(lines))
        with self.lib.open(path, buffer_size=3) as f:
            self.assertEqual(list(f), lines)

    def test_encoding_gives_str_with_the_errors_handler(self):
        path = self.container("text", "grüße\nnaïve\r\n".encode("utf-8") + b"bad \xff")
        with self.lib.open(path, encoding="utf-8", errors="replace", buffer_size=3) as f:
            self.assertEqual(list(f), ["grüße", "naïve", "bad \ufffd"])
        with self.lib.open(path, encoding="utf-8") as f:
            self.assertEqual(next(f), "grüße")
            with self.assertRaises(UnicodeDecodeError):
                list(f)

    def test_a_line_that_cannot_be_decoded_raises_and_the_next_read_goes_on(self):
        # (name, lines, buffer size): the line that cannot be decoded first, in the middle, last,
        # twice in a row, joined from pieces, and after the first batch of lines. Each read of
        # that line raises UnicodeDecodeError; the next read gives the line after it, and
        # readline() gives "" only at the end.
        bad = b"bad \xff line"
        many = [b"line %d" % i for i in range(150)]
        cases = [
            ("first", [bad, b"two", b"three"], 64),
            ("middle", [b"one", bad, b"three"], 64),
            ("last", [b"one", b"two", bad], 64),
            ("twice in a row", [b"one", bad, bad, b"four"], 64),
            ("joined from pieces", [b"one", b"x" * 20 + bad + b"y" * 20, b"three"], 4),
            ("after the first batch", many[:100] + [bad] + many[100:], 64),
        ]
        error = "UnicodeDecodeError"

        def decoded(line):
            try:
                return line.decode("utf-8")
            except UnicodeDecodeError:
                return error

        def by_next(f):
            got = []
            while True:
                try:
                    got.append(next(f))
                except StopIteration:
                    return got
                except UnicodeDecodeError:
                    got.append(error)

        def by_for(f):
            got = []
            while True:
                try:
                    for line in f:
                        got.append(line)
                    return got
                except UnicodeDecodeError:
                    got.append(error)

        def by_readline(f, calls):
            got = []
            for _ in range(calls):
                try:
                    got.append(f.readline())
                except UnicodeDecodeError:
                    got.append(error)
            return got

        for name, lines, size in cases:
            expected = [decoded(line) for line in lines]
            for kind, make in (("plain", self.write), ("container", self.container)):
                path = make("p", b"\n".join(lines))
                with self.subTest(case=name, file=kind):
                    with self.lib.open(path, encoding="utf-8", buffer_size=size) as f:
                        self.assertEqual(by_next(f), expected)
                    with self.lib.open(path, encoding="utf-8", buffer_size=size) as f:
                        self.assertEqual(by_for(f), expected)
                    with self.lib.open(path, encoding="utf-8", buffer_size=size) as f:
                        self.assertEqual(by_readline(f, len(lines) + 2),
                                         [e if e == error else e + "\n" for e in expected]
                                         + ["", ""])
                        self.assertFalse(f.closed)

    def test_unknown_encoding_or_handler_is_refused_before_opening(self):
        path = self.write("p", b"a")
        with self.assertRaises(LookupError):
            self.lib.open(path, encoding="no-such-encoding")
        with self.assertRaises(LookupError):
            self.lib.open(path, encoding="ascii", errors="no-such-handler")
        with self.lib.open(path) as f:
            self.assertEqual(list(f), [b"a"])

    def test_buffer_size_out_of_range_is_refused(self):
        path = self.write("p", b"a")
        for size in (-1, 0, 1, 1 << 32):
            with self.subTest(size=size), self.assertRaises(ValueError):
                self.lib.open(path, buffer_size=size)

    def test_next_and_for_share_one_position(self):
        path = self.write("p", b"1\n2\n3\n4")
        with self.lib.open(path) as f:
            self.assertEqual(next(f), b"1")
            self.assertEqual([line for line in f], [b"2", b"3", b"4"])
            with self.assertRaises(StopIteration):
                next(f)


if __name__ == "__main__":
    unittest.main()
