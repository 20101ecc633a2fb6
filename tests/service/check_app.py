#!/usr/bin/env python3
"""`quarn build --target http-service` for real: the routing handler of
tests/engines/programs/http_routes.case built as a service (Debian's cargo
through the rustup stand-in of tools/rustup, offline, from the package
archive the toolchain carries), then talked to on loopback:

- agreement: each request the case gives on standard input, sent as its
  `wire` fields say, is answered with the status, header fields and body that
  `quarn run` prints for `handle` on the same request;
- the routes that go wrong: a fault and recursion past the limit (500, the
  fault's code and message logged as the interpreter reports them), a loop
  without end (504 after the deadline, the service answering on), a body
  past the effective limit and a status out of range (500, the check's
  message), requests the handler cannot receive (400), a Host that is not a
  host and a port, and bodies framed two ways or coded otherwise than
  chunked (400 and 501 with the connection closed, never reaching the
  handler);
- the handler deadline: every loop form and a chain of calls answered 504
  within 100 ms of it, a /health sent meanwhile within 100 ms of that;
- lists growing without bound under an address-space limit, by one large
  list or many small ones: 500, logged as a handler fault naming out of
  memory, and the service answering on, every time;
- memory: flat over 20,000 requests of a route calling recursive, mutually
  recursive, nested and captured functions;
- the program's command line: --help, --print-config (the installed
  configuration with the overrides applied), option errors, --bind ::1 on
  the IPv6 loopback (with the Host `[::1]:PORT` a client sends there), and
  SIGTERM's shutdown records;
- the short soak of benchmarks/service/run.py (10 seconds).

Then, through stand-in rustups (no compiler): a --release build installs
`target/release/program` with its plan, the crate cargo is given has the
service form, and failing builds (a binary missing after success, cargo
failing) leave no managed file behind.

usage: check_app.py QUARN SOURCE_DIR WORK_DIR
"""
import importlib.util
import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

QUARN, SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tools", "rust_check"))
import check_service as cs  # noqa: E402  (the loopback helpers of the host's own suite)
import run_cases  # noqa: E402  (the case-file reader)
from open_dirs import first_open_ancestor  # noqa: E402

ROUTES_CASE = os.path.join(SOURCE, "tests", "engines", "programs", "http_routes.case")
STAND_IN = os.path.join(SOURCE, "tools", "rustup")
expect, expect_true, failures = cs.expect, cs.expect_true, cs.failures

# The package's [service] table: limits the routes below reach quickly.
SERVICE_TABLE = """[service]
bind = "127.0.0.1"
port = 8080
workers = 1
max_connections = 16
queue_capacity = 4
max_target_bytes = 1024
max_header_bytes = 4096
max_headers = 32
max_body_bytes = 1024
header_timeout_ms = 2000
body_timeout_ms = 2000
handler_timeout_ms = 300
shutdown_grace_ms = 1000
log_format = "text"
"""

CONFIG_VALUES = [("bind", '"127.0.0.1"'), ("port", "8080"), ("workers", "1"), ("maxConnections", "16"),
                 ("queueCapacity", "4"), ("maxTargetBytes", "1024"), ("maxHeaderBytes", "4096"), ("maxHeaders", "32"),
                 ("maxBodyBytes", "1024"), ("headerTimeoutMs", "2000"), ("bodyTimeoutMs", "2000"),
                 ("handlerTimeoutMs", "300"), ("shutdownGraceMs", "1000"), ("logFormat", '"text"')]


def config_text(source, values):
    lines = ["{", '  "schema": "quarn.httpServiceConfig.v1",', '  "source": "%s",' % source, '  "transport": "http1",',
             '  "runtimeOverrides": "command-line",', '  "nonLoopbackBind": "explicit-only",', '  "values": {']
    lines += ['    "%s": %s%s' % (k, v, "," if i + 1 < len(values) else "") for i, (k, v) in enumerate(values)]
    return "\n".join(lines + ["  }", "}"]) + "\n"


# Builds refuse to start under a directory others may write to; a work
# directory under one keeps its storage in a private directory under $HOME.
PRIVATE = None
if first_open_ancestor(os.path.dirname(WORK)) and not first_open_ancestor(os.path.expanduser("~")):
    PRIVATE = tempfile.mkdtemp(prefix="quarn-service-app-", dir=os.path.expanduser("~"))
