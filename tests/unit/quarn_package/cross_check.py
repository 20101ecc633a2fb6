#!/usr/bin/env python3
"""Cross-checks the package content hash against an independent reading of
its definition written with Python's os and hashlib, on generated trees:
nested directories, skipped directory names at several depths, empty files,
files that do not count, names that are not UTF-8, and a few hundred files.

Usage: cross_check.py --tool PATH/TO/package_tool
"""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile

SKIPPED = {b".git", b".quarn", b"target", b"node_modules"}


def expected_hash(root):
    files = []
    stack = [b""]
    while stack:
        rel = stack.pop()
        for entry in os.scandir(os.path.join(root, rel) if rel else root):
            name = entry.name
            child = rel + b"/" + name if rel else name
            if entry.is_symlink():
                raise SystemExit("generated trees hold no links")
            if entry.is_dir(follow_symlinks=False):
                if name not in SKIPPED:
                    stack.append(child)
            elif entry.is_file(follow_symlinks=False):
                text = child.decode("utf-8", "replace").replace("\\", "/")
                if text == "quarn.toml" or text.endswith(".qrn"):
                    files.append(text)
    h = hashlib.sha256(b"quarn-package-content-v1\n")
    for text in sorted(files, key=lambda t: t.encode()):
        with open(os.path.join(root, text.encode()), "rb") as f:
            data = f.read()
        h.update(text.encode() + b"\0" + str(len(data)).encode() + b"\n" + data + b"\n")
    return "sha256:" + h.hexdigest()


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def generate(root, rng, files):
    write(root, b"quarn.toml", b"[package]\nname = \"p\"\n")
    dirs = [b"", b"src", b"src/deep", b"targets", b"Target", b"t\xc3\xa9st", b"bad\xffdir", b"x.qrn.d"]
    for skipped in SKIPPED:
        dirs.append(skipped)
        dirs.append(b"src/" + skipped)
    names = [b"a.qrn", b"B.qrn", b"a.qrn.bak", b"quarn.toml", b"readme.md", b"\xfe\xfd.txt", b".qrn", b"z\xc3\xa9.qrn",
             b"empty.qrn"]
    for i in range(files):
        d = rng.choice(dirs)
        name = rng.choice(names)
        if i % 3 == 0:
            name = b"f%d.qrn" % i
        if b"\xff" in d and name.endswith(b".qrn"):
            name += b".txt"  # a source under a non-UTF-8 directory cannot be read back
        size = 0 if name == b"empty.qrn" else rng.choice([0, 1, 63, 64, 65, 1000, rng.randrange(0, 70000)])
        write(root, (d + b"/" if d else b"") + name, rng.randbytes(size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    tool = parser.parse_args().tool
    rng = random.Random(20261212)
    failures = []
    for case, files in enumerate([0, 1, 5, 40, 300]):
        with tempfile.TemporaryDirectory() as root:
            root = root.encode()
            generate(root, rng, files)
            theirs = expected_hash(root)
            ours = subprocess.run([tool, root], capture_output=True, text=True)
            if ours.returncode != 0 or ours.stdout.strip() != theirs:
                failures.append(f"tree {case}: ours {ours.stdout.strip() or ours.stderr.strip()!r}, theirs {theirs}")
    # A source whose name is not UTF-8 has no text to be hashed under: the
    # package is refused.
    with tempfile.TemporaryDirectory() as root:
        root = root.encode()
        write(root, b"quarn.toml", b"")
        write(root, b"n\xffm.qrn", b"x")
        ours = subprocess.run([tool, root], capture_output=True)
        want = "package content hashing cannot name `n\ufffdm.qrn`: file names must be UTF-8 without backslashes\n".encode()
        if ours.returncode != 1 or ours.stderr != want:
            failures.append(f"non-UTF-8 source: got {ours.stderr!r}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
