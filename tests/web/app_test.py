#!/usr/bin/env python3
"""The browser runtime runtime/web/quarn-app.js in headless Chromium, over a
stand-in loader whose exports answer from scripted lifecycles
(tests/web/app): the rows of app/rows.mjs, Navigate, the reload after a
rebuild against version endpoints, and two checks without a browser: the
template's slots and its host enum indices against stdlib/dom.qrn.

usage: app_test.py
"""
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_template import ROOT, TEMPLATE, filled  # noqa: E402
from devtools import Chromium, DevToolsError, StaticServer  # noqa: E402

APP = os.path.join(HERE, "app")
# The runtime's configurations the rows name, as slot values; None: served
# without a loader beside it.
CONFIGS = {
    "v2": dict(lifecycle="v2"),
    "v2-dev": dict(lifecycle="v2", dev_reload=True),
    "v1": dict(lifecycle="v1"),
    "v2-none": dict(lifecycle="v2", open_text=False, download_text=False, local_state=False),
    "v3": dict(lifecycle="v3"),
    "v2-noloader": None,
}
PAGE_FILES = ["row.html", "rows.mjs", "abi.mjs", "reload.html", "landed.html"]

passed, failed = 0, 0


def expect(what, got, want):
    global passed, failed
    if got == want:
        passed += 1
        return True
    failed += 1
    show = lambda v: (s if len(s := json.dumps(v, ensure_ascii=False)) < 600 else s[:600] + " …")  # noqa: E731
    print(f"FAIL {what}\n  expected {show(want)}\n  got      {show(got)}")
    return False


def serve_tree(root):
    """The pages under pages/, each configuration's runtime and stand-in
    loader under its name, the unfilled template under raw/."""
    os.mkdir(os.path.join(root, "pages"))
    for name in PAGE_FILES:
        shutil.copy(os.path.join(APP, name), os.path.join(root, "pages"))
    for config, slots in CONFIGS.items():
        directory = os.path.join(root, config)
        os.mkdir(directory)
        with open(os.path.join(directory, "quarn-app.js"), "w", encoding="utf-8") as f:
            f.write(filled(**(slots or CONFIGS["v2"])))
        if slots is not None:
            shutil.copy(os.path.join(APP, "stub-loader.js"), os.path.join(directory, "quarn-web.js"))
    os.mkdir(os.path.join(root, "raw"))
    shutil.copy(TEMPLATE, os.path.join(root, "raw", "quarn-app.js"))


def go(page, url, timeout=30):
    """Navigates `page` to `url` and waits until it has loaded."""
    page.browser.events.clear()
    page.send("Page.navigate", {"url": url})
    page.wait_event("Page.loadEventFired", timeout=timeout)


def check_enum_indices():
    """The host enum table of the template against the variant order of
    the std.dom declarations."""
    with open(os.path.join(ROOT, "stdlib", "dom.qrn"), encoding="utf-8") as f:
        dom = f.read()
    with open(TEMPLATE, encoding="utf-8") as f:
        script = f.read()
    block = re.search(r"const ENUM_INDICES = Object\.freeze\(\{\n(.*?)\n\}\);", script, re.S)
    if not expect("the template has a table ENUM_INDICES", block is not None, True):
        return
    table = {}
    for line in block.group(1).splitlines():
        entry = re.fullmatch(r"\s*(\w+): Object\.freeze\(\{ (.*) \}\),", line)
        if not expect(f"an ENUM_INDICES line reads as id: variants: {line!r}", entry is not None, True):
            return
        table[entry.group(1)] = [(v, i) for v, i in re.findall(r'(\w+): "(\d+)"', entry.group(2))]
    expect("ENUM_INDICES names the host enums", sorted(table), ["LocalDataResult", "LocalStateResult", "WebAppEvent"])
    for name, variants in table.items():
        declared = re.search(r"export enum " + name + r"\b[^{]*\{(.*?)\n\}", dom, re.S)
        if not expect(f"std.dom declares {name}", declared is not None, True):
            continue
        order = re.findall(r"^\s*(\w+)", declared.group(1), re.M)
        expect(f"ENUM_INDICES.{name} follows std.dom", variants, [(v, str(i)) for i, v in enumerate(order)])


