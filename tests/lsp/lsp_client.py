"""A small language-server client for scripted tests: starts `quarn lsp`,
sends framed messages and reads framed replies with a deadline.

    client = LspClient([quarn, "lsp"], cwd=dir)
    client.send({"jsonrpc": "2.0", "id": 1, "method": "shutdown"})
    reply = client.receive()
"""
import json
import os
import select
import subprocess
import time

# A locked one-file package the scripted sessions open.
MANIFEST = """[package]
name = "app"
version = "1.0.0"
language = "5.10"
entry = "main.qrn"
"""
LOCK = """[[package]]
name = "app"
version = "1.0.0"
source = "root"
manifest_hash = "sha256:253c1bb50049324869e696c9c19756b0e07955611974bac9569acf9104cd5806"
"""


class LspError(Exception):
    pass


class LspClient:
    def __init__(self, argv, cwd=None):
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.buffer = b""

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        body = json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, id, method, params=None):
        message = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def _more(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
            raise LspError("no message before the deadline")
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            raise LspError("the server closed its output")
        self.buffer += chunk

    def receive(self, timeout=30):
        """The next message, parsed; the header must be exactly one
        Content-Length line."""
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self.buffer:
            self._more(deadline)
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        if not head.startswith(b"Content-Length: "):
            raise LspError(f"bad header {head!r}")
        length = int(head[len(b"Content-Length: "):])
        while len(rest) < length:
            self._more(deadline)
            head, _, rest = self.buffer.partition(b"\r\n\r\n")
        self.buffer = rest[length:]
        return json.loads(rest[:length].decode("utf-8"))

    def receive_until(self, predicate, timeout=30):
        """Every message up to and including the first that satisfies
        `predicate`."""
        seen = []
        while True:
            seen.append(self.receive(timeout))
            if predicate(seen[-1]):
                return seen

    def finish(self, timeout=30):
        """Sends exit, closes the input and returns (status, stderr)."""
        try:
            self.notify("exit", None)
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = self.proc.wait(timeout)
        return status, self.proc.stderr.read().decode("utf-8", "replace")
