#!/usr/bin/env python3
"""Large and awkward programs of several modules under the Python target:
records of 1,000 fields, enums of 10,000 variants, an import chain 2,000
modules deep, 1,000 records each with an `impl` among module values, one
module imported under 100 names, non-ASCII names and names Python reserves.
Each bundle compiles and prints what `quarn run` prints. Values nested past
what CPython reads are declined with the one-line refusal; a broken extern
replay fixture is refused with its diagnostic, or stops the program with one
line, never a Python traceback. Emission grows linearly: four times the
declarations take well under sixteen times as long.

usage: bad_input.py QUARN WORK_DIR
"""
import json
import os
import py_compile
import shutil
import subprocess
import sys
import time

QUARN, WORK = (os.path.abspath(a) for a in sys.argv[1:3])
PYTHON = sys.executable
ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "PYTHONDONTWRITEBYTECODE": "1"}
DECLINE = "quarn: Python target cannot emit this program — QRN6PY0001: unsupported nesting deeper than Python allows\n"
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got:  {got!r}\n  want: {want!r}")


def program_dir(name, files):
    root = os.path.join(WORK, name)
    shutil.rmtree(root, ignore_errors=True)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def quarn(args, cwd):
    return subprocess.run([QUARN, *args], cwd=cwd, capture_output=True, env=ENV, timeout=600)


def emit(root, flags=()):
    out = os.path.join(root, "bundle")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    return quarn(["emit", "--target", "python", *flags, "--out-dir", out, "main.qrn"], root), out


def agrees(name, files):
    """The bundle compiles, and its trace holds what `quarn run` printed."""
    root = program_dir(name, files)
    ran = quarn(["run", "main.qrn"], root)
    done, out = emit(root)
    if done.returncode != 0:
        failures.append(f"{name}: emission refused: {done.stderr.decode()[:300]}")
        return
    program = os.path.join(out, "program.py")
    py_compile.compile(program, cfile=os.path.join(WORK, "compiled", name + ".pyc"), doraise=True)
    built = subprocess.run([PYTHON, program], cwd=root, input=b"", capture_output=True, env=ENV, timeout=120)
    check(f"{name}: bundle stderr", built.stderr, b"")
    trace = json.loads(built.stdout)
    check(f"{name}: stdout", "".join(line + "\n" for line in trace["stdout"]), ran.stdout.decode())
    check(f"{name}: status", (trace["status"], ran.returncode), ("ok", 0))


def declines(name, files):
    """`quarn run` runs it; the Python target refuses it in one line."""
    root = program_dir(name, files)
    check(f"{name}: quarn run status", quarn(["run", "main.qrn"], root).returncode, 0)
    done, _ = emit(root)
    check(f"{name}: emission", (done.returncode, done.stderr.decode().split("\n")[0] + "\n"), (1, DECLINE))
    check(f"{name}: no traceback", "Traceback" in done.stderr.decode(), False)


def records(n):
    fields = ", ".join(f"f{i}: int = {i}" for i in range(n))
    return {"main.qrn": f"record R derives Eq {{ {fields} }}\nlet r = R {{ f0: 7 }}\n"
                        f"let s = R {{ ...r, f{n - 1}: 1 }}\n"
                        f"print(\"{{r.f0}} {{r.f{n - 1}}} {{s.f{n - 1}}} {{s.f{n // 2}}} {{r == s}}\")\n"}


def enums(n):
    variants = ", ".join(f"V{i}(int)" if i % 2 == 0 else f"V{i}" for i in range(n))
    return {"main.qrn": f"enum E derives Eq {{ {variants} }}\nlet e = E.V{n - 2}(5)\nlet f = E.V{n - 1}\n"
                        f"print(\"{{e}} {{f}} {{e == f}} {{e == E.V{n - 2}(5)}}\")\n"
                        f"let k = match e {{\n  case V0(x) => x\n  case V{n - 2}(y) => y * 2\n  case _ => 0\n}}\n"
                        "print(\"{k}\")\n"}


