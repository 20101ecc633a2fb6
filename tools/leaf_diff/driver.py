"""Differential runs of the leaf families: seeded rows answered by the C++
value core (the reference), the Rust runtime and the Python runtime through
their vector runners' answer modes, compared in the row encoding. Every
difference is printed as a ready vector row holding the reference's answer.

Each engine answers a whole batch of rows per process; a process that dies
on a row (a crash, an abort) leaves that row answered as "died" and the rest
of the batch is answered by a fresh process."""

from __future__ import annotations

import collections
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from families import FAMILIES

ROOT = Path(__file__).resolve().parents[2]
RUST_TEST = "answers_the_rows_of_the_named_file"


class Engine:
    def __init__(self, name: str, command: list[str], env: dict | None = None, answers_by_env: bool = True):
        self.name, self.command, self.env, self.answers_by_env = name, command, env or {}, answers_by_env

    def answer(self, rows: list[str], work: Path) -> list[dict]:
        """One answer per row, in order."""
        answers: list[dict] = []
        while len(answers) < len(rows):
            start = len(answers)
            rows_path, out_path = work / f"{self.name}.rows", work / f"{self.name}.answers"
            rows_path.write_text("".join(r + "\n" for r in rows[start:]), encoding="utf-8")
            out_path.write_text("")
            if self.answers_by_env:
                env = {**os.environ, **self.env, "QUARN_VECTOR_ANSWER_IN": str(rows_path),
                       "QUARN_VECTOR_ANSWER_OUT": str(out_path)}
                command = self.command
            else:
                env, command = {**os.environ, **self.env}, self.command + [str(rows_path), str(out_path)]
            subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)
            got = [json.loads(line) for line in out_path.read_text(encoding="utf-8").split("\n") if line.strip()]
            answers.extend(got)
            if len(answers) < len(rows):
                answers.append({"died": True})
        return answers


def cargo_env(build: Path) -> dict:
    return {"RUSTC": "/usr/bin/rustc", "RUSTDOC": "/usr/bin/rustdoc", "CARGO_HOME": str(build / "cargo-home"),
            "CARGO_TARGET_DIR": str(build / "cargo-target"), "RUSTFLAGS": "-Dwarnings"}


def rust_runner(build: Path) -> str:
    """The Rust row runner's test binary, built (offline) where the CTest
    runtime test builds it."""
    manifest = build / "runtime" / "rust" / "Cargo.toml"
    out = subprocess.run(["/usr/bin/cargo", "test", "--offline", "--no-run", "--message-format=json", "-p", "quarn_value",
                          "--test", "vectors", "--manifest-path", str(manifest)],
                         env={**os.environ, **cargo_env(build)}, capture_output=True, text=True, check=False)
    for line in out.stdout.splitlines():
        msg = json.loads(line)
        if msg.get("reason") == "compiler-artifact" and msg.get("executable") and msg["target"]["name"] == "vectors":
            return msg["executable"]
    sys.exit(f"leaf-diff: cannot build the Rust row runner:\n{out.stderr[-3000:]}")


def engines(build: Path, rust_bin: str | None) -> list[Engine]:
    cpp = build / "tests" / "unit" / "quarn_value" / "quarn_value_tests"
    return [
        Engine("cpp", [str(cpp), "--gtest_filter=LeafVectorAnswers.*"]),
        Engine("rust", [rust_bin or rust_runner(build), "--exact", RUST_TEST, "--nocapture", "--test-threads=1"]),
        Engine("python", [sys.executable, str(ROOT / "runtime" / "python" / "tests" / "test_vectors.py"), "--answer"],
               {"PYTHONDONTWRITEBYTECODE": "1", "QUARN_SOURCE_DIR": str(ROOT)}, answers_by_env=False),
    ]


def ready_row(row: dict, reference: dict, engine: str, theirs: dict) -> str:
    out = {"note": f"{engine} answered {json.dumps(theirs, ensure_ascii=False)}", **row}
    out.update(reference)
    return json.dumps(out, ensure_ascii=False)


def shrink(row: dict, reference: Engine, other: Engine, work: Path) -> dict:
    """The row with scalars of its text arguments deleted one at a time while
    the two engines still answer it differently (both answering)."""
    while True:
        candidates = []
        for k, arg in enumerate(row["args"]):
            if isinstance(arg, str):
                candidates += [{**row, "args": row["args"][:k] + [arg[:j] + arg[j + 1:]] + row["args"][k + 1:]}
                               for j in range(len(arg))]
        if not candidates:
            return row
        texts = [json.dumps(c, ensure_ascii=False) for c in candidates]
        ours, theirs = reference.answer(texts, work), other.answer(texts, work)
        kept = [c for c, a, b in zip(candidates, ours, theirs)
                if a != b and not {"skip", "died"} & (a.keys() | b.keys())]
        if not kept:
            return row
        row = kept[0]


