#!/usr/bin/env python3
"""Deep input end to end: `quarn parse`, `quarn check`, `quarn check
--profile`, `quarn emit` (with and without `--unchecked`: the module, the
refusal of nesting deeper than rustc compiles), `quarn emit --target python`
(the refusal of nesting deeper than CPython reads) and `quarn compiler
observe` on sources
nested 100,000 levels deep (brackets, `match`, a long operator chain, a
composition inside brackets), with the
stack the driver reserves at full size and with that reservation made to fail
by an address-space limit (as `ulimit -v` sets it), down to the least limit
the executable starts under. Each run gives its result, the one clear
diagnostic of a tree too deep to walk or the out-of-memory line, with status
1; none crashes.

    deep_input.py --quarn PATH [--sanitized]

--sanitized (a build with AddressSanitizer) leaves out the runs under an
address-space limit, which the sanitizer's shadow memory cannot meet, and
the long chain, which takes minutes there.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

LEVELS = 100_000

SOURCES = {
    "parentheses": "let a = " + "(" * LEVELS + "1" + ")" * LEVELS + "\n",
    "matches": "let a = " + "match 1 { case x => " * LEVELS + "x" + " }" * LEVELS + "\n",
    "chain": "let a = 1" + " + 1" * LEVELS + "\n",
    "blocks": "let a = " + "{ " * LEVELS + "1" + " }" * LEVELS + "\n",
    "composition": "let f = (x: int) => x\nlet a = " + "(" * LEVELS + "f >> f" + ")" * LEVELS + "\n",
}
# Far past any limit the full stack allows, yet cheap to read: a chain is
# built without nesting the parser.
LONG_CHAIN = "let a = 1" + " + 1" * 2_500_000 + "\n"

TOO_DEEP = "error[QRN2001]: nesting too deep: more than "


def run(quarn, args, cwd, memory_kib=None, stack_kib=None):
    def limit():
        if memory_kib is not None:
            size = memory_kib * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))
        if stack_kib is not None:
            size = resource.RLIM_INFINITY if stack_kib == "unlimited" else stack_kib * 1024
            resource.setrlimit(resource.RLIMIT_STACK, (size, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    proc = subprocess.run([quarn] + args, cwd=cwd, capture_output=True, preexec_fn=limit, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--sanitized", action="store_true")
    args = ap.parse_args()
    quarn = os.path.abspath(args.quarn)
    failures = []

    def expect(what, got, ok):
        if not ok:
            status, out, err = got
            failures.append(f"{what}: status {status}\n  stdout: {out[:300]!r}\n  stderr: {err[:300]!r}")

    def checked(got, name):
        # A clean check, or the notice that a construct is checked by a later
        # build: either way the checker walked the whole depth.
        status, out, err = got
        clean = (0, f"{name}: types-ok (1 module)\n{name}: resolve-ok (1 module)\n", "")
        waits = status == 1 and out == "" and err.startswith("quarn: type checking of ") and \
            err.endswith(" is not available in this build yet\n")
        return got == clean or waits

    def emitted(got, name):
        # Emission walked the whole depth: parentheses add no Rust nesting;
        # a long chain, deep blocks and nested matches are refused where
        # rustc would give up.
        status, out, err = got
        if name == "parentheses":
            return status == 0 and err == "" and "    let _q_61 = Value::Int(1);\n" in out
        if name in ("chain", "blocks", "matches"):
            return status == 1 and out == "" and err.startswith(
                "error[QRN6001]: native compilation does not support nesting deeper than the Rust compiler accepts yet\n")
        if name == "composition":
            # The brackets add no Rust nesting either: one composition of
            # the lambda's value with itself.
            return status == 0 and err == "" and "    let _q_61 = Value::Composed(Rc::new((_q_66.clone(), _q_66.clone())));\n" in out
        return False

    def python_declined(got, name):
        # The Python emitter declines text nested deeper than CPython reads
        # (its own walk is bounded as well), nested matches included.
        status, out, err = got
        if status != 1 or out != "":
            return False
        # Two lines, then the place as a diagnostic shows it (four lines).
        lines = err.split("\n")
        return (len(lines) == 7 and lines[6] == "" and
                lines[0] == "quarn: Python target cannot emit this program — QRN6PY0001: unsupported nesting deeper "
                            "than Python allows" and lines[1].startswith("quarn: Python target decline span: file 0, bytes ")
                and lines[2].startswith(f" --> {name}.qrn:"))

    def too_deep(got, name):
        status, out, err = got
        return status == 1 and out == "" and err.startswith(TOO_DEEP) and err.endswith(f"{name}: 1 diagnostic\n")

    with tempfile.TemporaryDirectory(prefix="quarn-deep-") as cwd:
        for name, text in list(SOURCES.items()) + [("long_chain", LONG_CHAIN)]:
            with open(os.path.join(cwd, name + ".qrn"), "w") as f:
                f.write(text)
        # The full reservation: every input, both commands.
        for name in SOURCES:
            file = name + ".qrn"
            got = run(quarn, ["parse", file], cwd)
            expect(f"parse {name}", got, got == (0, f"{file}: parse-ok\n", ""))
            got = run(quarn, ["check", "--language-version", "5.10", file], cwd)
            expect(f"check {name}", got, checked(got, file))
            for flags in ([], ["--unchecked"]):
                got = run(quarn, ["emit"] + flags + [file], cwd)
                expect(f"emit {' '.join(flags)} {name}", got, emitted(got, name))
                got = run(quarn, ["emit", "--target", "python"] + flags + [file], cwd)
                expect(f"emit --target python {' '.join(flags)} {name}", got, python_declined(got, name))
        # The usage profiles walk the same depth: one finding at the bottom of
        # the brackets; the entry's own row under bootstrap.
        got = run(quarn, ["check", "--profile", "agent-pack", "composition.qrn"], cwd)
        expect("check --profile agent-pack composition", got,
               got[0] == 1 and got[1] == "" and "agent-pack/no-composition" in got[2] and
               got[2].endswith("profile[agent-pack] composition.qrn: 1 diagnostic\n"))
        got = run(quarn, ["check", "--profile", "bootstrap", "blocks.qrn"], cwd)
        expect("check --profile bootstrap blocks", got,
               got[0] == 1 and got[1] == "" and got[2].endswith("profile[bootstrap] blocks.qrn: 1 diagnostic\n"))
        if args.sanitized:
            return report(failures)
        # An observation bundle of a rejected unit as deep: its rows are flat,
        # and the install reads the whole bundle back before it is in place.
        with open(os.path.join(cwd, "observed.qrn"), "w") as f:
            f.write("let a = " + "[" * LEVELS + "1" + "]" * LEVELS + "\nlet b: int = \"no\"\n")
        with tempfile.TemporaryDirectory(prefix="quarn-deep-observed-") as out:
            bundle = os.path.join(out, "obs")
            got = run(quarn, ["compiler", "observe", "observed.qrn", "--out-dir", bundle], cwd)
            expect("compiler observe observed", got, got == (0, f"{bundle}: compiler-observation-ok\n", ""))
        # A reservation that cannot be had whole: the driver settles for a
        # smaller stack and a lower limit, which still holds 100,000 levels.
        for name in ("parentheses", "matches"):
            file = name + ".qrn"
            got = run(quarn, ["parse", file], cwd, 3_000_000)
            expect(f"parse {name}, memory 3000000", got, got == (0, f"{file}: parse-ok\n", ""))
        got = run(quarn, ["check", "--language-version", "5.10", "chain.qrn"], cwd, 3_000_000)
        expect("check chain, memory 3000000", got, checked(got, "chain.qrn"))
        # Under any address-space limit the executable starts under (below
        # the size of its image the kernel cannot start it), deep input ends
        # with its result, one clear line and status 1, never a signal: no
        # large stack can be had then, and the stack of the thread that
        # starts the program must not find the heap in its way.
        # Below that, the kernel (SIGSEGV in the exec) or the dynamic
        # loader (127) refuses it; from where the loader succeeds, an
        # allocation that fails even before `main` says so (status 1).
        floor = None
        for kib in range(8_000, 64_001, 250):
            got = run(quarn, ["version"], cwd, kib)
            if got[0] in (0, 1):
                floor = kib
                break
            expect(f"version, memory {kib}", got, got[0] in (127, -11) and got[1] == "")
        expect("the least address space the executable starts under", (floor, "", ""), floor is not None)
        with open(os.path.join(cwd, "parentheses_50k.qrn"), "w") as f:
            f.write("let x = " + "(" * 50_000 + "1" + ")" * 50_000 + "\n")
        with open(os.path.join(cwd, "matches_20k.qrn"), "w") as f:
            f.write("let x = " + "match 1 { case _ => " * 20_000 + "1" + " }" * 20_000 + "\n")

        def clear_end(got):
            status, _, err = got
            return status == 0 or (status == 1 and (TOO_DEEP in err or "quarn: out of memory\n" in err or
                                                    "is not available in this build yet" in err))

        limits = [(32_000, "unlimited"), (24_000, 8_192)]
        if floor is not None:
            limits += [(kib, stack) for kib in range(floor, floor + 24_001, 2_000) for stack in ("unlimited", 8_192)]
        for kib, stack in limits:
            for name in ("parentheses_50k", "matches_20k"):
                for command in (["parse"], ["check", "--language-version", "5.10"]):
                    got = run(quarn, command + [name + ".qrn"], cwd, kib, stack)
                    expect(f"{command[0]} {name}, memory {kib}, stack {stack}", got, clear_end(got))
        # A heap that fills the address space before the walk goes deep: a
        # stack that grew on demand would find no room left then. A program
        # of just fewer flat lines than fit, then brackets nested near the
        # depth the limit allows.
        kib, stack = 32_000, "unlimited"
        bound = run(quarn, ["parse", "parentheses_50k.qrn"], cwd, kib, stack)[2]
        levels = int(bound[len(TOO_DEEP):].split()[0]) if bound.startswith(TOO_DEEP) else 0
        expect(f"the depth bound under memory {kib}", (levels, "", bound), levels > 0)

        def flat_then_deep(lines, depth):
            with open(os.path.join(cwd, "flat_deep.qrn"), "w") as f:
                f.write("".join(f"let a{i} = {i}\n" for i in range(lines)))
                f.write("let x = " + "(" * depth + "1" + ")" * depth + "\n")
            return run(quarn, ["parse", "flat_deep.qrn"], cwd, kib, stack)

        fit, over = 0, 200_000
        while over - fit > 100:
            mid = (fit + over) // 2
            fit, over = (mid, over) if flat_then_deep(mid, 0)[0] == 0 else (fit, mid)
        for lines in range(max(fit - 3_000, 0), fit + 1, 300):
            got = flat_then_deep(lines, levels * 4 // 5)
            expect(f"parse of {lines} lines then {levels * 4 // 5} brackets, memory {kib}", got, clear_end(got))
        # Too deep for the full stack: one diagnostic, status 1.
        got = run(quarn, ["parse", "long_chain.qrn"], cwd)
        expect("parse long_chain", got, too_deep(got, "long_chain.qrn"))
        # A stack of a few dozen megabytes: the same inputs cross the limit.
        for name in ("parentheses", "blocks"):
            for command in (["parse"], ["check", "--language-version", "5.10"]):
                got = run(quarn, command + [name + ".qrn"], cwd, 150_000)
                expect(f"{command[0]} {name}, memory 150000", got, too_deep(got, name + ".qrn"))

    return report(failures)


def report(failures):
    for failure in failures:
        print("FAIL", failure)
    print(f"{'FAILED' if failures else 'passed'}: deep input")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