def impls(n):
    """n records, each with a default, an `impl` method and module values:
    each impl and each record meets every value of the module."""
    parts = []
    for i in range(n):
        parts.append(f"let base{i} = {i}\nrecord R{i} {{ v: int = 1 }}\n"
                     f"impl R{i} {{\n  function total(self) -> int {{ self.v + base{i} }}\n}}\n"
                     f"let r{i} = R{i} {{ v: {i} }}\n")
    parts.append(f"print(\"{{r0.total()}} {{r{n - 1}.total()}}\")\n")
    return {"main.qrn": "".join(parts)}


def chain(n):
    files = {"main.qrn": "import m1\nprint(\"{m1.v}\")\n"}
    for i in range(1, n):
        files[f"m{i}.qrn"] = (f"import m{i + 1}\nexport let v = m{i + 1}.v + 1\n" if i < n - 1
                              else "export record P { n: int }\nexport let v = P { n: 1 }.n\n")
    return files


def aliases(n):
    files = {"util.qrn": "export let x = 1\nexport function f(k: int) -> int { k * 2 }\nexport record R { a: int }\n"
                         "impl R { export function twice(self) -> int { self.a * 2 } }\nexport type T = int\n",
             "main.qrn": "import util { R, T, f }\n" + "".join(f"import a{i}\n" for i in range(n))
                         + "let t: T = 2\nlet total = " + " + ".join(f"a{i}.v" for i in range(n))
                         + "\nprint(\"{R { a: total }.twice()} {f(t)}\")\n"}
    for i in range(n):
        files[f"a{i}.qrn"] = (f"import util as u{i}\nexport let v: u{i}.T = u{i}.x + u{i}.f({i})\n"
                              f"let m = match v {{\n  case k: u{i}.T => k\n}}\n")
    return files


NAMES = {
    "main.qrn": "import модуль { Größe, Farbe, größe_von }\n"
                "record class { def: int, lambda: string, _q_61: int, a: int, self: int }\n"
                "enum yield { pass(int), Über, global }\n"
                "function def(lambda: int, _q_6c: int = 2) -> int { lambda * 10 + _q_6c }\n"
                "impl class { function is(self, not: int) -> int { self.def + not } }\n"
                "let None_ = class { def: 1, lambda: \"λ\", _q_61: 2, a: 3, self: 4 }\n"
                "let g = Größe { wert: 5, ß: \"s\" }\n"
                "print(\"{None_} {None_.is(not: 5)} {def(lambda: 3)} {yield.pass(7)} {yield.Über} {g} {g.ß} "
                "{größe_von(g)} {Farbe.Grün(1) == Farbe.Grün(1)} {Farbe.Rot}\")\n"
                "let 変数 = [yield.global, yield.Über]\n"
                "print(\"{変数} {match 変数[0] { case global => \"g\"; case _ => \"?\" }}\")\n",
    "модуль.qrn": "export record Größe { wert: int, ß: string }\nexport enum Farbe derives Eq { Rot, Grün(int) }\n"
                  "export function größe_von(g: Größe) -> int { g.wert * 2 }\n",
}


def emission_seconds(name, files):
    """The best of three `--unchecked` emissions: the emitter's own time."""
    root = program_dir(name, files)
    best = None
    for _ in range(3):
        started = time.monotonic()
        done, _ = emit(root, ["--unchecked"])
        took = time.monotonic() - started
        check(f"{name}: emission status", done.returncode, 0)
        best = took if best is None else min(best, took)
    return best


def linear(name, make, n):
    small = emission_seconds(f"{name}-{n}", make(n))
    large = emission_seconds(f"{name}-{4 * n}", make(4 * n))
    # Four times the input: a linear emitter takes about four times as long,
    # a quadratic one sixteen; the slack absorbs process start and noise.
    if large > 10 * small + 0.25:
        failures.append(f"{name}: emission of {n} took {small:.2f} s, of {4 * n} {large:.2f} s")


