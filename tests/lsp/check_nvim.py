#!/usr/bin/env python3
"""Runs nvim_check.lua in headless neovim against the built `quarn lsp` over a
temporary locked package. Fails (never skips) when `nvim` is missing:
tools/install-deps installs Debian's neovim.

    check_nvim.py --quarn PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from lsp_client import LOCK, MANIFEST  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    args = ap.parse_args()
    nvim = shutil.which("nvim")
    if not nvim:
        print("check_nvim: `nvim` not found; tools/install-deps installs neovim", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="quarn-nvim-") as pkg:
        files = {"quarn.toml": MANIFEST, "quarn.lock": LOCK, "main.qrn": "let count = 1\nlet s: string = count\n"}
        for name, text in files.items():
            with open(os.path.join(pkg, name), "w", encoding="utf-8") as f:
                f.write(text)
        env = dict(os.environ, QUARN=os.path.abspath(args.quarn), QUARN_PKG=pkg, HOME=pkg, XDG_STATE_HOME=pkg)
        start = time.monotonic()
        proc = subprocess.run(
            [nvim, "--headless", "--clean", "-n", "-c", "luafile " + os.path.join(HERE, "nvim_check.lua")],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode("utf-8", "replace"))
        sys.stderr.write(proc.stdout.decode("utf-8", "replace"))
        print(f"check_nvim: neovim ended with status {proc.returncode}", file=sys.stderr)
        return 1
    print(f"check_nvim: diagnostics, hover, navigation, editing requests and shutdown passed in {elapsed:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
