"""A DevTools client of headless Chromium over --remote-debugging-pipe, in the
standard library alone, and a static file server on 127.0.0.1 for the pages
it opens. Shared by the web tests.

    with StaticServer(directory) as server, Chromium() as browser:
        page = browser.open(server.url("page.html"))
        value = page.evaluate("window.result", await_promise=True)

Chromium reads commands from its fd 3 and writes replies and events to its
fd 4, each message JSON text ended by a NUL byte. Every wait is bounded; the
browser runs in a fresh, empty profile with the network features that would
reach outside off, and is ended (its process group) when the client closes.
"""
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time

CHROMIUM = "chromium"
# Headless, no GPU, nothing fetched or synced behind the page's back; the
# sandbox needs user namespaces a root process does not get, so as root it
# is off.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-extensions", "--mute-audio"]


class DevToolsError(Exception):
    pass


# What Chromium answers to an evaluation whose document went away under it.
NAVIGATED = ("Inspected target navigated or closed", "Execution context was destroyed",
             "Cannot find default execution context")


class Page:
    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def send(self, method, params=None, timeout=30):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def evaluate(self, expression, await_promise=False, timeout=30):
        """The JSON value of `expression`, or DevToolsError with the page's
        exception."""
        reply = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": await_promise,
                                               "returnByValue": True}, timeout=timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DevToolsError(f"{expression}: {text}")
        return reply["result"].get("value")

    def wait_for(self, expression, timeout=30):
        """Waits until `expression` is truthy in the page; its value. An
        evaluation cut short because the page navigated meanwhile is asked
        again in the new document."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except DevToolsError as error:
                if not any(sign in str(error) for sign in NAVIGATED) or time.monotonic() > deadline:
                    raise
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise DevToolsError(f"timed out waiting for {expression}")
            time.sleep(0.05)

    def wait_event(self, method, timeout=30):
        """The parameters of the next event `method` of this page."""
        return self.browser.wait_event(method, session=self.session, timeout=timeout)

    def center(self, selector):
        box = self.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                            ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        return box[0], box[1]

    def click(self, selector):
        """A real mouse click at the middle of the element: the page gets
        trusted events and a user activation."""
        x, y = self.center(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def insert_text(self, text):
        """Text typed into the focused element, as an input method would."""
        self.send("Input.insertText", {"text": text})

    def press(self, key, code=None, key_code=0):
        """A key pressed and released on the focused element."""
        for kind in ("rawKeyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code or key,
                                                 "windowsVirtualKeyCode": key_code})

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})


class Chromium:
    def __init__(self, timeout=30):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="quarn-chromium-")
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        flags = list(FLAGS)
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        # bash puts the two pipe ends at fds 3 and 4, as the browser
        # expects them, and closes the originals, moved above both first.
        r, w = fcntl.fcntl(commands_read, fcntl.F_DUPFD, 10), fcntl.fcntl(replies_write, fcntl.F_DUPFD, 10)
        os.close(commands_read)
        os.close(replies_write)
        self.process = subprocess.Popen(
            ["bash", "-c", f'exec "$0" "$@" 3<&{r} 4>&{w} {r}<&- {w}>&-', CHROMIUM, *flags,
             f"--user-data-dir={self.profile}", "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            pass_fds=(r, w), start_new_session=True)
        os.close(r)
        os.close(w)
        self.buffer = b""
        self.next_id = 1
        self.events = []
        self.send("Target.setDiscoverTargets", {"discover": False})

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.process.poll() is None:
            try:
                self.send("Browser.close", timeout=5)
            except (DevToolsError, OSError):
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        for fd in (self.commands, self.replies):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DevToolsError("timed out waiting for Chromium")
            ready, _, _ = select.select([self.replies], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.replies, 65536)
            if not chunk:
                err = self.process.stderr.read().decode("utf-8", "replace") if self.process.poll() is not None else ""
                raise DevToolsError("Chromium closed its pipe" + (": " + err[-2000:] if err else ""))
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=None):
        """Sends one command and waits for its reply; events that arrive
        meanwhile are kept in `events`."""
        ident = self.next_id
        self.next_id += 1
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == ident:
                if "error" in reply:
                    raise DevToolsError(f"{method}: {reply['error'].get('message')}")
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session=None, timeout=None):
        """The parameters of the first event `method` (of `session`, when
        given) kept or arriving; it is taken out of `events`."""
        deadline = time.monotonic() + (timeout or self.timeout)
        seen = 0
        while True:
            for i in range(seen, len(self.events)):
                event = self.events[i]
                if event.get("method") == method and (session is None or event.get("sessionId") == session):
                    del self.events[i]
                    return event.get("params", {})
            seen = len(self.events)
            self.events.append(self._read_message(deadline))

    def open(self, url, domains=()):
        """A new page at `url`, loaded, with its runtime enabled, and the
        DevTools `domains` named (such as "Log") enabled before it loads, so
        their events from the first request on are kept in `events`."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        page.send("Runtime.enable")
        page.send("Page.enable")
        for domain in domains:
            page.send(f"{domain}.enable")
        page.send("Page.navigate", {"url": url})
        page.wait_for("document.readyState === 'complete'")
        return page


class _Handler(http.server.SimpleHTTPRequestHandler):
    routes = {}
    requests = None
    extensions_map = {".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript",
                      ".wasm": "application/wasm", ".json": "application/json", "": "application/octet-stream"}

    def log_message(self, *args):
        pass

    def end_headers(self):
        if not getattr(self, "cacheable", False):
            self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        self.requests.append(path)
        route = self.routes.get(path)
        if route is None:
            return super().do_GET()
        answer = route()
        if answer is None:
            # No answer at all: the connection is dropped.
            self.close_connection = True
            return
        status, body, *headers = answer
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers[0] if headers else {}).items():
            self.send_header(name, value)
        self.cacheable = any(name.lower() == "cache-control" for name in (headers[0] if headers else {}))
        self.end_headers()
        self.wfile.write(data)


class StaticServer:
    """Serves `directory` on 127.0.0.1 at a free port, from a thread. Paths
    in `routes` are answered by their function instead: a (status, text)
    pair or (status, text, headers), or None to drop the connection. `requests` lists the paths asked
    for, in order."""

    def __init__(self, directory, routes=None):
        self.requests = []
        handler = functools.partial(type("Handler", (_Handler,), {"routes": dict(routes or {}),
                                                                  "requests": self.requests}),
                                    directory=directory)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{path}"
