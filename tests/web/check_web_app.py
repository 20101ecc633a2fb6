#!/usr/bin/env python3
"""Web applications for real: the `init --target web-app` scaffold built with
`quarn build` (real cargo through tools/rustup's stand-in and the private
wasm32 toolchain) and served statically shows in headless Chromium what
`quarn run` renders of `view` on `init`'s model, without a request for the
development server's version endpoint or an error in the console; then
`quarn dev` on a free loopback port:

- its answers byte for byte on raw sockets (GET, HEAD, POST, a bad path, a
  missing file, the version endpoint) and under bad input (a silent
  connection, which holds nothing but itself, a megabyte-long line, NUL and
  non-UTF-8 bytes, parent and escaped paths, a link out of the directory,
  a Host naming another server or none), after which it still serves;
- an edited view text rebuilds ("rebuild succeeded"), the version becomes 2
  and the open page reloads with the new text; a broken edit fails ("rebuild
  failed") and the last good page stays; two saves 100 ms apart rebuild once.

Through stand-in rustups (no compiler): stylesheets and declared inputs are
refused after compiling with nothing installed, declared files are
installed in order, and `dev` of an HTTP service becomes the built program
(same process) with `--bind 127.0.0.1 --port {port}`.

usage: check_web_app.py --quarn Q --work DIR
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "rust_check"))
import app_template  # noqa: E402
from dev_process import Dev, free_port  # noqa: E402
from devtools import Chromium, DevToolsError, StaticServer  # noqa: E402
from open_dirs import first_open_ancestor  # noqa: E402

STAND_IN = os.path.join(ROOT, "tools", "rustup")
PLAIN = "text/plain; charset=utf-8"
APP_FILES = ["quarn-web.js", "quarn-web.d.ts", "quarn-web.wasm", "index.html", "quarn-app.js",
             "quarn-web-capabilities.json"]
NOTICES = ["GENERATED-OUTPUT-NOTICE.txt", "LICENSE", "NOTICE", "quarn-artifact.json"]
RENDER = """import std.dom { Html }
import src.main { init, view }

match view(init().model) {
  case Text(text) => print(text)
  case Element(element) => print("<{element.tag}>")
}
"""

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  expected {want!r}\n  got      {got!r}")


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Quarn:
    def __init__(self, q, env):
        self.q, self.env = q, env

    def run(self, args, cwd, env=None):
        started = time.monotonic()
        done = subprocess.run([self.q, *args], cwd=cwd, env=env or self.env, capture_output=True, text=True,
                              timeout=900)
        return done, time.monotonic() - started


def exchange(port, data, timeout=5):
    """Sends `data`, ends the sending side and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        got = b""
        while chunk := s.recv(65536):
            got += chunk
        return got


