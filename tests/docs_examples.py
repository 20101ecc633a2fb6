#!/usr/bin/env python3
"""The user's guide is true: every example of README.md and docs/*.md runs
as its page shows.

Each page runs in a fresh working directory of its own, top to bottom:
  - a fence whose info string names a file after its language
    (```` ```quarn src/main.qrn ````) writes that file, relative to the
    page's current directory (a later fence of the same name rewrites it:
    that is how a page shows a change);
  - a `console` fence holds commands (lines starting with "$ "), each
    followed by what it prints, standard output and standard error
    together. Each runs with `sh` in the page's current directory, with the
    executable's directory first on PATH, and must print exactly that. A
    line `...` in the expected text stands for any number of lines, and
    `...` inside a line for any text (paths of the machine, timings).
    `$ cd DIR` changes the page's current directory for the commands and
    files after it;
  - a `console build` fence needs cargo (and for web pages the wasm32
    standard library, node or Chromium): it runs only with `--builds`,
    with the repository's tools/rustup first on PATH and HOME,
    XDG_DATA_HOME and QUARN_STORAGE_DIR taken from this script's
    environment. A command ending in " &" starts in the background (a
    server); the lines shown after it are what it must have printed
    (waited for up to 10 minutes), and it is ended (SIGINT) when the page
    is done. While one runs, a command that prints otherwise is tried again
    each second for up to 5 minutes, as a server may still be rebuilding;
  - a `lua` fence is the Neovim set-up: run as headless Neovim's `init.lua`
    in a directory holding a file with a type error, it must show the
    server's diagnostic. Fails (never skips) when `nvim` is missing:
    tools/install-deps installs Debian's neovim.
Other fences (`sh`, `text`, ...) are shown, not run.

Every relative link of a page (`[text](other.md#section)`) must name a file
of the repository and, with `#`, a heading of that page.

usage: docs_examples.py --quarn QUARN --repo ROOT [--builds] [PAGE ...]
       (no PAGE: README.md and every docs/*.md of ROOT)
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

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

BACKGROUND_WAIT = 600
RETRY_WAIT = 300


def fences(text):
    """(line number, info words, body) of each fence, in order. A fence may
    be indented (inside a list item): its lines lose that indentation."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        stripped = lines[i].lstrip(" ")
        if not stripped.startswith("```") or stripped == "```":
            i += 1
            continue
        indent = len(lines[i]) - len(stripped)
        start = i + 1
        info = stripped[3:].split()
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            body.append(line[indent:] if line[:indent].strip() == "" else line)
            i += 1
        i += 1
        yield start, info, "\n".join(body) + "\n"


def sessions(body):
    """(command, expected output) of each command of a console fence."""
    out = []
    # The body ends with the line break fences() adds; a blank line before
    # the closing fence is an empty line of output.
    for line in body[:-1].split("\n"):
        if line.startswith("$ "):
            out.append([line[2:], ""])
        elif out:
            out[-1][1] += line + "\n"
    return out


def line_matches(want, have):
    """A line as shown: `...` inside it stands for any text (an absolute
    path, a hash)."""
    if want == have:
        return True
    if "..." not in want:
        return False
    parts = want.split("...")
    if not have.startswith(parts[0]) or not have.endswith(parts[-1]):
        return False
    at = len(parts[0])
    end = len(have) - len(parts[-1])
    for part in parts[1:-1]:
        found = have.find(part, at, end)
        if found < 0:
            return False
        at = found + len(part)
    return at <= end


def matches(expected, got):
    """Whether `got` is `expected`: a line `...` stands for any number of
    lines, `...` inside a line for any text."""
    want = expected.split("\n")
    have = got.split("\n")
    # reach[j]: the lines of `want` so far can match the first j of `have`.
    reach = [True] + [False] * len(have)
    for line in want:
        if line == "...":
            for j in range(1, len(have) + 1):
                reach[j] = reach[j] or reach[j - 1]
        else:
            reach = [False] + [reach[j] and line_matches(line, have[j]) for j in range(len(have))]
    return reach[len(have)]