STORAGE = os.path.join(PRIVATE or WORK, "storage")


def env_with(path):
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith(("CARGO", "RUSTC", "RUSTUP"))}
    env.update(PATH=path, QUARN_STORAGE_DIR=STORAGE, LANG="C.UTF-8")
    return env


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def quarn(args, cwd, env):
    return subprocess.run([QUARN, *args], cwd=cwd, env=env, capture_output=True, text=True)


def case_files():
    """The files of the routing case, routes.qrn and main.qrn, and its
    standard input, the requests, as requests.json."""
    (case,) = run_cases.parse(ROUTES_CASE)
    return dict(case.files, **{"requests.json": case.stdin})


def interpreter_answers(files, requests):
    """What `quarn run main.qrn` prints for each request: target -> lines."""
    d = os.path.join(WORK, "interp")
    for name in ("routes.qrn", "main.qrn"):
        write(os.path.join(d, name), files[name])
    run = subprocess.run([QUARN, "run", "main.qrn"], cwd=d, env=env_with("/usr/bin:/bin"), capture_output=True,
                         text=True, input=json.dumps(requests))
    answers, current = {}, None
    for line in run.stdout.splitlines():
        if line.startswith("=== "):
            current = line[4:]
            answers[current] = []
        elif current is not None:
            answers[current].append(line)
    return run, answers


def interpreter_fault(files, target):
    """The fault `quarn run` reports for `handle` on GET target: (code, message)."""
    run, _ = interpreter_answers(files, [{"method": "GET", "target": target, "wire": [], "headers": {"host": ["svc"]},
                                           "body": ""}])
    m = re.search(r"^error\[(QRN\d+)\]: (.*)$", run.stderr, re.M)
    return (m.group(1), m.group(2)) if m else ("no fault", run.stderr)


def raw_request(req):
    body = req["body"].encode()
    head = "%s %s HTTP/1.1\r\n" % (req["method"], req["target"]) + "".join("%s: %s\r\n" % (n, v) for n, v in req["wire"])
    return head.encode() + b"\r\n" + body


def shown(response):
    """A response as main.qrn prints it, without the fields the host owns."""
    fields = ["header %s: %s" % (n, v) for n, v in response.headers if n not in ("x-quarn-request-id", "content-length", "date")]
    return ["status %d" % response.status] + fields + ["body " + response.body.hex()]


def build_service(files):
    pkg = os.path.join(WORK, "svc")
    write(os.path.join(pkg, "quarn.toml"), '[package]\nname = "svc"\nversion = "0.1.0"\nlanguage = "5.11"\n'
          'entry = "src/main.qrn"\n\n[build]\ntarget = "http-service"\n\n' + SERVICE_TABLE)
    write(os.path.join(pkg, "src", "main.qrn"), files["routes.qrn"])
    started = time.monotonic()
    built = quarn(["build", "--out-dir", "out"], pkg, env_with(STAND_IN + ":/usr/bin:/bin"))
    print("quarn build of the service: %.1f s" % (time.monotonic() - started), flush=True)
    expect("build", (built.returncode, built.stderr),
           (0, "quarn: compiling `src/main.qrn` as a bounded HTTP service (offline, locked, isolated) …\n"
               "quarn: built bounded HTTP service `out/target/debug/program`\n"))
    out = os.path.join(pkg, "out")
    with open(os.path.join(out, "quarn-artifact.json")) as f:
        manifest = json.load(f)
    expect("plan", (manifest["target"], manifest["entry"], manifest["invocation"], [m["path"] for m in manifest["managedFiles"]]),
           ("http-service", "src/main.qrn", "./target/debug/program [--print-config] [--bind <ip>] [--port <port>]",
            ["target/debug/program", "quarn-service-config.json", "THIRD-PARTY-NOTICES.txt", "LICENSE", "NOTICE",
             "GENERATED-OUTPUT-NOTICE.txt"]))
    with open(os.path.join(out, "quarn-service-config.json")) as f:
        expect("installed configuration", f.read(), config_text("embedded-defaults", CONFIG_VALUES))
    expect("no workspace left", os.listdir(os.path.join(STORAGE, "builds")), [])
    return os.path.join(out, "target", "debug", "program")


