"""The host's answer to a pre-token, computed from the handshake table.

``response`` is the header's loop as it stands. ``ResponseTables`` computes the same value with
four look-ups: step k of the loop picks table[((p >> k) ^ (c_k >> k)) % 32], where c_k is the
XOR of table[0..k], so its term depends on bits k..k+4 of the pre-token p alone. Steps 0-7,
8-15 and 16-23 therefore depend on 12-bit windows of p starting at bits 0, 8 and 16, and steps
24-31 on its top 8 bits; each window's table also carries the 8 bits of p that the answer's
starting value contributes.
"""
from __future__ import annotations

import array
from typing import List, Optional, Sequence

from ._results import HANDSHAKE_TABLE_SIZE

_STEPS_PER_WINDOW = 8
_WINDOWS = ((0, 12), (8, 12), (16, 12), (24, 8))  # (first bit, bits)


def response(pre_token: int, table: Sequence[int]) -> int:
    """The response a guarded call must carry, as ``zav_response`` in zav_host.h computes it."""
    chain = pre_token
    expected = pre_token
    for k in range(HANDSHAKE_TABLE_SIZE):
        chain ^= table[k]
        expected ^= table[(chain >> k) % HANDSHAKE_TABLE_SIZE]
    return expected


class ResponseTables:
    """The response function of one handshake table, precomputed.

    Use the tables as ``a[p & 0xFFF] ^ b[(p >> 8) & 0xFFF] ^ c[(p >> 16) & 0xFFF] ^
    d[(p >> 24) & 0xFF]`` in a loop, or call the object; p may be the pre-token's bits read as a
    signed 32-bit value.
    """

    __slots__ = ("a", "b", "c", "d", "_packed")

    def __init__(self, table: Sequence[int]) -> None:
        if len(table) != HANDSHAKE_TABLE_SIZE:
            raise ValueError(f"a handshake table has {HANDSHAKE_TABLE_SIZE} words")
        words = [int(w) & 0xFFFFFFFF for w in table]
        chains = []
        chain = 0
        for word in words:
            chain ^= word
            chains.append(chain)
        built: List[List[int]] = []
        for first, bits in _WINDOWS:
            # Per step of this window: its term for each value of the five pre-token bits it
            # reads, those bits counted from the window's first bit.
            steps = []
            for k in range(first, first + _STEPS_PER_WINDOW):
                offset = (chains[k] >> k) % HANDSHAKE_TABLE_SIZE
                steps.append(([words[i ^ offset] for i in range(HANDSHAKE_TABLE_SIZE)], k - first))
            own_bits = 0xFF << first
            entries = []
            for v in range(1 << bits):
                term = (v << first) & own_bits
                for terms, shift in steps:
                    term ^= terms[(v >> shift) & 31]
                entries.append(term)
            built.append(entries)
        self.a, self.b, self.c, self.d = built
        self._packed: Optional[bytes] = None

    def packed(self) -> bytes:
        """The four tables one after another as native unsigned 32-bit words, for C code."""
        if self._packed is None:
            self._packed = array.array("I", self.a + self.b + self.c + self.d).tobytes()
        return self._packed

    def __call__(self, pre_token: int) -> int:
        return (self.a[pre_token & 0xFFF] ^ self.b[(pre_token >> 8) & 0xFFF]
                ^ self.c[(pre_token >> 16) & 0xFFF] ^ self.d[(pre_token >> 24) & 0xFF])
