#!/usr/bin/env python3
"""The HTTP host under wrk on loopback, beside a bare server of the same
library with the same trivial handler (src/main.rs), release builds, one run
of each scenario:

  host      the host with one worker, 4 keep-alive connections, logging off
  host+log  the same with the default text log (to /dev/null)
  bare      the bare server, 4 keep-alive connections
  overload  the host with one worker and a queue of 3, all four held by
            handlers that never finish, under 40 connections: every request
            is refused with 503 at once (ten times the capacity)
  scaffold  the service `quarn init --target http-service` writes, built by
            `quarn build --release` (through tools/rustup), one worker, 4
            keep-alive connections on /health, logging off: every request
            runs the module's top level and `handle` on a fresh host

It prints requests per second, the 50th and 99th latency percentiles,
answers other than 2xx, and the host's resident memory before and after;
for the scaffold also the seconds of its release build and of a cold debug
build on two cores (`taskset -c 0,1`), and its rate beside the host's.

Needs Debian's wrk, which is not a dependency of the build or the tests:
    apt-get install wrk
and a build tree whose staged runtime (tools/rust_stage) holds the bench
crate:
    benchmarks/service/run.py BUILD_DIR [--seconds 10]

The soak (`--soak`, 60 seconds unless --seconds says otherwise) needs no
wrk: the service of soak.qrn (recursive, mutually recursive and
closure-capturing functions called by every request) is built with `quarn
build --release` (or --program names a built service), then, after a
baseline of the keep-alive clients alone (--baseline, 10 seconds):

  200 keep-alive clients sending GET /health back to back (four client
  processes), beside 100 idle connections that send nothing and 20 slow ones
  that send a request head one byte a second, each reconnecting whenever the
  service closes it (the head deadline does);

and prints the good requests and every answer other than 200 to them (the
soak holds when there is none), their 50th and 99th latency percentiles (for
the whole run, each third of it and the baseline), what came of the idle
and slow connections, and the service's resident memory before the load and
at the start, middle and end of the soak:
    benchmarks/service/run.py BUILD_DIR --soak [--seconds 60] [--program PATH] [--path /health]
tests/service/check_app.py runs a 10-second soak of the service it builds.
"""
import argparse
import array
import multiprocessing
import os
import re
import selectors
import shutil
import socket
import subprocess
import sys
import time

SOURCES = ["--config", 'source.crates-io.replace-with="debian-packages"',
           "--config", 'source.debian-packages.directory="/usr/share/cargo/registry"']


def build(build_dir):
    manifest = os.path.join(build_dir, "runtime/rust/http/bench/service/Cargo.toml")
    target = os.path.join(build_dir, "cargo-service-bench")
    env = dict(os.environ, RUSTC="/usr/bin/rustc", CARGO_TARGET_DIR=target)
    subprocess.run(["/usr/bin/cargo", "build", "--release", "--offline", "-q", "-j", "2", "--manifest-path", manifest,
                    *SOURCES], check=True, env=env)
    return os.path.join(target, "release", "quarn_service_bench")


