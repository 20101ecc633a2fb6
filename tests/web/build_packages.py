#!/usr/bin/env python3
"""Builds the web packages the node and Chromium tests load, with the real
toolchain (tools/rustup's stand-in over the private wasm32 toolchain), and
checks what each build says and installs:

  OUT/worker    tests/web/fixture/lib.qrn as an entry file, `--target
                web-worker` (debug)
  OUT/release   the same library as a package whose manifest names the web
                target, `--release`

and that a web build whose cargo run fails (no wasm32 std) says why, names
its log, leaves `quarn-cargo-web-build.log` and installs nothing.

usage: build_packages.py --quarn Q --out DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "rust_check"))
from open_dirs import first_open_ancestor  # noqa: E402

STAND_IN = os.path.join(ROOT, "tools", "rustup")
FIXTURE = os.path.join(HERE, "fixture", "lib.qrn")
NOTICES = ["GENERATED-OUTPUT-NOTICE.txt", "LICENSE", "NOTICE", "quarn-artifact.json"]
WEB_FILES = ["quarn-web.js", "quarn-web.d.ts", "quarn-web.wasm"]
WORKER_FILES = ["quarn-web.js", "quarn-web.d.ts", "quarn-web-worker.js", "quarn-web-worker-client.js",
                "quarn-web.wasm"]
PACKAGE_MANIFEST = """[package]
name = "webfixture"
version = "0.1.0"
language = "5.11"
entry = "src/main.qrn"