def version(port):
    return exchange(port, f"GET /__quarn_version HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())


def response(status, ctype, body, length=None):
    return (f"HTTP/1.1 {status}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body) if length is None else length}"
            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n").encode() + body


def wait_for_port(port, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def console_errors(browser, page):
    """The errors the page's console shows: log entries of level error (a
    failed load among them, with its address), console.error calls and
    uncaught exceptions. The browser's own request for a site icon, which
    the page does not make, is left out."""
    errors = []
    for event in browser.events:
        if event.get("sessionId") != page.session:
            continue
        method, params = event.get("method"), event.get("params", {})
        if method == "Log.entryAdded" and params["entry"].get("level") == "error":
            entry = params["entry"]
            if not entry.get("url", "").endswith("/favicon.ico"):
                errors.append(f"{entry.get('text')} ({entry.get('url')})")
        elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
            errors.append(" ".join(str(a.get("value", a.get("description"))) for a in params.get("args", [])))
        elif method == "Runtime.exceptionThrown":
            errors.append(params["exceptionDetails"].get("text"))
    return errors


def app_text(page):
    """The mount element's text once it has any."""
    return page.wait_for("(document.getElementById('quarn-app') || {}).textContent", timeout=60)


def wait_until(page, expression, timeout=30):
    """Waits until `expression` holds in the page, through the page's reloads."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if page.evaluate(expression):
                return True
        except DevToolsError:
            pass  # the page was between documents
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def check_static_build(quarn, work):
    """The scaffold, built and served statically."""
    app = os.path.join(work, "app")
    done, _ = quarn.run(["init", "--root", app, "--target", "web-app"], work)
    expect("init", done.returncode, 0)
    write(os.path.join(app, "tests", "render.qrn"), RENDER)
    rendered, _ = quarn.run(["run", "--root", ".", "tests/render.qrn"], app)
    expect("quarn run of the view", (rendered.returncode, rendered.stdout), (0, "Hello from Quarn\n"))
    done, seconds = quarn.run(["build", "--root", "app", "--out-dir", "out"], work)
    print(f"web-app build of the scaffold (debug, cold): {seconds:.1f} s", flush=True)
    expect("build: status and stderr", (done.returncode, done.stderr),
           (0, "quarn: compiling `src/main.qrn` for web-app (wasm32, offline, locked, isolated) …\n"
               "quarn: built web-app package `out/quarn-web.wasm` (loader: `out/quarn-web.js`)\n"))
    out = os.path.join(work, "out")
    if done.returncode != 0:
        return out
    expect("build: files", sorted(os.listdir(out)), sorted(APP_FILES + NOTICES + ["styles"]))
    with open(os.path.join(out, "quarn-artifact.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    expect("build: plan", (manifest["target"], manifest["invocation"],
                           [m["path"] for m in manifest["managedFiles"]][:7]),
           ("web-app", "serve this directory and open index.html", APP_FILES + ["styles/app.css"]))
    # The runtime and the capability record as the scaffold's manifest
    # (lifecycle v2, no web capability) makes them; the runtime as the
    # browser runtime's own tests fill it.
    expect("build: the runtime", read(os.path.join(out, "quarn-app.js")).decode(),
           app_template.filled(lifecycle="v2", open_text=False, download_text=False, local_state=False,
                               namespace="quarn.web-state.v1:app:", dev_reload=False))
    expect("build: the capability record", read(os.path.join(out, "quarn-web-capabilities.json")).decode(),
           '{\n  "schema": "quarn.web-capabilities.v1",\n  "lifecycle": "v2",\n  "openText": false,\n'
           '  "downloadText": false,\n  "localState": false,\n  "stateNamespace": "quarn.web-state.v1:app:",\n'
           '  "maxTextBytes": 8388608,\n  "maxLiveRequests": 16,\n  "maxStateValueBytes": 1048576,\n'
           '  "maxStateKeys": 32\n}\n')
    # Served as a deployed application is, by `python3 -m http.server`: the
    # page asks for no version endpoint, so the browser's console stays clean.
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                               "--directory", out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_port(port)
        with Chromium() as browser:
            page = browser.open(f"http://127.0.0.1:{port}/index.html", domains=("Log",))
            expect("the page, served statically, shows what `quarn run` renders", app_text(page),
                   rendered.stdout.rstrip("\n"))
            expect("the page's title", page.evaluate("document.title"), "Quarn application")
            time.sleep(1.5)  # longer than a development page's poll
            expect("the deployed page logs no error in the console", console_errors(browser, page), [])
            page.close()
    finally:
        server.terminate()
        _, log = server.communicate(timeout=30)
    asked = {line.split('"')[1].split()[1] for line in log.splitlines() if '"GET ' in line}
    expect("the deployed page loads its library and asks for no version",
           ("/quarn-web.wasm" in asked, "/__quarn_version" in asked), (True, False))
    return out


def check_dev_answers(port, dev_dir, dev):
    """Raw requests, good and bad, on the running server."""
    index = read(os.path.join(dev_dir, "index.html"))
    app_js = read(os.path.join(dev_dir, "quarn-app.js"))
    host = f"Host: 127.0.0.1:{port}\r\n".encode()
    rows = [
        ("GET /", b"GET / HTTP/1.1\r\n" + host + b"\r\n", response("200 OK", "text/html; charset=utf-8", index)),
        ("GET with a query", b"GET /index.html?v=1 HTTP/1.1\r\n" + host + b"\r\n",
         response("200 OK", "text/html; charset=utf-8", index)),
        ("HEAD", b"HEAD /quarn-app.js HTTP/1.1\r\n" + host + b"\r\n",
         response("200 OK", "text/javascript; charset=utf-8", b"", len(app_js))),
        ("POST", b"POST / HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nhello",
         response("405 Method Not Allowed", PLAIN, b"method not allowed")),
        ("a parent path", b"GET /../quarn.toml HTTP/1.1\r\n" + host + b"\r\n",
         response("400 Bad Request", PLAIN, b"bad path")),
        ("an escaped parent", b"GET /%2e%2e/quarn.toml HTTP/1.1\r\n" + host + b"\r\n",
         response("400 Bad Request", PLAIN, b"bad path")),
        ("a backslash", b"GET /..\\quarn.toml HTTP/1.1\r\n" + host + b"\r\n",
         response("400 Bad Request", PLAIN, b"bad path")),
        ("a directory", b"GET /styles HTTP/1.1\r\n" + host + b"\r\n", response("400 Bad Request", PLAIN, b"bad path")),
        ("an absolute path", b"GET //etc/passwd HTTP/1.1\r\n" + host + b"\r\n",
         response("404 Not Found", PLAIN, b"not found")),
        ("a link out of the directory", b"GET /outside.txt HTTP/1.1\r\n" + host + b"\r\n",
         response("400 Bad Request", PLAIN, b"bad path")),
        ("a missing file", b"GET /missing.js HTTP/1.1\r\n" + host + b"\r\n",
         response("404 Not Found", PLAIN, b"not found")),
        ("NUL", b"GET /index\x00.html HTTP/1.1\r\n" + host + b"\r\n", response("400 Bad Request", PLAIN, b"bad request")),
        ("not UTF-8", b"GET /\xff\xfe HTTP/1.1\r\n" + host + b"\r\n", response("400 Bad Request", PLAIN, b"bad request")),
        ("a megabyte-long line", b"GET /" + b"a" * (1 << 20), response("400 Bad Request", PLAIN, b"bad request")),
        ("the version", b"GET /__quarn_version HTTP/1.1\r\n" + host + b"\r\n", response("200 OK", PLAIN, b"1")),
        ("localhost", f"GET /__quarn_version HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode(),
         response("200 OK", PLAIN, b"1")),
        # A page whose name an attacker points at 127.0.0.1 reads nothing.
        ("another server's name", f"GET /index.html HTTP/1.1\r\nHost: attacker.example:{port}\r\n\r\n".encode(),
         response("421 Misdirected Request", PLAIN, b"misdirected request")),
        ("no Host", b"GET /index.html HTTP/1.0\r\n\r\n", response("400 Bad Request", PLAIN, b"bad request")),
        # A Host that is no host at all is a bad request, not another server.
        *((f"the Host {bad!r}", b"GET /index.html HTTP/1.1\r\nHost: " + bad + b"\r\n\r\n",
           response("400 Bad Request", PLAIN, b"bad request"))
          for bad in (b"127.0.0.1:abc", b"[::1", b"a b", b"", b"user@127.0.0.1", f"127.0.0.1:{port}0".encode())),
    ]
    os.symlink(os.path.join(os.path.dirname(dev_dir), "..", "..", "quarn.toml"), os.path.join(dev_dir, "outside.txt"))
    try:
        for what, request, want in rows:
            expect(f"dev answers: {what}", exchange(port, request), want)
    finally:
        os.remove(os.path.join(dev_dir, "outside.txt"))
    # A connection that sends nothing holds nothing but itself: the next one
    # is answered at once, and the silent one is given up after its deadline.
    before = len(dev.lines)
    with socket.create_connection(("127.0.0.1", port)) as silent:
        started = time.monotonic()
        got = exchange(port, b"GET /__quarn_version HTTP/1.1\r\n" + host + b"\r\n", timeout=10)
        waited = time.monotonic() - started
        dev.wait_line("quarn: dev request failed: no whole request head arrived within 2 seconds", before, timeout=10)
    expect("dev answers beside a silent connection", got, response("200 OK", PLAIN, b"1"))
    expect("the silent connection held nothing", waited < 0.5, True)


def check_dev(quarn, work, env):
    app = os.path.join(work, "app")
    main = os.path.join(app, "src", "main.qrn")
    source = open(main, encoding="utf-8").read()
    port = free_port()
    started = time.monotonic()
    dev = Dev(quarn.q, ["--root", app, "--port", str(port)], env, cwd=work)
    try:
        dev.wait_line(f"quarn: dev server listening on http://127.0.0.1:{port}/", timeout=600)
        print(f"dev: first build and listening: {time.monotonic() - started:.1f} s", flush=True)
        dev_dir = os.path.join(app, ".quarn", "dev", "web-app")
        expect("dev: its first build", dev.lines[:2],
               ["quarn: compiling `src/main.qrn` for web-app (wasm32, offline, locked, isolated) …",
                f"quarn: built web-app package `{dev_dir}/quarn-web.wasm` (loader: `{dev_dir}/quarn-web.js`)"])
        expect("dev: its runtime watches for rebuilds", read(os.path.join(dev_dir, "quarn-app.js")).decode(),
               app_template.filled(lifecycle="v2", open_text=False, download_text=False, local_state=False,
                                   namespace="quarn.web-state.v1:app:", dev_reload=True))
        check_dev_answers(port, dev_dir, dev)
        with Chromium() as browser:
            page = browser.open(f"http://127.0.0.1:{port}/")
            expect("dev: the page", app_text(page), "Hello from Quarn")
            page.evaluate("window.quarnTestMark = 1")

            # An edited view text: one rebuild, version 2, the page reloads.
            mark = len(dev.lines)
            edited = time.monotonic()
            write(main, source.replace("Hello from Quarn", "Hello again"))
            done = dev.wait_line("quarn: rebuild ", mark)
            print(f"dev: an edit to a successful rebuild: {time.monotonic() - edited:.1f} s", flush=True)
            expect("dev: the edit's rebuild", [dev.lines[mark], dev.lines[done]],
                   ["quarn: project input changed; rebuilding …", "quarn: rebuild succeeded; browser reload is ready"])
            expect("dev: the version after it", version(port),
                   response("200 OK", PLAIN, b"2"))
            expect("dev: the page reloads with the new text",
                   wait_until(page, "window.quarnTestMark === undefined && "
                                    "document.getElementById('quarn-app').textContent === 'Hello again'"), True)
            page.evaluate("window.quarnTestMark = 2")

            # A broken edit: the last good build stays, and so does the page.
            mark = len(dev.lines)
            write(main, source.replace('"Hello from Quarn"', '"Hello from Quarn'))
            done = dev.wait_line("quarn: rebuild ", mark)
            expect("dev: the broken edit", dev.lines[done],
                   "quarn: rebuild failed; continuing to serve the last good product")
            time.sleep(1.5)  # longer than the page's poll
            expect("dev: the version stays", version(port),
                   response("200 OK", PLAIN, b"2"))
            expect("dev: the page stays", page.evaluate(
                "[window.quarnTestMark, document.getElementById('quarn-app').textContent]"), [2, "Hello again"])

            # Two saves 100 ms apart are built once.
            mark = len(dev.lines)
            write(main, source.replace("Hello from Quarn", "Hello once"))
            time.sleep(0.1)
            write(main, source.replace("Hello from Quarn", "Hello twice"))
            done = dev.wait_line("quarn: rebuild ", mark)
            time.sleep(0.5)
            expect("dev: two saves, one rebuild",
                   [line for line in dev.lines[mark:] if line.startswith("quarn: project input changed")],
                   ["quarn: project input changed; rebuilding …"])
            expect("dev: and it succeeded", dev.lines[done], "quarn: rebuild succeeded; browser reload is ready")
            expect("dev: the page shows the second save",
                   wait_until(page, "document.getElementById('quarn-app').textContent === 'Hello twice'"), True)
            page.close()
    finally:
        write(main, source)
        dev.stop()
    expect("dev: a stop signal ends it as the signal reports", dev.process.returncode, 128 + 15)


def fake_rustup(work, name, build_body):
    """A rustup that passes the toolchain check and the lock step and runs
    `build_body` (sh, with $CARGO_TARGET_DIR) for the build."""
    d = os.path.join(work, "fake", name)
    write(os.path.join(d, "rustup"), "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nshift 3\n"
          "[ \"$1\" = --version ] && exit 0\n"
          "case \" $* \" in *\" generate-lockfile \"*) exit 0 ;; esac\n" + build_body, 0o755)
    return d


def check_stand_in_builds(quarn, work, env):
    wasm = fake_rustup(work, "wasm", 'mkdir -p "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug"\n'
                                     ': > "$CARGO_TARGET_DIR/wasm32-unknown-unknown/debug/quarn_emitted_web.wasm"\n')
    fake_env = dict(env, PATH=f"{wasm}:/usr/bin:/bin")
    app = os.path.join(work, "fakeapp")
    quarn.run(["init", "--root", app, "--target", "web-app"], work)
    toml = os.path.join(app, "quarn.toml")
    scaffold_toml = open(toml, encoding="utf-8").read()
    compiling = "quarn: compiling `src/main.qrn` for web-app (wasm32, offline, locked, isolated) …\n"

    def refused(what, styles, assets, setup, message):
        write(toml, scaffold_toml.replace('styles = ["styles/app.css"]', "styles = " + json.dumps(styles))
              .replace("assets = []", "assets = " + json.dumps(assets)))
        setup()
        done, _ = quarn.run(["build", "--root", app, "--out-dir", "refused/out"], work, fake_env)
        expect(f"{what}: status and stderr", (done.returncode, done.stderr),
               (1, compiling + "quarn: cannot assemble web-app package: " + message + "\n"))
        expect(f"{what}: no out-dir", os.path.exists(os.path.join(work, "refused")), False)

    css = os.path.join(app, "styles")
    refused("a remote url()", ["styles/app.css", "styles/remote.css"], [],
            lambda: write(os.path.join(css, "remote.css"), "a { background: URL( 'HTTPS://cdn.example/x.png' ) }\n"),
            "declared stylesheet `styles/remote.css` contains a remote or escaped CSS url()")
    refused("an @import", ["styles/import.css"], [],
            lambda: write(os.path.join(css, "import.css"), "@IMPORT url(other.css);\n"),
            "declared stylesheet `styles/import.css` uses unsupported CSS @import; declare each stylesheet in "
            "[web].styles")

    def binary():
        with open(os.path.join(css, "binary.css"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\x00\xff")
    refused("a binary stylesheet", ["styles/binary.css"], [], binary,
            "declared stylesheet `styles/binary.css` is not UTF-8")
    outside = os.path.join(work, "outside")
    os.makedirs(os.path.join(outside, "img"), exist_ok=True)
    write(os.path.join(outside, "img", "secret.txt"), "secret")

    def linked():
        os.makedirs(os.path.join(app, "assets"), exist_ok=True)
        os.symlink(outside, os.path.join(app, "assets", "shared"))
    refused("a declared path through a linked directory", ["styles/app.css"], ["assets/shared/img"], linked,
            "declared web input `assets/shared/img` must not be a symlink")

    # Declared files in order, each once.
    write(os.path.join(app, "assets", "img", "b.png"), "b")
    write(os.path.join(app, "assets", "img", "a.png"), "a")
    write(os.path.join(app, "assets", "notes.txt"), "n")
    write(toml, scaffold_toml.replace("assets = []", 'assets = ["assets/img/b.png", "assets/img", "assets/notes.txt"]'))
    done, _ = quarn.run(["build", "--root", app, "--out-dir", "ok"], work, fake_env)
    expect("declared files: status", (done.returncode, done.stderr.splitlines()[-1:]),
           (0, ["quarn: built web-app package `ok/quarn-web.wasm` (loader: `ok/quarn-web.js`)"]))
    if done.returncode == 0:
        with open(os.path.join(work, "ok", "quarn-artifact.json"), encoding="utf-8") as f:
            listed = [m["path"] for m in json.load(f)["managedFiles"]]
        expect("declared files: install order", listed[:10],
               APP_FILES + ["styles/app.css", "assets/img/b.png", "assets/img/a.png", "assets/notes.txt"])

    # A port taken by another listener: the first build is installed, then
    # the command ends.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done, _ = quarn.run(["dev", "--root", app, "--port", str(port)], work, fake_env)
    expect("dev on a taken port", (done.returncode, done.stderr.splitlines()[-1:]),
           (1, [f"quarn: cannot bind loopback port {port}: Address already in use (os error 98)"]))

    # dev of an HTTP service becomes the program it built.
    program = fake_rustup(work, "service", 'mkdir -p "$CARGO_TARGET_DIR/debug"\n'
                                           'printf \'#!/bin/sh\\necho "$$ $*" > "$(dirname "$0")/ran.txt"\\n\' '
                                           '> "$CARGO_TARGET_DIR/debug/program"\n'
                                           'chmod +x "$CARGO_TARGET_DIR/debug/program"\n')
    svc = os.path.join(work, "svc")
    quarn.run(["init", "--root", svc, "--target", "http-service"], work)
    port = free_port()
    dev = subprocess.Popen([quarn.q, "dev", "--root", svc, "--port", str(port)], cwd=work,
                           env=dict(env, PATH=f"{program}:/usr/bin:/bin"), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, err = dev.communicate(timeout=120)
    expect("service dev: status and its last line", (dev.returncode, err.splitlines()[-1:]),
           (0, [f"quarn: starting service development loop on http://127.0.0.1:{port}/"]))
    ran = os.path.join(svc, ".quarn", "dev", "http-service", "target", "debug", "ran.txt")
    expect("service dev: the program ran as the same process with the loopback address and the port",
           open(ran).read() if os.path.exists(ran) else None, f"{dev.pid} --bind 127.0.0.1 --port {port}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    q = os.path.abspath(opts.quarn)
    work = os.path.abspath(opts.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o700)
    # Cargo reads configuration from every ancestor of its workspace, so
    # builds refuse a storage directory under one others may write to.
    private = None
    if first_open_ancestor(work):
        home = os.path.expanduser("~")
        if first_open_ancestor(home):
            print(f"FAIL no private directory for the builds: {work} and {home} have open ancestors")
            return 1
        private = tempfile.mkdtemp(prefix="quarn-web-app-", dir=home)
        work = private
    storage = os.path.join(work, "storage")
    os.makedirs(storage, mode=0o700)
    env = {"PATH": f"{STAND_IN}:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": os.environ.get("HOME", work),
           "QUARN_STORAGE_DIR": storage}
    if "XDG_DATA_HOME" in os.environ:
        env["XDG_DATA_HOME"] = os.environ["XDG_DATA_HOME"]
    std = subprocess.run([os.path.join(STAND_IN, "wasm32-std"), "--check"], env=env)
    if std.returncode != 0:
        print("FAIL the private wasm32 toolchain is missing or stale: run tools/install-deps "
              "(or `tools/rustup/rustup target add wasm32-unknown-unknown`)")
        return 1
    quarn = Quarn(q, env)
    try:
        for check in (lambda: check_static_build(quarn, work), lambda: check_dev(quarn, work, env),
                      lambda: check_stand_in_builds(quarn, work, env)):
            started, before = time.monotonic(), len(failures)
            try:
                check()
            except Exception as e:  # a crashed check is one failure, not the end of the run
                failures.append(f"raised {e!r}")
            print(f"{'ok' if len(failures) == before else 'FAILED'} {time.monotonic() - started:.1f} s", flush=True)
        expect("no workspace left", os.listdir(os.path.join(storage, "builds")), [])
    finally:
        if private:
            shutil.rmtree(private, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
