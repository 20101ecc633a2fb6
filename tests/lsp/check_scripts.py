#!/usr/bin/env python3
"""Scripted sessions with `quarn lsp` through lsp_client.py: diagnostics
published to an imported file's own URI and cleared again, modules changed
on disk while the editor has only their importer open, an importer's
diagnostics against `quarn check` of it at every step of editing, closing
and changing on disk a module it imports (a plain program, a package the
server is started at with --root, a package of a dozen modules), a request
cancelled right after it was sent (answered once, never twice), and hostile
input (many open documents, NUL bytes in URIs, a FIFO and a vanished file in
the package) that gets replies, never a crash or a hang.

    check_scripts.py --quarn PATH
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import LOCK, MANIFEST, LspClient  # noqa: E402
from check_corpus_diagnostics import check_diagnostics  # noqa: E402


failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL " + what)


def make_package(root, files):
    for name, text in {"quarn.toml": MANIFEST, "quarn.lock": LOCK, **files}.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def uri(path):
    return "file://" + path


def is_publish(uri_):
    return lambda m: m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri_


def open_doc(client, uri_, text):
    client.notify("textDocument/didOpen", {"textDocument": {"uri": uri_, "languageId": "quarn", "version": 1,
                                                            "text": text}})


def change_doc(client, uri_, text):
    client.notify("textDocument/didChange", {"textDocument": {"uri": uri_, "version": 2},
                                             "contentChanges": [{"text": text}]})


def imported_file_diagnostics(quarn, tmp):
    pkg = os.path.realpath(os.path.join(tmp, "imported"))
    make_package(pkg, {"util.qrn": 'export let u: int = "x"\n', "main.qrn": "import util\nlet v = util.u\n"})
    client = LspClient([quarn, "lsp", "--root", pkg])
    main, util = uri(pkg + "/main.qrn"), uri(pkg + "/util.qrn")
    open_doc(client, main, "import util\nlet v = util.u\n")
    got = client.receive_until(is_publish(util))
    expect(got[0]["params"] == {"uri": main, "diagnostics": []}, "the document gets only its own diagnostics")
    expect(len(got[-1]["params"]["diagnostics"]) == 1 and got[-1]["params"]["diagnostics"][0]["code"] == "QRN5001",
           "the imported file's error goes to its own URI")
    change_doc(client, main, "let v = 1\n")
    got = client.receive_until(is_publish(util))
    expect(got[-1]["params"]["diagnostics"] == [], "the imported file is cleared once no longer imported")
    status, err = client.finish()
    expect(status == 0 and err == "", f"a clean end (status {status}, stderr {err!r})")


def disk_changes(quarn, tmp):
    """A module that is not open changes on disk: the importer is checked
    again by the next request at the latest, and at once on didSave and on
    workspace/didChangeWatchedFiles."""
    pkg = os.path.realpath(os.path.join(tmp, "disk"))
    main_text = 'import words { count }\nprint("{count("abc")}")\n'
    make_package(pkg, {"words.qrn": "export function count(t: string) -> int { 1 }\n", "main.qrn": main_text})
    client = LspClient([quarn, "lsp"])
    main, words = uri(pkg + "/main.qrn"), uri(pkg + "/words.qrn")
    open_doc(client, main, main_text)
    got = client.receive_until(is_publish(main))
    expect(got[-1]["params"]["diagnostics"] == [], "the importer starts clean")

    def codes(message):
        return [d["code"] for d in message["params"]["diagnostics"]]

    def write(text):
        with open(pkg + "/words.qrn", "w", encoding="utf-8") as f:
            f.write(text)

    write("export function tally(t: string) -> int { 1 }\n")
    client.request(1, "textDocument/hover", {"textDocument": {"uri": main}, "position": {"line": 1, "character": 9}})
    got = client.receive_until(lambda m: m.get("id") == 1)
    published = [m for m in got if is_publish(main)(m)]
    expect(len(published) == 1 and codes(published[0]) == ["QRN3009"] and got[0] is published[0],
           f"a request publishes what changed on disk before its answer ({got})")
    write("export function count(t: string) -> int { 22 }\n")
    client.notify("textDocument/didSave", {"textDocument": {"uri": main}})
    expect(codes(client.receive_until(is_publish(main))[-1]) == [], "didSave finds the module mended")
    os.remove(pkg + "/words.qrn")
    client.notify("workspace/didChangeWatchedFiles", {"changes": [{"uri": words, "type": 3}]})
    expect(codes(client.receive_until(is_publish(main))[-1]) == ["QRN3001"], "a deleted module is missed at once")
    write("export function count(t: string) -> int { 333 }\n")
    client.notify("workspace/didChangeWatchedFiles", {"changes": [{"uri": words, "type": 1}]})
    expect(codes(client.receive_until(is_publish(main))[-1]) == [], "a module made again is found at once")
    # The manifest is read again when it changes.
    with open(pkg + "/quarn.toml", "a", encoding="utf-8") as f:
        f.write("\n[dependencies]\nlib = { path = \"../nowhere\" }\n")
    client.request(2, "shutdown")
    got = client.receive_until(lambda m: m.get("id") == 2)
    published = [m for m in got if is_publish(main)(m)]
    expect(len(published) == 1 and "hash" in published[0]["params"]["diagnostics"][0]["message"],
           f"a manifest changed on disk is read again ({published})")
    status, err = client.finish()
    expect(status == 0 and err == "", f"a clean end (status {status}, stderr {err!r})")


def republished_against_check(quarn, tmp):
    """An importer open beside a module it imports, in three shapes of
    program: at each step (the module edited unsaved into a type error that
    shows in the importer, edited back, edited wrong again and closed
    unsaved, changed on disk while not open and seen by the next request,
    mended on disk and announced as a watched file) the importer's
    published diagnostics are those `quarn check` reports for it, of the
    tree as the editor sees it."""
    good = "export function size() -> int { 1 }\n"
    bad = "export function size() -> string { \"1\" }\n"
    user = "export let n: int = {}.size()\n"
    chain = {f"m{k}.qrn": f"import m{k + 1}\nexport let n: int = m{k + 1}.n + 1\n" for k in range(10)}
    chain["m10.qrn"] = user.replace("{}", "m11").replace("export let", "import m11\nexport let")
    chain["m11.qrn"] = good
    shapes = [
        # (name, files, importer, module, how the server starts, how `check` runs)
        ("a plain program", {"main.qrn": 'import lib.sizes\nlet n: int = sizes.size()\nprint("{n}")\n',
                             "lib/sizes.qrn": good}, "main.qrn", "lib/sizes.qrn", [], ["main.qrn"]),
        ("a package at --root", {"quarn.toml": MANIFEST, "quarn.lock": LOCK,
                                 "main.qrn": 'import sizes\nlet n: int = sizes.size()\nprint("{n}")\n',
                                 "sizes.qrn": good}, "main.qrn", "sizes.qrn", ["--root", "."], []),
        ("a package of twelve modules", {"quarn.toml": MANIFEST, "quarn.lock": LOCK,
                                         "main.qrn": 'import m0\nprint("{m0.n}")\n', **chain},
         "m10.qrn", "m11.qrn", [], []),
    ]
    for name, files, importer, module, server_args, check_args in shapes:
        root = os.path.realpath(os.path.join(tmp, "republish-" + name.replace(" ", "-")))
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        client = LspClient([quarn, "lsp", *server_args], cwd=root)
        doc, mod = uri(os.path.join(root, importer)), uri(os.path.join(root, module))

        def wanted(module_text):
            """What `quarn check` says of the importer with the module's text."""
            with tempfile.TemporaryDirectory(prefix="quarn-republish-") as copy:
                tree = os.path.join(copy, "tree")
                shutil.copytree(root, tree)
                with open(os.path.join(tree, module), "w", encoding="utf-8") as f:
                    f.write(module_text)
                got = check_diagnostics(quarn, tree, check_args) or {}
                return sorted((c, m, s, e) for c, _, m, s, e in got.get(os.path.join(os.path.realpath(tree),
                                                                                      importer), []))

        def published(messages):
            last = [m for m in messages if is_publish(doc)(m)]
            if not last:
                return None
            return sorted((d["code"], d["message"], (d["range"]["start"]["line"], d["range"]["start"]["character"]),
                           (d["range"]["end"]["line"], d["range"]["end"]["character"]))
                          for d in last[-1]["params"]["diagnostics"])

        def settle(n):
            client.request(n, "shutdown")
            return client.receive_until(lambda m: m.get("id") == n)

        def step(what, messages, module_text):
            want = wanted(module_text)
            got = published(messages)
            expect(got == want, f"{name}: {what}: the importer is published as `quarn check` reports it "
                                f"(published {got}, check {want})")

        def write(text):
            with open(os.path.join(root, module), "w", encoding="utf-8") as f:
                f.write(text)

        open_doc(client, doc, files[importer])
        open_doc(client, mod, good)
        step("both open", settle(1), good)
        change_doc(client, mod, bad)
        step("the module edited into an error", settle(2), bad)
        expect(wanted(bad) != wanted(good), f"{name}: the edit shows in the importer")
        change_doc(client, mod, good)
        step("the module edited back", settle(3), good)
        change_doc(client, mod, bad)
        settle(4)
        client.notify("textDocument/didClose", {"textDocument": {"uri": mod}})
        step("the module closed unsaved", settle(5), good)
        write(bad)
        client.request(6, "textDocument/hover", {"textDocument": {"uri": doc}, "position": {"line": 0, "character": 0}})
        step("the module changed on disk, then a request", client.receive_until(lambda m: m.get("id") == 6), bad)
        write(good)
        client.notify("workspace/didChangeWatchedFiles", {"changes": [{"uri": mod, "type": 2}]})
        step("the module mended on disk, announced", settle(7), good)
        status, err = client.finish()
        expect(status == 0 and err == "", f"{name}: a clean end (status {status}, stderr {err!r})")


