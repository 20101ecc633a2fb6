#!/usr/bin/env python3
"""The editor's diagnostics against `quarn check`'s, file by file, over the
repository's Quarn files: each file is opened in one `quarn lsp` session and
every diagnostic the server publishes (for the file and for the other files
of its unit) must be one `quarn check --format json` reports for that file,
at the same place, and none may be missing. A file outside any package is
checked as `quarn check FILE` checks it (a module in a subdirectory of its
program, whose imports are written from the program's directory, with
`--root` at that directory); a package is opened at its entry and compared
with `quarn check` of the package.

    check_corpus_diagnostics.py --quarn PATH [--every N] [DIR...]

`--every N` takes one file in N (by sorted path; every package entry is
kept), for a quick run. Exit status 1 on any difference. The whole corpus
takes a few seconds.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import LspClient  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def print_sides(got, want):
    """What only `quarn check` reports, then what only the editor does."""
    for d in want:
        if d not in got:
            print(f"  check only: {d}")
    for d in got:
        if d not in want:
            print(f"  editor only: {d}")

def package_root(path):
    """The nearest directory above `path` that holds quarn.toml, or None."""
    d = os.path.dirname(path)
    while True:
        if os.path.isfile(os.path.join(d, "quarn.toml")):
            return d
        up = os.path.dirname(d)
        if up == d:
            return None
        d = up


def import_paths(text):
    """The dotted paths of the imports at the head of a file, the standard
    library's left out."""
    out = []
    for line in text.decode("utf-8", "replace").split("\n"):
        line = line.strip(" \t\r")
        if not line or line.startswith("//"):
            continue
        if not line.startswith("import "):
            break
        words = line[len("import "):].split("{")[0].split()
        if words and words[0] != "std" and not words[0].startswith("std."):
            out.append(words[0])
    return out


def program_base(path):
    """The directory a plain program's file reads its modules below: its
    own, unless an ancestor finds more of its imports (a module in a
    subdirectory writes them from the program's directory)."""
    imports = import_paths(read_bytes(path))
    found = lambda d: sum(os.path.isfile(os.path.join(d, *p.split(".")) + ".qrn") for p in imports)
    base = d = os.path.dirname(path)
    best = found(d)
    for _ in range(16):
        if best >= len(imports) or d == "/":
            break
        d = os.path.dirname(d)
        if found(d) > best:
            best, base = found(d), d
    return base


def package_entry(root):
    with open(os.path.join(root, "quarn.toml"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.partition("=")
            if key.strip() == "entry":
                return os.path.join(root, value.strip().strip('"'))
    return None


def utf16_position(text, offset):
    """The LSP position of a byte offset of `text` (bytes)."""
    offset = min(offset, len(text))
    before = text[:offset]
    line = before.count(b"\n")
    tail = before[before.rfind(b"\n") + 1:].decode("utf-8", "replace")
    return line, sum(2 if ord(c) > 0xFFFF else 1 for c in tail)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_diagnostics(quarn, cwd, args):
    """`quarn check` in `cwd`: the diagnostics by absolute path, as
    (code, severity, message, start, end) with LSP positions; None when it
    printed something that is no diagnostic (a kernel stop)."""
    run = subprocess.run([quarn, "check", "--format", "json", *args], cwd=cwd, capture_output=True, timeout=120)
    out = {}
    texts = {}
    for line in run.stderr.decode("utf-8", "replace").splitlines():
        if not line.startswith("{"):
            if line.startswith("quarn:"):
                return None
            continue
        d = json.loads(line)
        p = d["primary"]
        path = os.path.realpath(os.path.join(cwd, p["file"]))
        if not os.path.isfile(path):
            continue  # the standard library's modules are no files
        if path not in texts:
            texts[path] = read_bytes(path)
        severity = 1 if d["severity"] == "error" else 2
        entry = (d["code"], severity, d["message"], utf16_position(texts[path], p["lo"]),
                 utf16_position(texts[path], p["hi"]))
        out.setdefault(path, []).append(entry)
    return out


def published(client, path):
    """Opens `path` in the session: the diagnostics published for it and for
    the other files, by path; then closes it."""
    uri = "file://" + path
    text = read_bytes(path).decode("utf-8")
    client.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "quarn", "version": 1,
                                                            "text": text}})
    client.request(1, "shutdown")
    got = client.receive_until(lambda m: m.get("id") == 1, timeout=60)
    out = {}
    for m in got:
        if m.get("method") != "textDocument/publishDiagnostics":
            continue
        where = os.path.realpath(m["params"]["uri"][len("file://"):])
        out[where] = [(d["code"], d["severity"], d["message"],
                       (d["range"]["start"]["line"], d["range"]["start"]["character"]),
                       (d["range"]["end"]["line"], d["range"]["end"]["character"]))
                      for d in m["params"]["diagnostics"]]
    client.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    client.receive_until(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                         and m["params"]["uri"] == uri and m["params"]["diagnostics"] == [], timeout=60)
    return out


def as_published(m):
    return [(d["code"], d["severity"], d["message"],
             (d["range"]["start"]["line"], d["range"]["start"]["character"]),
             (d["range"]["end"]["line"], d["range"]["end"]["character"]))
            for d in m["params"]["diagnostics"]]


