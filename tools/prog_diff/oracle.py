"""The judge of a generated program: what `quarn check`, `quarn run`, the
native build and the Python bundle make of it, and the findings that breaks
the toolchain's promises:

- `check` accepts the program, else the generator wrote a program that
  does not check (a "generator" finding, counted apart);
- `run` ends, and stops only with a QRN4 fault or one of the stops
  docs/builtins.md lists, else `check` let through a program that breaks a
  rule (a "soundness" finding);
- the native program and the Python bundle print what `run` prints, their
  only documented differences aside (a fault told in one line, and the
  print order of `concurrent` arms, which the generator never prints in);
- a target that declines a construct does so with a kind its guide lists
  (docs/native.md, docs/python.md), and the decline is counted by kind.

The native programs of a batch are built as modules of one crate, as the
agreement tests build them (tests/engines/agree.py). A program a target
declines is tried again without the item the decline points at (and the
items that use it), so that the rest of the program is still compared."""

from __future__ import annotations

import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "engines"))
sys.path.insert(0, str(ROOT / "tests"))
import mutate  # noqa: E402  (programs one literal away, for `check`'s promise)
import agree  # noqa: E402  (the native crate of a batch, the comparison of runs)
import python_engine  # noqa: E402  (the Python bundle's trace and application runs)
import run_cases  # noqa: E402

ENTRY = "main.qrn"
RUN_TIMEOUT = 30
MUTANT_TIMEOUT = 5
# The stops a checked program may meet besides the QRN4 faults
# (docs/builtins.md, "Faults a checked program can meet", and docs/cli.md,
# "Reading a message").
LISTED_STOPS = [
    re.compile(r"error\[QRN4\d\d\d\]: "),
    re.compile(r"error\[QRN5001\]: `str\.split` needs a non-empty separator"),
    re.compile(r"error\[QRN5001\]: `BigInt\.toString` radix"),
    re.compile(r"error\[QRN5001\]: `Decimal\.(round|div)` scale"),
    re.compile(r"error\[QRN5001\]: `ByteBuffer` byte value"),
    re.compile(r"error\[QRN5099\]: .*steps"),
    re.compile(r"error\[QRN5009\]: call depth exceeded the recursion limit of 1000$"),
    re.compile(r"quarn: out of memory"),
]
STOP_LINE = re.compile(r"(error\[QRN\d{4}\]: .*|quarn: .*)")
NATIVE_DECLINE = re.compile(r"error\[QRN6001\]: native compilation does not support (.*) yet")
PY_DECLINE = re.compile(r"QRN6PY\d{4}: (?:unsupported )?(.*)")
AT_LINE = re.compile(r"^\s*--> [^:]*:(\d+):\d+", re.M)


def case_of(text: str, name: str = "program") -> run_cases.Case:
    case = run_cases.Case(name, 0)
    case.argv = ["run", ENTRY]
    case.files.append((ENTRY, text.encode("utf-8")))  # bytes: no `{{...}}` expansion
    return case


def normal(text: str) -> str:
    """A message with its particulars (quoted names, numbers) blanked, so
    that one class of finding groups its instances."""
    text = re.sub(r"`[^`]*`", "`_`", text)
    text = re.sub(r"'[^']*'", "'_'", text)
    return re.sub(r"\d+", "N", text).strip()


def listed_kinds(page: Path) -> set[str]:
    """The quoted construct names under "What this target does not do"."""
    text = re.sub(r"\s+", " ", page.read_text(encoding="utf-8"))
    start = text.index("## What this target does not do")
    end = text.index(" ## ", start + 1)
    return set(re.findall(r"\"([^\"\n]+)\"", text[start:end]))


def is_listed(kind: str, kinds: set[str]) -> bool:
    # A family written once with its endings ("... missing argument").
    return kind in kinds or any(k.startswith("... ") and kind.endswith(k[4:]) for k in kinds)


@dataclass
class Finding:
    klass: str
    detail: str
    text: str
    seed: int | None = None
    program: object = None  # the generated program (or the variant of it) the text is


