"""Batches of generated programs through the oracle: the seeds, the
report (programs judged, functions compared per engine, declines by kind,
findings by class), the known classes and the shrinking of what was found."""

from __future__ import annotations

import collections
import re
import time
from pathlib import Path

import generate
import oracle
import shrink

KNOWN = Path(__file__).resolve().parent / "known.txt"


class Known:
    """An entry of known.txt: a class seen on given seeds that another
    change mends, with its minimal program and who owns the mend."""

    def __init__(self, klass):
        self.klass, self.owner, self.seeds, self.note, self.program = klass, "", set(), "", ""


def read_known(path: Path) -> list[Known]:
    """The entries: `### class`, then `owner:`, `seeds:` and `note:` lines,
    then `=== program` up to `=== end`."""
    entries: list[Known] = []
    if not path.exists():
        return entries
    entry, in_program = None, False
    for line in path.read_text(encoding="utf-8").split("\n"):
        if in_program:
            if line == "=== end":
                in_program = False
            else:
                entry.program += line + "\n"
        elif line.startswith("### "):
            entry = Known(line[4:].strip())
            entries.append(entry)
        elif entry is not None and line.startswith("owner:"):
            entry.owner = line[6:].strip()
        elif entry is not None and line.startswith("seeds:"):
            entry.seeds |= {int(s) for s in line[6:].split()}
        elif entry is not None and line.startswith("note:"):
            entry.note += line[5:].strip() + " "
        elif entry is not None and line == "=== program":
            in_program = True
    return entries


class Tally:
    def __init__(self):
        self.programs = 0
        self.functions = collections.Counter()  # engine -> functions compared
        self.whole = collections.Counter()  # engine -> programs compared
        self.declines = collections.Counter()
        self.mutants = [0, 0]
        self.findings: dict[str, list[oracle.Finding]] = collections.defaultdict(list)

    def add(self, judged: oracle.Judged):
        self.programs += 1
        self.declines.update(judged.declines)
        self.mutants = [a + b for a, b in zip(self.mutants, judged.mutants)]
        for engine, n in judged.compared.items():
            self.functions[engine] += n
            self.whole[engine] += 1
        for f in judged.findings:
            self.findings[f.klass].append(f)


def run(quarn: Path, stage: Path, work: Path, seeds, minutes, functions: int, batch: int, jobs: int,
        engines, do_shrink: bool, show: int, known_path: Path, strict_known: bool, mutants: int) -> int:
    ora = oracle.Oracle(quarn, stage, work, jobs, mutants)
    tally = Tally()
    started = time.monotonic()
    seed_iter = iter(seeds)
    done_seeds = []
    while True:
        if minutes is not None and time.monotonic() - started > minutes * 60:
            break
        chunk = [s for _, s in zip(range(batch), seed_iter)]
        if not chunk:
            break
        programs = [generate.generate(s, functions) for s in chunk]
        for judged in ora.judge(programs, engines):
            for f in judged.findings:
                # Written as met, so that a long run can be looked into while it goes on.
                if f.klass not in tally.findings:
                    print(f"new class: {f.klass} (seed {f.seed})", flush=True)
                save(work, f.klass, [f])
            tally.add(judged)
        done_seeds += chunk
        print(f"[{time.monotonic() - started:.0f} s] {tally.programs} programs, "
              f"{sum(len(v) for v in tally.findings.values())} finding(s); "
              + ", ".join(f"{k} {v:.0f} s" for k, v in ora.seconds.items()), flush=True)

    known = read_known(known_path)
    report(tally, engines, time.monotonic() - started, ora.builds)
    failures = 0
    explained = set()
    for klass, found in sorted(tally.findings.items()):
        listed = [k for k in known if k.klass == klass]
        unexplained = [f for f in found if not any(f.seed in k.seeds for k in listed)]
        if listed and not unexplained:
            owners = ", ".join(sorted({k.owner for k in listed}))
            print(f"known   {klass} ({len(found)}; {owners})")
            explained |= {(klass, f.seed) for f in found}
            continue
        failures += len(unexplained) if strict_known else 0
        print(f"FOUND   {klass}: {len(found)} program(s), seeds {' '.join(str(f.seed) for f in found[:12])}")
        saved = save(work, klass, found)
        print(f"    programs as judged: {saved}/")
        for f in sorted(found, key=lambda f: len(f.text))[:show]:
            print("    " + f.detail.strip().replace("\n", "\n    ")[:1500])
        if do_shrink:
            smallest = min(found, key=lambda f: len(f.text))
            minimal = shrink_finding(ora, smallest)
            print(f"    minimal program ({minimal.count(chr(10))} lines):")
            print("        " + minimal.rstrip("\n").replace("\n", "\n        "))
    if strict_known:
        ran = set(done_seeds)
        for k in known:
            stale = sorted(s for s in k.seeds & ran if (k.klass, s) not in explained)
            if stale:
                failures += 1
                print(f"FAIL    {k.klass}: seeds {' '.join(map(str, stale))} no longer meet it: "
                      f"remove them from {known_path.name}")
    return 1 if failures else 0


