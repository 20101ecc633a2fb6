"""The checked-in v5.2 and execution corpus against `quarn check-corpus`.

On this checkout every gate that this build has is green: standard output
holds the six progress lines below, in order, and standard error only the
line that stands in for the v5.4 gate, which this build lacks (so the run
ends with status 1 and no verdict).

Usage: corpus_v52_exec.py --quarn <quarn>
"""
import argparse
import subprocess
import sys

GREEN_LINES = [
    "drift:    clean",
    "corpus:   610 parse-ok",
    "layout:   10 fixtures ok",
    "invalid:  14 fixtures ok",
    "v5.2:     160 fixtures ok (6 areas)",
    "exec:     51 fixtures ok (14 areas incl. modules)",
]
STDERR_LINES = ["quarn: the v5.4 corpus gate is not available in this build yet"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    args = ap.parse_args()
    p = subprocess.run([args.quarn, "check-corpus"], capture_output=True, text=True, timeout=300)
    failures = []
    if p.stdout.splitlines() != GREEN_LINES:
        failures.append(f"standard output:\n  got  {p.stdout.splitlines()}\n  want {GREEN_LINES}")
    if p.stderr.splitlines() != STDERR_LINES:
        failures.append("standard error:\n  " + "\n  ".join(p.stderr.splitlines()))
    if p.returncode != 1:
        failures.append(f"exit status {p.returncode}, want 1")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
