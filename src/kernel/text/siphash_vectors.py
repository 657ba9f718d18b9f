# Answers for siphash_test.cpp from an implementation that is not ours:
# CPython 3.11+ hashes bytes with SipHash-1-3, and PYTHONHASHSEED=0 makes
# its key all zeros. Run: PYTHONHASHSEED=0 python3 siphash_vectors.py
import os
import sys

assert sys.hash_info.algorithm == "siphash13", sys.hash_info
assert os.environ.get("PYTHONHASHSEED") == "0", "run with PYTHONHASHSEED=0"


def sip(data: bytes) -> int:
    assert data, "CPython answers 0 for empty bytes without hashing"
    return hash(data) & 0xFFFFFFFFFFFFFFFF


# Lengths around the 8-byte block boundary: the bytes 0, 1, 2, ...
for n in range(1, 18):
    print(f"{{{n}, 0x{sip(bytes(range(n))):016x}ULL}},")

# Topic keys: the text's UTF-8 bytes, then 0xFF.
for text in ["", "a", "定时提醒\n该喝水啦，保持水分充足", "Reminder\nIt’s time for “Stretch”!"]:
    h = sip(text.encode() + b"\xff")
    print(repr(text), f"reminder-{h:016x}")
