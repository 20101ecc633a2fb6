"""The checked-in line-5.1 corpus against its gates and its writer.

- `quarn check-corpus` on this checkout prints the drift, parse-ok, layout
  and invalid progress lines of a green corpus, in order, and no failure line
  of those four gates (the later gates are judged elsewhere).
- On a copy of the documentation sources and the corpus, the writer's check
  is clean; a second write changes no file; editing the body of one fence
  makes drift name exactly that fence's corpus file; a stray file in an owned
  directory is reported.

Usage: corpus_v51.py --quarn <quarn> --writer <corpus-extract> --root <checkout>
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

GREEN_LINES = [
    "drift:    clean",
    "corpus:   610 parse-ok",
    "layout:   10 fixtures ok",
    "invalid:  14 fixtures ok",
]
GATE_PREFIXES = ("drift:", "corpus:", "layout:", "invalid:")


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=120)


def check_gates(quarn):
    p = run(quarn, "check-corpus")
    failures = []
    printed = [line for line in p.stdout.splitlines() if line.startswith(GATE_PREFIXES)]
    if printed != GREEN_LINES:
        failures.append(f"progress lines:\n  got  {printed}\n  want {GREEN_LINES}")
    bad = [line for line in p.stderr.splitlines() if line.startswith(GATE_PREFIXES)]
    if bad:
        failures.append("failure lines of the v5.1 gates:\n  " + "\n  ".join(bad))
    return failures


def snapshot(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def check_writer(writer, checkout):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        shutil.copytree(checkout / "spec" / "v5.1", root / "spec" / "v5.1")
        shutil.copytree(checkout / "corpus" / "v5.1", root / "corpus" / "v5.1")

        p = run(writer, "--check", str(root))
        if p.returncode != 0 or p.stdout:
            failures.append(f"fresh copy drifts (exit {p.returncode}):\n{p.stdout}{p.stderr}")

        before = snapshot(root / "corpus")
        p = run(writer, str(root))
        if p.returncode != 0:
            failures.append(f"writer failed (exit {p.returncode}):\n{p.stdout}{p.stderr}")
        if snapshot(root / "corpus") != before:
            failures.append("a second write changed the corpus")

        spec = root / "spec" / "v5.1" / "SPEC.md"
        text = spec.read_text(encoding="utf-8")
        edited = text.replace("let greeting = \"Hello, {name}!\"", "let greeting = \"Hi, {name}!\"", 1)
        if edited == text:
            failures.append("the fence to edit is gone from the reference")
        spec.write_text(edited, encoding="utf-8")
        stray = root / "corpus" / "v5.1" / "site" / "en" / "leftover.qrn"
        stray.write_text("let x = 1\n", encoding="utf-8")
        p = run(writer, "--check", str(root))
        want = ["drift: differs: corpus/v5.1/spec/01.qrn", "drift: stray: corpus/v5.1/site/en/leftover.qrn"]
        if p.returncode != 1 or p.stdout.splitlines() != want:
            failures.append(f"edited copy:\n  got  {p.stdout.splitlines()} (exit {p.returncode})\n  want {want}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--writer", required=True)
    ap.add_argument("--root", required=True)
    args = ap.parse_args()
    failures = check_gates(args.quarn) + check_writer(args.writer, pathlib.Path(args.root))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
