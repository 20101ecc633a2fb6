#!/usr/bin/env python3
"""Definitions across files over the repository's multi-module programs and
packages (units.py finds them): for every use in one file of a name another
file of the unit declares, the language server's definition must land on
that declaration. The uses are found from the files' tokens and imports
alone: the path of an import and a namespace's name (the module's file), a
name an import selects or aliases, at the import and at each use, `ns.x`,
a variant after an imported enum (`Shape.Dot`, `ns.Shape.Dot`), and a
member after `.` that one declaration of another module of the unit names
(a field or an exported method) and the file itself declares nowhere.

    definition_sweep.py --quarn PATH [--sample] [--jobs N] [--verbose]

`--sample` takes a fixed few units (the test suite's form). Exit status 1
on any use answered elsewhere or not at all.
"""
import collections
import concurrent.futures
import os
import shutil
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "lsp"))
from lsp_client import LspClient, LspError  # noqa: E402
from quarn_source import DECLARING, byte_offset, declarations, read, utf16_position  # noqa: E402
import units as unit_finder  # noqa: E402
from rename_sweep import quarn_run  # noqa: E402

SAMPLE = [
    "examples/inventory:main.qrn",
    "corpus/v5_4/packages/run-modules",
    "corpus/v5.2/modules/special-names-nested:main.qrn",
    "tests/cases/package/graph/lib",
    "tests/cases/run_reached_types.case: fields, variants, newtypes and methods of types a function's result "
    "brings along",
    "tests/cases/lsp_modules.case: definitions in other files: an imported name, the import itself, a namespace's "
    "module, member and type, a variant after an imported enum, a field of a type not imported by name; hover on "
    "a function of a namespace",
    "tests/cases/run_imported_types.case: a namespace import reaches methods and types through the namespace (run)",
    "tests/cases/run_imported_types.case: an imported alias of a generic record (run)",
]


class Declared:
    """What one file declares: top-level names (exported first), enum
    variants by enum, and every member name (fields, variants, methods)."""

    def __init__(self, toks):
        self.top = {}
        self.variants = collections.defaultdict(dict)
        self.members = collections.defaultdict(list)  # name -> [Decl]
        for d in declarations(toks):
            if d.kind == "method":
                self.members[d.name.text].append(d)
                continue
            if d.name.text not in self.top or (d.exported and not self.top[d.name.text].exported):
                self.top[d.name.text] = d
            for m in d.members:
                self.members[m.name.text].append(m)
                if m.kind == "variant":
                    self.variants[d.name.text][m.name.text] = m


def locally_bound(toks):
    """The names the file binds itself (after a declaring word, as a
    parameter or a lambda's parameter): a use of such a name may be its own."""
    out = set()
    for k, t in enumerate(toks):
        if t.kind != "id" or k == 0:
            continue
        before = toks[k - 1]
        if before.kind == "id" and before.text in DECLARING | {"mut", "for", "case"}:
            out.add(t.text)
        elif before.kind == "p" and before.text in "(," and k + 1 < len(toks) and toks[k + 1].text in (":", ")",
                                                                                                          ",", "="):
            out.add(t.text)
        elif before.kind == "p" and before.text == "{" and k + 1 < len(toks) and toks[k + 1].text in (",", "}"):
            out.add(t.text)  # a shorthand pattern field
    return out


