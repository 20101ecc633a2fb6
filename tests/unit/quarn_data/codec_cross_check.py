#!/usr/bin/env python3
"""Cross-checks the codecs against tools that no one here wrote: `gzip -d`,
`zstd -d` and Python's zlib (raw, zlib and gzip framing) read back every
encoder output; what those tools write (zlib at level 0, `zstd --no-check`,
`gzip -n`) is either refused by the strict readers or decoded to exactly what
the tool decodes; damaged streams (flipped bits, truncation) likewise. The
fixed-Huffman compressor's bytes are compared with a second implementation
in Python (fixed_deflate_oracle.py), and every Reed-Solomon codeword is
checked by its syndromes at a^0..a^31.

Usage: codec_cross_check.py --tool PATH/TO/quarn_codec_tool
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixed_deflate_oracle  # noqa: E402

FAILURES = []


def fail(what):
    FAILURES.append(what)


class Tool:
    """Runs many codec operations in one process of the codec tool."""

    def __init__(self, path, workdir):
        self.path = path
        self.dir = workdir
        self.count = 0

    def batch(self, jobs):
        """jobs: list of (mode, input bytes); answers (output or None, error or None)."""
        argv = [self.path]
        names = []
        for mode, data in jobs:
            self.count += 1
            src = os.path.join(self.dir, f"in{self.count}")
            dst = os.path.join(self.dir, f"out{self.count}")
            with open(src, "wb") as f:
                f.write(data)
            argv += [mode, src, dst]
            names.append(dst)
        subprocess.run(argv, check=True)
        answers = []
        for dst in names:
            if os.path.exists(dst):
                with open(dst, "rb") as f:
                    answers.append((f.read(), None))
            else:
                with open(dst + ".err", "rb") as f:
                    answers.append((None, f.read().decode()))
        return answers


def tool_decode(argv, data):
    """What an outside tool decodes, or None when it refuses."""
    r = subprocess.run(argv, input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def zlib_decode(data, wbits):
    try:
        d = zlib.decompressobj(wbits)
        out = d.decompress(data) + d.flush()
        return out if d.eof and not d.unused_data else None
    except zlib.error:
        return None


def hash_collisions(rng, count):
    """Distinct three-byte groups that share one hash head."""
    groups = {}
    while True:
        t = bytes(rng.randrange(256) for _ in range(3))
        h = fixed_deflate_oracle.three_byte_hash(t, 0)
        groups.setdefault(h, set()).add(t)
        if len(groups[h]) >= count:
            return list(groups[h])


def inputs(rng):
    cases = []
    for n in [0, 1, 2, 3, 4, 223, 224, 255, 256, 258, 259, 65535, 65536, 65791, 65792, 131072, 131073, 200000]:
        cases.append((f"random {n}", rng.randbytes(n)))
    cases.append(("one long run", b"\x00" * 150000))
    cases.append(("runs of high bytes", b"\xff" * 1000 + b"\xfe" * 259 + b"\x90" * 3))
    cases.append(("period 2", b"ab" * 20000))
    cases.append(("period 3", b"abc" * 13000))
    cases.append(("period 7", rng.randbytes(7) * 5000))
    block = rng.randbytes(32768)
    cases.append(("repeat 32 KiB apart", block + block + block[:1000]))
    cases.append(("repeat 32 KiB + 1 apart", block + b"x" + block))
    cases.append(("repeat 32 KiB - 1 apart", block[:-1] + block))
    colliding = hash_collisions(rng, 6)
    cases.append(("hash collisions", b"".join(rng.choice(colliding) for _ in range(8000))))
    words = [rng.randbytes(rng.randrange(3, 9)) for _ in range(200)]
    cases.append(("text-like", b" ".join(rng.choice(words) for _ in range(6000))))
    return cases


# RS(255,223) over GF(2^8) / 0x11D: built here from scratch.
EXP = [0] * 512
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def syndromes_zero(codeword):
    """c(a^j) = 0 for j = 0..31, with codeword[0] the highest-degree term."""
    for j in range(32):
        s = 0
        for c in codeword:
            # Horner: s = s * a^j + c
            s = (EXP[LOG[s] + j] if s else 0) ^ c
        if s:
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    for name in ("gzip", "zstd"):
        if not shutil.which(name):
            print(f"{name} is not installed (tools/install-deps installs it)", file=sys.stderr)
            return 1
    rng = random.Random(20261212)
    cases = inputs(rng)
    with tempfile.TemporaryDirectory() as work:
        tool = Tool(args.tool, work)
        modes = ["gzip", "deflate", "deflate-fixed", "zlib-fixed", "zstd"]
        jobs = [(m, data) for _, data in cases for m in modes]
        answers = iter(tool.batch(jobs))
        encoded = {}
        for name, data in cases:
            for m in modes:
                out, err = next(answers)
                if out is None:
                    fail(f"{m} refused {name}: {err}")
                    continue
                encoded[(name, m)] = out
                readers = {
                    "gzip": [("gzip -d", lambda o: tool_decode(["gzip", "-dc"], o)), ("zlib gzip", lambda o: zlib_decode(o, 31))],
                    "deflate": [("zlib raw", lambda o: zlib_decode(o, -15))],
                    "deflate-fixed": [("zlib raw", lambda o: zlib_decode(o, -15))],
                    "zlib-fixed": [("zlib", lambda o: zlib_decode(o, 15))],
                    "zstd": [("zstd -d", lambda o: tool_decode(["zstd", "-dcq"], o))],
                }[m]
                for reader, decode in readers:
                    if decode(out) != data:
                        fail(f"{reader} does not read {m} of {name} back")
            if len(data) <= 70000:
                if encoded.get((name, "deflate-fixed")) != fixed_deflate_oracle.compress(data):
                    fail(f"deflate-fixed of {name} differs from the second implementation")

        # Our readers take back what our writers wrote.
        back = [("gunzip", "gzip"), ("inflate", "deflate"), ("unzstd", "zstd")]
        jobs = [(r, encoded[(name, w)]) for name, _ in cases for r, w in back]
        for (r, data), (out, err) in zip(jobs, tool.batch(jobs)):
            if out is None:
                fail(f"{r} refused its own writer's stream: {err}")

        # Foreign streams and damaged ones: refused, or decoded as the tool does.
        foreign = []
        for name, data in cases:
            small = data[:5000]
            noise = rng.randbytes(len(data) % 70000)
            foreign.append(("inflate", zlib_encode(data, 0, -15), lambda o: zlib_decode(o, -15), f"zlib level 0 raw of {name}"))
            foreign.append(("gunzip", zlib_encode(small, 0, 31), lambda o: zlib_decode(o, 31), f"zlib level 0 gzip of {name}"))
            foreign.append(("gunzip", tool_output(["gzip", "-nc"], small), lambda o: tool_decode(["gzip", "-dc"], o), f"gzip -n of {name}"))
            foreign.append(("unzstd", tool_output(["zstd", "-cq", "--no-check"], noise), lambda o: tool_decode(["zstd", "-dcq"], o), f"zstd --no-check of {len(noise)} random bytes"))
            foreign.append(("unzstd", tool_output(["zstd", "-cq"], noise[:300]), lambda o: tool_decode(["zstd", "-dcq"], o), "zstd with a checksum"))
            for reader, writer, decode in [("gunzip", "gzip", lambda o: tool_decode(["gzip", "-dc"], o)),
                                           ("inflate", "deflate", lambda o: zlib_decode(o, -15)),
                                           ("unzstd", "zstd", lambda o: tool_decode(["zstd", "-dcq"], o))]:
                stream = encoded[(name, writer)]
                if len(stream) > 70000:
                    continue
                flipped = bytearray(stream)
                bit = rng.randrange(len(stream) * 8)
                flipped[bit // 8] ^= 1 << (bit % 8)
                foreign.append((reader, bytes(flipped), decode, f"{writer} of {name}, bit {bit} flipped"))
                cut = rng.randrange(len(stream))
                foreign.append((reader, stream[:cut], decode, f"{writer} of {name} cut to {cut} bytes"))
        jobs = [(r, s) for r, s, _, _ in foreign]
        for (r, stream, decode, what), (out, err) in zip(foreign, tool.batch(jobs)):
            if out is not None and decode(stream) != out:
                fail(f"{r} accepted {what} but decoded it differently from the tool")
            if out is not None and len(out) > len(stream):
                fail(f"{r} decoded {what} to more bytes than the stream holds")

        # Reed-Solomon: every codeword's syndromes vanish.
        rs_inputs = [rng.randbytes(n) for n in (1, 222, 223, 224, 446, 1000)] + [b"\xff" * 500, b"\x00" * 223]
        for data, (out, err) in zip(rs_inputs, tool.batch([("rs", d) for d in rs_inputs])):
            shards = (len(data) + 222) // 223
            if out is None or len(out) != 255 * shards:
                fail(f"rs of {len(data)} bytes: {err or 'wrong length'}")
                continue
            padded = data + bytes(223 * shards - len(data))
            for k in range(shards):
                word = out[255 * k:255 * (k + 1)]
                if word[:223] != padded[223 * k:223 * (k + 1)] or not syndromes_zero(word):
                    fail(f"rs of {len(data)} bytes: codeword {k} is not a codeword of the data")
    for f in FAILURES:
        print("FAIL:", f, file=sys.stderr)
    print(f"{len(cases)} inputs, {tool.count} codec runs, {len(FAILURES)} failures")
    return 1 if FAILURES else 0


def zlib_encode(data, level, wbits):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


def tool_output(argv, data):
    return subprocess.run(argv, input=data, capture_output=True, check=True).stdout


if __name__ == "__main__":
    sys.exit(main())
