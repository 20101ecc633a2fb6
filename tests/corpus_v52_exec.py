"""The checked-in corpus against `quarn check-corpus`.

On this checkout every gate but the v5.4 gate is green: standard output
holds the seven progress lines below, in order, and standard error the
v5.4 failures this build cannot avoid yet (the package areas, whose
phases it lacks, have no rows), then the failure verdict; the status is 1.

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
    "v5.4:     34 fixtures ok (9 areas)",
    "exec:     51 fixtures ok (14 areas incl. modules)",
]
# The v5.4 areas of package rows, which this checkout does not hold yet.
MISSING_V54 = ["packages", "extern"]
V54_FAILURES = [f"v5.4/{area}: manifest unreadable: No such file or directory (os error 2)" for area in MISSING_V54]
STDERR_LINES = V54_FAILURES + [f"check-corpus: {len(V54_FAILURES)} failure(s)"]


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