def run_files(quarn: Path, stage: Path, work: Path, paths, jobs: int, engines, do_shrink: bool) -> int:
    """Judges each file under `run` and every engine, and shrinks what it
    finds; status 1 when anything was found."""
    ora = oracle.Oracle(quarn, stage, work, jobs)
    found_any = False
    for path in paths:
        text = Path(path).read_text(encoding="utf-8")
        classes = set()
        for engine in engines:
            got = ora.classes([text], engine)[0]
            classes |= {k for k in got if ": decline: " not in k}
            for k in sorted(got - classes):
                print(f"{path}: {k} (drop what it points at to judge the rest)")
        print(f"{path}: {', '.join(sorted(classes)) or 'agrees'}", flush=True)
        found_any = found_any or bool(classes)
        for klass in sorted(classes) if do_shrink else ():
            minimal = shrink_finding(ora, oracle.Finding(klass, "", text))
            print(f"  {klass}, minimal program:\n        " + minimal.rstrip("\n").replace("\n", "\n        "),
                  flush=True)
    return 1 if found_any else 0


def save(work: Path, klass: str, found) -> Path:
    """Writes the text each finding was met on (the variant a target took,
    items it declines dropped), to judge it again with `tools/progdiff FILE`."""
    where = work / "findings" / re.sub(r"[^a-z0-9]+", "-", klass.lower()).strip("-")[:80]
    where.mkdir(parents=True, exist_ok=True)
    for f in found:
        (where / f"seed-{f.seed}.qrn").write_text(f.text, encoding="utf-8")
    return where


def check_known(quarn: Path, stage: Path, work: Path, known_path: Path, jobs: int) -> int:
    """Judges the minimal program of each known entry: status 1 when one
    no longer meets its class (its mend is in: remove the entry)."""
    ora = oracle.Oracle(quarn, stage, work, jobs)
    stale = 0
    for k in read_known(known_path):
        got = ora.classes([k.program], engine_of(k.klass))[0]
        met = k.klass in got
        stale += not met
        print(f"{'still met' if met else 'NO LONGER MET'}: {k.klass} ({k.owner})" +
              ("" if met else f": remove it from {known_path.name}; the program now gives {sorted(got) or 'no finding'}"))
    return 1 if stale else 0


def engine_of(klass: str) -> str:
    head = klass.split(":", 1)[0]
    return head if head in ("native", "python") else "run"


def shrink_finding(ora: oracle.Oracle, finding: oracle.Finding) -> str:
    engine = engine_of(finding.klass)

    def holds(texts):
        return [finding.klass in got for got in ora.classes(texts, engine)]

    text = finding.text
    if not holds([text])[0]:
        return text  # not met again alone (a build of other programs around it): shown as found
    program = finding.program
    if program is not None and len(program.functions) > 1:
        # One function alone first, each a candidate of one batch.
        alone = [program.only([f]).text() for f in program.functions]
        hit = next((t for t, ok in zip(alone, holds(alone)) if ok), None)
        if hit is not None:
            text = hit
    return shrink.shrink(text, holds, log=lambda msg: print(f"      shrinking: {msg}", flush=True))


def report(tally: Tally, engines, seconds: float, builds: int):
    print(f"\n{tally.programs} program(s) in {seconds / 60:.1f} min ({builds} native build(s))")
    for engine in engines:
        print(f"  {engine}: {tally.whole[engine]} program(s) compared, {tally.functions[engine]} function(s)")
    generator = sum(len(v) for k, v in tally.findings.items() if k.startswith("generator"))
    print(f"  generator: {generator} program(s) that do not check or do not end")
    print(f"  mutants: {tally.mutants[0]} tried, {tally.mutants[1]} that check run")
    if tally.declines:
        print("  declines by kind:")
        for kind, n in sorted(tally.declines.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f"    {n:5d}  {kind}")