def check_nvim(setup, env, failures, where):
    nvim = shutil.which("nvim")
    if not nvim:
        failures.append(f"{where}: `nvim` not found; tools/install-deps installs neovim")
        return
    with tempfile.TemporaryDirectory(prefix="quarn-docs-nvim-") as d:
        for name, text in [("init.lua", setup), ("check.lua", NVIM_CHECK), ("main.qrn", "let n = 1\nlet s: string = n\n")]:
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([nvim, "--headless", "-n", "-u", "init.lua", "-c", "edit main.qrn", "-c", "luafile check.lua"],
                              cwd=d, env=dict(env, HOME=d, XDG_STATE_HOME=d, XDG_DATA_HOME=d),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if done.returncode != 0:
            failures.append("{}: the Neovim set-up: status {}\n{}".format(
                where, done.returncode, (done.stderr + done.stdout).decode("utf-8", "replace")))


class Page:
    def __init__(self, path, env, builds):
        self.path = path
        self.env = env
        self.builds = builds
        self.failures = []
        self.commands = 0
        self.skipped = 0
        self.background = []

    def run_command(self, cwd, command, expected, where):
        self.commands += 1
        if command.endswith(" &"):
            self.start_background(cwd, command[:-2], expected, where)
            return
        deadline = time.monotonic() + (RETRY_WAIT if self.background else 0)
        while True:
            done = subprocess.run(["sh", "-c", command], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
            got = done.stdout.decode("utf-8", "replace")
            if matches(expected, got):
                return
            if time.monotonic() >= deadline:
                self.failures.append(f"{where}: $ {command}\n--- the page shows\n{expected}--- it printed\n{got}")
                return
            time.sleep(1)

    def start_background(self, cwd, command, expected, where):
        log = tempfile.TemporaryFile()
        process = subprocess.Popen(["sh", "-c", "exec " + command], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.background.append((process, log))
        deadline = time.monotonic() + BACKGROUND_WAIT
        # What it must have printed is the lines shown, ended by one more
        # line or more whatever it prints next.
        while True:
            log.seek(0)
            got = log.read().decode("utf-8", "replace")
            if matches(expected + "...", got):
                return
            if process.poll() is not None or time.monotonic() >= deadline:
                self.failures.append(f"{where}: $ {command} &\n--- the page shows\n{expected}--- it printed\n{got}")
                return
            time.sleep(0.5)

    def stop_background(self):
        for process, log in self.background:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGINT)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            log.close()
        self.background = []

    def run(self, text, work):
        cwd = work
        name = os.path.basename(self.path)
        try:
            for line, info, body in fences(text):
                where = f"{name}:{line}"
                language = info[0]
                if len(info) > 1 and language != "console":
                    target = os.path.normpath(os.path.join(cwd, info[1]))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, "w", encoding="utf-8") as f:
                        f.write(body)
                elif language == "console":
                    needs_build = info[1:] == ["build"]
                    if len(info) > 1 and not needs_build:
                        self.failures.append(f"{where}: unknown console fence `{' '.join(info)}`")
                        continue
                    for command, expected in sessions(body):
                        if needs_build and not self.builds:
                            self.skipped += 1
                            continue
                        if command.startswith("cd ") and expected == "":
                            cwd = os.path.normpath(os.path.join(cwd, command[3:].strip()))
                            continue
                        self.run_command(cwd, command, expected, where)
                elif language == "lua":
                    self.commands += 1
                    check_nvim(body, self.env, self.failures, where)
        finally:
            self.stop_background()


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces
    to `-`, punctuation other than `-` and `_` dropped."""
    return "".join(c for c in heading.strip().lower().replace(" ", "-") if c.isalnum() or c in "-_")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    inside = False
    found = set()
    for line in text.split("\n"):
        if line.lstrip(" ").startswith("```"):
            inside = not inside
        elif not inside and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def check_links(path, text):
    """Failures for the page's relative links whose file or heading is
    missing."""
    failures = []
    outside = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", outside):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            failures.append(f"{os.path.basename(path)}: the link `{target}` names no file")
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            failures.append(f"{os.path.basename(path)}: the link `{target}` names no heading of {file or 'this page'}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--repo", required=True)
    ap.add_argument("--builds", action="store_true", help="also run the `console build` fences")
    ap.add_argument("pages", nargs="*")
    args = ap.parse_args()
    repo = os.path.abspath(args.repo)
    pages = args.pages or [os.path.join(repo, "README.md")] + sorted(glob.glob(os.path.join(repo, "docs", "*.md")))
    bin_dir = os.path.dirname(os.path.abspath(args.quarn))
    failures, commands, skipped = [], 0, 0
    for path in pages:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with tempfile.TemporaryDirectory(prefix="quarn-docs-") as work:
            env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": work}
            if args.builds:
                env["PATH"] = os.path.join(repo, "tools", "rustup") + ":" + env["PATH"]
                for name in ("HOME", "XDG_DATA_HOME", "QUARN_STORAGE_DIR"):
                    if name in os.environ:
                        env[name] = os.environ[name]
            page = Page(path, env, args.builds)
            page.failures += check_links(path, text)
            page.run(text, work)
            failures += page.failures
            commands += page.commands
            skipped += page.skipped
            print(f"{os.path.relpath(path, repo)}: {page.commands} run, {page.skipped} left for --builds"
                  + ("" if not page.failures else f", {len(page.failures)} failing"))
    for failure in failures:
        print("FAIL " + failure)
    if commands == 0:
        failures.append("no examples found")
    print(f"{len(pages)} pages, {commands} examples run, {skipped} left for --builds: "
          + ("all as shown" if not failures else f"{len(failures)} failing"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
