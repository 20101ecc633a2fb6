#!/usr/bin/env python3
"""Renames of exported names across the repository's multi-module programs
and packages (units.py finds them), each in a scratch copy: for every name
a module exports that another file of its unit imports (function, record,
field, enum, variant, newtype, constant, `let`, alias, impl method), and
for every selected import of one, `quarn refactor rename` to a fresh name of
the same length, and each declaration once more to a name the unit already
uses; then every check of the unit's entries again (`check` of each file of
a plain program, of a package and of the package files no other file
imports, `test` of a package's test files, `run` of each). A rename passes
when it is refused and no file changed, or when it succeeds and every check
and run prints what it printed before (the new name for the old where it
printed the name; in a unit that failed to check before, a check may only
lose errors, and one that gains some is counted apart). The editor's rename
at the same place must leave the same files as the command, or refuse as
it does (where the command renamed another binding of the name, or refused
for want of a position, the editor's edit must leave the unit as before).

    rename_sweep.py --quarn PATH [--sample] [--jobs N] [--verbose] [--only TEXT]

`--sample` takes a fixed few of the renames (the test suite's form); the
whole sweep takes a minute or two. Exit status 1 when a rename leaves a
unit other than it was, changes a file while refusing, or the two paths
differ.
"""
import collections
import concurrent.futures
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "lsp"))
from lsp_client import LspClient, LspError  # noqa: E402
from quarn_source import KEYWORDS, byte_offset, declarations, exported_names, read, utf16_position  # noqa: E402
import units as unit_finder  # noqa: E402

TIMEOUT = 30
# The units the sample takes, and how many renames of each.
SAMPLE = {
    "examples/inventory:main.qrn": 5,
    "corpus/v5_4/packages/run-modules": 3,
    "corpus/v5.2/modules/chain:c1.qrn": 3,
    "corpus/v5.2/modules/special-names-nested:main.qrn": 2,
    "tests/cases/package/graph/lib": 3,
    "tests/cases/run_reached_types.case: fields, variants, newtypes and methods of types a function's result "
    "brings along": 4,
    "tests/cases/source_rename_across.case: an exported function: a selected, an aliased and a namespace import, "
    "and a module in a subdirectory": 3,
    "tests/cases/source_rename_across.case: an exported constant, in a package: a test file its entry does not reach "
    "is renamed too": 2,
}