def replay_fixtures():
    """A fixture that is not replay rows stops `build` with its diagnostic;
    one handed to a trace run stops it with one line."""
    manifest = ('[package]\nname = "geo"\nversion = "1.0.0"\nlanguage = "5.11"\nentry = "main.qrn"\n\n'
                '[build]\ntarget = "python"\n\n[extern.net.geo]\nhash = "sha256:' + "0" * 64 + '"\nabi_hash = "sha256:'
                + "0" * 64 + '"\nfunctions = [{ name = "lookup", params = ["string"], result = "Option<int>" }]\n'
                'replay = { fixture = "fixtures/geo.jsonl" }\nsandbox = { kind = "replay" }\n')
    row = ('{"module":"net.geo","function":"lookup","args":[{"$":"string","value":"oslo"}],'
           '"result":{"$":"some","value":{"$":"int","value":"59"}}}\n')
    files = {"quarn.toml": manifest, "main.qrn": 'import net.geo\nprint("{geo.lookup("oslo")}")\n',
             "fixtures/geo.jsonl": row[:60] + "\n"}
    root = program_dir("replay", files)
    built = quarn(["build", "--root", ".", "--out-dir", "app"], root)
    stderr = built.stderr.decode()
    check("broken fixture: build status", built.returncode, 1)
    check("broken fixture: diagnostic", stderr.startswith(
        "error[QRN5032]: extern module `net.geo` has an invalid deterministic replay binding: "
        "`fixtures/geo.jsonl` is invalid: extern replay line 1: invalid JSON"), True)
    check("broken fixture: no traceback", "Traceback" in stderr, False)
    check("broken fixture: no bundle", os.path.exists(os.path.join(root, "app", "program.py")), False)
    # A trace run handed rows that are not replay rows.
    with open(os.path.join(root, "fixtures", "geo.jsonl"), "w", encoding="utf-8") as f:
        f.write(row)
    out = os.path.join(root, "trace")
    done = quarn(["emit", "--target", "python", "--root", ".", "--out-dir", out], root)
    check("replay: emit status", done.returncode, 0)
    driver = "import sys\nsys.path.insert(0, sys.argv[1])\nimport program\nprint(program.run('', extern_replay_jsonl=sys.argv[2]))\n"
    for broken, message in [("[1]", "extern replay line 1: row must be an object"),
                            ('{"module":"net.geo"}', "extern replay line 1: expected fields args, function, module, result")]:
        ran = subprocess.run([PYTHON, "-c", driver, out, broken], capture_output=True, env=ENV, timeout=60)
        check(f"replay text {broken}: status and stderr", (ran.returncode, ran.stdout, ran.stderr.decode()),
              (1, b"", f"quarn fault: ValueError: {message}\n"))
    ran = subprocess.run([PYTHON, "-c", driver, out, ""], capture_output=True, env=ENV, timeout=60)
    fault = json.loads(ran.stdout)["fault"]
    check("replay without the row", (fault["code"], fault["message"].startswith("extern replay has no row")),
          ("QRN5032", True))


def main():
    os.makedirs(os.path.join(WORK, "compiled"), exist_ok=True)
    agrees("records", records(1000))
    agrees("enums", enums(10_000))
    agrees("chain", chain(2000))
    agrees("impls", impls(500))
    agrees("aliases", aliases(100))
    agrees("names", NAMES)
    depth = 400
    declines("nested-records", {"main.qrn": "record N { next: Option<N> }\nlet n = " + "N { next: Some(" * depth
                                + "N { next: None }" + ") }" * depth + "\nprint(\"{n.next != None}\")\n"})
    declines("nested-variants", {"main.qrn": "enum T { Leaf, Node(T) }\nlet t = " + "T.Node(" * depth + "T.Leaf"
                                 + ")" * depth + "\nprint(\"{t == T.Leaf}\")\n"})
    replay_fixtures()
    linear("records", records, 1000)
    linear("enums", enums, 10_000)
    linear("chain", chain, 2000)
    linear("impls", impls, 1000)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(failures)} failure(s)" if failures else "bad input: all agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