def check_agreement(files, program):
    requests = json.loads(files["requests.json"])
    run, answers = interpreter_answers(files, requests)
    expect("quarn run of the routes", (run.returncode, run.stderr), (0, ""))
    with cs.Probe() as service:
        expect("started", service.records()[0][1:], ("service-started", "address=http://127.0.0.1:%d" % service.port))
        for number, req in enumerate(requests, 1):
            name = "%s %s" % (req["method"], req["target"])
            response, _ = cs.exchange(service.port, raw_request(req))
            if response is None:
                failures.append(name + ": no answer")
                continue
            expect(name, shown(response), answers.get(name))
            expect(name + ": request number", response.values("x-quarn-request-id"), [str(number)])


def check_failing_routes(files, program):
    fault = interpreter_fault(files, "/fault")
    deep = interpreter_fault(files, "/depth/1001")
    expect("the interpreter's recursion stop", deep[0], "QRN5009")
    with cs.Probe() as service:
        routes = [
            (cs.get(b"/fault"), 500, b"Internal Server Error", "handler-fault", "%s: %s" % fault),
            (cs.get(b"/depth/1001"), 500, b"Internal Server Error", "handler-fault", "%s: %s" % deep),
            (cs.get(b"/loop"), 504, b"Gateway Timeout", "handler-timeout", "deadline exceeded"),
            (cs.get(b"/big"), 500, b"Internal Server Error", "invalid-response", "HttpResponse.body exceeds max-body-bytes"),
            (cs.get(b"/status"), 500, b"Internal Server Error", "invalid-response", "HttpResponse.status must be in 100..=599"),
            (cs.get(b"/health", extra=b"X-Bin: caf\xe9\r\n"), 400, b"Bad Request", "request-adapter",
             "request header `x-bin` is not UTF-8"),
            (cs.get(b"/health?x=%zz"), 400, b"Bad Request", "request-adapter",
             "invalid request URL: URL.parse: invalid percent escape"),
        ]
        for raw, status, body, code, diagnostic in routes:
            name = raw.split(b"\r\n")[0].decode("latin-1") + " " + code
            response, took = cs.exchange(service.port, raw)
            if response is None:
                failures.append(name + ": no answer")
                continue
            expect(name, (response.status, response.body), (status, body))
            number = response.request_id()
            service.wait_log(r"request=%s code=request-complete" % number)
            expect(name + ": log", [(c, d) for n, c, d in service.records() if n == number],
                   [(code, diagnostic), ("request-complete", "status=%d" % status)])
            if code == "handler-timeout":
                expect_true("loop: answered after the deadline", 0.25 <= took < 5, "took %.2fs" % took)
        # A Host that is not a host and a port never reaches the handler:
        # built into its URL, `svc/health?` would turn the target's path
        # into the query and route /missing as /health. Nor does a body
        # framed by a length and a coding at once, whose connection closes
        # before the bytes after it (a request, to a front end that framed
        # by the length) are read.
        for raw, status, text in [
                (cs.get(b"/missing", host=b"svc/health?"), 400, b"invalid Host header"),
                (cs.get(b"/health", host=b"user@svc"), 400, b"invalid Host header"),
                (cs.get(b"/health", host=b"svc:http"), 400, b"invalid Host header"),
                (b"POST /echo HTTP/1.1\r\nHost: svc\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"5\r\nhello\r\n0\r\n\r\n" + cs.get(b"/health"), 400, b"conflicting Content-Length and Transfer-Encoding"),
                (b"POST /echo HTTP/1.1\r\nHost: svc\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                 501, b"unsupported transfer coding")]:
            name = raw.split(b"\r\n")[0].decode("latin-1") + " " + text.decode()
            with cs.connect(service.port) as s:
                s.sendall(raw)
                reader = cs.Reader(s)
                response = reader.response()
                rest = reader.until_closed()
            expect(name, response and (response.status, response.body, rest), (status, text, b""))
            number = response and response.request_id()
            service.wait_log(r"request=%s code=request-rejected" % number)
            expect(name + ": log", [(c, d) for n, c, d in service.records() if n == number],
                   [("request-rejected", "status=%d" % status)])
        # The service answers on after all of them.
        response, took = cs.exchange(service.port, cs.get(b"/health"))
        expect("after the failing routes", (response.status, response.body), (200, b"ok"))
        expect_true("after the failing routes: at once", took < 1, "took %.2fs" % took)
    # The body limit is the effective one: raised on the command line, the
    # same response goes out.
    with cs.Probe("--max-body-bytes", "4096") as service:
        response, _ = cs.exchange(service.port, cs.get(b"/big"))
        expect("big under a raised limit", (response.status, len(response.body) > 1024, set(response.body)),
               (200, True, {ord("x")}))
        status = service.stop(signal.SIGTERM)
        expect("SIGTERM", (status, [(c, d) for _, c, d in service.records()][-2:]),
               (0, [("shutdown-requested", "signal received"), ("shutdown-complete", "connections drained")]))


# The loop forms of routes.qrn's `spin`, and "recursion", a chain of calls
# without a loop: each runs for minutes unless the deadline ends it.
SPIN_FORMS = ["range", "array", "map", "set", "loop", "while", "comprehension", "set-comprehension",
              "map-comprehension", "recursion"]
DEADLINE = 0.3  # handler_timeout_ms of SERVICE_TABLE


def answered_at(port, raw, sent, results, key):
    """Sends `raw` on a fresh connection, keeping (response, seconds from
    `sent` until it was read) under `key`; None when no answer came."""
    try:
        with cs.connect(port, timeout=10) as s:
            s.sendall(raw)
            response = cs.Reader(s).response()
            results[key] = (response, time.monotonic() - sent)
    except OSError:
        results[key] = (None, time.monotonic() - sent)


def spin_while_health_waits(port, form):
    """GET /spin/FORM, and 100 ms later GET /health: both responses with the
    seconds from the first request's start until each was read."""
    results = {}
    sent = time.monotonic()
    slow = threading.Thread(target=answered_at, args=(port, cs.get(b"/spin/" + form.encode()), sent, results, "spin"))
    slow.start()
    time.sleep(0.1)
    answered_at(port, cs.get(b"/health"), sent, results, "health")
    slow.join()
    return results["spin"], results["health"]


def check_deadline_forms(program):
    """Every loop form and a chain of calls end at the handler deadline:
    504 at most 100 ms after it; a /health sent meanwhile waits for the one
    worker and is answered at most 100 ms after the 504. A machine busy with
    other work can hold the service off the processor for longer than that,
    so the times must hold in one of three tries; the answers in all."""
    with cs.Probe() as service:
        for form in SPIN_FORMS:
            name = "spin " + form
            times = []
            for _ in range(3):
                (spin, spin_took), (health, health_took) = spin_while_health_waits(service.port, form)
                expect(name, spin and (spin.status, spin.body), (504, b"Gateway Timeout"))
                if spin is None:
                    return  # the service is still spinning: every later form would wait for it
                expect(name + ": log", service.wait_log(r"request=%s code=handler-timeout" % spin.request_id()),
                       "quarn-service: request=%s code=handler-timeout diagnostic=deadline exceeded" % spin.request_id())
                expect(name + ": /health meanwhile", health and (health.status, health.body), (200, b"ok"))
                times.append((spin_took, health_took - spin_took))
                if DEADLINE <= spin_took < DEADLINE + 0.1 and health_took - spin_took < 0.1:
                    break
            else:
                failures.append("%s: 504 and /health not within 100 ms of the deadline and of the 504: %s" %
                                (name, ", ".join("%.3f s and %.3f s after" % t for t in times)))


# An address-space limit the debug service starts under (its thread's stack
# alone takes 256 MiB of it), yet that a list of a few million values
# outgrows within seconds.
MEMORY_LIMIT = 512 << 20


def check_out_of_memory(program):
    """GET /grow builds a list without end, GET /lists pushes small lists
    without end: under an address-space limit the growth the allocator
    refuses, or the first of the many small allocations it refuses, ends the
    handler, not the process, each time. The handler has all the time it
    wants, so only memory can stop it. Its memory is the service's again:
    GET /fill (a list of two million values) is answered after each as
    before, and the service's resident memory is what it was."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))

    with cs.Probe("--handler-timeout-ms", "60000", preexec_fn=limit) as service:
        def fill(after):
            response, _ = cs.exchange(service.port, cs.get(b"/fill"), timeout=60)
            expect("/fill " + after, response and (response.status, response.body), (200, b"2000000"))

        fill("before any handler ran out of memory")
        resident = rss_kib(service.proc.pid)
        for route in ["/grow", "/lists", "/lists"]:
            response, took = cs.exchange(service.port, cs.get(route.encode()), timeout=60)
            print("%s: answered in %.1f s" % (route, took), flush=True)
            expect(route, response and (response.status, response.body), (500, b"Internal Server Error"))
            if response is None:
                return
            number = response.request_id()
            service.wait_log(r"request=%s code=request-complete" % number)
            expect(route + ": log", [(c, d) for n, c, d in service.records() if n == number],
                   [("handler-fault", "out-of-memory: out of memory"), ("request-complete", "status=500")])
            for _ in range(2):
                response, _ = cs.exchange(service.port, cs.get(b"/health"))
                expect("/health after " + route, response and (response.status, response.body), (200, b"ok"))
            expect("the service after " + route, service.proc.poll(), None)
            grown = rss_kib(service.proc.pid) - resident
            print("%s: resident memory %+d KiB after it" % (route, grown), flush=True)
            expect("resident memory after " + route + " within 16 MiB of before", grown < 16 << 10, True)
            fill("after " + route)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


def check_memory(program):
    """Each request runs the module's top level afresh, recursive, mutually
    recursive, nested and captured functions included: what it leaves is
    freed with it, so memory stays flat request after request."""
    with cs.Probe("--log-format", "off", quiet=True) as service, cs.connect(service.port) as s:
        reader = cs.Reader(s)

        def send(count, batch=50):
            for _ in range(count // batch):
                s.sendall(cs.get(b"/calls") * batch)
                for _ in range(batch):
                    response = reader.response()
                    if not response or response.body != b"true true 12 15 55":
                        failures.append("memory: /calls answered %r" % (response and response.body))
                        return False
            return True

        send(2000)
        before = rss_kib(service.proc.pid)
        started = time.monotonic()
        if send(20000):
            grown = rss_kib(service.proc.pid) - before
            print("memory: 20,000 requests in %.1f s, RSS %+d KiB" % (time.monotonic() - started, grown), flush=True)
            expect_true("memory: flat over 20,000 requests", grown < 1024, "grew by %d KiB" % grown)


def check_command_line(program):
    def run(*args):
        done = subprocess.run([program, *args], capture_output=True, text=True, timeout=10)
        return done.returncode, done.stdout, done.stderr

    overridden = [(k, {"port": "9090", "logFormat": '"json"', "maxBodyBytes": "0"}.get(k, v)) for k, v in CONFIG_VALUES]
    cases = [
        (["--print-config", "--port", "9090", "--log-format=json", "--max-body-bytes", "0"],
         (0, config_text("effective-runtime", overridden), "")),
        (["--port", "9090", "--print-config"], (0, config_text("effective-runtime", [
            (k, "9090" if k == "port" else v) for k, v in CONFIG_VALUES]), "")),
        (["--print-config", "--print-config"], (1, "", "quarn-service: duplicate service option `--print-config`\n")),
        (["--print-config", "--workers", "65"], (1, "", "quarn-service: --workers must be in 1..=64 (got 65)\n")),
        (["--port", "70000"], (1, "", "quarn-service: --port requires a decimal integer (got `70000`)\n")),
        (["--port"], (1, "", "quarn-service: --port requires a value\n")),
        (["stray"], (1, "", "quarn-service: unexpected argument `stray`\n")),
        (["--help", "--port", "1"], (1, "", "quarn-service: unknown service option `--help`\n")),
        (["--port", "1", "--verbose"], (1, "", "quarn-service: unknown service option `--verbose`\n")),
    ]
    for args, want in cases:
        expect("program " + " ".join(args), run(*args), want)
    # --print-config opens no socket: it answers for a port that is taken.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = str(taken.getsockname()[1])
        code, out, err = run("--port", port, "--print-config")
        expect("print-config for a port in use", (code, '"port": %s,' % port in out, err), (0, True, ""))
    for flag in ("--help", "-h"):
        code, out, err = run(flag)
        expect(flag, (code, out.splitlines()[:4], out.splitlines()[-1], err),
               (0, ["Quarn bounded HTTP service", "", "USAGE:", "    program [OPTIONS]"], "    --log-format <text|json|off>", ""))


def check_ipv6(program):
    with cs.Probe("--bind", "::1") as service:
        expect("::1 started", service.records()[0][1:], ("service-started", "address=http://[::1]:%d" % service.port))
        with socket.socket(socket.AF_INET6) as s:
            s.settimeout(5)
            s.connect(("::1", service.port))
            reader = cs.Reader(s)
            s.sendall(cs.get(b"/health", host=b"localhost"))
            response = reader.response()
            expect("::1 health", (response.status, response.body), (200, b"ok"))
            # The Host a client sends when it connects to the address.
            host = b"[::1]:%d" % service.port
            s.sendall(cs.get(b"/health", host=host) + cs.get(b"/where?q", host=host))
            answers = [reader.response(), reader.response()]
        expect("::1 by address", [(r.status, r.body) for r in answers],
               [(200, b"ok"), (200, b"host [::1] path /where url http://" + host + b"/where?q")])


def check_soak(program):
    """The short soak of benchmarks/service/run.py: 200 keep-alive clients
    for 10 seconds beside 100 idle and 20 slow connections. Every good
    request is answered 200, the idle and slow ones are closed by the head
    deadline unanswered, memory stays flat, and the service answers on."""
    spec = importlib.util.spec_from_file_location("service_run", os.path.join(SOURCE, "benchmarks", "service", "run.py"))
    service_run = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(service_run)
    figures = service_run.soak(program, 10, baseline=0)
    expect("soak: answers other than 200", figures["errors"], {})
    expect_true("soak: good requests", figures["requests"] >= 500, repr(figures["requests"]))
    for kind in ("idle", "slow"):
        expect_true("soak: %s connections closed by the head deadline" % kind,
                    figures["closes"][kind] and min(figures["closes"][kind]) >= 1.5, repr(figures["closes"][kind][:5]))
        expect("soak: %s connections answered" % kind, figures["answered"][kind], 0)
    rss = figures["rss"]
    expect_true("soak: memory flat from the middle to the end", rss["end"] - rss["middle"] < 8192, repr(rss))
    expect("soak: the service answers on", (figures["alive"], figures["after"]), (True, "HTTP/1.1 200 OK"))


def fake_rustup(name, build_body):
    """A rustup that passes the toolchain check and the lock step and runs
    `build_body` (sh: the arguments after `cargo` in "$@", the manifest's
    path in $manifest) for the build."""
    d = os.path.join(WORK, "fake", name)
    write(os.path.join(d, "rustup"), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nshift 3\n"
          "[ \"$1\" = --version ] && exit 0\n"
          "case \" $* \" in *\" generate-lockfile \"*) exit 0 ;; esac\n"
          "prev=; for a in \"$@\"; do [ \"$prev\" = --manifest-path ] && manifest=$a; prev=$a; done\n" + build_body, 0o755)
    return env_with(d + ":/usr/bin:/bin")


def check_stand_in_builds():
    pkg = os.path.join(WORK, "svc")
    crate = os.path.join(WORK, "crate-seen")
    # Writes a script as the program and keeps what cargo was given.
    release = fake_rustup("release", 'echo "$@" > "%s.args"\nrm -rf "%s"\ncp -r "$(dirname "$manifest")" "%s"\n'
                          'mkdir -p "$CARGO_TARGET_DIR/release"\n'
                          'printf "#!/bin/sh\\necho release\\n" > "$CARGO_TARGET_DIR/release/program"\n' % (crate, crate, crate))
    built = quarn(["build", "--release", "--out-dir", "rel"], pkg, release)
    expect("release build", (built.returncode, built.stderr.splitlines()[-1:]),
           (0, ["quarn: built bounded HTTP service `rel/target/release/program`"]))
    program = os.path.join(pkg, "rel", "target", "release", "program")
    if built.returncode == 0:
        with open(os.path.join(pkg, "rel", "quarn-artifact.json")) as f:
            manifest = json.load(f)
        expect("release plan", (manifest["invocation"], manifest["runtimeRequirements"], manifest["managedFiles"][0]["path"]),
               ("./target/release/program [--print-config] [--bind <ip>] [--port <port>]",
                ["%s-%s; loopback by default; bounded HTTP/1.1" % ({"Linux": "linux"}.get(os.uname().sysname, "?"),
                                                                    os.uname().machine)],
                "target/release/program"))
        expect("release program", (stat.S_IMODE(os.stat(program).st_mode) & 0o111 != 0,
                                   subprocess.run([program], capture_output=True, text=True).stdout), (True, "release\n"))
        with open(crate + ".args") as f:
            args = f.read().split()
        manifest_path = args[args.index("--manifest-path") + 1] if "--manifest-path" in args else "?"
        expect("cargo's arguments", args,
               ["--config", os.path.join(os.path.dirname(manifest_path), ".cargo", "config.toml"), "build", "--offline",
                "--locked", "--manifest-path", manifest_path, "--release"])
        with open(os.path.join(crate, "Cargo.toml")) as f:
            expect("manifest's last line", f.read().splitlines()[-1], 'quarn_host_http = { path = "vendor/crates/quarn_host_http" }')
        with open(os.path.join(crate, ".cargo", "config.toml")) as f:
            expect("source replacement", f.read(), '[source.crates-io]\nreplace-with = "quarn-http-service-vendor"\n\n'
                   '[source.quarn-http-service-vendor]\ndirectory = "vendor/registry"\n')
        expect("packages unpacked", len(os.listdir(os.path.join(crate, "vendor", "registry"))), 31)
    # Failing builds into a fresh out-dir install nothing.
    missing = fake_rustup("missing", "exit 0\n")
    done = quarn(["build", "--out-dir", "missing"], pkg, missing)
    expect("binary missing", (done.returncode, done.stderr.splitlines()[-1].split(": No such file")[0]),
           (1, "quarn: http-service build succeeded but its final binary is missing"))
    expect("binary missing: no out-dir", os.path.exists(os.path.join(pkg, "missing")), False)
    failing = fake_rustup("failing", "echo 'error: this crate will not build' >&2\nexit 101\n")
    done = quarn(["build", "--out-dir", "failing"], pkg, failing)
    expect("cargo failing", (done.returncode, done.stderr.splitlines()[-1].split(" Please file")[0]),
           (1, "quarn: internal emission error during `build` — the generated crate did not build, which is a Quarn "
               "compiler defect (the inputs are pinned and sanitized), not something to fix in the output."))
    expect("cargo failing: only the log", sorted(os.listdir(os.path.join(pkg, "failing"))), ["quarn-cargo-build.log"])
    expect("no workspace left after the stand-ins", os.listdir(os.path.join(STORAGE, "builds")), [])


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.chmod(WORK, 0o700)
    if first_open_ancestor(STORAGE):
        print("FAIL the storage directory %s has an ancestor others may write to; builds refuse it" % STORAGE)
        return 1
    files = case_files()
    program = build_service(files)
    if not os.path.exists(program):
        for failure in failures:
            print("FAIL: " + failure)
        return 1
    cs.PROBE = program
    for check in (lambda: check_agreement(files, program), lambda: check_failing_routes(files, program),
                  lambda: check_deadline_forms(program), lambda: check_out_of_memory(program),
                  lambda: check_memory(program),
                  lambda: check_command_line(program), lambda: check_ipv6(program), lambda: check_soak(program),
                  check_stand_in_builds):
        started, before = time.monotonic(), len(failures)
        try:
            check()
        except Exception as e:  # a crashed check is one failure, not the end of the run
            failures.append("raised %r" % e)
        print("%s %.1fs" % ("ok" if len(failures) == before else "FAILED", time.monotonic() - started), flush=True)
    if PRIVATE:
        shutil.rmtree(PRIVATE, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