def uses(layout, rel, declared):
    """The uses in `rel` of names other files of the unit declare:
    (kind, token, expected file, expected byte offset)."""
    toks = layout.tokens[rel]
    out = []
    bound = locally_bound(toks)
    own = declared[rel]
    in_import = set()
    namespaces = {}  # local name -> module file
    selected = {}  # local name -> (module file, declared name)
    for imp, target in layout.links[rel]:
        for k, t in enumerate(toks):
            if imp.lo <= t.lo < imp.hi:
                in_import.add(k)
        if not target or target not in declared or not layout.same_unit(rel, target) and layout.in_vendor(target):
            continue
        for t in imp.path:
            out.append(("import path", t, target, 0))
        if imp.specs is None:
            if imp.alias:
                out.append(("namespace name at its import", imp.alias, target, 0))
            namespaces[imp.namespace] = target
            continue
        for spec in imp.specs:
            d = declared[target].top.get(spec.name.text)
            if not d:
                continue
            out.append(("name an import selects", spec.name, target, d.name.lo))
            if spec.alias:
                out.append(("alias an import gives", spec.alias, target, d.name.lo))
            selected[spec.local] = (target, spec.name.text)
    member_names = collections.defaultdict(list)
    for other, decl in declared.items():
        if other != rel and layout.same_unit(rel, other):
            for name, ds in decl.members.items():
                member_names[name].extend((other, d) for d in ds if d.kind != "method" or d.exported)
    for k, t in enumerate(toks):
        if t.kind != "id" or k in in_import:
            continue
        after_dot = k > 0 and toks[k - 1].text == "."
        nxt = toks[k + 2] if k + 2 < len(toks) and toks[k + 1].text == "." and toks[k + 2].kind == "id" else None
        if not after_dot and t.text in namespaces and t.text not in bound:
            target = namespaces[t.text]
            out.append(("namespace name", t, target, 0))
            if nxt:
                d = declared[target].top.get(nxt.text)
                if d:
                    out.append(("ns.x", nxt, target, d.name.lo))
                    after = toks[k + 4] if k + 4 < len(toks) and toks[k + 3].text == "." else None
                    v = declared[target].variants.get(nxt.text, {}).get(after.text) if after else None
                    if v:
                        out.append(("variant after ns.Enum", after, target, v.name.lo))
            continue
        if not after_dot and t.text in selected and t.text not in bound and t.text not in own.top:
            target, name = selected[t.text]
            d = declared[target].top[name]
            out.append(("imported name", t, target, d.name.lo))
            v = declared[target].variants.get(name, {}).get(nxt.text) if nxt else None
            if v:
                out.append(("variant after an imported enum", nxt, target, v.name.lo))
            continue
        if after_dot and k > 1 and toks[k - 2].kind == "id" and (toks[k - 2].text in namespaces or
                                                                 toks[k - 2].text in selected):
            continue  # counted above
        if after_dot and k > 3 and toks[k - 3].text == "." and toks[k - 4].text in namespaces:
            continue  # ns.Enum.Variant, counted above
        if after_dot and t.text not in own.members and t.text not in own.top and len(member_names[t.text]) == 1:
            other, d = member_names[t.text][0]
            out.append(("member of another module's type", t, other, d.name.lo))
    return out


def file_checks(quarn, layout, root, rel):
    """Whether `quarn check` of the file passes, as its unit checks it."""
    package = layout.package_of(rel)
    if package is not None:
        inside = os.path.relpath(rel, package) if package else rel
        status = quarn_run(quarn, ["check", "--root", ".", inside], os.path.join(root, package))[0]
    else:
        base = layout.base[rel]
        inside = os.path.relpath(rel, base) if base else rel
        where = ["--root", ".", inside] if os.path.dirname(inside) else [inside]
        status = quarn_run(quarn, ["check", *where], os.path.join(root, base))[0]
    return status == 0


def location(reply):
    result = reply.get("result")
    if isinstance(result, list):
        result = result[0] if result else None
    if not result:
        return None
    uri = result.get("uri") or result.get("targetUri")
    rng = result.get("range") or result.get("targetSelectionRange")
    return uri, rng["start"]["line"], rng["start"]["character"]