def cancelled_request(quarn, tmp):
    client = LspClient([quarn, "lsp"])
    doc = "file:///w/a.qrn"
    open_doc(client, doc, "let count = 1\n")
    client.receive()
    position = {"textDocument": {"uri": doc}, "position": {"line": 0, "character": 4}}
    client.request(5, "textDocument/hover", position)
    client.notify("$/cancelRequest", {"id": 5})
    client.request(6, "shutdown")
    got = client.receive_until(lambda m: m.get("id") == 6)
    answers = [m for m in got if m.get("id") == 5]
    expect(len(answers) == 1, f"a cancelled request is answered once, not {len(answers)} times")
    status, _ = client.finish()
    expect(status == 0, "a clean end after a cancellation")


def hostile_input(quarn, tmp):
    pkg = os.path.realpath(os.path.join(tmp, "hostile"))
    make_package(pkg, {"main.qrn": "let a = 1\n", "gone.qrn": "export let g = 1\n"})
    os.mkfifo(os.path.join(pkg, "pipe.qrn"))
    client = LspClient([quarn, "lsp", "--root", pkg])
    count, batch, published = 100000, 100, 0
    # In batches, reading the replies between them: a client that only
    # writes would fill the pipe the server answers on.
    for first in range(0, count, batch):
        for n in range(first, first + batch):
            open_doc(client, f"file:///many/d{n}.qrn", "let a = 1\n" if n % 2 else "let = \n")
        last = f"file:///many/d{first + batch - 1}.qrn"
        published += len(client.receive_until(is_publish(last), timeout=120))
    expect(published == count, f"{count} open documents each get their diagnostics ({published})")
    for text_uri in (uri(pkg + "/a%00b.qrn"), uri(pkg + "/%00"), "file:///%00/x.qrn"):
        open_doc(client, text_uri, "import pipe\nlet b = 1\n")
        got = client.receive()
        expect(got.get("params", {}).get("uri") == text_uri, f"a reply for {text_uri}")
    os.remove(os.path.join(pkg, "gone.qrn"))
    open_doc(client, uri(pkg + "/main.qrn"), "import gone\nimport pipe\nlet b = 1\n")
    got = client.receive()
    codes = [d["code"] for d in got["params"]["diagnostics"]]
    expect(codes != [], f"a vanished file and a FIFO are reported, not waited on ({codes})")
    client.request(1, "shutdown")
    expect(client.receive().get("id") == 1, "the server still answers")
    status, _ = client.finish()
    expect(status == 0, "a clean end after hostile input")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    args = ap.parse_args()
    quarn = os.path.abspath(args.quarn)
    with tempfile.TemporaryDirectory(prefix="quarn-lsp-") as tmp:
        for script in (imported_file_diagnostics, disk_changes, republished_against_check, cancelled_request,
                       hostile_input):
            script(quarn, tmp)
    print(f"check_scripts: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