def quarn_build(build_dir, root, out, release):
    """Builds the scaffold with `quarn build`; its seconds."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=os.path.join(repo, "tools", "rustup") + ":/usr/bin:/bin",
               QUARN_STORAGE_DIR=os.path.join(build_dir, "service-bench-storage"))
    command = ["taskset", "-c", "0,1"] if not release else []
    command += [os.path.join(build_dir, "src", "quarn_cli", "quarn"), "build", "--root", root, "--out-dir", out]
    started = time.monotonic()
    subprocess.run(command + (["--release"] if release else []), check=True, env=env, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def scaffold(build_dir):
    """The scaffold's release program, and the seconds of its two builds."""
    work = os.path.join(build_dir, "service-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, "svc")
    subprocess.run([os.path.join(build_dir, "src", "quarn_cli", "quarn"), "init", "--root", root, "--target",
                    "http-service"], check=True, stderr=subprocess.DEVNULL)
    release = quarn_build(build_dir, root, os.path.join(work, "release"), True)
    debug = quarn_build(build_dir, root, os.path.join(work, "debug"), False)
    return os.path.join(work, "release", "target", "release", "program"), release, debug


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(command, port):
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return proc
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit("the server did not start: %r" % command)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def millis(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(port, connections, seconds, path="/"):
    out = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "--latency",
                          "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, check=True).stdout
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "p50": millis(re.search(r"\s50%\s+(\S+)", out).group(1)),
              "p99": millis(re.search(r"\s99%\s+(\S+)", out).group(1)),
              "non2xx": 0, "errors": ""}
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        result["non2xx"] = int(m.group(1))
    m = re.search(r"Socket errors: (.*)", out)
    if m:
        result["errors"] = m.group(1)
    return result


def report(name, result, rss=None):
    line = "%-9s %9.0f req/s  p50 %6.2f ms  p99 %6.2f ms  non-2xx %d" % (
        name, result["rps"], result["p50"], result["p99"], result["non2xx"])
    if result["errors"]:
        line += "  socket errors: " + result["errors"]
    if rss:
        line += "  RSS %d -> %d KiB" % rss
    print(line, flush=True)


# ---------------------------------------------------------------------------
# The soak.

SOAK_PATH = "/health"
# What the slow connections trickle, one byte a second: a head longer than
# any head deadline lets them finish.
SLOW_HEAD = b"GET /health HTTP/1.1\r\nHost: soak\r\nX-Slow: " + b"s" * 64 + b"\r\n\r\n"
CLIENT_PROCESSES = 4


def soak_service(build_dir):
    """The soak service's release program, built by `quarn build`."""
    work = os.path.join(build_dir, "service-soak")
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "svc")
    subprocess.run([os.path.join(build_dir, "src", "quarn_cli", "quarn"), "init", "--root", root, "--target",
                    "http-service"], check=True, stderr=subprocess.DEVNULL)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "soak.qrn"),
                os.path.join(root, "src", "main.qrn"))
    quarn_build(build_dir, root, os.path.join(work, "release"), True)
    return os.path.join(work, "release", "target", "release", "program")


def soak_request(path):
    return b"GET %s HTTP/1.1\r\nHost: soak\r\n\r\n" % path.encode()


def keepalive_clients(port, path, count, stop_at, results):
    """`count` keep-alive connections, each sending its next request when
    the last is answered, until `stop_at`: the completion time and latency
    of every answer 200, and the other outcomes counted."""
    sel = selectors.DefaultSelector()
    done, latency, errors = array.array("d"), array.array("d"), {}
    request = soak_request(path)

    def connect():
        s = socket.create_connection(("127.0.0.1", port), 5)
        s.setblocking(False)
        conn = {"sock": s, "buf": b"", "sent": time.monotonic()}
        sel.register(s, selectors.EVENT_READ, conn)
        s.send(request)

    def reconnect(conn, why):
        errors[why] = errors.get(why, 0) + 1
        sel.unregister(conn["sock"])
        conn["sock"].close()
        if time.monotonic() < stop_at:
            connect()

    for _ in range(count):
        connect()
    while True:
        left = stop_at - time.monotonic()
        if left <= 0:
            break
        for key, _ in sel.select(min(left, 0.1)):
            conn = key.data
            try:
                data = conn["sock"].recv(65536)
            except OSError:
                data = b""
            if not data:
                reconnect(conn, "connection closed")
                continue
            conn["buf"] += data
            while True:
                buf = conn["buf"]
                end = buf.find(b"\r\n\r\n")
                if end < 0:
                    break
                head = buf[:end].decode("latin-1").lower()
                m = re.search(r"\r\ncontent-length: *(\d+)", head)
                total = end + 4 + (int(m.group(1)) if m else 0)
                if len(buf) < total:
                    break
                now = time.monotonic()
                status = int(head[9:12])
                if status == 200:
                    done.append(now)
                    latency.append(now - conn["sent"])
                else:
                    errors["status %d" % status] = errors.get("status %d" % status, 0) + 1
                conn["buf"] = buf[total:]
                if "\r\nconnection: close" in head:
                    reconnect(conn, "closed after an answer")
                    break
                conn["sent"] = now
                conn["sock"].send(request)
    results.send((done, latency, errors))