def quarn_run(quarn, args, cwd):
    try:
        p = subprocess.run([quarn, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


def unit_commands(layout):
    """Every check, test and run of the unit's entries: (cwd relative to the
    tree, argv). Every file of a plain program is an entry."""
    out = []
    plain_imported = {t for rel in layout.files for _, t in layout.links[rel] if t}
    for p in sorted(layout.packages):
        if layout.in_vendor(p + "/"):
            continue
        out.append((p, ["check", "--format", "json"]))
        out.append((p, ["run"]))
        for rel in layout.files:
            if layout.package_of(rel) != p:
                continue
            inside = os.path.relpath(rel, p) if p else rel
            # A package's entries: its manifest's, and the files no other
            # file imports (test files among them).
            if layout.in_vendor(inside) or rel in plain_imported:
                continue
            out.append((p, ["check", "--format", "json", "--root", ".", inside]))
            if inside.startswith("tests/"):
                out.append((p, ["test", "--root", ".", inside]))
    for rel in layout.files:
        if layout.package_of(rel) is not None:
            continue
        base = layout.base[rel]
        inside = os.path.relpath(rel, base) if base else rel
        where = ["--root", ".", inside] if os.path.dirname(inside) else [inside]
        out.append((base, ["check", "--format", "json", *where]))
        if rel not in plain_imported:
            out.append((base, ["run", *where]))
    return out


def unit_state(quarn, root, commands):
    return [quarn_run(quarn, argv, os.path.join(root, cwd)) for cwd, argv in commands]


def tree_bytes(root):
    out = {}
    for base, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("target", ".quarn")]
        for n in names:
            full = os.path.join(base, n)
            if os.path.isfile(full):
                out[os.path.relpath(full, root)] = read(full)
    return out


def same_output(before, after, old, new):
    """Whether `after` prints what `before` did, line by line, each line as it
    was or with the new name for some of the old's occurrences (a message
    may name a local of the old name beside the renamed one)."""
    if before == after:
        return True
    word = re.compile(r"(?<![\w])" + re.escape(old) + r"(?![\w])")
    b, a = before.split("\n"), after.split("\n")
    if len(a) != len(b):
        return False
    either = "(?:" + re.escape(old) + "|" + re.escape(new) + ")"
    for x, y in zip(b, a):
        if x != y and not re.fullmatch(either.join(re.escape(piece) for piece in word.split(x)), y):
            return False
    return True


def fresh_name(old, taken):
    """A name of the same length and first letter that the unit never spells."""
    if len(old) == 1:
        letters = "qzjxkvwyu" if old.islower() else "QZJXKVWYU"
        for c in letters + ("abcdefghilmnoprst" if old.islower() else "ABCDEFGHILMNOPRST"):
            if c not in taken:
                return c
        return old + "q"
    for tail in itertools.product("qzx7", repeat=len(old) - 1):
        name = old[0] + "".join(tail)
        if name not in taken and name not in KEYWORDS:
            return name
    return old + "q"


REASONS = [
    ("member used by other files", "it is a member of"),
    ("changes what an importer's names refer to", "would change what names refer to in"),
    ("would leave a file failing to check", "failing to check"),
    ("no lexical binding (a field)", "could not find a lexical binding"),
    ("several bindings of the name in its file", "lexical bindings named"),
    ("would not parse", "fail to parse"),
    ("too many files to look through", "would look through more than"),
    ("the file does not parse", "error[QRN2"),
    ("the file is not UTF-8", "stream did not contain valid UTF-8"),
]


def refusal_reason(stderr):
    for reason, words in REASONS:
        if words in stderr:
            return reason
    return "other: " + stderr.strip().split("\n")[-1][:120]


class Rename:
    def __init__(self, unit, cwd, file, decl, site, forms):
        self.unit = unit
        self.cwd = cwd  # relative to the tree
        self.file = file  # relative to the tree
        self.decl = decl  # the Decl renamed, or at the import site the import's Spec name token
        self.site = site  # "declaration" or "import"
        self.forms = forms  # how importers use the name
        self.old = decl.name.text
        self.kind = decl.kind


def plan(unit, layout):
    """The renames of one unit."""
    taken = {t.text for toks in layout.tokens.values() for t in toks if t.kind == "id"}
    out, seen = [], set()
    for module in layout.modules():
        if layout.in_vendor(module):
            continue
        importers = [(rel, imp) for rel, imp in layout.importers(module) if layout.same_unit(rel, module)]
        package = layout.package_of(module)
        cwd = package if package is not None else ""
        if not importers:
            continue
        for decl in exported_names(layout.tokens[module]):
            if (module, decl.name.text) in seen:
                continue
            seen.add((module, decl.name.text))
            forms = set()
            for rel, imp in importers:
                if imp.specs is not None:
                    for spec in imp.specs:
                        if spec.name.text == decl.name.text:
                            forms.add("aliased" if spec.alias else "selected")
                        if decl.owner and spec.name.text == decl.owner:
                            forms.add("member of a selected type")
                else:
                    toks = layout.tokens[rel]
                    for k in range(len(toks) - 2):
                        if (toks[k].text == imp.namespace and toks[k + 1].text == "." and
                                toks[k + 2].text == (decl.owner or decl.name.text)):
                            forms.add("namespace" if not decl.owner else "member through a namespace")
            if not forms:
                forms.add("not named by importers")
            out.append(Rename(unit, cwd, module, decl, "declaration", forms))
    # The selected names of imports, renamed where they are imported.
    for rel in layout.files:
        if layout.in_vendor(rel):
            continue
        package = layout.package_of(rel)
        for imp, target in layout.links[rel]:
            if not target or imp.specs is None:
                continue
            for spec in imp.specs:
                if spec.alias or (rel, spec.name.text) in seen:
                    continue
                seen.add((rel, spec.name.text))

                class At:
                    kind = "selected import" if layout.same_unit(rel, target) else "dependency's name"
                    name = spec.name
                    owner = None
                out.append(Rename(unit, package if package is not None else "", rel, At, "import", {"selected"}))
    for r in out:
        r.new = fresh_name(r.old, taken)
    # And each declaration to a name the unit already uses: another that
    # its module declares, one an importer binds itself. Such a rename must
    # be refused unless the unit means the same after it.
    taken_renames = []
    for r in out:
        if r.site != "declaration":
            continue
        own = [d.name.text for d in declarations(layout.tokens[r.file]) if d.kind != "method"]
        theirs = []
        for rel, _ in layout.importers(r.file):
            theirs.extend(d.name.text for d in declarations(layout.tokens[rel]) if d.kind != "method")
        for pool in (own, theirs):
            other = next((n for n in pool if n != r.old), None)
            if other:
                clash = Rename(r.unit, r.cwd, r.file, r.decl, "declaration, to a name in use", r.forms)
                clash.new = other
                taken_renames.append(clash)
    return out + taken_renames


class Outcome:
    def __init__(self, rename, verdict, detail="", reason=None, changed=()):
        self.rename = rename
        self.verdict = verdict  # "renamed", "refused", "broken"
        self.detail = detail
        self.reason = reason
        self.changed = changed  # the files a rename changed
        self.files = None  # the tree a rename left
        # What a check of the unit that failed before gained from the rename.
        self.gained = None


def error_codes(output):
    """The (file, code) of every error a `check --format json` printed."""
    out = collections.Counter()
    for line in output.split("\n"):
        if line.startswith("{"):
            d = json.loads(line)
            if d["severity"] == "error":
                out[(d["primary"]["file"], d["code"])] += 1
        elif line.startswith("quarn:"):
            out[("", line)] += 1
    return out


def unit_differs(commands, before_state, after_state, old, new):
    """How the unit's checks and runs after a rename differ from before:
    (what a command that passed before does now, what a check that failed
    before gained), each None when nothing. A check that failed before may
    lose errors; a run or test that failed before may fail again or pass."""
    gained_where = None
    for (cwd, argv), b, a in zip(commands, before_state, after_state):
        if b[0] != 0 and argv[0] == "check":
            gained = error_codes(a[2]) - error_codes(b[2])
            if gained and not gained_where:
                gained_where = f"`quarn {' '.join(argv)}` in {cwd or '.'} gained {sorted(gained)}"
            continue
        if b[0] != 0 and a[0] in (b[0], 0):
            continue
        if b[0] == a[0] and same_output(b[1], a[1], old, new) and same_output(b[2], a[2], old, new):
            continue
        return (f"`quarn {' '.join(argv)}` in {cwd or '.'}: status {b[0]} -> {a[0]}\n"
                f"  before: {(b[1] + b[2]).strip()[:600]}\n  after:  {(a[1] + a[2]).strip()[:600]}"), None
    return None, gained_where


def cli_rename(quarn, rename, work):
    """`refactor rename` in the tree at `work`: (status, stderr)."""
    inside = os.path.relpath(rename.file, rename.cwd) if rename.cwd else rename.file
    status, _, err = quarn_run(quarn, ["refactor", "rename", rename.old, rename.new, inside],
                               os.path.join(work, rename.cwd))
    return status, err.strip()


def judge(rename, status, err, before_files, after_files, verify):
    """The outcome of a rename that exited with `status`, printing `err`, and
    left `after_files`; `verify()` tells how the unit then differs."""
    changed = sorted(p for p in set(before_files) | set(after_files) if before_files.get(p) != after_files.get(p))
    if status not in (0, 1):
        return Outcome(rename, "broken", f"status {status}: {err[-300:]}", changed=changed)
    if status != 0:
        if changed:
            return Outcome(rename, "broken", f"refused ({err}) yet changed {changed}")
        return Outcome(rename, "refused", err, refusal_reason(err))
    if not changed:
        return Outcome(rename, "broken", "renamed yet no file changed: " + err)
    differs, gained = verify()
    if differs:
        return Outcome(rename, "broken", f"{err}\n  {differs}", changed=changed)
    outcome = Outcome(rename, "renamed", err, changed=changed)
    outcome.gained = gained
    return outcome


def renamed_declaration(rename, files):
    """Whether the tree `files` holds the new name where the renamed
    declaration was (the command may rename another binding of the name)."""
    data = files.get(rename.file, b"")
    lo = rename.decl.name.lo
    return data[lo:lo + len(rename.new.encode("utf-8"))] == rename.new.encode("utf-8")


def try_rename(quarn, rename, root, before_files, commands, before_state):
    work = tempfile.mkdtemp(prefix="quarn-rename-", dir=os.path.dirname(root))
    try:
        rename.unit.write(work)
        status, err = cli_rename(quarn, rename, work)
        after_files = tree_bytes(work)
        outcome = judge(rename, status, err, before_files, after_files,
                        lambda: unit_differs(commands, before_state, unit_state(quarn, work, commands),
                                             rename.old, rename.new))
        outcome.files = after_files if status == 0 else None
        return outcome
    finally:
        shutil.rmtree(work, ignore_errors=True)


def is_utf8(path):
    try:
        read(path).decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def lsp_rename(quarn, rename, work):
    """The same rename through the language server in the tree at `work`,
    at the declaration: the workspace edit is applied there. (status,
    message) as the command would give them."""
    path = os.path.join(work, rename.file)
    data = read(path)
    line, character = utf16_position(data, rename.decl.name.lo)
    client = LspClient([quarn, "lsp"], cwd=os.path.join(work, rename.cwd))
    client.request(1, "initialize", {"rootUri": "file://" + os.path.join(work, rename.cwd)})
    client.receive_until(lambda m: m.get("id") == 1)
    client.notify("textDocument/didOpen", {"textDocument": {"uri": "file://" + path, "languageId": "quarn",
                                                            "version": 1, "text": data.decode("utf-8")}})
    client.request(2, "textDocument/rename", {"textDocument": {"uri": "file://" + path},
                                              "position": {"line": line, "character": character},
                                              "newName": rename.new})
    try:
        reply = client.receive_until(lambda m: m.get("id") == 2, timeout=60)[-1]
    except (LspError, UnicodeDecodeError) as e:
        status, err = client.finish()
        return -1, f"the server failed ({e}; status {status}): {err.strip()[-400:]}"
    client.request(3, "shutdown")
    client.receive_until(lambda m: m.get("id") == 3)
    client.finish()
    if "error" in reply:
        return 1, reply["error"]["message"]
    edits = (reply.get("result") or {}).get("changes", {})
    if not edits:
        return 1, "no edit"
    for uri, changes in edits.items():
        target = urllib.parse.unquote(uri[len("file://"):])
        text = read(target)
        spans = sorted(((byte_offset(text, c["range"]["start"]["line"], c["range"]["start"]["character"]),
                         byte_offset(text, c["range"]["end"]["line"], c["range"]["end"]["character"]),
                         c["newText"].encode("utf-8")) for c in changes), reverse=True)
        for lo, hi, new in spans:
            text = text[:lo] + new + text[hi:]
        with open(target, "wb") as f:
            f.write(text)
    return 0, "renamed"


def editor_against_command(quarn, rename, cli, root, before_files, commands, before_state):
    """The editor's rename of the declaration `rename` names: a failure
    text, or None when it leaves the unit as the command's outcome `cli`
    does (or, where the command renamed another binding of the name or
    refused for want of a position, when it leaves the unit checking)."""
    work = os.path.realpath(tempfile.mkdtemp(prefix="quarn-lsp-rename-", dir=os.path.dirname(root)))
    try:
        rename.unit.write(work)
        status, message = lsp_rename(quarn, rename, work)
        after_files = tree_bytes(work)
        editor = judge(rename, status, message, before_files, after_files,
                       lambda: unit_differs(commands, before_state, unit_state(quarn, work, commands),
                                            rename.old, rename.new))
        if editor.verdict == "broken":
            return f"editor's rename {editor.detail}"
        comparable = cli.verdict != "broken" and "lexical bindings named" not in cli.detail and \
            not (cli.verdict == "renamed" and not renamed_declaration(rename, cli.files))
        if not comparable:
            return None
        if editor.verdict != cli.verdict or (cli.verdict == "renamed" and cli.files != after_files):
            files = sorted(p for p in set(cli.files or before_files) | set(after_files)
                           if (cli.files or before_files).get(p) != after_files.get(p))
            return (f"the command {cli.verdict} ({cli.detail}), the editor {editor.verdict} ({editor.detail}); "
                    f"files that differ {files}")
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def sweep_unit(quarn, unit, scratch, sample):
    root = tempfile.mkdtemp(prefix="unit-", dir=scratch)
    unit.write(root)
    layout = unit_finder.Layout(root)
    renames = plan(unit, layout)
    if sample is not None:
        step = max(1, len(renames) // sample)
        renames = renames[::step][:sample]
    if not renames:
        return unit, [], []
    commands = unit_commands(layout)
    before_files = tree_bytes(root)
    before_state = unit_state(quarn, root, commands)
    outcomes = [try_rename(quarn, r, root, before_files, commands, before_state) for r in renames]
    # The language server's rename against the command's: the first
    # declaration of each unit in the sample, every one otherwise.
    differ = []
    chosen = [o for o in outcomes if is_utf8(os.path.join(root, o.rename.file))]
    if sample is not None:
        chosen = [o for o in chosen if o.rename.site == "declaration"][:1] + \
            [o for o in chosen if o.rename.site == "import"][:1]
    for o in chosen:
        d = editor_against_command(quarn, o.rename, o, root, before_files, commands, before_state)
        differ.append(f"DIFFER {unit.label}: rename {o.rename.kind} `{o.rename.old}` in {o.rename.file}: {d}"
                      if d else None)
    return unit, outcomes, differ


def main():
    setup = unit_finder.sweep_setup("rename_sweep", SAMPLE)
    if setup is None:
        return 1
    args, found = setup
    quarn = args.quarn
    scratch = tempfile.mkdtemp(prefix="quarn-rename-sweep-")
    failures = []
    notes = []
    counts = collections.Counter()
    reasons = collections.Counter()
    by_kind = collections.defaultdict(collections.Counter)
    forms = collections.Counter()
    units_swept = 0
    lsp_checked = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            jobs = [pool.submit(sweep_unit, quarn, u, scratch, SAMPLE.get(u.label) if args.sample else None)
                    for u in found]
            for job in jobs:
                unit, outcomes, differ = job.result()
                lsp_checked += len(differ)
                failures.extend(d for d in differ if d)
                if outcomes:
                    units_swept += 1
                for o in outcomes:
                    r = o.rename
                    counts[o.verdict] += 1
                    by_kind[f"{r.kind} ({r.site})"][o.verdict] += 1
                    for form in r.forms:
                        forms[(form, o.verdict)] += 1
                    if o.verdict == "refused":
                        reasons[o.reason] += 1
                    if o.gained:
                        counts["failed before, gained an error"] += 1
                        notes.append(f"NOTE {unit.label}: rename {r.kind} `{r.old}` -> `{r.new}` in {r.file}, "
                                     f"a unit that failed to check before: {o.gained}")
                    if o.verdict == "broken":
                        failures.append(f"BROKEN {unit.label}: rename {r.kind} `{r.old}` -> `{r.new}` in "
                                        f"{r.file}: {o.detail}")
                    if args.verbose:
                        print(f"{o.verdict:8} {unit.label} {r.file} {r.kind} {r.old}->{r.new} "
                              f"[{', '.join(sorted(r.forms))}] {o.reason or ''}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for line in notes if args.verbose else []:
        print(line)
    for f in failures:
        print(f)
    tried = counts["renamed"] + counts["refused"] + counts["broken"]
    print(f"rename_sweep: {units_swept} units, {tried} renames tried: {counts['renamed']} renamed, "
          f"{counts['refused']} refused, {counts['broken']} broken; "
          f"{counts['failed before, gained an error']} of the renamed changed the errors of a unit that failed "
          f"to check before; "
          f"{lsp_checked} also through the editor")
    if not args.sample:
        for kind in sorted(by_kind):
            c = by_kind[kind]
            print(f"  {kind}: {c['renamed']} renamed, {c['refused']} refused, {c['broken']} broken")
        for form in sorted({f for f, _ in forms}):
            print(f"  used {form}: {forms[(form, 'renamed')]} renamed, {forms[(form, 'refused')]} refused, "
                  f"{forms[(form, 'broken')]} broken")
        for reason, n in reasons.most_common():
            print(f"  refused, {reason}: {n}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
