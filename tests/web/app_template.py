"""The browser runtime template runtime/web/quarn-app.js with its slots
filled as a web-app build fills them, for the pages the web tests and the
benchmark serve.

    text = filled(lifecycle="v2", open_text=True)
"""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "runtime", "web", "quarn-app.js")
VERSION = "5.11.0"
NAMESPACE = "quarn.web-state.v1:apptest:"


def slot_values(lifecycle, open_text, download_text, local_state, namespace, dev_reload):
    """Each slot and its text, in the order the build replaces them."""
    def flag(on):
        return "true" if on else "false"
    return [
        ("__QUARN_TOOLCHAIN_VERSION__", VERSION),
        ("__QUARN_WEB_LIFECYCLE__", lifecycle),
        ("__QUARN_OPEN_TEXT__", flag(open_text)),
        ("__QUARN_DOWNLOAD_TEXT__", flag(download_text)),
        ("__QUARN_LOCAL_STATE__", flag(local_state)),
        ("__QUARN_STATE_NAMESPACE__", namespace),
        ("__QUARN_MAX_TEXT_BYTES__", "8388608"),
        ("__QUARN_MAX_LIVE_REQUESTS__", "16"),
        ("__QUARN_MAX_STATE_VALUE_BYTES__", "1048576"),
        ("__QUARN_MAX_STATE_KEYS__", "32"),
        ("__QUARN_DEV_RELOAD__", flag(dev_reload)),
    ]


def filled(lifecycle="v2", open_text=True, download_text=True, local_state=True, namespace=NAMESPACE,
           dev_reload=False):
    """The template with every occurrence of each slot replaced; raises
    ValueError when a slot is missing or an unknown one is left."""
    with open(TEMPLATE, encoding="utf-8") as f:
        text = f.read()
    for slot, value in slot_values(lifecycle, open_text, download_text, local_state, namespace, dev_reload):
        if slot not in text:
            raise ValueError(f"the template has no slot {slot}")
        text = text.replace(slot, value)
    left = sorted(set(re.findall(r"__QUARN_[A-Z_]+__", text)))
    if left:
        raise ValueError(f"the template has slots no build fills: {', '.join(left)}")
    return text
