#!/usr/bin/env python3
"""The development server benchmark, one run of each part:

- throughput: 2,000 sequential GETs of a 10 KB declared asset, a connection
  each, from one client, against `quarn dev` and against
  `python3 -m http.server` serving the same directory;
- idle connections: the same GETs (requests/s and the 99th percentile of
  one GET's time) while 0, 100 and 1,000 other connections are open and
  silent (opened again every 500 GETs, before their 2 s deadline);
- idle CPU: the share of a core `quarn dev` takes over 10 s while nothing
  changes, with 100 and 1,000 sources in the package;
- the edit loop (real cargo, on the CPUs given): the cold first build, then
  a one-line edit of the view until the version endpoint answers "2".

The first two use a stand-in rustup that installs an empty WebAssembly
file, so they measure the server alone. For the cost of one look at the
inputs beside a plain `fstatat` walk, see dev_inputs_bench (Google
Benchmark, -DQUARN_BENCHMARKS=ON).

usage: run.py --quarn Q [--cpus 0,1] [--requests N] [--idle 0,100,1000]
"""
import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STAND_IN = os.path.join(ROOT, "tools", "rustup")
FAKE_RUSTUP = """#!/bin/sh
[ "$1" = --version ] && exit 0
shift 3
[ "$1" = --version ] && exit 0
case " $* " in *" generate-lockfile "*) exit 0 ;; esac
mkdir -p "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug"
: > "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug/quarn_emitted_web.wasm"
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        s.shutdown(socket.SHUT_WR)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
        return got


def wait_serving(port, process, timeout=600):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit(f"the server ended early ({process.returncode})")
        try:
            return get(port, "/__quarn_version")
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the server did not start")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scaffold(quarn, root, env, sources=0):
    subprocess.run([quarn, "init", "--root", root, "--target", "web-app"], env=env, check=True, capture_output=True)
    os.makedirs(os.path.join(root, "assets"))
    with open(os.path.join(root, "assets", "ten.txt"), "w") as f:
        f.write("x" * 10240)
    toml = os.path.join(root, "quarn.toml")
    with open(toml) as f:
        text = f.read()
    with open(toml, "w") as f:
        f.write(text.replace("assets = []", 'assets = ["assets/ten.txt"]'))
    for i in range(sources):
        d = os.path.join(root, "src", "gen", f"g{i % 20}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"module_{i}.qrn"), "w") as f:
            f.write(f"export function value{i}() -> int {{ {i} }}\n")


def start_dev(quarn, root, port, env, cpus=None):
    args = [quarn, "dev", "--root", root, "--port", str(port)]
    if cpus:
        args = ["taskset", "-c", cpus, *args]
    return subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(process):
    process.terminate()
    process.wait(timeout=30)


def get_asset(port):
    got = get(port, "/assets/ten.txt")
    if not got.startswith(b"HTTP/1.") or b" 200 " not in got[:16] or not got.endswith(b"x" * 10240):
        raise SystemExit(f"a bad answer: {got[:80]!r}")


def throughput(port, requests):
    started = time.monotonic()
    for _ in range(requests):
        get_asset(port)
    return requests / (time.monotonic() - started)


def beside_idle(port, requests, idle):
    """Requests/s and the 99th percentile of one GET (ms) while `idle`
    silent connections are open."""
    times = []
    total = 0.0
    for start in range(0, requests, 500):
        silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(idle)]
        try:
            for _ in range(min(500, requests - start)):
                began = time.monotonic()
                get_asset(port)
                times.append(time.monotonic() - began)
        finally:
            for s in silent:
                s.close()
        total += sum(times[start:])
    times.sort()
    return len(times) / total, 1000 * times[min(len(times) - 1, int(len(times) * 0.99))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--cpus", default="0,1", help="the CPUs the real builds may use (taskset)")
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--idle", default="0,100,1000", help="the counts of silent connections to measure beside")
    opts = ap.parse_args()
    idle_counts = [int(n) for n in opts.idle.split(",") if n]
    # The client holds the silent connections: raise its soft open-file
    # limit within the hard one.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(idle_counts, default=0) + 256
    if soft != resource.RLIM_INFINITY and soft < wanted:
        raised = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (raised, hard))
    quarn = os.path.abspath(opts.quarn)
    work = tempfile.mkdtemp(prefix="quarn-dev-bench-", dir=os.path.expanduser("~"))
    os.chmod(work, 0o700)
    fake = os.path.join(work, "fake")
    os.makedirs(fake)
    with open(os.path.join(fake, "rustup"), "w") as f:
        f.write(FAKE_RUSTUP)
    os.chmod(os.path.join(fake, "rustup"), 0o755)
    storage = os.path.join(work, "storage")
    fake_env = dict(os.environ, PATH=f"{fake}:/usr/bin:/bin", QUARN_STORAGE_DIR=storage)
    real_env = dict(os.environ, PATH=f"{STAND_IN}:/usr/bin:/bin", QUARN_STORAGE_DIR=storage)
    try:
        # Throughput, beside Python's static server on the same directory.
        app = os.path.join(work, "app")
        scaffold(quarn, app, fake_env)
        port = free_port()
        dev = start_dev(quarn, app, port, fake_env)
        try:
            wait_serving(port, dev)
            rate = throughput(port, opts.requests)
            idle_rows = [(idle, *beside_idle(port, opts.requests, idle)) for idle in idle_counts]
        finally:
            stop(dev)
        served = os.path.join(app, ".quarn", "dev", "web-app")
        port = free_port()
        python = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                                   "--directory", served], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    get(port, "/assets/ten.txt")
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            python_rate = throughput(port, opts.requests)
        finally:
            stop(python)
        print(f"{opts.requests} sequential GETs of 10 KB, a connection each: quarn dev {rate:.0f}/s, "
              f"python3 -m http.server {python_rate:.0f}/s ({rate / python_rate:.2f}x)", flush=True)
        for idle, idle_rate, p99 in idle_rows:
            print(f"{opts.requests} sequential GETs of 10 KB beside {idle} silent connections: {idle_rate:.0f}/s, "
                  f"p99 {p99:.2f} ms", flush=True)

        # Idle CPU.
        for sources in (100, 1000):
            root = os.path.join(work, f"idle{sources}")
            scaffold(quarn, root, fake_env, sources)
            port = free_port()
            dev = start_dev(quarn, root, port, fake_env)
            try:
                wait_serving(port, dev)
                time.sleep(1)
                before, started = cpu_seconds(dev.pid), time.monotonic()
                time.sleep(10)
                share = (cpu_seconds(dev.pid) - before) / (time.monotonic() - started)
            finally:
                stop(dev)
            print(f"idle with {sources} sources: {100 * share:.1f}% of a core", flush=True)

        # The edit loop with real cargo.
        root = os.path.join(work, "edit")
        scaffold(quarn, root, real_env)
        port = free_port()
        started = time.monotonic()
        dev = start_dev(quarn, root, port, real_env, opts.cpus)
        try:
            wait_serving(port, dev)
            print(f"cold first build to serving (CPUs {opts.cpus}): {time.monotonic() - started:.1f} s", flush=True)
            main_qrn = os.path.join(root, "src", "main.qrn")
            with open(main_qrn) as f:
                text = f.read()
            started = time.monotonic()
            with open(main_qrn, "w") as f:
                f.write(text.replace("Hello from Quarn", "Hello again"))
            while not get(port, "/__quarn_version").endswith(b"\r\n\r\n2"):
                if time.monotonic() - started > 120:
                    raise SystemExit("no version 2 within 120 s")
                time.sleep(0.02)
            print(f"one-line edit to version 2 (CPUs {opts.cpus}): {time.monotonic() - started:.2f} s", flush=True)
        finally:
            stop(dev)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