def sweep_unit(quarn, unit, scratch):
    root = os.path.realpath(tempfile.mkdtemp(prefix="unit-", dir=scratch))
    unit.write(root)
    layout = unit_finder.Layout(root)
    declared = {rel: Declared(toks) for rel, toks in layout.tokens.items()}
    work = []
    for rel in layout.files:
        if layout.in_vendor(rel):
            continue
        try:
            text = read(os.path.join(root, rel)).decode("utf-8")
        except UnicodeDecodeError:
            continue
        found = uses(layout, rel, declared)
        if found:
            work.append((rel, text, found, file_checks(quarn, layout, root, rel)))
    results = []
    if not work:
        return unit, results
    packages = sorted(p for p in layout.packages if not layout.in_vendor(p + "/"))
    cwd = os.path.join(root, packages[0]) if packages else root
    client = LspClient([quarn, "lsp"], cwd=cwd)
    try:
        client.request(0, "initialize", {"rootUri": "file://" + cwd})
        client.receive_until(lambda m: m.get("id") == 0)
        n = 0
        for rel, text, found, checks in work:
            uri = "file://" + os.path.join(root, rel)
            client.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "quarn", "version": 1,
                                                                    "text": text}})
            data = text.encode("utf-8")
            for kind, tok, target, offset in found:
                n += 1
                line, character = utf16_position(data, tok.lo)
                client.request(n, "textDocument/definition", {"textDocument": {"uri": uri},
                                                              "position": {"line": line, "character": character}})
                reply = client.receive_until(lambda m: m.get("id") == n, timeout=60)[-1]
                got = location(reply)
                ok = False
                if got and got[0].startswith("file://"):
                    path = os.path.realpath(urllib.parse.unquote(got[0][len("file://"):]))
                    if path.startswith(root + "/"):
                        got_rel = os.path.relpath(path, root)
                        got_at = byte_offset(read(path), got[1], got[2])
                        ok = got_rel == target and got_at == offset
                        got = f"{got_rel}:{got[1] + 1}:{got[2] + 1}"
                want_line, want_char = utf16_position(read(os.path.join(root, target)), offset)
                results.append((kind, ok, checks, f"{rel}:{line + 1}:{character + 1} `{tok.text}` ({kind}): wanted "
                                          f"{target}:{want_line + 1}:{want_char + 1}, got {got}"))
            client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
        client.request(n + 1, "shutdown")
        client.receive_until(lambda m: m.get("id") == n + 1)
        client.finish()
    except (LspError, UnicodeDecodeError) as e:
        status, err = client.finish()
        results.append(("server", False, True, f"the server failed ({e}; status {status}): {err.strip()[-300:]}"))
    return unit, results


def main():
    setup = unit_finder.sweep_setup("definition_sweep", SAMPLE)
    if setup is None:
        return 1
    args, found = setup
    quarn = args.quarn
    scratch = tempfile.mkdtemp(prefix="quarn-definition-sweep-")
    by_kind = collections.defaultdict(collections.Counter)
    misses, outside = [], []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for unit, results in pool.map(lambda u: sweep_unit(quarn, u, scratch), found):
                for kind, ok, checks, detail in results:
                    by_kind[kind]["right" if ok else "wrong" if checks else "outside"] += 1
                    if not ok:
                        (misses if checks else outside).append(f"{unit.label}: {detail}")
                    elif args.verbose:
                        print(f"ok   {unit.label}: {detail}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for m in outside if args.verbose else []:
        print(f"OUTSIDE {m}")
    for m in misses:
        print(f"MISS {m}")
    right = sum(c["right"] for c in by_kind.values())
    wrong = sum(c["wrong"] for c in by_kind.values())
    print(f"definition_sweep: {right} of {right + wrong + len(outside)} uses answered with their declaration; "
          f"{wrong} missed in files that check, {len(outside)} in files that fail to check")
    for kind in sorted(by_kind):
        c = by_kind[kind]
        print(f"  {kind}: {c['right']} of {c['right'] + c['wrong']}"
              + (f" (and {c['outside']} missed in files that fail to check)" if c["outside"] else ""))
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
