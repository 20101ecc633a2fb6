#!/usr/bin/env python3
"""The packages built by build_packages.py, in headless Chromium: the loader
in a page (the package loaded by path, URL, response, compiled module and
bytes) and the worker with its client (tests/web/pages). The packages and
the pages are served from 127.0.0.1.

usage: chromium_test.py --packages DIR
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from devtools import Chromium, StaticServer  # noqa: E402


def int_value(n):
    return {"$": "int", "value": str(n)}


def check_page(result, base):
    ok = {"status": "ok", "value": int_value(42)}
    return [
        ("version", result["version"], "5.11.0"),
        ("each way of loading", result["sums"], {how: ok for how in ("path", "url", "response", "module", "bytes")}),
        ("trace", result["trace"],
         {"outcome": {"status": "ok", "value": int_value(1)}, "stdout": ["é 😀"], "deferErrors": ["flush failed"]}),
        ("text round trip", result["text"],
         {"status": "ok", "value": {"$": "string", "value": "ünïcødé 😀 \u0000 \""}}),
        ("live allocations", result["live"], 0),
        ("a missing package", result["missing"], "cannot fetch ./missing.wasm: HTTP 404"),
    ]


NO_EXPORT = {"status": "error", "message": "no export named `nope`"}


def check_worker(result, base):
    names = ["add", "identity", "empty", "greet", "total", "refuse", "divide", "shout", "echoInput", "area", "shift",
             "positive", "tally", "size", "half", "down", "choose", "limit"]
    return [
        ("export names", result["names"], names),
        ("a call sent before the worker loaded", result["early"], {"status": "ok", "value": int_value(3)}),
        ("callExportJson", result["json"],
         '{"status":"error","message":"ABI_JSON: invalid JSON at line 1, column 3: expected `,` or `]` in array"}'),
        ("callExportTrace", result["trace"],
         {"outcome": {"status": "ok", "value": int_value(1)}, "stdout": ["a"], "deferErrors": ["flush failed"]}),
        ("callExportTraceJson", result["traceJson"],
         '{"outcome":{"status":"ok","value":{"$":"string","value":"typed"}},"stdout":[],"deferErrors":[]}'),
        ("an export the package does not have", result["noExport"],
         [NO_EXPORT, NO_EXPORT, json.dumps(NO_EXPORT, separators=(",", ":")), NO_EXPORT]),
        ("the call-depth limit in a worker", result["depth"], [{"status": "ok", "value": int_value(1000)}, "QRN5009"]),
        ("awaiting the export proxy", result["awaited"], "function"),
        ("exportNames is a copy", result["copied"], True),
        ("a stray reply", result["afterStray"], {"status": "ok", "value": int_value(5)}),
        ("terminate rejects what is pending", result["terminated"], {"error": "Quarn worker terminated"}),
        ("and what comes after", result["afterTerminate"], {"error": "Quarn worker terminated"}),
        ("an unknown message", result["unknown"],
         {"id": 7, "status": "error", "message": "unknown quarn worker message: bogus"}),
        ("init", result["init"], {"id": 8, "status": "ready", "exportNames": names}),
        ("call", result["call"], {"id": 9, "status": "ok", "outcome": {"status": "ok", "value": int_value(11)}}),
        ("a package the worker cannot fetch", result["noWasm"],
         {"error": f"cannot fetch {base}missing.wasm: HTTP 404"}),
        ("calls of that worker", result["noWasmCall"], {"error": f"cannot fetch {base}missing.wasm: HTTP 404"}),
        ("a worker script that does not load", result["noScript"],
         {"error": "Quarn worker failed: the worker script could not run"}),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--packages", required=True)
    opts = ap.parse_args()
    served = tempfile.mkdtemp(prefix="quarn-web-pages-")
    passed, failed = 0, 0
    try:
        # The worker package at the root; the release package, with the
        # worker package's scripts, under release/.
        package = os.path.join(opts.packages, "worker")
        os.mkdir(os.path.join(served, "release"))
        for name in os.listdir(package):
            if name.startswith("quarn-web"):
                shutil.copy(os.path.join(package, name), served)
                if name.endswith(".js"):
                    shutil.copy(os.path.join(package, name), os.path.join(served, "release"))
        shutil.copy(os.path.join(opts.packages, "release", "quarn-web.wasm"), os.path.join(served, "release"))
        for name in os.listdir(os.path.join(HERE, "pages")):
            shutil.copy(os.path.join(HERE, "pages", name), served)
        with StaticServer(served) as server, Chromium() as browser:
            base = server.url("")
            for page_name, check in (("page.html", check_page), ("worker.html", check_worker)):
                page = browser.open(server.url(page_name))
                result = page.evaluate("window.result", await_promise=True, timeout=60)
                for what, got, want in check(result, base):
                    if got == want:
                        passed += 1
                    else:
                        failed += 1
                        print(f"FAIL {page_name}: {what}\n  expected {want!r}\n  got      {got!r}")
                page.close()
    finally:
        shutil.rmtree(served, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
