#!/usr/bin/env python3
"""The HTTP host on loopback: the probe service (the host crate's `probe`
example, see its file for the scripted handlers) is started on free ports of
127.0.0.1 with the options of each scenario and talked to with raw bytes:
early rejections, handler outcomes, connection and handler capacity, the
head, body and write deadlines, shutdown by either signal, the log formats,
and seeded random request bytes. Every loop is bounded, every probe started
is stopped.

usage: check_service.py --manifest HTTP_WORKSPACE_CARGO_TOML [--only SUBSTRING]
(cargo builds the probe; CARGO_HOME, with the source replacement, and
CARGO_TARGET_DIR come from the environment)
"""
import argparse
import json
import os
import random
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

failures = []
PROBE = None
LOG_RE = re.compile(r"^quarn-service: request=(\d+) code=([a-z-]+) diagnostic=(.*)$")
# The records that end a numbered request: exactly one per request.
TERMINAL = ("request-rejected", "request-complete")


def expect(name, got, want):
    if got != want:
        failures.append("%s\n  want %r\n  got  %r" % (name, want, got))


def expect_true(name, cond, detail=""):
    if not cond:
        failures.append("%s %s" % (name, detail))


def build_probe(manifest):
    subprocess.run(["/usr/bin/cargo", "build", "--offline", "--locked", "-q", "-j", "2", "-p", "quarn_host_http",
                    "--example", "probe", "--manifest-path", manifest], check=True)
    target = os.environ.get("CARGO_TARGET_DIR") or os.path.join(os.path.dirname(manifest), "target")
    return os.path.join(target, "debug", "examples", "probe")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Probe:
    """One probe service; its standard error is collected line by line. A
    quiet probe (logging off) counts as started once it accepts."""

    def __init__(self, *options, quiet=False, preexec_fn=None):
        self.lines = []
        self.cond = threading.Condition()
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen([PROBE, "--port", str(self.port), *options], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
            if self._started(quiet):
                return
            # Another process took the free port first: try another.
            self.kill()
            self.lines = []
        raise RuntimeError("the probe did not start: %r" % self.lines)

    def _started(self, quiet):
        if not quiet:
            line = self.wait_log(r"service-started|cannot bind", 10)
            return line is not None and "cannot bind" not in line
        for _ in range(200):
            if self.proc.poll() is not None:
                return False
            try:
                connect(self.port).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def _read(self):
        for raw in self.proc.stderr:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_log(self, pattern, timeout=5.0, start=0):
        """The first line from `start` on matching pattern, waiting for it."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if rx.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(left, 0.05))

    def records(self):
        with self.cond:
            return [m.groups() for m in map(LOG_RE.match, self.lines) if m]

    def mark(self):
        with self.cond:
            return len(self.lines)

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Signals the probe and waits for it; its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            failures.append("probe did not stop on %s" % sig)
        self.reader.join(5)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        check_one_terminal_record(self)


def check_one_terminal_record(probe):
    """Each numbered request ends in exactly one terminal record."""
    ends = {}
    for number, code, _ in probe.records():
        if number != "0" and code in TERMINAL:
            ends[number] = ends.get(number, 0) + 1
    doubled = {n: c for n, c in ends.items() if c != 1}
    expect_true("one terminal record per request", not doubled, repr(doubled))


class Response:
    def __init__(self, head, body):
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1])
        self.headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers.append((name.lower(), value.strip()))
        self.body = body

    def values(self, name):
        return [v for n, v in self.headers if n == name]

    def header(self, name):
        values = self.values(name)
        return values[0] if len(values) == 1 else values or None

    def request_id(self):
        return self.header("x-quarn-request-id")


def connect(port, timeout=5.0, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


class Reader:
    """Reads responses off one connection."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.closed = False

    def _fill(self, size=65536):
        try:
            data = self.sock.recv(size)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
        self.buf += data

    def response(self, head_request=False):
        """The next complete response, or None once the peer closed."""
        while b"\r\n\r\n" not in self.buf:
            if self.closed:
                return None
            self._fill()
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        response = Response(head, b"")
        length = response.header("content-length")
        length = 0 if head_request or length is None else int(length)
        while len(rest) < length:
            if self.closed:
                return None
            self.buf = head + b"\r\n\r\n" + rest
            self._fill()
            head, _, rest = self.buf.partition(b"\r\n\r\n")
        response.body, self.buf = rest[:length], rest[length:]
        return response

    def until_closed(self):
        """Everything left until the peer closes."""
        while not self.closed:
            self._fill()
        return self.buf


def exchange(port, raw, timeout=5.0):
    """One request on a fresh connection: its response (None when the
    connection closed without one) and the seconds it took."""
    start = time.monotonic()
    with connect(port, timeout) as s:
        s.sendall(raw)
        response = Reader(s).response(raw.startswith(b"HEAD "))
    return response, time.monotonic() - start


def get(path, host=b"h", extra=b""):
    return b"GET " + path + b" HTTP/1.1\r\n" + (b"Host: " + host + b"\r\n" if host is not None else b"") + extra + \
        b"\r\n"


def seconds_until_closed(sock, limit=10.0):
    start = time.monotonic()
    sock.settimeout(limit)
    reader = Reader(sock)
    reader.until_closed()
    return time.monotonic() - start


# ---------------------------------------------------------------------------
# Early rejections and the library's own limits.

LIMITS = ["--max-target-bytes", "256", "--max-header-bytes", "1024", "--max-headers", "8", "--max-body-bytes", "64",
          "--body-timeout-ms", "300", "--handler-timeout-ms", "200", "--header-timeout-ms", "2000"]

X_HEADERS = lambda n: b"".join(b"x-a: %d\r\n" % i for i in range(n))  # noqa: E731

REJECTIONS = [
    # name, request bytes, status, body
    ("target over the limit", get(b"/" + b"a" * 256), 414, b"request target too large"),
    ("target before Host", get(b"/" + b"a" * 300, host=None), 414, b"request target too large"),
    ("one value too many (a repeated name)", get(b"/", extra=X_HEADERS(8)), 431, b"too many request headers"),
    ("header count before Host", get(b"/", host=None, extra=X_HEADERS(9)), 431, b"too many request headers"),
    ("header bytes", get(b"/", extra=b"x-big: " + b"b" * 1020 + b"\r\n"), 431, b"request headers too large"),
    ("header bytes before Host", get(b"/", host=None, extra=b"x-big: " + b"b" * 1030 + b"\r\n"), 431,
     b"request headers too large"),
    ("empty Host", get(b"/", host=b""), 400, b"invalid Host header"),
    ("two Host fields", get(b"/", extra=b"Host: h\r\n"), 400, b"invalid Host header"),
    ("Host not visible ASCII", get(b"/", host=b"caf\xc3\xa9"), 400, b"invalid Host header"),
    ("Host not a host", get(b"/", host=b"x/admin?"), 400, b"invalid Host header"),
    ("declared body over the limit, no body sent", b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 65\r\n\r\n", 413,
     b"request body too large"),
    ("chunked body over the limit", b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"41\r\n" + b"c" * 65 + b"\r\n0\r\n\r\n", 413, b"request body too large"),
    # A malformed body is not a body too large.
    ("bad chunk size", b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
     400, b"malformed request body"),
    ("overflowing chunk size", b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"FFFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n", 400, b"malformed request body"),
    ("chunk without its line end", b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"3\r\nabcXY0\r\n\r\n", 400, b"malformed request body"),
    ("body slower than its deadline", b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab", 408,
     b"request body timeout"),
]

# Requests just inside every limit pass to the handler.
ADMITTED = [
    ("target of exactly the limit", get(b"/" + b"a" * 255), 404),
    ("exactly the header count", get(b"/", extra=X_HEADERS(7)), 200),
    ("exactly the declared body limit", b"POST /bytes/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 64\r\n\r\n" + b"d" * 64,
     200),
]


def check_rejections():
    with Probe(*LIMITS) as probe:
        # The first request of a service is number 1.
        response, _ = exchange(probe.port, get(b"/", host=None))
        expect("missing Host: status", (response.status, response.body), (400, b"missing Host header"))
        expect("missing Host: request number", response.request_id(), "1")
        expect("missing Host: log", probe.wait_log(r"request=1 "),
               "quarn-service: request=1 code=request-rejected diagnostic=status=400")
        for name, raw, status, body in REJECTIONS:
            response, took = exchange(probe.port, raw)
            if response is None:
                failures.append("%s: no answer" % name)
                continue
            expect(name, (response.status, response.body), (status, body))
            expect(name + ": content type", response.header("content-type"), "text/plain; charset=utf-8")
            number = response.request_id()
            expect_true(name + ": request number", number and number.isdigit(), repr(number))
            expect(name + ": log", probe.wait_log(r"request=%s " % number),
                   "quarn-service: request=%s code=request-rejected diagnostic=status=%d" % (number, status))
            if status == 408:
                expect_true(name + ": after the body deadline", 0.25 <= took < 3, "took %.2fs" % took)
        for name, raw, status in ADMITTED:
            response, _ = exchange(probe.port, raw)
            expect(name, response and response.status, status)
        # More than 100 header fields is the library's own 431, before the
        # host numbers a request.
        for name, raw in [("101 header fields", get(b"/", extra=b"".join(b"x-%d: 1\r\n" % i for i in range(100)))),
                          ("1000 header fields", get(b"/", extra=b"".join(b"x-%d: 1\r\n" % i for i in range(1000))))]:
            mark = probe.mark()
            response, _ = exchange(probe.port, raw)
            expect(name, response and (response.status, response.request_id()), (431, None))
            expect(name + ": log", probe.wait_log(r"code=connection-error", start=mark),
                   "quarn-service: request=0 code=connection-error diagnostic=message head is too large")
        # An HTTP/2 connection preface is closed without an answer.
        mark = probe.mark()
        response, _ = exchange(probe.port, b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
        expect("HTTP/2 preface", response, None)
        expect("HTTP/2 preface: log", probe.wait_log(r"code=connection-error", start=mark),
               "quarn-service: request=0 code=connection-error diagnostic=invalid HTTP version parsed (found HTTP2 preface)")


def check_head_limit():
    """A head as long as the library's read buffer (8,192 bytes here) or
    longer is the host's 431, numbered, and ends its connection, however its
    bytes arrive; one byte shorter it is served."""
    def padded(length):
        base = get(b"/", extra=b"x-pad: ")
        return base[:-2] + b"v" * (length - len(base) - 2) + b"\r\n\r\n"

    with Probe("--max-header-bytes", "8192") as probe:
        for name, raw, pieces in [("a head of the read buffer's size", padded(8192), None),
                                  ("the same in pieces", padded(8192), 1000),
                                  ("target past the read buffer", get(b"/" + b"a" * 9000), None),
                                  ("64 KiB header value", get(b"/", extra=b"x-big: " + b"v" * 65536 + b"\r\n"), 4096),
                                  ("HTTP/1.0 asking to keep its connection", padded(9000).replace(
                                      b"HTTP/1.1\r\n", b"HTTP/1.0\r\nConnection: keep-alive\r\n"), None)]:
            with connect(probe.port) as s:
                if pieces:
                    send_in_pieces(s, raw, pieces)
                else:
                    s.sendall(raw)
                reader = Reader(s)
                response = reader.response()
                rest = reader.until_closed()
            expect(name, response and (response.status, response.body, response.header("connection"), rest),
                   (431, b"request head too large", "close", b""))
            number = response and response.request_id()
            expect(name + ": log", probe.wait_log(r"request=%s " % number),
                   "quarn-service: request=%s code=request-rejected diagnostic=status=431" % number)
        for pieces in (8191, 1000):
            with connect(probe.port) as s:
                send_in_pieces(s, padded(8191), pieces)
                response = Reader(s).response()
            expect("a head one byte shorter, in pieces of %d" % pieces, response and response.status, 200)


# ---------------------------------------------------------------------------
# What handlers answer.

FAULT_DIAGNOSTIC = 'probe fault "quoted"?second line'
OUTCOMES = [
    # path, status, body, log code, diagnostic
    (b"/never", 504, b"Gateway Timeout", "handler-timeout", "deadline exceeded"),
    (b"/spin", 504, b"Gateway Timeout", "handler-timeout", "deadline exceeded"),
    (b"/fault/BadRequest", 400, b"Bad Request", "request-adapter", FAULT_DIAGNOSTIC),
    (b"/fault/Timeout", 504, b"Gateway Timeout", "handler-timeout", FAULT_DIAGNOSTIC),
    (b"/fault/Overloaded", 503, b"Service Unavailable", "handler-overload", FAULT_DIAGNOSTIC),
    (b"/fault/Runtime", 500, b"Internal Server Error", "handler-fault", FAULT_DIAGNOSTIC),
    (b"/fault/InvalidResponse", 500, b"Internal Server Error", "invalid-response", FAULT_DIAGNOSTIC),
    (b"/invalid/content-length", 500, b"internal service error", "invalid-response",
     "response header `content-length` is host-owned"),
    (b"/invalid/connection", 500, b"internal service error", "invalid-response",
     "response header `connection` is host-owned"),
    (b"/invalid/bad-name", 500, b"internal service error", "invalid-response", "response header name is invalid"),
    (b"/invalid/bad-value", 500, b"internal service error", "invalid-response",
     "response header `x-test` has an invalid value"),
    (b"/bytes/65", 500, b"internal service error", "invalid-response", "response body exceeds the configured maximum"),
    (b"/status/101", 500, b"internal service error", "invalid-response",
     "status 101 is informational, not a final response"),
    (b"/status/600", 500, b"internal service error", "invalid-response", "status outside 100..599"),
    (b"/bytes/64", 200, b"x" * 64, None, None),
    (b"/status/204", 204, b"", None, None),
]


def check_handler_outcomes():
    with Probe(*LIMITS) as probe:
        for path, status, body, code, diagnostic in OUTCOMES:
            name = path.decode()
            response, took = exchange(probe.port, get(path))
            if response is None:
                failures.append("%s: no answer" % name)
                continue
            expect(name, (response.status, response.body), (status, body))
            number = response.request_id()
            probe.wait_log(r"request=%s code=request-complete" % number)
            records = [(c, d) for n, c, d in probe.records() if n == number]
            want = ([(code, diagnostic)] if code else []) + [("request-complete", "status=%d" % status)]
            expect(name + ": log", records, want)
            if status == 503:
                expect(name + ": connection", response.header("connection"), "close")
            if path in (b"/never", b"/spin"):
                expect_true(name + ": after the handler deadline", 0.15 <= took < 3, "took %.2fs" % took)
        # The handler's own request-number header is replaced; repeated
        # names keep every value in order.
        response, _ = exchange(probe.port, get(b"/headers"))
        expect("headers: request number", response.values("x-quarn-request-id"), [response.request_id()])
        expect_true("headers: the host's number", response.request_id() != "999", response.request_id())
        expect("headers: repeated name", response.values("x-a"), ["1", "2"])
        expect("headers: content type", response.header("content-type"), "text/x-probe")
        # The interface's example: an invalid configuration stops the
        # program before it serves.
        run = subprocess.run([PROBE, "--workers", "65"], capture_output=True, timeout=10)
        expect("workers 65", (run.returncode, run.stderr), (1, b"quarn-service: --workers must be in 1..=64 (got 65)\n"))
        run = subprocess.run([PROBE, "--port", str(probe.port)], capture_output=True, timeout=10)
        expect_true("port in use", run.returncode == 1 and
                    run.stderr.startswith(b"quarn-service: cannot bind service listener: "), repr(run))

    # The request as the handler sees it, on a service with default limits.
    with Probe() as probe:
        raw = (b"POST /echo?q=1&r HTTP/1.1\r\nHost: example.test:81\r\nX-A: 1\r\nX-Other: o\r\nx-a: 2\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
        response, _ = exchange(probe.port, raw)
        lines = response.body.decode().split("\n")
        expect("echo: request", lines[1:4], ["method=POST", "target=/echo?q=1&r", "authority=example.test:81"])
        expect("echo: headers", [l for l in lines if l.startswith("header=")],
               ["header=host: example.test:81", "header=x-a: 1", "header=x-a: 2", "header=x-other: o",
                "header=transfer-encoding: chunked"])
        expect("echo: body", lines[-2], "body=abcde")
        # Keep-alive: two requests on one connection, numbered in turn.
        with connect(probe.port) as s:
            reader = Reader(s)
            s.sendall(get(b"/"))
            first = reader.response()
            s.sendall(get(b"/"))
            second = reader.response()
        expect("keep-alive", (first.status, second.status), (200, 200))
        expect("keep-alive: numbers", int(second.request_id()) - int(first.request_id()), 1)

# ---------------------------------------------------------------------------
# Framing and Host: what a front end and the handler could see differently.

SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n"
# Each refused whatever follows it; the smuggled request after it is never
# answered.
FRAMINGS = [
    # name, framing header lines, status, body
    ("length, then chunked", b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", 400,
     b"conflicting Content-Length and Transfer-Encoding"),
    ("chunked, then length", b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", 400,
     b"conflicting Content-Length and Transfer-Encoding"),
    ("another coding before chunked", b"Transfer-Encoding: gzip, chunked\r\n", 501, b"unsupported transfer coding"),
    ("another coding in a field of its own", b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501,
     b"unsupported transfer coding"),
    ("chunked twice", b"Transfer-Encoding: chunked, chunked\r\n", 400, b"invalid Transfer-Encoding"),
    # Framings the server library refuses itself reach the host's answer.
    ("a coding other than chunked", b"Transfer-Encoding: gzip\r\n", 400, b"Transfer-Encoding does not end in chunked"),
    ("chunked, then another field's coding", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400,
     b"Transfer-Encoding does not end in chunked"),
    ("two different lengths", b"Content-Length: 3\r\nContent-Length: 5\r\n", 400,
     b"conflicting Content-Length values"),
    ("a signed length", b"Content-Length: +18\r\n", 400, b"invalid Content-Length"),
    ("a length in hex", b"Content-Length: 0x12\r\n", 400, b"invalid Content-Length"),
    ("a length past what the library counts", b"Content-Length: 18446744073709551614\r\n", 413,
     b"request body too large"),
    ("a length past 64 bits", b"Content-Length: 99999999999999999999999\r\n", 413, b"request body too large"),
]

# Whole requests, refused likewise; the smuggled request follows each.
CHUNKED_HEAD = b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
REFUSED_REQUESTS = [
    ("a coding on HTTP/1.0", b"POST /echo HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     400, b"Transfer-Encoding on HTTP/1.0"),
    ("a signed chunk size", CHUNKED_HEAD + b"-3\r\nabc\r\n0\r\n\r\n", 400, b"malformed request body"),
    ("a chunk size in 0x form", CHUNKED_HEAD + b"0x3\r\nabc\r\n0\r\n\r\n", 400, b"malformed request body"),
    ("a chunk size ended by a bare line feed", CHUNKED_HEAD + b"3\nabc\r\n0\r\n\r\n", 400, b"malformed request body"),
    ("chunk data not ended by its line end", CHUNKED_HEAD + b"3\r\nabcXX0\r\n\r\n", 400, b"malformed request body"),
    # A size line is hex digits, then optionally extensions; after the last
    # chunk come fields. The server library's decoder takes each of these
    # for the last chunk, or skips it as a trailer.
    ("an empty size line", CHUNKED_HEAD + b"5\r\nhello\r\n\r\n6\r\n world\r\n0\r\n\r\n", 400,
     b"malformed request body"),
    ("a blank size line", CHUNKED_HEAD + b"5\r\nhello\r\n \r\n6\r\n world\r\n0\r\n\r\n", 400,
     b"malformed request body"),
    ("an extension without a size", CHUNKED_HEAD + b"5\r\nhello\r\n;x\r\n6\r\n world\r\n0\r\n\r\n", 400,
     b"malformed request body"),
    ("a control character in an extension", CHUNKED_HEAD + b"5;a\x01b\r\nhello\r\n0\r\n\r\n", 400,
     b"malformed request body"),
    ("a trailer line that is no field", CHUNKED_HEAD + b"5\r\nhello\r\n0\r\n6\r\n world\r\n\r\n", 400,
     b"malformed request body"),
    ("a control character in a trailer", CHUNKED_HEAD + b"0\r\nx-a: 1\x002\r\n\r\n", 400, b"malformed request body"),
]

# Answers that end their connection say so, and close it, whatever the
# request's version: to an HTTP/1.0 request that asks to keep its
# connection too. (name, request without its version, status)
CLOSING = [
    ("an invalid length", b"POST /echo\r\nHost: h\r\nContent-Length: 4x\r\n", 400),
    ("two different lengths", b"POST /echo\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n", 400),
    ("a declared length past the limit", b"POST /echo\r\nHost: h\r\nContent-Length: 2000000\r\n", 413),
    ("a Host refused before the body", b"POST /echo\r\nHost: x/y\r\nContent-Length: 5\r\n", 400),
    ("CONNECT", b"CONNECT /echo\r\nHost: h\r\n", 400),
]

HOSTS_TAKEN = [b"example.test", b"example.test:81", b"127.0.0.1:8080", b"[::1]", b"[::1]:8080", b"[FE80::1]:1",
               b"a-b_c.~!$&'()*+,;=%41", b"a.com:65535", b"EXAMPLE.test:0080"]
HOSTS_REFUSED = [b"x/admin?", b"x?y", b"x#y", b"user@x", b"x:", b"x:8a", b"x:80:80", b"x y", b"%zz", b"[::1", b"[::1]x",
                 b"[zz]", b"[1.2.3.4]", b"[::1]:", b"a.com:0", b"a.com:99999", b"a.com:65536", b"a.com:000080",
                 b"a.com:99999999999999999999999999", b"[::1]:0"]

# Targets that are neither a path nor a URL with one: never the handler's.
TARGETS_REFUSED = [b"OPTIONS *", b"GET info", b"GET mailto:x@y", b"CONNECT evil.com:443", b"GET user@h:80",
                   # CONNECT asks for a tunnel whatever its target says.
                   b"CONNECT /echo", b"CONNECT http://h/echo"]


def send_in_pieces(sock, data, step):
    """Sends the bytes `step` at a time, each piece on its own, so that the
    service reads them apart; stops where the service has closed."""
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for at in range(0, len(data), step):
        try:
            sock.sendall(data[at:at + step])
        except OSError:
            return
        time.sleep(0.002)


def check_framing_and_host():
    with Probe() as probe:
        # A body framed two ways is refused and its connection closed, so
        # the bytes after it (a request, to a front end that framed by the
        # length) are never answered; so is a coding the host cannot undo,
        # a framing the server library refuses, and a malformed chunked
        # body; the handler never sees any. Each is numbered and logged like
        # every refusal, whether the head arrives whole or in pieces.
        requests = [(name, b"POST /echo HTTP/1.1\r\nHost: h\r\n" + lines + b"\r\n5\r\nhello\r\n0\r\n\r\n", status, text)
                    for name, lines, status, text in FRAMINGS] + REFUSED_REQUESTS
        for step in (None, 5):
            for name, raw, status, text in requests:
                name = name if step is None else "%s, in pieces of %d" % (name, step)
                with connect(probe.port) as s:
                    if step is None:
                        s.sendall(raw + SMUGGLED)
                    else:
                        send_in_pieces(s, raw + SMUGGLED, step)
                    reader = Reader(s)
                    response = reader.response()
                    rest = reader.until_closed()
                expect(name, response and (response.status, response.body, response.header("connection"),
                                           response.header("content-type")),
                       (status, text, "close", "text/plain; charset=utf-8"))
                expect(name + ": nothing more answered", rest, b"")
                number = response and response.request_id()
                expect_true(name + ": request number", number and number.isdigit(), repr(number))
                expect(name + ": log", probe.wait_log(r"request=%s " % number),
                       "quarn-service: request=%s code=request-rejected diagnostic=status=%d" % (number, status))
        expect("framing refusals: no connection error", [r for r in probe.records() if r[1] == "connection-error"], [])
        for name, raw, status in CLOSING:
            line, _, rest = raw.partition(b"\r\n")
            for version, extra in [(b"HTTP/1.1", b""), (b"HTTP/1.0", b"Connection: keep-alive\r\n")]:
                with connect(probe.port) as s:
                    start = time.monotonic()
                    s.sendall(line + b" " + version + b"\r\n" + rest + extra + b"\r\n")
                    reader = Reader(s)
                    response = reader.response()
                    reader.until_closed()
                    took = time.monotonic() - start
                expect("%s, %s" % (name, version.decode()),
                       response and (response.status_line.split(" ")[:2], response.header("connection")),
                       ([version.decode(), str(status)], "close"))
                expect_true("%s, %s: closed at once" % (name, version.decode()), took < 2, "took %.2fs" % took)
        # `100 Continue` only to HTTP/1.1: an HTTP/1.0 client knows no
        # interim answers, so its expectation is ignored; the handler still
        # sees the field.
        for version, interim in [(b"HTTP/1.1", b"HTTP/1.1 100 Continue\r\n\r\n"), (b"HTTP/1.0", b"")]:
            name = "Expect: 100-continue, %s" % version.decode()
            with connect(probe.port, timeout=0.5) as s:
                s.sendall(b"POST /echo " + version + b"\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
                before = b""
                try:
                    while len(before) < len(interim) or not interim:
                        data = s.recv(4096)
                        if not data:
                            break
                        before += data
                except socket.timeout:
                    pass
                expect(name + ": before the body", before, interim)
                s.settimeout(5)
                s.sendall(b"hello")
                response = Reader(s).response()
            expect(name, response and (response.status, [line for line in response.body.split(b"\n")
                                                         if line.startswith((b"header=expect", b"body="))]),
                   (200, [b"header=expect: 100-continue", b"body=hello"]))
        # A chunked body reaches the handler, and its connection ends with
        # the answer: nothing after a coded body is read as a request.
        with connect(probe.port) as s:
            s.sendall(b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                      + SMUGGLED)
            reader = Reader(s)
            response = reader.response()
            rest = reader.until_closed()
        expect("chunked", (response.status, response.body.split(b"\n")[-2], response.header("connection")),
               (200, b"body=hello", "close"))
        expect("chunked: nothing more answered", rest, b"")
        # Bodies framed by their length keep the connection: requests
        # written after one (a body that reads like a coded head among
        # them) are each answered in turn, however the bytes are split.
        body = b"GET /smuggled HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        pipelined = (b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n" % len(body) + body +
                     get(b"/echo?second") + b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n" + get(b"/"))
        for step in (len(pipelined), 7, 1):
            with connect(probe.port) as s:
                for at in range(0, len(pipelined), step):
                    s.sendall(pipelined[at:at + step])
                reader = Reader(s)
                answers = [reader.response() for _ in range(4)]
            expect("pipelined in pieces of %d" % step,
                   [(r.status, r.body.split(b"\n")[2 if i < 3 else 0]) for i, r in enumerate(answers) if r],
                   [(200, b"target=/echo"), (200, b"target=/echo?second"), (200, b"target=/echo"), (200, b"ok")])
            expect_true("pipelined in pieces of %d: first body" % step,
                        answers[0] and answers[0].body.endswith(b"\nbody=" + body + b"\n"), repr(answers[0]))
        # The handler's target is the request's own: the Host is a host and
        # an optional port, nothing that could move the path or the query.
        for host in HOSTS_TAKEN:
            response, _ = exchange(probe.port, get(b"/echo?q=1", host=host))
            lines = response.body.split(b"\n")
            expect("Host %r" % host, (response.status, lines[2:4]),
                   (200, [b"target=/echo?q=1", b"authority=" + host]))
        for host in HOSTS_REFUSED:
            response, _ = exchange(probe.port, get(b"/echo", host=host))
            expect("Host %r" % host, (response.status, response.body), (400, b"invalid Host header"))
        # The target's own form: an absolute target's path and query (its
        # host is not the Host), and no asterisk, whose path a URL cannot hold.
        response, _ = exchange(probe.port, b"GET http://other.test/echo?q HTTP/1.1\r\nHost: h\r\n\r\n")
        expect("absolute target", response.body.split(b"\n")[2:4], [b"target=/echo?q", b"authority=h"])
        for line in TARGETS_REFUSED:
            response, _ = exchange(probe.port, line + b" HTTP/1.1\r\nHost: h\r\n\r\n")
            name = "target %r" % line
            expect(name, (response.status, response.body), (400, b"invalid request target"))
            number = response.request_id()
            expect(name + ": log", probe.wait_log(r"request=%s " % number),
                   "quarn-service: request=%s code=request-rejected diagnostic=status=400" % number)


# ---------------------------------------------------------------------------
# Connection and handler capacity.

RAW_OVERLOAD = (b"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                b"Content-Type: text/plain; charset=utf-8\r\nX-Quarn-Request-Id: 0\r\nContent-Length: 18\r\n\r\n"
                b"service overloaded")


def check_connection_limit():
    with Probe("--max-connections", "2", "--header-timeout-ms", "5000") as probe:
        first, second = connect(probe.port), connect(probe.port)
        # Both connections are held before the third arrives.
        for s in (first, second):
            s.sendall(get(b"/"))
            Reader(s).response()
        with connect(probe.port) as third:
            expect("raw overload", Reader(third).until_closed(), RAW_OVERLOAD)
        expect("overload log", probe.wait_log(r"connection-overload"),
               "quarn-service: request=0 code=connection-overload diagnostic=connection limit reached")
        first.close()
        served = None
        for _ in range(40):
            response, _ = exchange(probe.port, get(b"/"))
            if response and response.status == 200:
                served = response
                break
            time.sleep(0.05)
        expect_true("a freed connection slot serves again", served is not None)
        second.close()


def check_handler_capacity():
    with Probe("--workers", "1", "--queue-capacity", "0", "--handler-timeout-ms", "1500") as probe:
        # A handler that wakes itself for ever holds the only worker; the
        # reactor still answers the overload at once.
        with connect(probe.port) as spinning:
            spinning.sendall(get(b"/spin"))
            time.sleep(0.1)
            response, took = exchange(probe.port, get(b"/"))
            expect("overloaded", (response.status, response.body, response.header("connection")),
                   (503, b"service overloaded", "close"))
            expect_true("overload answered before the handler deadline", took < 1.0, "took %.2fs" % took)
            # To an HTTP/1.0 request that asks to keep its connection, too.
            with connect(probe.port) as s:
                s.sendall(b"GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n")
                reader = Reader(s)
                response = reader.response()
                reader.until_closed()
            expect("overloaded, HTTP/1.0", response and (response.status_line, response.header("connection")),
                   ("HTTP/1.0 503 Service Unavailable", "close"))
            expect("spin ends at its deadline", Reader(spinning).response().status, 504)
        # A client leaving mid-handler frees both permits.
        with connect(probe.port) as leaving:
            leaving.sendall(get(b"/never"))
            time.sleep(0.1)
        time.sleep(0.1)
        response, took = exchange(probe.port, get(b"/"))
        expect("permits freed by a client that left", response.status, 200)
        expect_true("answered before the deadline of the left handler", took < 1.0, "took %.2fs" % took)
        # A client leaving mid-body.
        with connect(probe.port) as leaving:
            leaving.sendall(b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc")
            time.sleep(0.1)
        response, _ = exchange(probe.port, get(b"/"))
        expect("served after a client left mid-body", response.status, 200)
    with Probe("--workers", "1", "--queue-capacity", "1") as probe:
        # One running, one queued for the worker, the third refused.
        # The queued request can only be answered once the running handler's
        # 400 ms sleep is over, counted from when it was sent: a lower bound
        # that a loaded machine cannot break.
        running, queued = connect(probe.port), connect(probe.port)
        sent = time.monotonic()
        running.sendall(get(b"/sleep/400"))
        time.sleep(0.05)
        queued.sendall(get(b"/"))
        time.sleep(0.05)
        response, _ = exchange(probe.port, get(b"/"))
        expect("third refused", response.status, 503)
        expect("queued answered", Reader(queued).response().status, 200)
        waited = time.monotonic() - sent
        expect_true("queued waits for the worker", waited >= 0.39, "answered after %.2fs" % waited)
        expect("running answered", Reader(running).response().body, b"slept")
        running.close()
        queued.close()


def check_accept_errors():
    """Out of descriptors, every accept fails at once: the service logs each
    failure but waits between them instead of spinning, and serves again
    once descriptors are free."""
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

    with Probe("--header-timeout-ms", "10000", preexec_fn=few_descriptors) as probe:
        held = [connect(probe.port) for _ in range(30)]
        first = probe.wait_log(r"accept-error", 5)
        expect_true("accept error logged", first is not None and "request=0" in first, repr(first))
        mark = probe.mark()
        time.sleep(1.0)
        errors = sum(1 for l in probe.lines[mark:] if "code=accept-error" in l)
        expect_true("accept errors paced", 5 <= errors <= 25, "%d in one second" % errors)
        for s in held:
            s.close()
        served = None
        for _ in range(40):
            try:
                response, _ = exchange(probe.port, get(b"/"), timeout=2)
            except OSError:
                response = None
            if response and response.status == 200:
                served = response
                break
            time.sleep(0.05)
        expect_true("served once descriptors are free", served is not None)


# ---------------------------------------------------------------------------
# Deadlines on heads and writes.

def check_deadlines():
    with Probe("--header-timeout-ms", "400", "--max-connections", "8", "--max-body-bytes", "16777216") as probe:
        mark = probe.mark()
        with connect(probe.port) as silent:
            took = seconds_until_closed(silent)
        expect_true("silent connection closed by the head deadline", 0.3 <= took < 3, "took %.2fs" % took)
        expect("silent: log", probe.wait_log(r"connection-error", start=mark),
               "quarn-service: request=0 code=connection-error diagnostic=header read timeout")
        # Heads a byte at a time on every connection the service allows:
        # each ends at the deadline, however steadily bytes arrive.
        trickled = [connect(probe.port) for _ in range(8)]
        head = get(b"/")
        start = time.monotonic()
        open_ = list(trickled)
        for i in range(40):
            for s in list(open_):
                try:
                    s.sendall(head[i:i + 1])
                except OSError:
                    open_.remove(s)
            if not open_:
                break
            time.sleep(0.1)
        for s in trickled:
            seconds_until_closed(s, 5)
            s.close()
        took = time.monotonic() - start
        expect_true("trickled heads closed by the deadline", 0.3 <= took < 3.5, "took %.2fs" % took)
        response, _ = exchange(probe.port, get(b"/"))
        expect("served after the trickled heads", response.status, 200)
        # An idle keep-alive connection waits for its next head as long.
        mark = probe.mark()
        with connect(probe.port) as idle:
            idle.sendall(get(b"/"))
            Reader(idle).response()
            took = seconds_until_closed(idle)
        expect_true("idle keep-alive closed by the head deadline", 0.3 <= took < 3, "took %.2fs" % took)
        # The record follows the close.
        expect("idle keep-alive: log", probe.wait_log(r"connection-error", start=mark),
               "quarn-service: request=0 code=connection-error diagnostic=header read timeout")
        # A client that never reads its answer: the write makes no progress.
        mark = probe.mark()
        with connect(probe.port, rcvbuf=4096) as deaf:
            deaf.sendall(get(b"/bytes/16000000"))
            line = probe.wait_log(r"connection-error", 8, start=mark)
        expect("write timeout", line, "quarn-service: request=0 code=connection-error diagnostic=write timeout")

    # A client reading a long answer slower than the host writes, for
    # longer than the deadline, gets all of it: writes that make progress
    # are not cut. The answer is larger than the kernel's buffers, so the
    # host is still writing it when the deadline has passed. (The host sees
    # progress when the kernel reports the socket writable again, after
    # about a third of its send buffer, up to 4 MiB, has drained: a client
    # draining less than that within the deadline is cut.)
    with Probe("--header-timeout-ms", "1000", "--max-body-bytes", "16777216") as probe:
        size = 16000000
        with connect(probe.port) as slow:
            slow.sendall(get(b"/bytes/%d" % size))
            start = time.monotonic()
            head = Reader(slow)
            while b"\r\n\r\n" not in head.buf and not head.closed:
                head._fill()
            received = len(head.buf.partition(b"\r\n\r\n")[2])
            while received < size and time.monotonic() - start < 20:
                chunk = slow.recv(32768)
                if not chunk:
                    break
                received += len(chunk)
                time.sleep(0.004)
            took = time.monotonic() - start
        expect("slow reader: whole answer", received, size)
        expect_true("slow reader: longer than the deadline", took > 1.2, "took %.2fs" % took)

# ---------------------------------------------------------------------------
# Shutdown.

def check_shutdown():
    for sig in (signal.SIGINT, signal.SIGTERM):
        with Probe() as probe:
            status = probe.stop(sig)
            codes = [(n, c, d) for n, c, d in probe.records()][1:]
            expect("idle %s" % sig.name, (status, codes),
                   (0, [("0", "shutdown-requested", "signal received"), ("0", "shutdown-complete", "connections drained")]))
    # An open idle connection is closed at once; a request in hand is
    # finished; both within the grace.
    with Probe("--shutdown-grace-ms", "3000") as probe:
        idle = connect(probe.port)
        idle.sendall(get(b"/"))
        Reader(idle).response()
        busy = connect(probe.port)
        busy.sendall(get(b"/sleep/300"))
        time.sleep(0.1)
        start = time.monotonic()
        probe.proc.send_signal(signal.SIGTERM)
        expect("in-hand request finished", Reader(busy).response().body, b"slept")
        expect("idle connection closed", Reader(idle).until_closed(), b"")
        status = probe.stop()
        expect_true("drained before the grace", time.monotonic() - start < 2.5)
        expect("drained", (status, [c for _, c, _ in probe.records()][-1]), (0, "shutdown-complete"))
        idle.close()
        busy.close()
    # A handler that never finishes outlives the grace: forced.
    with Probe("--shutdown-grace-ms", "200", "--handler-timeout-ms", "60000") as probe:
        stuck = connect(probe.port)
        stuck.sendall(get(b"/never"))
        time.sleep(0.1)
        start = time.monotonic()
        status = probe.stop(signal.SIGINT)
        took = time.monotonic() - start
        expect("forced", (status, probe.records()[-1]), (0, ("0", "shutdown-forced", "shutdown grace elapsed")))
        expect_true("forced after the grace", 0.15 <= took < 3, "took %.2fs" % took)
        expect("stuck connection closed unanswered", Reader(stuck).until_closed(), b"")
        stuck.close()
    # A signal wins over a connection that is ready at the same moment: the
    # service is stopped while a client connects and sends, then resumed
    # with the signal pending.
    with Probe() as probe:
        probe.proc.send_signal(signal.SIGSTOP)
        wait_stopped(probe.proc.pid)
        late = connect(probe.port)
        late.sendall(get(b"/"))
        probe.proc.send_signal(signal.SIGTERM)
        probe.proc.send_signal(signal.SIGCONT)
        status = probe.stop()
        expect("signal first: no request served", (status, [r for r in probe.records() if r[0] != "0"]), (0, []))
        expect("signal first: connection closed unanswered", Reader(late).until_closed(), b"")
        late.close()


def wait_stopped(pid):
    """Waits until the process is stopped by a signal (bounded)."""
    for _ in range(200):
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.01)
    failures.append("process %d did not stop" % pid)


# ---------------------------------------------------------------------------
# Log formats.

def check_log_formats():
    with Probe("--log-format", "json", "--max-connections", "1") as probe:
        exchange(probe.port, get(b"/", host=None))
        # The slot of a closed connection is free once the service has seen
        # the close.
        probe.wait_log(r"request-rejected")
        time.sleep(0.1)
        exchange(probe.port, get(b"/fault/Runtime"))
        probe.wait_log(r"request-complete")
        time.sleep(0.1)
        with connect(probe.port) as held:
            held.sendall(get(b"/"))
            Reader(held).response()
            with connect(probe.port) as refused:
                Reader(refused).until_closed()
            probe.wait_log(r"connection-overload")
        probe.stop()
        records = []
        for line in probe.lines:
            try:
                record = json.loads(line)
            except ValueError:
                failures.append("json log: not JSON: %r" % line)
                continue
            expect("json log: key order", list(record), ["schema", "requestId", "code", "diagnostic"])
            expect("json log: compact", json.dumps(record, separators=(",", ":"), ensure_ascii=False), line)
            records.append((record["requestId"], record["code"], record["diagnostic"]))
        expect("json log: records", [r for r in records if r[1] != "service-started"], [
            (1, "request-rejected", "status=400"),
            (2, "handler-fault", 'probe fault "quoted"\nsecond line'),
            (2, "request-complete", "status=500"),
            (3, "request-complete", "status=200"),
            (0, "connection-overload", "connection limit reached"),
            (0, "shutdown-requested", "signal received"),
            (0, "shutdown-complete", "connections drained"),
        ])
        expect("json log: schema", {json.loads(l)["schema"] for l in probe.lines}, {"quarn.httpServiceLog.v1"})
    with Probe("--log-format", "off", quiet=True) as probe:
        response, _ = exchange(probe.port, get(b"/", host=None))
        expect("log off: still answered", response.status, 400)
        probe.stop()
        expect("log off: nothing written", probe.lines, [])


# ---------------------------------------------------------------------------
# Seeded random request bytes.

TEMPLATES = [
    get(b"/"),
    get(b"/echo?x=1", extra=b"X-A: 1\r\nx-a: 2\r\n"),
    b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
    b"POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
    b"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    b"GET / HTTP/1.1\nHost: h\n\n",
    get(b"/sleep/20") + get(b"/"),
]
PIECES = [b"\r\n", b"\n", b"\r", b" ", b":", b"\x00", b"\xff", b"0", b"FFFFFFFF", b"Host: h\r\n", b"Content-Length: 9\r\n",
          b"Transfer-Encoding: chunked\r\n", b"HTTP/1.1", b"/" * 40, b"%00"]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(4)
        at = rng.randrange(len(data) + 1)
        if op == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif op == 1:
            data[at:at] = rng.choice(PIECES)
        elif op == 2:
            del data[at:at + rng.randint(1, 8)]
        else:
            data = data[:at]
    return bytes(data)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_random_exchange(port, data, outcomes, index):
    """Sends the bytes and reads until the service closes; records what came
    back, or a hang."""
    try:
        with connect(port, timeout=5) as s:
            s.sendall(data)
            start = time.monotonic()
            reader = Reader(s)
            got = reader.until_closed()
            outcomes[index] = (got, time.monotonic() - start)
    except socket.timeout:
        outcomes[index] = ("hang", 0)
    except OSError as e:
        outcomes[index] = (b"", str(e))


def check_random_bytes():
    rng = random.Random(20261216)
    cases = [mutate(rng, rng.choice(TEMPLATES)) for _ in range(160)]
    with Probe("--header-timeout-ms", "300", "--body-timeout-ms", "300", "--handler-timeout-ms", "200",
               "--max-body-bytes", "1024") as probe:
        before = None
        for batch in range(0, len(cases), 32):
            outcomes = {}
            threads = [threading.Thread(target=one_random_exchange, args=(probe.port, cases[i], outcomes, i))
                       for i in range(batch, min(batch + 32, len(cases)))]
            for t in threads:
                t.start()
            for t in threads:
                t.join(10)
            for i, (got, took) in sorted(outcomes.items()):
                if got == "hang":
                    failures.append("random case %d hung: %r" % (i, cases[i]))
                elif got and not got.startswith(b"HTTP/1."):
                    failures.append("random case %d answered %r to %r" % (i, got[:60], cases[i]))
            if before is None:
                before = rss_kib(probe.proc.pid)
        expect_true("random bytes: the service lives", probe.proc.poll() is None)
        response, _ = exchange(probe.port, get(b"/"))
        expect("random bytes: still serving", response and response.status, 200)
        after = rss_kib(probe.proc.pid)
        expect_true("random bytes: memory stays flat", after < before + 8192, "%d KiB -> %d KiB" % (before, after))
        for line in probe.lines:
            expect_true("random bytes: well-formed log line", LOG_RE.match(line), repr(line))


CHECKS = [check_rejections, check_head_limit, check_handler_outcomes, check_framing_and_host, check_connection_limit, check_handler_capacity,
          check_accept_errors, check_deadlines,
          check_shutdown, check_log_formats, check_random_bytes]


def main():
    global PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    PROBE = build_probe(args.manifest)
    for check in CHECKS:
        if args.only not in check.__name__:
            continue
        start = time.monotonic()
        before = len(failures)
        try:
            check()
        except Exception as e:  # a crashed check is one failure, not the end of the run
            failures.append("%s raised %r" % (check.__name__, e))
        print("%-24s %s %.1fs" % (check.__name__, "ok" if len(failures) == before else "FAILED",
                                   time.monotonic() - start))
    for failure in failures:
        print("FAIL: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