[build]
target = "web"
"""

failures = []
BUILDS = ("web-worker build", "release build", "failed build")


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def quarn(q, args, cwd, env):
    started = time.monotonic()
    done = subprocess.run([q, *args], cwd=cwd, capture_output=True, text=True, env=env, timeout=900)
    return done, time.monotonic() - started


def installed(out_dir):
    return sorted(os.listdir(out_dir))


def check_manifest(label, out_dir, target, files, entry):
    with open(os.path.join(out_dir, "quarn-artifact.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    expect(f"{label}: target", manifest.get("target"), target)
    expect(f"{label}: entry", manifest.get("entry"), entry)
    expect(f"{label}: invocation", manifest.get("invocation"), "import { instantiateQuarn } from './quarn-web.js'")
    expect(f"{label}: runtime requirements", manifest.get("runtimeRequirements"),
           ["WebAssembly and an ES module host"])
    listed = [f.get("path") for f in manifest.get("managedFiles", [])]
    expect(f"{label}: managed files in install order", listed[:len(files)], files)


def build_env(out):
    """The environment of web builds into `out`: the rustup stand-in first
    on PATH and a private storage directory; None, said why, when the
    private wasm32 toolchain is missing."""
    # Cargo reads configuration from every ancestor of its workspace, so
    # the builds refuse a storage directory under one others may write to.
    storage = os.path.join(out, "storage")
    os.makedirs(storage, mode=0o700)
    home = os.path.expanduser("~")
    if first_open_ancestor(storage) and not first_open_ancestor(home):
        storage = tempfile.mkdtemp(prefix="quarn-web-", dir=home)
    env = {"PATH": f"{STAND_IN}:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": os.environ.get("HOME", home),
           "QUARN_STORAGE_DIR": storage}
    if "XDG_DATA_HOME" in os.environ:
        env["XDG_DATA_HOME"] = os.environ["XDG_DATA_HOME"]
    std = subprocess.run([os.path.join(STAND_IN, "wasm32-std"), "--check"], env=env)
    if std.returncode != 0:
        print("FAIL the private wasm32 toolchain is missing or stale: run tools/install-deps "
              "(or `tools/rustup/rustup target add wasm32-unknown-unknown`)")
        return None
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--out", required=True)
    opts = ap.parse_args()
    q = os.path.abspath(opts.quarn)
    out = os.path.abspath(opts.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = build_env(out)
    if env is None:
        return 1
    storage = env["QUARN_STORAGE_DIR"]
    home = os.path.expanduser("~")
    try:
        # Entry mode, web-worker, debug.
        work = os.path.join(out, "work")
        os.makedirs(work)
        shutil.copy(FIXTURE, os.path.join(work, "lib.qrn"))
        done, seconds = quarn(q, ["build", "--target", "web-worker", "--out-dir", "../worker", "lib.qrn"], work, env)
        print(f"web-worker build (debug, entry mode): {seconds:.1f} s")
        expect("web-worker build: status", done.returncode, 0)
        expect("web-worker build: stderr", done.stderr,
               "quarn: warning: Web ABI export `half` uses `float`, which cannot cross the Web ABI; a call that "
               "passes or returns it fails\n"
               "quarn: compiling `lib.qrn` for web-worker (wasm32, offline, locked, isolated) …\n"
               "quarn: built web-worker package `../worker/quarn-web.wasm` (loader: `../worker/quarn-web.js`)\n")
        worker = os.path.join(out, "worker")
        expect("web-worker build: files", installed(worker), sorted(WORKER_FILES + NOTICES))
        check_manifest("web-worker build", worker, "web-worker", WORKER_FILES, "lib.qrn")

        # Package mode: the manifest's target, release.
        package = os.path.join(out, "package")
        os.makedirs(os.path.join(package, "src"))
        shutil.copy(FIXTURE, os.path.join(package, "src", "main.qrn"))
        with open(os.path.join(package, "quarn.toml"), "w", encoding="utf-8") as f:
            f.write(PACKAGE_MANIFEST)
        release = os.path.join(out, "release")
        done, seconds = quarn(q, ["build", "--root", package, "--release", "--out-dir", release], out, env)
        print(f"web build (release, package mode): {seconds:.1f} s")
        expect("release build: status", done.returncode, 0)
        expect("release build: stderr", done.stderr,
               "quarn: warning: Web ABI export `half` uses `float`, which cannot cross the Web ABI; a call that "
               "passes or returns it fails\n"
               "quarn: compiling `src/main.qrn` for web (wasm32, offline, locked, isolated) …\n"
               f"quarn: built web package `{release}/quarn-web.wasm` (loader: `{release}/quarn-web.js`)\n")
        expect("release build: files", installed(release), sorted(WEB_FILES + NOTICES))
        check_manifest("release build", release, "web", WEB_FILES, "src/main.qrn")
        for name in ("quarn-web.js", "quarn-web.d.ts"):
            with open(os.path.join(worker, name), encoding="utf-8") as a, \
                    open(os.path.join(release, name), encoding="utf-8") as b:
                expect(f"release build: {name} as in the web-worker package", a.read() == b.read(), True)

        # A cargo run that fails: without the private toolchain there is no
        # wasm32 std.
        failed = os.path.join(out, "failed")
        no_std = dict(env, XDG_DATA_HOME=os.path.join(out, "no-toolchains"))
        done, _ = quarn(q, ["build", "--target", "web", "--out-dir", failed, "lib.qrn"], work, no_std)
        log = os.path.join(failed, "quarn-cargo-web-build.log")
        expect("failed build: status", done.returncode, 1)
        expect("failed build: stderr", done.stderr,
               "quarn: warning: Web ABI export `half` uses `float`, which cannot cross the Web ABI; a call that "
               "passes or returns it fails\n"
               "quarn: compiling `lib.qrn` for web (wasm32, offline, locked, isolated) …\n"
               "quarn: the build environment failed during `web-build` — the target's std is not installed — "
               f"`rustup target add <target>`. Full log: {log}\n")
        expect("failed build: what the out-dir holds", installed(failed), ["quarn-cargo-web-build.log"])
    finally:
        if storage.startswith(home + os.sep):
            shutil.rmtree(storage, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    failed = sum(1 for build in BUILDS if any(f.startswith(build) for f in failures))
    print(f"{len(BUILDS) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
