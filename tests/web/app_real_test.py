#!/usr/bin/env python3
"""Web applications built for real: the lifecycle programs of tests/web/app
(`counter.qrn`, lifecycle v2; `lifecycle_v1.qrn`) built with `quarn build
--target web`, served with the browser runtime filled for them, and driven
in headless Chromium with trusted input: clicks, typing with the caret kept
across renders, key presses, local state kept over a page reload, a text
file opened through the browser's file chooser (intercepted) and a download
into a directory of the test's.

usage: app_real_test.py --quarn Q --out DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_template import filled  # noqa: E402
from build_packages import build_env  # noqa: E402
from devtools import Chromium, DevToolsError, StaticServer  # noqa: E402

APP = os.path.join(HERE, "app")
NAMESPACE = "quarn.web-state.v1:counter:"
STOPPED = "Quarn application stopped: "
# The page a web-app build writes, for a package without stylesheets.
INDEX = """<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{title}</title>
</head>
<body>
  <main id="quarn-app" aria-live="polite"></main>
  <script type="module" src="./quarn-app.js"></script>
</body>
</html>
"""
# Each application: its program, the runtime's slots.
APPS = {
    "counter": ("counter.qrn", dict(lifecycle="v2", namespace=NAMESPACE)),
    "v1": ("lifecycle_v1.qrn", dict(lifecycle="v1", open_text=False, download_text=False, local_state=False)),
}

passed, failed = 0, 0


def expect(what, got, want):
    global passed, failed
    if got == want:
        passed += 1
        return True
    failed += 1
    print(f"FAIL {what}\n  expected {want!r}\n  got      {got!r}")
    return False


def build(quarn, out, env):
    """Each application built and laid out to be served from out/site."""
    site = os.path.join(out, "site")
    for name, (source, slots) in APPS.items():
        work = os.path.join(out, "work", name)
        os.makedirs(work)
        shutil.copy(os.path.join(APP, source), work)
        started = time.monotonic()
        done = subprocess.run([quarn, "build", "--target", "web", "--out-dir", "package", source], cwd=work,
                              capture_output=True, text=True, env=env, timeout=900)
        print(f"{source}: web build (debug) in {time.monotonic() - started:.1f} s")
        if not expect(f"{source} builds", (done.returncode, done.stderr[-2000:] if done.returncode else ""), (0, "")):
            return None
        served = os.path.join(site, name)
        os.makedirs(served)
        for file in ("quarn-web.js", "quarn-web.wasm"):
            shutil.copy(os.path.join(work, "package", file), served)
        with open(os.path.join(served, "quarn-app.js"), "w", encoding="utf-8") as f:
            f.write(filled(**slots))
        with open(os.path.join(served, "index.html"), "w", encoding="utf-8") as f:
            f.write(INDEX.format(title=name))
    return site


def text_of(page, selector):
    return page.evaluate(f"document.querySelector({json.dumps(selector)})?.textContent ?? null")


def wait_text(page, selector, want, what):
    try:
        page.wait_for(f"document.querySelector({json.dumps(selector)})?.textContent === {json.dumps(want)}", timeout=10)
    except DevToolsError:
        pass
    return expect(what, text_of(page, selector), want)


def field_state(page):
    return page.evaluate("(() => { const a = document.activeElement;"
                         " return [a.id, a.value, a.selectionStart, a.selectionEnd]; })()")


def check_counter(browser, server, out):
    page = browser.open(server.url("counter/index.html"))
    wait_text(page, "h1", "Count: 0", "the first page")
    page.click("#increment")
    page.click("#increment")
    wait_text(page, "h1", "Count: 2", "two clicks")

    # Typing: every input event renders a new field; the caret stays where
    # the keys put it.
    page.click("#draft")
    page.insert_text("helo")
    expect("typing: the field keeps focus and caret", field_state(page), ["draft", "helo", 4, 4])
    page.press("ArrowLeft", key_code=37)
    page.insert_text("l")
    expect("typing inside the text", field_state(page), ["draft", "hello", 4, 4])
    expect("the field was rendered again", page.evaluate("document.querySelectorAll('input').length"), 1)
    page.press("Enter", key_code=13)
    wait_text(page, "#entries", "hello", "Enter adds the draft")
    page.insert_text("second")
    page.press("Enter", key_code=13)
    wait_text(page, "#entries", "hellosecond", "a second entry")
    expect("and the field is empty", field_state(page), ["draft", "", 0, 0])

    # A download into the test's directory.
    downloads = os.path.join(out, "downloads")
    os.makedirs(downloads)
    browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    page.click("#download")
    wait_text(page, "#status", "download started: entries.txt", "the download starts")
    target = os.path.join(downloads, "entries.txt")
    deadline = time.monotonic() + 10
    while not os.path.exists(target) and time.monotonic() < deadline:
        time.sleep(0.05)
    content = open(target, encoding="utf-8").read() if os.path.exists(target) else None
    expect("the downloaded file", content, "hello\nsecond")

    # Local state over a reload of the page.
    page.click("#draft")
    page.insert_text("kept draft")
    page.click("#save")
    wait_text(page, "#status", "saved draft", "save")
    expect("the stored envelope", page.evaluate(f"localStorage.getItem({json.dumps(NAMESPACE + 'draft')})"),
           '{"schema":"quarn.web-state.v1","value":"kept draft"}')
    page.send("Page.reload")
    page.wait_for("document.querySelector('h1')?.textContent === 'Count: 0'")
    page.click("#load")
    wait_text(page, "#status", "loaded draft: kept draft", "load after a reload")
    page.click("#delete")
    wait_text(page, "#status", "deleted draft: true", "delete")
    page.click("#load")
    wait_text(page, "#status", "loaded draft: nothing", "load after the delete")

    # A text file through the browser's chooser, intercepted.
    notes = os.path.join(out, "notes.txt")
    with open(notes, "w", encoding="utf-8") as f:
        f.write("héllo\nwörld")
    page.send("Page.setInterceptFileChooserDialog", {"enabled": True})
    page.click("#open")
    chooser = page.wait_event("Page.fileChooserOpened", timeout=10)
    # A user takes their time to choose: the page must hold the chooser's
    # detached input over a collection. It lets go once the chooser answers;
    # the test holds the input as a remote object to answer a second time.
    page.send("HeapProfiler.collectGarbage")
    held = page.send("DOM.resolveNode", {"backendNodeId": chooser["backendNodeId"]})["object"]["objectId"]
    page.send("DOM.setFileInputFiles", {"files": [notes], "objectId": held})
    wait_text(page, "#status", "opened notes.txt (text/plain, 13 bytes): héllo\nwörld", "a file opened")
    # The same chooser answering again: its completion is stale.
    page.send("DOM.setFileInputFiles", {"files": [notes], "objectId": held})
    wait_text(page, "#quarn-app", STOPPED + "unknown or stale local-data completion open", "a second answer stops")
    page.close()


def check_v1(browser, server):
    page = browser.open(server.url("v1/index.html"))
    wait_text(page, "#last", "0 clicks, last: none", "v1: the first page")
    page.click("#count")
    wait_text(page, "#last", "1 clicks, last: click on count", "v1: update gets the event record")
    page.click("#break")
    wait_text(page, "#quarn-app", STOPPED + "invalid DOM command", "v1: a step carrying a Web App command stops")
    page.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--out", required=True)
    opts = ap.parse_args()
    out = os.path.abspath(opts.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = build_env(out)
    if env is None:
        return 1
    storage = env["QUARN_STORAGE_DIR"]
    started = time.monotonic()
    try:
        site = build(os.path.abspath(opts.quarn), out, env)
        if site is not None:
            pages = time.monotonic()
            with StaticServer(site) as server, Chromium() as browser:
                check_counter(browser, server, out)
                check_v1(browser, server)
            print(f"pages in {time.monotonic() - pages:.1f} s")
    finally:
        if not storage.startswith(out + os.sep):
            shutil.rmtree(storage, ignore_errors=True)
    print(f"{passed} passed, {failed} failed in {time.monotonic() - started:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