def run_rows(browser, server):
    page = browser.open(server.url("pages/row.html"))
    names = page.evaluate("window.result", await_promise=True)
    for index, name in enumerate(names):
        go(page, server.url(f"pages/row.html?row={index}"))
        try:
            result = page.evaluate("window.result", await_promise=True, timeout=60)
        except DevToolsError as error:
            expect(f"row {index} ({name})", str(error), "a result")
            continue
        if "failure" in result:
            expect(f"row {index} ({name}) runs", result, "no failure")
            continue
        ok = all(expect(f"row {index} ({name}): {key}", result["got"][key], want)
                 for key, want in result["want"].items())
        ok = expect(f"row {index} ({name}): no uncaught error", result["errors"], []) and ok
        expect(f"row {index} ({name}): no script of the page's ran", result["pwned"], False)
    page.close()
    return len(names)


def check_navigate(browser, server):
    # The stand-in program is in the row file; this page runs it from there.
    page = browser.open(server.url("pages/landed.html?navigate"))
    try:
        page.wait_for("location.search === '?from=app'")
        expect("Navigate goes to the absolute URL", page.evaluate("location.pathname + location.search"),
               "/pages/landed.html?from=app")
    except DevToolsError as error:
        expect("Navigate goes to the absolute URL", str(error), "navigated")
    page.close()


def check_template_parses(browser, server):
    page = browser.open(server.url("pages/landed.html"))
    got = page.evaluate("import('/raw/quarn-app.js').then(() => 'ran', (e) => `${e.name}: ${e.message}`)",
                        await_promise=True)
    # Parsed, then stopped at the first slot that is no string.
    expect("the unfilled template parses", got, "ReferenceError: __QUARN_OPEN_TEXT__ is not defined")
    page.close()


class Versions:
    """A version endpoint answering from a script: each item a text (200),
    a status number, or None (the connection dropped); the last repeats.
    Its texts may be cached for an hour: only a page that asks past the
    cache sees them change."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.lock = threading.Lock()

    def __call__(self):
        with self.lock:
            answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        if answer is None or isinstance(answer, str):
            return None if answer is None else (200, answer, {"Cache-Control": "max-age=3600"})
        return answer, "error"


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


def check_reload(browser, root):
    """Four servers at once: for the development server's build, a plain
    static one, one whose version changes once (after a dropped
    connection), one whose first answer fails; and for a deployed build,
    one whose version changes. A polling page asks every 600 ms: three more
    questions after the last load show it has settled."""
    scenarios = [
        ("a static server: no reload", None, "v2-dev", 1, 1),
        ("a version that changes once: one reload", Versions(["1", "1", None, "1", "2"]), "v2-dev", 2, None),
        ("a first version answer that fails: no polling", Versions([500, "2"]), "v2-dev", 1, 1),
        ("a deployed build: no question at all", Versions(["1", "2"]), "v2", 1, 0),
    ]
    servers, pages = [], []
    try:
        for _, versions, config, _, _ in scenarios:
            server = StaticServer(root, routes={"/__quarn_version": versions} if versions else None).__enter__()
            servers.append(server)
            pages.append(browser.open(server.url(f"pages/reload.html?config={config}")))
        # Four polling periods after the pages opened.
        settled = time.monotonic() + 2.4
        for (what, _, _, loads, asked), server, page in zip(scenarios, servers, pages):
            requests = server.requests
            wait_until(lambda: requests.count("/pages/reload.html") >= loads, 30)
            last_load = len(requests) - requests[::-1].index("/pages/reload.html")
            if asked is None:
                wait_until(lambda: requests[last_load:].count("/__quarn_version") >= 4, 30)
            else:
                time.sleep(max(0.0, settled - time.monotonic()))
            expect(f"{what}: page loads", requests.count("/pages/reload.html"), loads)
            if asked is not None:
                expect(f"{what}: version requests", requests.count("/__quarn_version"), asked)
            expect(f"{what}: the page runs", page.evaluate("document.getElementById('quarn-app').textContent"),
                   "reloading page")
            page.close()
    finally:
        for server in servers:
            server.__exit__()


def main():
    started = time.monotonic()
    check_enum_indices()
    root = tempfile.mkdtemp(prefix="quarn-app-pages-")
    try:
        serve_tree(root)
        with StaticServer(root) as server, Chromium() as browser:
            count = run_rows(browser, server)
            check_navigate(browser, server)
            check_template_parses(browser, server)
            check_reload(browser, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{count} rows; {passed} passed, {failed} failed in {time.monotonic() - started:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
