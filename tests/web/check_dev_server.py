#!/usr/bin/env python3
"""`quarn dev` under many connections at once, with a stand-in rustup whose
build installs an empty WebAssembly file (no compiler), so only the server
is measured:

- 1,000 connections open and silent (a browser's speculative pre-connects, a
  stalled client, a port scan): a well-formed GET is answered within 100 ms,
  and an edit is rebuilt as soon as it settles, not after the silent
  connections have timed out;
- more connections than the server holds: the oldest silent ones make room,
  a GET is still answered at once, and the server's memory stays bounded;
- each silent connection is given up after its deadline, and Ctrl-C ends
  the server with status 130;
- a file of the development directory deleted (between runs or while one
  runs) is built again, not refused.

The client raises its own soft open-file limit within the hard limit to
hold the connections.

usage: check_dev_server.py --quarn Q --work DIR
"""
import argparse
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "rust_check"))
from dev_process import Dev, free_port  # noqa: E402
from open_dirs import first_open_ancestor  # noqa: E402

FAKE_RUSTUP = """#!/bin/sh
[ "$1" = --version ] && exit 0
shift 3
[ "$1" = --version ] && exit 0
case " $* " in *" generate-lockfile "*) exit 0 ;; esac
mkdir -p "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug"
: > "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug/quarn_emitted_web.wasm"
"""
IDLE = 1000
# The server holds at most this many connections (kDevMaxConnections).
CAP = 2048
ANSWER_WITHIN = 0.1

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def get_version(port):
    """The version endpoint's answer and how long it took."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET /__quarn_version HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        got = b""
        while chunk := s.recv(4096):
            got += chunk
    return got.split(b"\r\n")[0].decode() + " " + got.rsplit(b"\r\n", 1)[-1].decode(), time.monotonic() - started


def answered_quickly(port, what, want):
    """Five GETs, each within the bound; a round that misses it (a loaded
    machine) is measured once more before it counts."""
    for _ in range(2):
        rounds = [get_version(port) for _ in range(5)]
        if all(status == want and took < ANSWER_WITHIN for status, took in rounds):
            return
    failures.append(f"{what}: GETs not answered {want!r} within {ANSWER_WITHIN * 1000:.0f} ms: "
                    + ", ".join(f"{status} in {took * 1000:.1f} ms" for status, took in rounds))


def open_idle(port, count):
    return [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def check(q, work, env):
    app = os.path.join(work, "app")
    subprocess.run([q, "init", "--root", app, "--target", "web-app"], env=env, check=True, capture_output=True)
    main_qrn = os.path.join(app, "src", "main.qrn")
    source = open(main_qrn, encoding="utf-8").read()
    port = free_port()
    dev = Dev(q, ["--root", app, "--port", str(port)], env)
    try:
        dev.wait_line(f"quarn: dev server listening on http://127.0.0.1:{port}/")
        answered_quickly(port, "alone", "HTTP/1.1 200 OK 1")

        # 1,000 silent connections: a GET is answered at once, and an edit is
        # rebuilt as soon as it settles (180 ms, looked at every 25 ms).
        idle = open_idle(port, IDLE)
        answered_quickly(port, f"beside {IDLE} silent connections", "HTTP/1.1 200 OK 1")
        mark = len(dev.lines)
        edited = time.monotonic()
        with open(main_qrn, "w", encoding="utf-8") as f:
            f.write(source.replace("Hello from Quarn", "Hello again"))
        dev.wait_line("quarn: project input changed; rebuilding …", mark, timeout=10)
        waited = time.monotonic() - edited
        expect(f"an edit beside {IDLE} silent connections starts its rebuild within a second", waited < 1.0, True)
        dev.wait_line("quarn: rebuild succeeded; browser reload is ready", mark, timeout=30)
        answered_quickly(port, "after the rebuild", "HTTP/1.1 200 OK 2")
        # Each silent connection is given up after its deadline, on its own.
        timed_out = "quarn: dev request failed: no whole request head arrived within 2 seconds"
        deadline = time.monotonic() + 10
        while dev.count(timed_out) < IDLE and time.monotonic() < deadline:
            time.sleep(0.05)
        expect("every silent connection timed out", dev.count(timed_out), IDLE)
        for s in idle:
            s.close()

        # More connections than the server holds: the oldest silent ones make
        # room, a GET is answered at once, and memory stays bounded.
        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
        over = CAP + 200
        if soft < over + 64:
            print(f"skipped: {over} connections need an open-file limit above {soft}")
        else:
            before_rss = rss_kib(dev.process.pid)
            mark = len(dev.lines)
            idle = open_idle(port, over)
            answered_quickly(port, f"beside {over} silent connections", "HTTP/1.1 200 OK 2")
            # The server holds no more than the cap (and a few files of its own).
            held = len(os.listdir(f"/proc/{dev.process.pid}/fd"))
            expect(f"{over} silent connections: the server holds at most {CAP} ({held} descriptors)",
                   held <= CAP + 64, True)
            made_room = "quarn: dev request failed: closed before its request arrived, to make room"
            dev.wait_line(made_room, mark, timeout=10)
            grown = rss_kib(dev.process.pid) - before_rss
            expect(f"{over} silent connections: the server grew by less than 32 MiB ({grown} KiB)",
                   grown < 32 * 1024, True)
            for s in idle:
                s.close()

        dev.process.send_signal(signal.SIGINT)
        dev.process.wait(timeout=30)
        expect("Ctrl-C ends the server", dev.process.returncode, 130)
    finally:
        if dev.process.poll() is None:
            dev.process.kill()
            dev.process.wait()
        dev.reader.join(timeout=5)


def get_status(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        got = b""
        while chunk := s.recv(4096):
            got += chunk
    return got.split(b"\r\n")[0].decode()


def check_stale_directory(q, work, env):
    """The development directory is dev's own: a file of it deleted between
    two runs, or while one runs, is built again, not refused."""
    app = os.path.join(work, "app")
    own = os.path.join(app, ".quarn", "dev", "web-app")
    loader = os.path.join(own, "quarn-app.js")
    os.remove(loader)
    port = free_port()
    dev = Dev(q, ["--root", app, "--port", str(port)], env)
    try:
        dev.wait_line("quarn: the development directory ")
        dev.wait_line(f"quarn: dev server listening on http://127.0.0.1:{port}/")
        expect("a deleted file of the development directory, served again", get_status(port, "/quarn-app.js"),
               "HTTP/1.1 200 OK")
        mark = len(dev.lines)
        os.remove(loader)
        main_qrn = os.path.join(app, "src", "main.qrn")
        with open(main_qrn, "a", encoding="utf-8") as f:
            f.write("\n")
        dev.wait_line("quarn: rebuild succeeded; browser reload is ready", mark, timeout=30)
        expect("a file deleted while dev runs, served after the next rebuild", get_status(port, "/quarn-app.js"),
               "HTTP/1.1 200 OK")
    finally:
        dev.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    q = os.path.abspath(opts.quarn)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 2 * CAP + 512
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE,
                           (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))
    work = os.path.abspath(opts.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o700)
    # Builds refuse a storage directory under one others may write to.
    private = None
    if first_open_ancestor(work):
        home = os.path.expanduser("~")
        if first_open_ancestor(home):
            print(f"FAIL no private directory for the builds: {work} and {home} have open ancestors")
            return 1
        private = tempfile.mkdtemp(prefix="quarn-dev-server-", dir=home)
        work = private
    fake = os.path.join(work, "fake")
    os.makedirs(fake)
    with open(os.path.join(fake, "rustup"), "w") as f:
        f.write(FAKE_RUSTUP)
    os.chmod(os.path.join(fake, "rustup"), 0o755)
    storage = os.path.join(work, "storage")
    os.makedirs(storage, mode=0o700)
    env = {"PATH": f"{fake}:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": os.environ.get("HOME", work),
           "QUARN_STORAGE_DIR": storage}
    started = time.monotonic()
    try:
        for each in (check, check_stale_directory):
            try:
                each(q, work, env)
            except Exception as e:  # a crashed check is one failure, not the end of the run
                failures.append(f"{each.__name__} raised {e!r}")
        expect("no workspace left", os.listdir(os.path.join(storage, "builds")), [])
    finally:
        if private:
            shutil.rmtree(private, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{'FAILED' if failures else 'ok'} {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
