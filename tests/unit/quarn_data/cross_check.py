#!/usr/bin/env python3
"""Cross-checks the data library against tools that no one here wrote:
sha256sum and sha512sum, base64 and od from coreutils, and Python's zlib and
hmac modules, on random bytes of many lengths (every padding boundary of the
digests and of base64 included).

Usage: cross_check.py --tool PATH/TO/quarn_data_tool
"""
import argparse
import hashlib
import hmac
import os
import random
import subprocess
import sys
import tempfile
import zlib


def run(args, stdin=None):
    return subprocess.run(args, check=True, capture_output=True, input=stdin).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    tool = parser.parse_args().tool

    rng = random.Random(20261212)
    sizes = [0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000]
    sizes += [rng.randrange(0, 300_000) for _ in range(12)]
    failures = []
    checks = 0

    def expect(what, ours, theirs):
        nonlocal checks
        checks += 1
        if ours != theirs:
            failures.append(f"{what}: ours {ours[:80]!r}, theirs {theirs[:80]!r}")

    with tempfile.TemporaryDirectory() as tmp:
        for index, size in enumerate(sizes):
            data = rng.randbytes(size)
            path = os.path.join(tmp, f"in{index}")
            with open(path, "wb") as f:
                f.write(data)
            label = f"{size} bytes"

            expect(f"sha256 {label}", run([tool, "sha256", path]).split()[0], run(["sha256sum", path]).split()[0])
            expect(f"sha512 {label}", run([tool, "sha512", path]).split()[0], run(["sha512sum", path]).split()[0])
            expect(f"crc32 {label}", int(run([tool, "crc32", path])), zlib.crc32(data))

            b64 = run(["base64", "-w", "0", path]).strip()
            expect(f"base64 {label}", run([tool, "base64", path]).strip(), b64)
            b64_path = path + ".b64"
            with open(b64_path, "wb") as f:
                f.write(b64)
            expect(f"base64 decode {label}", run([tool, "unbase64", b64_path]), data)

            hex_text = b"".join(run(["od", "-A", "n", "-v", "-t", "x1", path]).split())
            expect(f"hex {label}", run([tool, "hex", path]).strip(), hex_text)
            hex_path = path + ".hex"
            with open(hex_path, "wb") as f:
                f.write(hex_text.upper() if index % 2 else hex_text)
            expect(f"hex decode {label}", run([tool, "unhex", hex_path]), data)

            key = rng.randbytes(rng.choice([0, 1, 32, 63, 64, 65, 131, 500]))
            key_path = path + ".key"
            with open(key_path, "wb") as f:
                f.write(key)
            expect(f"hmac {label} key {len(key)}", run([tool, "hmac", key_path, path]).strip().decode(),
                   hmac.new(key, data, hashlib.sha256).hexdigest())

    for failure in failures:
        print(failure)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
