#!/usr/bin/env python3
"""The web application benchmark, in headless Chromium: a to-do list view
(view.mjs) re-rendered on each click through runtime/web/quarn-app.js, its
loader answering with values prepared once so that the runtime alone is
timed, beside a hand-written builder of the same DOM; at 1,000 elements and
at 10,000 nodes. Medians of the synchronous work per click.

usage: run.py [--runs N]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
from app_template import filled  # noqa: E402
from devtools import Chromium, StaticServer  # noqa: E402

# Items per size: 8 + 4 per item elements, 13 + 6 per item nodes.
SIZES = [("1,000 elements", 248), ("10,000 nodes", 1664)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=60)
    opts = ap.parse_args()
    served = tempfile.mkdtemp(prefix="quarn-app-bench-")
    try:
        for name in ("app.html", "hand.html", "quarn-web.js", "view.mjs"):
            shutil.copy(os.path.join(HERE, name), served)
        shutil.copy(os.path.join(ROOT, "tests", "web", "app", "abi.mjs"), served)
        with open(os.path.join(served, "quarn-app.js"), "w", encoding="utf-8") as f:
            f.write(filled(lifecycle="v2"))
        with StaticServer(served) as server, Chromium() as browser:
            for label, count in SIZES:
                seen = {}
                for how in ("app", "hand"):
                    page = browser.open(server.url(f"{how}.html?items={count}"))
                    page.wait_for("!!document.getElementById('go')")
                    seen[how] = page.evaluate(
                        f"import('./view.mjs').then((m) => m.timeClicks(10, {opts.runs}))", await_promise=True,
                        timeout=300)
                    stopped = page.evaluate("document.getElementById('quarn-app').textContent.startsWith('Quarn')")
                    if stopped:
                        print(f"FAIL {how} page stopped: {page.evaluate('document.body.textContent')}")
                        return 1
                    page.close()
                app, hand = seen["app"], seen["hand"]
                nodes = count * 6 + 13
                print(f"{label:15} ({count * 4 + 8} elements, {nodes} nodes): quarn-app.js median "
                      f"{app['median']:7.2f} ms (min {app['min']:.2f}, max {app['max']:.2f}); by hand "
                      f"{hand['median']:7.2f} ms (min {hand['min']:.2f}); ratio {app['median'] / hand['median']:.2f}")
                print(json.dumps({"size": label, "app": app, "hand": hand}))
    finally:
        shutil.rmtree(served, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
