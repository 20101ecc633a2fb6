#!/usr/bin/env python3
"""The programs of the agreement corpus that the Python target declines,
grouped by the reason it gives: each program (the same corpus paths and
program names as tests/engines/agree.py) is emitted with
`quarn emit --target python` and the flags of its `run` command line.

A program passes the checking gate when its emission stops at no error of
the front end: it is emitted, or the Python target declines it (its
"cannot emit this program" line or the program budget). The report gives
how many programs of the corpus passed the gate, how many of those the
target declines, and the declines by reason, most frequent first, with the
programs of each reason under `--list`.

usage: python_declines.py --quarn Q [--jobs N] [--list] PATH...
"""
import argparse
import collections
import concurrent.futures
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import agree  # noqa: E402  (the corpus reader)
import python_engine  # noqa: E402
import run_cases  # noqa: E402

EMITTED = "emitted"
GATE = "front end"


def emission_outcome(quarn, program, work):
    """EMITTED, GATE, or the decline reason of one program's emission."""
    with tempfile.TemporaryDirectory(prefix="quarn-declines-", dir=work) as scratch:
        run_cases.place_files(program.case, scratch)
        flags = [f.replace(run_cases.CWD, scratch) for f in program.flags]
        done = python_engine.quarn_run(quarn, ["emit", "--target", "python", "--out-dir",
                                               os.path.join(scratch, "out"), *flags], scratch)
        if done.returncode == 0:
            return EMITTED
        return python_engine.decline_reason(python_engine.first_line(done.stderr)) or GATE


def report(outcomes, listing):
    """The report's lines for {program name: outcome}."""
    past = {name: o for name, o in outcomes.items() if o != GATE}
    declined = {name: o for name, o in past.items() if o != EMITTED}
    by_reason = collections.defaultdict(list)
    for name, reason in declined.items():
        by_reason[reason].append(name)
    share = 100.0 * len(declined) / len(past) if past else 0.0
    lines = [f"{len(outcomes)} program(s), {len(past)} past the checking gate; "
             f"the Python target declines {len(declined)} ({share:.1f}%)"]
    for reason, names in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
        lines.append(f"{len(names):5d}  {100.0 * len(names) / len(past):5.1f}%  {reason}")
        if listing:
            lines += [f"         {name}" for name in sorted(names)]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("paths", nargs="+")
    opts = ap.parse_args()
    quarn = os.path.abspath(opts.quarn)
    corpus = [p for path in opts.paths for p in agree.programs_of(os.path.abspath(path))]
    with tempfile.TemporaryDirectory(prefix="quarn-declines-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            done = pool.map(lambda p: (p.name, emission_outcome(quarn, p, work)), corpus)
            outcomes = dict(done)
    print("\n".join(report(outcomes, opts.list)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