def idle_and_slow(port, idle, slow, stop_at, results):
    """Connections that send nothing and connections that send a head a byte
    a second, each reopened when the service closes it: how often each kind
    was closed, after how long, and how many answers came back."""
    sel = selectors.DefaultSelector()
    closes = {"idle": [], "slow": []}
    answered = {"idle": 0, "slow": 0}

    def connect(kind):
        s = socket.create_connection(("127.0.0.1", port), 5)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, {"kind": kind, "sock": s, "opened": time.monotonic(), "sent": 0})

    for kind, count in (("idle", idle), ("slow", slow)):
        for _ in range(count):
            connect(kind)
    next_byte = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= stop_at:
            break
        if now >= next_byte:
            next_byte += 1.0
            for key in list(sel.get_map().values()):
                conn = key.data
                if conn["kind"] == "slow" and conn["sent"] < len(SLOW_HEAD):
                    try:
                        conn["sock"].send(SLOW_HEAD[conn["sent"]:conn["sent"] + 1])
                        conn["sent"] += 1
                    except OSError:
                        pass
        for key, _ in sel.select(max(0.0, min(next_byte, stop_at) - time.monotonic())):
            conn = key.data
            try:
                data = conn["sock"].recv(65536)
            except OSError:
                data = b""
            if data:
                answered[conn["kind"]] += data.count(b"HTTP/1.1 ")
                continue
            closes[conn["kind"]].append(time.monotonic() - conn["opened"])
            sel.unregister(conn["sock"])
            conn["sock"].close()
            connect(conn["kind"])
    results.send((closes, answered))


def percentile(values, p):
    return values[min(len(values) - 1, int(len(values) * p))] * 1000.0 if values else float("nan")


def keepalive_run(port, path, clients, seconds, extra=None):
    """The keep-alive clients for `seconds` (with `extra`, a function called
    with the start time while they run); their merged results."""
    processes = min(CLIENT_PROCESSES, clients)
    stop_at = time.monotonic() + seconds
    pipes, procs = [], []
    for i in range(processes):
        share = clients // processes + (1 if i < clients % processes else 0)
        receive, send = multiprocessing.Pipe(duplex=False)
        proc = multiprocessing.Process(target=keepalive_clients, args=(port, path, share, stop_at, send))
        proc.start()
        pipes.append(receive)
        procs.append(proc)
    if extra:
        extra(stop_at - seconds)
    done, latency, errors = array.array("d"), array.array("d"), {}
    for receive, proc in zip(pipes, procs):
        d, l, e = receive.recv()
        proc.join()
        done.extend(d)
        latency.extend(l)
        for k, v in e.items():
            errors[k] = errors.get(k, 0) + v
    return done, latency, errors


