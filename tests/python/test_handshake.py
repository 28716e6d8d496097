"""The precomputed response against the header's loop, and both against the library."""
import random
import unittest

from support import LIBRARY, run_python, zav
from zav._handshake import ResponseTables


class Response(unittest.TestCase):
    def test_tables_give_the_loop_s_answer(self):
        rng = random.Random(14)
        tables = [[rng.getrandbits(32) for _ in range(32)] for _ in range(20)]
        tables += [[0] * 32, [0xFFFFFFFF] * 32, list(range(32))]
        tokens = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF] + [rng.getrandbits(32) for _ in range(300)]
        for table in tables:
            fast = ResponseTables(table)
            for token in tokens:
                expected = zav.response(token, table)
                self.assertEqual(fast(token), expected, (table, token))
                # The per-line calls read the pre-token as a signed C int.
                self.assertEqual(fast(token - (1 << 32) if token >> 31 else token), expected)

    def test_table_of_the_wrong_size_is_refused(self):
        with self.assertRaises(ValueError):
            ResponseTables([0] * 31)

    def test_the_library_accepts_the_loop_s_answer_and_refuses_another(self):
        # A fresh process, so that this test holds the table the library handed out.
        result = run_python(CHECK_IN_A_FRESH_PROCESS, {"ZAV_LIBRARY": LIBRARY})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["ZAV_READ_FAILED", "ZAV_ACCESS_DENIED"])


CHECK_IN_A_FRESH_PROCESS = """
import ctypes, os, zav
dll = ctypes.CDLL(os.environ["ZAV_LIBRARY"])
dll.zav_u32GetPreToken.restype = ctypes.c_uint32
table = (ctypes.c_uint32 * zav.HANDSHAKE_TABLE_SIZE)()
assert dll.zav_u32InitLib(table) == 0
for wrong in (0, 1):
    answer = zav.response(dll.zav_u32GetPreToken(), list(table)) ^ wrong
    print(zav.result_name(dll.zav_u32OpenFile(ctypes.c_uint32(answer), b"/nonexistent/x")))
"""


if __name__ == "__main__":
    unittest.main()
