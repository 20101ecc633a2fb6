#!/usr/bin/env python3
"""Times Python's zlib.compress(data, 6) on the inputs that codec_bench
writes with QUARN_CODEC_BENCH_DUMP=DIR, the yardstick of the fixed-Huffman
compressor (zlib level 6 also examines at most 128 chain candidates).

Usage: zlib_level6.py DIR
"""
import sys
import time
import zlib

for name in ("text", "binary", "random"):
    with open(f"{sys.argv[1]}/{name}.bin", "rb") as f:
        data = f.read()
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        zlib.compress(data, 6)
        best = min(best, time.perf_counter() - start)
    print(f"zlib level 6, {name}: {best * 1000:.1f} ms, {len(data) / best / 1e6:.1f} MB/s")
