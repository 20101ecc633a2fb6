#!/usr/bin/env python3
"""The README's tour and editor set-up are true: every program of the tour
runs as its text shows, and the Neovim set-up it gives starts `quarn lsp`
and shows a diagnostic.

In README.md a fence whose info string names a file after its language
(```` ```quarn main.qrn ````) is written to that file, in one working
directory for the whole document, in order. A `console` fence holds
commands (lines starting with "$ ") each followed by what it prints,
standard output and standard error together; each command runs there, with
`sh`, when its fence is reached, with the executable's directory first on
PATH. The `lua` fence is the Neovim set-up: run as headless Neovim's
`init.lua` in a directory holding a file with a type error, it must show
the server's diagnostic. Fails (never skips) when `nvim` is missing:
tools/install-deps installs Debian's neovim.

usage: readme_tour.py --quarn QUARN --readme README.md
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# Waits for the server's diagnostic on the open buffer, then quits.
NVIM_CHECK = """
local buf = vim.api.nvim_get_current_buf()
if not vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  io.stderr:write("no diagnostic arrived\\n")
  vim.cmd("cquit 1")
end
local d = vim.diagnostic.get(buf)[1]
if d.source ~= "quarn" or d.lnum ~= 1 then
  io.stderr:write("unexpected diagnostic: " .. vim.inspect(d) .. "\\n")
  vim.cmd("cquit 1")
end
vim.cmd("qall!")
"""


def fences(text):
    """(language, file name or None, body) of each fence, in order."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```") or lines[i] == "```":
            i += 1
            continue
        info = lines[i][3:].split()
        body = []
        i += 1
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        i += 1
        yield info[0], (info[1] if len(info) > 1 else None), "\n".join(body) + "\n"


def sessions(body):
    """(command, expected output) of each command of a console fence."""
    out = []
    for line in body.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            out.append([line[2:], ""])
        elif out:
            out[-1][1] += line + "\n"
    return out


def check_nvim(setup, env, failures):
    nvim = shutil.which("nvim")
    if not nvim:
        failures.append("`nvim` not found; tools/install-deps installs neovim")
        return
    with tempfile.TemporaryDirectory(prefix="quarn-readme-nvim-") as d:
        for name, text in [("init.lua", setup), ("check.lua", NVIM_CHECK), ("main.qrn", "let n = 1\nlet s: string = n\n")]:
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([nvim, "--headless", "-n", "-u", "init.lua", "-c", "edit main.qrn", "-c", "luafile check.lua"],
                              cwd=d, env=dict(env, HOME=d, XDG_STATE_HOME=d, XDG_DATA_HOME=d),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if done.returncode != 0:
            failures.append("the Neovim set-up: status {}\n{}".format(
                done.returncode, (done.stderr + done.stdout).decode("utf-8", "replace")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--readme", required=True)
    args = ap.parse_args()
    with open(args.readme, encoding="utf-8") as f:
        text = f.read()
    bin_dir = os.path.dirname(os.path.abspath(args.quarn))
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8"}
    failures, commands, setups = [], 0, 0
    with tempfile.TemporaryDirectory(prefix="quarn-readme-") as work:
        env["HOME"] = work
        for language, name, body in fences(text):
            if name:
                path = os.path.join(work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(body)
            elif language == "console":
                for command, expected in sessions(body):
                    commands += 1
                    done = subprocess.run(["sh", "-c", command], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                    got = done.stdout.decode("utf-8", "replace")
                    if got != expected:
                        failures.append(f"$ {command}\n--- the README shows\n{expected}--- it printed\n{got}")
            elif language == "lua":
                setups += 1
                check_nvim(body, env, failures)
    if commands == 0 or setups != 1:
        failures.append(f"{commands} commands and {setups} Neovim set-ups found; expected commands and one set-up")
    for failure in failures:
        print("FAIL " + failure)
    print(f"{commands} commands, {setups} editor set-up: " + ("all as shown" if not failures else f"{len(failures)} failing"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