def soak(program, seconds, clients=200, idle=100, slow=20, baseline=10, options=(), path=SOAK_PATH):
    """Runs the soak on `program` and prints its figures; returns them."""
    port = free_port()
    command = [program, "--port", str(port), "--max-connections", str(clients + idle + slow + 64),
               "--queue-capacity", str(clients + 16), "--log-format", "off", *options]
    proc = start(command, port)
    figures = {}
    try:
        figures["rss_before"] = rss_kib(proc.pid)
        if baseline:
            _, latency, errors = keepalive_run(port, path, clients, baseline)
            latency = sorted(latency)
            figures["baseline"] = {"requests": len(latency), "p50": percentile(latency, 0.5),
                                   "p99": percentile(latency, 0.99), "errors": errors}
        receive, send = multiprocessing.Pipe(duplex=False)
        background = multiprocessing.Process(target=idle_and_slow,
                                             args=(port, idle, slow, time.monotonic() + seconds + 1.0, send))
        background.start()
        time.sleep(0.5)
        samples = {}

        def sample_rss(started):
            for name, at in (("start", 0.05), ("middle", 0.5), ("end", 0.98)):
                time.sleep(max(0.0, started + seconds * at - time.monotonic()))
                samples[name] = rss_kib(proc.pid)

        done, latency, errors = keepalive_run(port, path, clients, seconds, sample_rss)
        closes, answered = receive.recv()
        background.join()
        started = min(done) if done else 0.0
        thirds = [[], [], []]
        for t, l in zip(done, latency):
            thirds[min(2, int((t - started) * 3 / seconds))].append(l)
        latency = sorted(latency)
        figures.update(requests=len(latency), rate=len(latency) / seconds, errors=errors,
                       p50=percentile(latency, 0.5), p99=percentile(latency, 0.99),
                       p99_thirds=[percentile(sorted(t), 0.99) for t in thirds], closes=closes, answered=answered,
                       rss=samples, alive=proc.poll() is None)
        # The service still answers at once afterwards.
        with socket.create_connection(("127.0.0.1", port), 5) as s:
            s.sendall(soak_request(path))
            figures["after"] = s.recv(65536).split(b"\r\n")[0].decode("latin-1")
    finally:
        proc.kill()
        proc.wait()
    print("soak      %d s: %d keep-alive clients, %d idle and %d slow connections (one head byte a second)"
          % (seconds, clients, idle, slow))
    print("  good requests %d (%.0f/s), answers other than 200: %s; p50 %.2f ms, p99 %.2f ms (thirds %s ms)"
          % (figures["requests"], figures["rate"], figures["errors"] or "none", figures["p50"], figures["p99"],
             " / ".join("%.2f" % p for p in figures["p99_thirds"])))
    if baseline:
        b = figures["baseline"]
        print("  baseline  %d s of the keep-alive clients alone: %d requests, p50 %.2f ms, p99 %.2f ms, other answers: %s"
              % (baseline, b["requests"], b["p50"], b["p99"], b["errors"] or "none"))
    for kind in ("idle", "slow"):
        lives = closes[kind]
        print("  %s connections: closed by the service %d times, after %.2f s on average; answers %d"
              % (kind, len(lives), sum(lives) / len(lives) if lives else float("nan"), answered[kind]))
    rss = figures["rss"]
    print("  RSS KiB: before the load %d, start %d, middle %d, end %d; afterwards %s"
          % (figures["rss_before"], rss.get("start", 0), rss.get("middle", 0), rss.get("end", 0), figures["after"]),
          flush=True)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=int)
    parser.add_argument("--soak", action="store_true")
    parser.add_argument("--baseline", type=int, default=10)
    parser.add_argument("--program")
    parser.add_argument("--path", default=SOAK_PATH)
    args = parser.parse_args()
    if args.soak:
        program = args.program or soak_service(args.build_dir)
        figures = soak(program, args.seconds or 60, baseline=args.baseline, path=args.path)
        sys.exit(0 if not figures["errors"] and figures["alive"] else 1)
    args.seconds = args.seconds or 10
    if not shutil.which("wrk"):
        sys.exit("wrk is missing: apt-get install wrk")
    program = build(args.build_dir)
    rates = {}
    for name, options in [("host+log", []), ("host", ["--log-format", "off"])]:
        port = free_port()
        host = start([program, "host", "--port", str(port), "--workers", "1", *options], port)
        try:
            before = rss_kib(host.pid)
            result = wrk(port, 4, args.seconds)
            rates[name] = result["rps"]
            report(name, result, (before, rss_kib(host.pid)))
        finally:
            host.kill()
            host.wait()
    port = free_port()
    bare = start([program, "bare", str(port)], port)
    try:
        bare_result = wrk(port, 4, args.seconds)
        report("bare", bare_result)
    finally:
        bare.kill()
        bare.wait()
    print("host/bare %.2f" % (result["rps"] / bare_result["rps"]))
    port = free_port()
    host = start([program, "host", "--port", str(port), "--workers", "1", "--queue-capacity", "3",
                  "--handler-timeout-ms", "60000", "--log-format", "off"], port)
    held = []
    try:
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /never HTTP/1.1\r\nHost: h\r\n\r\n")
            held.append(s)
        time.sleep(0.2)
        before = rss_kib(host.pid)
        result = wrk(port, 40, args.seconds)
        report("overload", result, (before, rss_kib(host.pid)))
    finally:
        for s in held:
            s.close()
        host.kill()
        host.wait()
    service, release_s, debug_s = scaffold(args.build_dir)
    print("scaffold builds: --release %.1f s, debug cold on 2 cores %.1f s" % (release_s, debug_s))
    port = free_port()
    proc = start([service, "--port", str(port), "--workers", "1", "--log-format", "off"], port)
    try:
        before = rss_kib(proc.pid)
        result = wrk(port, 4, args.seconds, "/health")
        report("scaffold", result, (before, rss_kib(proc.pid)))
    finally:
        proc.kill()
        proc.wait()
    print("scaffold/host %.2f" % (result["rps"] / rates["host"]))


if __name__ == "__main__":
    main()