@dataclass
class Judged:
    """What became of one program."""
    seed: int | None
    findings: list[Finding] = field(default_factory=list)
    declines: collections.Counter = field(default_factory=collections.Counter)  # "native: kind" -> count
    compared: dict = field(default_factory=dict)  # engine -> functions compared
    mutants: list = field(default_factory=lambda: [0, 0])  # tried, that checked


class Oracle:
    def __init__(self, quarn: Path, stage: Path, work: Path, jobs: int = 2, mutants: int = 0):
        self.quarn, self.stage, self.work, self.jobs = str(quarn), str(stage), work, jobs
        self.mutants = mutants
        work.mkdir(parents=True, exist_ok=True)
        (work / "python").mkdir(exist_ok=True)
        self.native_kinds = listed_kinds(ROOT / "docs" / "native.md")
        self.python_kinds = listed_kinds(ROOT / "docs" / "python.md")
        run_cases.RUN_TIMEOUT = RUN_TIMEOUT
        agree.TIMEOUT = RUN_TIMEOUT
        python_engine.TIMEOUT = RUN_TIMEOUT
        self.builds = 0
        self.seconds = collections.Counter()  # phase -> seconds

    # ----- single steps -----
    def quarn_in(self, text: str, args: list[str]):
        with tempfile.TemporaryDirectory(prefix="progdiff-", dir=self.work) as cwd:
            Path(cwd, ENTRY).write_text(text, encoding="utf-8")
            try:
                done = subprocess.run([self.quarn, *args], cwd=cwd, capture_output=True, timeout=120,
                                      env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": cwd})
            except subprocess.TimeoutExpired:
                return None, "", "timed out"
            return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def check(self, text: str) -> Finding | None:
        status, _, err = self.quarn_in(text, ["check", ENTRY])
        if status == 0:
            return None
        first = next((l for l in err.splitlines() if l.startswith("error")), err.strip()[:200])
        return Finding(f"generator: check refuses: {normal(first)}", err[:2000], text)

    def run(self, text: str):
        return agree.run(self.quarn, case_of(text))

    def run_finding(self, text: str, interp) -> Finding | None:
        status, out, err = interp
        if status == 0:
            return None
        if status == "no end":
            return Finding("generator: run does not end", err, text)
        stop = next((m.group(1) for m in map(STOP_LINE.match, err.splitlines()) if m), None)
        if stop is not None and any(p.match(stop) for p in LISTED_STOPS):
            return None
        return Finding(f"soundness: run stops with {normal(stop or err[:120])}", err[:2000], text)

    def emit_native(self, text: str):
        """(module text, None) or (None, (kind, line)) of a decline, or (None,
        (None, stderr)) of any other refusal."""
        status, out, err = self.quarn_in(text, ["emit", ENTRY])
        if status == 0:
            return out, None
        m = NATIVE_DECLINE.search(err)
        at = AT_LINE.search(err)
        if m:
            return None, (m.group(1), int(at.group(1)) if at else None, err)
        return None, (None, None, err)

    def emit_python(self, text: str):
        """None, or (kind, line, stderr) of what stops the Python target."""
        with tempfile.TemporaryDirectory(prefix="progdiff-py-", dir=self.work) as out:
            status, _, err = self.quarn_in(text, ["emit", "--target", "python", "--out-dir", out + "/b", ENTRY])
        if status == 0:
            return None
        first = next((l for l in err.splitlines() if l.strip()), "")
        reason = python_engine.decline_reason(first)
        at = AT_LINE.search(err)
        if reason is not None:
            m = PY_DECLINE.match(reason)
            return (m.group(1) if m else reason), int(at.group(1)) if at else None, err
        return None, None, err

    # ----- batches -----
    def judge(self, programs, engines=("native", "python")) -> list[Judged]:
        """Every program of the batch through every engine."""
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs)
        t0 = time.monotonic()
        judged = list(pool.map(lambda p: self.front(p, engines), programs))
        t1 = time.monotonic()
        if "native" in engines:
            self.native_batch([(j, v) for j, v in judged if v.get("native")])
        t2 = time.monotonic()
        if "python" in engines:
            list(pool.map(lambda jv: self.python_one(*jv), [(j, v) for j, v in judged if v.get("python")]))
        pool.shutdown()
        self.seconds.update({"check, run and emit": t1 - t0, "native": t2 - t1, "python": time.monotonic() - t2})
        return [j for j, _ in judged]

    def front(self, program, engines):
        """Check and run one program, and find the variant of it each target
        takes: (Judged, {engine: (text, interpreter run)})."""
        j = Judged(program.seed)
        text = program.text()
        refused = self.check(text)
        if refused:
            refused.seed, refused.program = program.seed, program
            j.findings.append(refused)
            return j, {}
        interp = self.run(text)
        stop = self.run_finding(text, interp)
        if stop:
            stop.seed, stop.program = program.seed, program
            j.findings.append(stop)
            return j, {}
        self.judge_mutants(j, program, text)
        variants = {}
        if "native" in engines:
            variants["native"] = self.variant(j, program, "native", interp)
        if "python" in engines:
            variants["python"] = self.variant(j, program, "python", interp)
        return j, variants

    def judge_mutants(self, j: Judged, program, text: str):
        """Mutants that still check must still run as `check` promised. A
        mutant may loop without end (a counter's step made 0): that is no
        finding, and it is given a few seconds only."""
        for m in mutate.mutants(text, program.seed, self.mutants):
            j.mutants[0] += 1
            if self.check(m):
                continue
            j.mutants[1] += 1
            case = case_of(m)
            saved, run_cases.RUN_TIMEOUT = run_cases.RUN_TIMEOUT, MUTANT_TIMEOUT
            try:
                interp = agree.run(self.quarn, case)
            finally:
                run_cases.RUN_TIMEOUT = saved
            stop = self.run_finding(m, interp)
            if stop and not stop.klass.startswith("generator"):
                stop.seed = program.seed
                stop.detail = "a mutant: " + stop.detail
                j.findings.append(stop)

    def variant(self, j: Judged, program, engine: str, interp, tries: int = 4):
        """The program without the items the target declines (each decline
        counted), with its emitted module when native, and the interpreter's
        run of it; or None."""
        text = program.text()
        for _ in range(tries):
            if engine == "native":
                module, refusal = self.emit_native(text)
            else:
                module, refusal = None, self.emit_python(text)
            if refusal is None:
                return (program, text, module, interp)
            kind, line, err = refusal
            klass = self.refusal_class(engine, refusal)
            if kind is not None:
                j.declines[f"{engine}: {kind}"] += 1
            if not klass.startswith(f"{engine}: decline: "):
                j.findings.append(Finding(klass, err[:2000], text, program.seed, program))
                return None
            item = program.item_at_line(line) if line else None
            if item is None:
                return None
            program = program.without([item.name])
            if not program.functions:
                return None
            text = program.text()
            interp = self.run(text)
            if self.run_finding(text, interp):
                return None  # the run it stands for is judged whole
        return None

    def native_batch(self, entries):
        """Builds the native variants as one crate and compares their runs."""
        modules = {f"p{i}": (agree.Program(f"seed {j.seed}", case_of(v["native"][1])), (v["native"][2], None))
                   for i, (j, v) in enumerate(entries)}
        owner = {f"p{i}": (j, v["native"]) for i, (j, v) in enumerate(entries)}
        for _ in range(3):
            if not modules:
                return
            binary, failure = agree.build(str(self.work / "crate"), self.stage, agree.crate_name(str(self.work)),
                                          modules)
            self.builds += 1
            if binary is not None:
                break
            broken = set(re.findall(r"src/programs/(p\d+)\.rs", failure or "")) & set(modules)
            if not broken:
                for module, (j, (program, text, _, _)) in owner.items():
                    if module in modules:
                        j.findings.append(Finding("native: the crate does not build", (failure or "")[-3000:], text,
                                                  program.seed, program))
                return
            for module in broken:
                j, (program, text, _, _) = owner[module]
                first = next((l for l in failure.splitlines() if l.startswith("error")), "error")
                j.findings.append(Finding(f"native: emitted Rust does not compile: {normal(first)}",
                                          failure[-3000:], text, program.seed, program))
                del modules[module]
        else:
            return

        def one(module):
            j, (program, text, _, interp) = owner[module]
            case = case_of(text)
            case.argv = [module]
            built = agree.run(binary, case)
            found = agree.compare(interp, built)
            if found:
                j.findings.append(Finding(f"native: {kind_of(found[0])}", "\n".join(found), text, program.seed,
                                          program))
            else:
                j.compared["native"] = len(program.functions)

        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            list(pool.map(one, list(modules)))

    def python_one(self, j: Judged, v):
        program, text, _, interp = v["python"]
        found = python_engine.agree(self.quarn, agree.Program(f"seed {j.seed}", case_of(text)), interp,
                                    str(self.work / "python"))
        if found:
            j.findings.append(Finding(f"python: {kind_of(found[0])}", "\n".join(found), text, program.seed, program))
        else:
            j.compared["python"] = len(program.functions)

    def refusal_class(self, engine, refusal) -> str:
        kind, _, err = refusal
        if kind is None:
            return f"{engine}: emit refuses: {normal(err.splitlines()[0] if err else '')}"
        listed = self.native_kinds if engine == "native" else self.python_kinds
        return f"{engine}: decline: {kind}" if is_listed(kind, listed) else f"{engine}: decline not listed: {kind}"

    # ----- one text, for the shrinker -----
    def classes(self, texts: list[str], engine: str) -> list[set[str]]:
        """The finding classes of each text under `run` and one engine (no
        item is dropped: a decline is its own class)."""
        out: list[set[str]] = [set() for _ in texts]
        fronts = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            checked = list(pool.map(self.check, texts))
            runs = list(pool.map(lambda t: None if checked[texts.index(t)] else self.run(t), texts))
        for i, text in enumerate(texts):
            if checked[i]:
                out[i].add(checked[i].klass)
                continue
            stop = self.run_finding(text, runs[i])
            if stop:
                out[i].add(stop.klass)
                continue
            fronts.append(i)
        if engine == "native":
            entries = []
            for i in fronts:
                module, refusal = self.emit_native(texts[i])
                if refusal is not None:
                    out[i].add(self.refusal_class("native", refusal))
                    continue
                entries.append((i, module))
            if entries:
                modules = {f"p{n}": (agree.Program(f"candidate {n}", case_of(texts[i])), (m, None))
                           for n, (i, m) in enumerate(entries)}
                binary, failure = agree.build(str(self.work / "shrink-crate"), self.stage,
                                              agree.crate_name(str(self.work / "shrink")), modules)
                self.builds += 1
                for n, (i, _) in enumerate(entries):
                    if binary is None:
                        if f"src/programs/p{n}.rs" in (failure or ""):
                            first = next((l for l in failure.splitlines() if l.startswith("error")), "error")
                            out[i].add(f"native: emitted Rust does not compile: {normal(first)}")
                        continue
                    case = case_of(texts[i])
                    case.argv = [f"p{n}"]
                    found = agree.compare(runs[i], agree.run(binary, case))
                    if found:
                        out[i].add(f"native: {kind_of(found[0])}")
        elif engine == "python":
            def py(i):
                refusal = self.emit_python(texts[i])
                if refusal is not None:
                    return {self.refusal_class("python", refusal)}
                found = python_engine.agree(self.quarn, agree.Program("candidate", case_of(texts[i])), runs[i],
                                            str(self.work / "python"))
                return {f"python: {kind_of(found[0])}"} if found else set()
            with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
                for i, got in zip(fronts, pool.map(py, fronts)):
                    out[i] |= got
        return out


def kind_of(difference: str) -> str:
    """The class of a difference line: what differs (status, stdout,
    stderr, fault, a trace or build failure), without the particulars."""
    m = re.match(r"(application )?(status|stdout|stderr|fault|defer errors)", difference)
    if m:
        return (m.group(1) or "") + m.group(2)
    if difference.startswith("trace: "):
        return normal(difference.split(":", 2)[1] if difference.count(":") >= 2 else difference)
    return normal(difference[:80])
