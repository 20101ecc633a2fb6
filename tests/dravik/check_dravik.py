#!/usr/bin/env python3
"""End-to-end checks of `quarn dravik info --json` and `quarn dravik run` over
fixture installs made by make_install.py, with the test-double runner.

    check_dravik.py --quarn build/quarn
"""
import argparse
import hashlib
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_install  # noqa: E402


def load_runner():
    loader = importlib.machinery.SourceFileLoader("dkq_runner", os.path.join(HERE, "runner"))
    spec = importlib.util.spec_from_loader("dkq_runner", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


runner = load_runner()
UNAVAILABLE = "quarn: Dravik component unavailable: "
failures = []


def expect(name, got, want):
    if got != want:
        failures.append("%s\n  want %r\n  got  %r" % (name, want, got))


def quarn(root, *args, cwd=None, env=None):
    exe = os.path.join(root, "bin", "quarn.exe")
    r = subprocess.run([exe, *args], capture_output=True, cwd=cwd, env=env)
    return r.stdout, r.stderr, r.returncode


def sha256sum(path):
    # The digest as the system's own tool computes it.
    out = subprocess.run(["sha256sum", path], capture_output=True, check=True, text=True).stdout
    return out.split()[0]


def identity_text(root, kind, rel):
    path = os.path.join(root, rel)
    return ('{"identity_kind":"%s","path":"%s","byte_len":%d,"sha256":"%s"}'
            % (kind, rel, os.path.getsize(path), sha256sum(path)))


def check_info(work, exe):
    root = os.path.join(work, "R")
    target = 'x86"\\\x01\té'
    make_install.build(exe, root, target=target, host_variant="gnu\nlinux")
    kind = "quarn-dkq-product-artifact-bytes"
    rows = ",".join('{"id":"%s","identity":%s}' % (rid, identity_text(root, kind, rel)) for rid, rel in (
        ("quarn-interpreter", make_install.BLOBS["quarn-interpreter"]), ("generated-rust", make_install.RUNNER),
        ("generated-python", make_install.BLOBS["generated-python"]), ("web", make_install.BLOBS["web"])))
    want = ('{"schema":"quarn.dravik-info/v1","available":true,"quarn_version":"5.11.0",'
            '"language_mode":"quarn-5.11","dravik_profile":"dravik-profile-1.5","abi":"dravik-dkq-abi/v1",'
            '"target":"x86\\"\\\\\\u0001\\té","host_variant":"gnu\\nlinux","canonical_source":%s,"artifacts":[%s]}\n'
            % (identity_text(root, "quarn-dkq-canonical-source-bytes", make_install.SOURCE), rows))
    first = quarn(root, "dravik", "info", "--json")
    expect("info line", first, (want.encode(), b"", 0))
    expect("info is stable", quarn(root, "dravik", "info", "--json"), first)
    # Started through a link elsewhere, the running file is still R/bin/quarn.exe.
    link = os.path.join(work, "elsewhere", "bin", "quarn.exe")
    os.makedirs(os.path.dirname(link))
    os.symlink(os.path.join(root, "bin", "quarn.exe"), link)
    r = subprocess.run([link, "dravik", "info", "--json"], capture_output=True)
    expect("info through a link", (r.stdout, r.returncode), (want.encode(), 0))


# Mutation -> the discovery message.
REFUSALS = {
    "schema": "installed JSON field `schema` is incompatible",
    "version": "installed JSON field `backend_version` is incompatible",
    "language-mode": "installed JSON field `language_mode` is incompatible",
    "unavailable": "installed JSON field `available` is incompatible",
    "available-as-text": "installed JSON field `available` must be bool",
    "target-not-object": "installed target must be an object",
    "no-managed-files": "installed DKQ manifest has no managed files",
    "digest-case": "identity `share/quarn/dravik/dkq/canonical.drvk` has an invalid SHA-256",
    "short-digest": "identity `share/quarn/dravik/dkq/canonical.drvk` has an invalid SHA-256",
    "zero-length": "identity `share/quarn/dravik/dkq/canonical.drvk` has an invalid byte length",
    "unsafe-path": "identity path is unsafe: `share/./x`",
    "escaping-path": "identity path is unsafe: `../outside`",
    "duplicate-managed": "duplicate managed path `share/quarn/dravik/dkq/canonical.drvk`",
    "unbound-binary": "installed manifest does not bind bin/quarn.exe",
    "drift": "installed identity drift: `share/quarn/dravik/dkq/canonical.drvk`",
    "rows-swapped": "installed JSON field `id` is incompatible",
    "three-rows": "installed DKQ manifest must contain four artifact rows",
    "row-variant": "installed JSON field `host_variant` is incompatible",
    "executable-differs": "native artifact/executable identity mismatch",
    "executable-kind": "installed JSON field `identity_kind` is incompatible",
    "tenth-fallback": "installed DKQ fallback map shape mismatch",
    "misspelled-fallback": "installed JSON field `host_eval` is missing",
    "nonzero-fallback": "forbidden fallback `rust_backend` is nonzero",
    "claim": "installed JSON field `capability_promotion` is incompatible",
    "not-json": "installed DKQ manifest is not valid UTF-8 JSON",
    "duplicate-key": "installed DKQ manifest is not valid UTF-8 JSON",
    "invalid-utf8": "installed DKQ manifest is not valid UTF-8 JSON",
    "root-array": "installed manifest must be an object",
    "deep": "installed DKQ manifest is not valid UTF-8 JSON",
    "managed-fifo": "cannot read managed `share/quarn/dravik/special`: not a regular file",
    "managed-directory": "cannot read managed `share/quarn/dravik/special`: Is a directory",
    "managed-link-loop": "cannot resolve installed `share/quarn/dravik/special`: "
                         "Too many levels of symbolic links (os error 40)",
    "managed-link-outside": "installed DKQ path escaped its root: `share/quarn/dravik/special`",
    "blob-changed": "installed identity drift: `libexec/dkq/web.dkq`",
    "runner-missing": "cannot resolve installed `libexec/dkq/dkq-runner`: No such file or directory (os error 2)",
    "manifest-missing": "cannot resolve installed `share/quarn/dravik/dkq-artifact-manifest.v1.json`: "
                        "No such file or directory (os error 2)",
}
ACCEPTED = ("extra-keys", "managed-link-inside")


def check_discovery(work, exe):
    root = os.path.join(work, "R")
    for mutation, message in REFUSALS.items():
        make_install.build(exe, root, mutation)
        want = (b"", (UNAVAILABLE + message + "\n").encode(), 1)
        expect("info over " + mutation, quarn(root, "dravik", "info", "--json"), want)
        # Discovery comes first: the program file is never looked at.
        expect("run over " + mutation, quarn(root, "dravik", "run", "/nonexistent/p.drvk"), want)
    for mutation in ACCEPTED:
        make_install.build(exe, root, mutation)
        out, err, status = quarn(root, "dravik", "info", "--json")
        expect("info over " + mutation, (err, status), (b"", 0))

    # The directory holding the executable must be named exactly `bin`.
    make_install.build(exe, root)
    for name in ("Bin", "bin2"):
        other = os.path.join(work, name)
        os.makedirs(other, exist_ok=True)
        os.replace(os.path.join(root, "bin", "quarn.exe"), os.path.join(other, "quarn.exe"))
        r = subprocess.run([os.path.join(other, "quarn.exe"), "dravik", "run", "/nonexistent"], capture_output=True)
        expect("binary in " + name, (r.stdout, r.stderr, r.returncode),
               (b"", (UNAVAILABLE + "Quarn executable is not in the required install-root bin directory\n").encode(), 1))
        os.replace(os.path.join(other, "quarn.exe"), os.path.join(root, "bin", "quarn.exe"))
    # A bin/quarn.exe that links to a build tree runs that file, not R's.
    tree = os.path.join(work, "tree")
    make_install.build(exe, tree)
    os.remove(os.path.join(tree, "bin", "quarn.exe"))
    os.symlink(exe, os.path.join(tree, "bin", "quarn.exe"))
    r = subprocess.run([os.path.join(tree, "bin", "quarn.exe"), "dravik", "info", "--json"], capture_output=True)
    expect("bin/quarn.exe linked into a build tree", (r.stdout, r.stderr, r.returncode),
           (b"", (UNAVAILABLE + "Quarn executable is not in the required install-root bin directory\n").encode(), 1))
    # A copy beside the installed one is not the bound executable.
    make_install.build(exe, root)
    os.link(os.path.join(root, "bin", "quarn.exe"), os.path.join(root, "bin", "other"))
    expect("another binary in bin", quarn_at(os.path.join(root, "bin", "other"), "dravik", "info", "--json"),
           (b"", (UNAVAILABLE + "running executable does not match installed bin/quarn.exe\n").encode(), 1))


def quarn_at(exe, *args):
    r = subprocess.run([exe, *args], capture_output=True)
    return r.stdout, r.stderr, r.returncode


def runners_under(root):
    found = []
    runner_path = os.path.join(os.path.realpath(root), make_install.RUNNER).encode()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if runner_path in f.read():
                        found.append(int(entry))
            except OSError:
                continue
    return found


def check_run(work, exe):
    root = os.path.join(work, "R")
    make_install.build(exe, root)
    programs = os.path.join(work, "programs")
    os.makedirs(programs, exist_ok=True)
    for name, want in runner.OUTCOMES.items():
        path = os.path.join(programs, name + ".drvk")
        body = name.encode() + b"\n"
        if name in runner.STOP_READING:
            body += b"#" * (2 << 20)
        with open(path, "wb") as f:
            f.write(body)
        got = quarn(root, "dravik", "run", path, cwd=work)
        expect("run " + name, got, want)
    # The runner sees the program under its last name, its root as working
    # directory and only the chosen environment.
    for arg, source_id in (("programs/echo.drvk", "cli/echo.drvk"), ("programs/q\"x.drvk", 'cli/q"x.drvk'),
                           ("programs/sub/..", "cli/program.drvk")):
        os.makedirs(os.path.join(programs, "sub"), exist_ok=True)
        if not arg.endswith(".."):
            with open(os.path.join(work, arg), "wb") as f:
                f.write(b"echo\n")
        env = {"HOME": "/root", "PATH": "/usr/bin", "WINDIR": "C:\\w"}
        out, err, status = quarn(root, "dravik", "run", arg, cwd=work, env=env)
        if arg.endswith(".."):
            expect("run of a directory", (out, status), (b"", 1))
            continue
        want = "%s\n%s\n%s\n" % (source_id, os.path.realpath(root),
                                 sorted({"LANG": "C", "LC_ALL": "C", "TZ": "UTC", "WINDIR": "C:\\w"}.items()))
        expect("run echo " + arg, (out, err, status), (want.encode(), b"", 0))
    # An empty program is sent as an empty text; the runner answers an
    # unknown outcome as an infrastructure error.
    empty = os.path.join(programs, "empty.drvk")
    open(empty, "wb").close()
    expect("run empty", quarn(root, "dravik", "run", empty), (b"", b"unknown outcome ''\n", 2))
    expect("run missing", quarn(root, "dravik", "run", "nope.drvk", cwd=work),
           (b"", (UNAVAILABLE + "cannot read `nope.drvk`: No such file or directory\n").encode(), 1))
    # The runner that stopped reading but lives on was stopped.
    expect("no runner left", runners_under(root), [])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quarn", required=True)
    args = p.parse_args()
    exe = os.path.realpath(args.quarn)
    with tempfile.TemporaryDirectory(prefix="quarn-dravik-") as work:
        check_info(os.path.join(work, "info"), exe)
        check_discovery(os.path.join(work, "discovery"), exe)
        check_run(os.path.join(work, "run"), exe)
    for f in failures:
        print("FAIL " + f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