class Tally:
    def __init__(self):
        self.tried = collections.Counter()
        self.answered = collections.defaultdict(collections.Counter)  # family -> engine -> rows answered
        self.differences = collections.defaultdict(list)  # (family, engine, leaf) -> ready rows

    def report(self, out, shown_per_kind: int) -> int:
        count = lambda rows: sum(1 for x in rows if not x.startswith("# shrunk: "))  # noqa: E731
        total = sum(count(v) for v in self.differences.values())
        for (family, engine, leaf), found in sorted(self.differences.items()):
            out.write(f"# {family}: {engine} departs on {leaf}: {count(found)} row(s)\n")
            shrunk = [line for line in found if line.startswith("# shrunk: ")]
            for line in shrunk + sorted((x for x in found if x not in shrunk), key=len)[:shown_per_kind]:
                out.write(line + "\n")
        out.write("# family: rows tried (answered by cpp / rust / python), differences\n")
        for family in sorted(self.tried):
            a = self.answered[family]
            diffs = sum(count(v) for k, v in self.differences.items() if k[0] == family)
            out.write(f"#   {family}: {self.tried[family]} ({a['cpp']} / {a['rust']} / {a['python']}), {diffs}\n")
        return total


def compare(family_of: list[str], rows: list[str], answers: dict[str, list[dict]], tally: Tally) -> None:
    for i, row_text in enumerate(rows):
        family = family_of[i]
        tally.tried[family] += 1
        ref = answers["cpp"][i]
        for engine, got in answers.items():
            if "skip" not in got[i]:
                tally.answered[family][engine] += 1
        if "skip" in ref or "died" in ref:
            if "died" in ref:
                tally.differences[(family, "cpp", json.loads(row_text)["leaf"])].append("# died on " + row_text)
            continue
        for engine in ("rust", "python"):
            theirs = answers[engine][i]
            if "skip" in theirs or theirs == ref:
                continue
            row = json.loads(row_text)
            tally.differences[(family, engine, row["leaf"])].append(ready_row(row, ref, engine, theirs))


def batch(rng: random.Random, families: list[str], per_family: int) -> tuple[list[str], list[str]]:
    rows, family_of = [], []
    for family in families:
        gen, made = FAMILIES[family], 0
        while made < per_family:
            for r in gen(rng):
                made += 1
                rows.append(json.dumps(r, ensure_ascii=False))
                family_of.append(family)
    return rows, family_of


def run(build: Path, seed: int, families: list[str], per_family: int, minutes: float | None, rust_bin: str | None,
        shown_per_kind: int, shrink_rows: bool = False, out=sys.stdout) -> int:
    rng = random.Random(seed)
    tally = Tally()
    chosen = engines(build, rust_bin)
    deadline = None if minutes is None else time.monotonic() + minutes * 60
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="leaf-diff-") as tmp, concurrent.futures.ThreadPoolExecutor(3) as pool:
        work = Path(tmp)
        while True:
            rows, family_of = batch(rng, families, per_family)
            futures = {e.name: pool.submit(e.answer, rows, work) for e in chosen}
            compare(family_of, rows, {name: f.result() for name, f in futures.items()}, tally)
            if deadline is None or time.monotonic() >= deadline:
                break
        if shrink_rows:
            by_name = {e.name: e for e in chosen}
            for key, found in tally.differences.items():
                first = min((line for line in found if not line.startswith("#")), key=len, default=None)
                if first is None:
                    continue
                row = {k: v for k, v in json.loads(first).items() if k in ("leaf", "args")}
                small = shrink(row, by_name["cpp"], by_name[key[1]], work)
                answers = [e.answer([json.dumps(small, ensure_ascii=False)], work)[0]
                           for e in (by_name["cpp"], by_name[key[1]])]
                found.insert(0, "# shrunk: " + ready_row(small, answers[0], key[1], answers[1]))
    found = tally.report(out, shown_per_kind)
    out.write(f"# seed {seed}: {sum(tally.tried.values())} rows in {time.monotonic() - began:.1f} s, {found} difference(s)\n")
    return found