def edited(client, path, module, text):
    """Opens `path` and its module `module`, changes the module's text to
    `text` unsaved: what is then published for each file, by path; then
    closes the module: what is published for the document then (None when
    nothing is)."""
    doc, mod = "file://" + path, "file://" + module
    for u, p in ((doc, path), (mod, module)):
        client.notify("textDocument/didOpen", {"textDocument": {"uri": u, "languageId": "quarn", "version": 1,
                                                                "text": read_bytes(p).decode("utf-8")}})
    client.request(1, "shutdown")
    client.receive_until(lambda m: m.get("id") == 1, timeout=60)
    client.notify("textDocument/didChange", {"textDocument": {"uri": mod, "version": 2},
                                             "contentChanges": [{"text": text}]})
    client.request(1, "shutdown")
    out = {}
    for m in client.receive_until(lambda m: m.get("id") == 1, timeout=60):
        if m.get("method") == "textDocument/publishDiagnostics":
            out[os.path.realpath(m["params"]["uri"][len("file://"):])] = as_published(m)
    client.notify("textDocument/didClose", {"textDocument": {"uri": mod}})
    client.request(1, "shutdown")
    closed = [m for m in client.receive_until(lambda m: m.get("id") == 1, timeout=60)
              if m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == doc]
    client.notify("textDocument/didClose", {"textDocument": {"uri": doc}})
    client.receive_until(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                         and m["params"]["uri"] == doc and m["params"]["diagnostics"] == [], timeout=60)
    return out, as_published(closed[-1]) if closed else None


def imported_module(path, base):
    """The first module of `base`'s tree that the file at `path` imports
    and that exports something, or None."""
    for dotted in import_paths(read_bytes(path)):
        module = os.path.join(base, *dotted.split(".")) + ".qrn"
        if os.path.isfile(module) and b"export " in read_bytes(module):
            return os.path.realpath(module)
    return None


def targets(dirs, every):
    files = []
    for d in dirs:
        for base, subdirs, names in os.walk(d):
            subdirs[:] = sorted(s for s in subdirs if s not in ("vendor", "target", ".quarn"))
            files.extend(os.path.realpath(os.path.join(base, n)) for n in sorted(names) if n.endswith(".qrn"))
    out, seen_packages = [], set()
    for i, path in enumerate(sorted(set(files))):
        root = package_root(path)
        if root:
            entry = package_entry(root)
            if root not in seen_packages and entry and os.path.isfile(entry):
                seen_packages.add(root)
                out.append((os.path.realpath(entry), root))
        elif i % every == 0:
            out.append((path, None))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--every", type=int, default=1)
    ap.add_argument("dirs", nargs="*")
    args = ap.parse_args()
    quarn = os.path.abspath(args.quarn)
    dirs = args.dirs or [os.path.join(REPO, "corpus"), os.path.join(REPO, "examples")]
    work = targets(dirs, max(1, args.every))

    def expected(item):
        path, root = item
        if root:
            return check_diagnostics(quarn, root, [])
        base = program_base(path)
        if base == os.path.dirname(path):
            return check_diagnostics(quarn, base, [os.path.basename(path)])
        return check_diagnostics(quarn, base, ["--root", ".", os.path.relpath(path, base)])

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        wanted = list(pool.map(expected, work))
    client = LspClient([quarn, "lsp"], cwd="/")
    differ = skipped = compared = 0
    for (path, root), want in zip(work, wanted):
        if want is None:
            skipped += 1
            continue
        got = published(client, path)
        # Every file the server published for, and every file `check`
        # reports, with the document itself always compared.
        for where in sorted(set(got) | set(want) | {path}):
            g, w = sorted(got.get(where, [])), sorted(want.get(where, []))
            compared += len(w)
            if g != w:
                differ += 1
                print(f"DIFFER {os.path.relpath(where, REPO)} (opened {os.path.relpath(path, REPO)})")
                print_sides(g, w)
    # Edits of an open module: the module's exports taken away in the
    # editor. The document that imports it is published again with what
    # `quarn check` says of the edited tree, and once the module closes,
    # with what it says of the tree on disk.
    edits = 0
    for (path, root), want in zip(work, wanted):
        # Only a document whose imports resolve reads the module.
        if want is None or any(d[0].startswith("QRN3") for d in want.get(path, [])):
            continue
        base = root or program_base(path)
        module = imported_module(path, base)
        if not module:
            continue
        text = read_bytes(module).decode("utf-8").replace("export ", "")
        with tempfile.TemporaryDirectory(prefix="quarn-edit-") as tmp:
            copy = os.path.join(tmp, "tree")
            shutil.copytree(base, copy, symlinks=True)
            with open(os.path.join(copy, os.path.relpath(module, base)), "w", encoding="utf-8") as f:
                f.write(text)
            rel = os.path.relpath(path, base)
            if root:
                after = check_diagnostics(quarn, copy, [])
            elif os.path.dirname(rel) == "":
                after = check_diagnostics(quarn, copy, [rel])
            else:
                after = check_diagnostics(quarn, copy, ["--root", ".", rel])
            if after is None:
                continue
            after = {os.path.join(base, os.path.relpath(p, os.path.realpath(copy))): d for p, d in after.items()}
        edits += 1
        got, closed = edited(client, path, module, text)
        for label, g, w in (("edited", got.get(path), after.get(path, [])), ("closed", closed, want.get(path, []))):
            compared += len(w)
            if g is None:
                differ += 1
                print(f"DIFFER {os.path.relpath(path, REPO)} not published again when {os.path.relpath(module, REPO)} "
                      f"is {label}")
            elif sorted(g) != sorted(w):
                differ += 1
                print(f"DIFFER {os.path.relpath(path, REPO)} with {os.path.relpath(module, REPO)} {label}")
                print_sides(g, w)
    client.request(2, "shutdown")
    status, _ = client.finish()
    print(f"check_corpus_diagnostics: {len(work)} opened, {edits} with an imported module edited, {compared} "
          f"diagnostics of `quarn check` compared, {skipped} skipped (kernel stop), {differ} differ")
    return 1 if differ or status != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
