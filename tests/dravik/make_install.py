#!/usr/bin/env python3
"""Builds a fixture install of the DKQ component around a built quarn.

The install root R holds a copy of quarn as R/bin/quarn.exe, a canonical
source, three artifact blobs, the test-double runner as the generated-rust
artifact (mode 0755) and the manifest that binds them all. A named mutation
breaks one thing so that discovery must refuse it; MUTATIONS lists them.

    make_install.py --quarn build/quarn --root /tmp/R [--mutation NAME] [--payload BYTES]
"""
import argparse
import hashlib
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = "share/quarn/dravik/dkq-artifact-manifest.v1.json"
SOURCE = "share/quarn/dravik/dkq/canonical.drvk"
RUNNER = "libexec/dkq/dkq-runner"
BLOBS = {"quarn-interpreter": "libexec/dkq/interpreter.dkq", "generated-python": "libexec/dkq/python.dkq",
         "web": "libexec/dkq/web.dkq"}
FALLBACKS = ("debug_binary", "host_apply", "host_callback", "host_control", "host_eval", "host_source_decoder",
             "runtime_download", "rust_backend", "sibling_checkout")


def identity(root, kind, rel):
    with open(os.path.join(root, rel), "rb") as f:
        data = f.read()
    return {"identity_kind": kind, "path": rel, "byte_len": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def write(root, rel, data, mode=0o644):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def manifest(root, target="x86_64-linux", host_variant="linux-gnu", extra_managed=()):
    artifacts = []
    for rid in ("quarn-interpreter", "generated-rust", "generated-python", "web"):
        path = RUNNER if rid == "generated-rust" else BLOBS[rid]
        row = {"id": rid, "status": "activated-current", "host_variant": rid,
               "artifact": identity(root, "quarn-dkq-product-artifact-bytes", path)}
        if rid == "generated-rust":
            row["executable"] = dict(row["artifact"], identity_kind="executed-native-binary-bytes")
        artifacts.append(row)
    managed = [identity(root, "installed-managed-file-bytes", p)
               for p in ("bin/quarn.exe", SOURCE, RUNNER, *BLOBS.values(), *extra_managed)]
    return {
        "schema": "quarn.dkq-artifact-manifest/v1", "instance_schema": "quarn.dkq-artifact-instance/v1",
        "checkpoint": "J57-2C-step-7", "status": "activated-current", "profile": "dravik-profile-1.5",
        "abi": "dravik-dkq-abi/v1",
        "availability": {"available": True, "discoverable_by_product": True},
        "toolchain": {"product_version": "5.11.0", "minimum_version": "5.11.0",
                      "active_generator_version": "5.11.0", "backend_version": "5.11.0",
                      "language_mode": "quarn-5.11"},
        "target": {"product_target": target, "host_variant": host_variant},
        "managed_files": managed,
        "canonical_source": identity(root, "quarn-dkq-canonical-source-bytes", SOURCE),
        "artifacts": artifacts,
        "forbidden_fallback_counts": {k: 0 for k in FALLBACKS},
        "claim_boundary": {"installed_product": True, "product_discovery": True, "version_activation": True,
                           "public_packaging_or_release_change": False, "capability_promotion": False},
    }


def rust_row(m):
    return m["artifacts"][1]


# Each mutation changes the manifest (a dict, or its text) or the files after
# a sound install; the end-to-end checks pair each with its exact message.
def _set(path, value):
    def apply(m):
        obj = m
        for key in path[:-1]:
            obj = obj[key]
        obj[path[-1]] = value
    return apply


def _managed(index, **fields):
    def apply(m):
        m["managed_files"][index].update(fields)
    return apply


def _swap_rows(m):
    m["artifacts"][0], m["artifacts"][1] = m["artifacts"][1], m["artifacts"][0]


def _duplicate_managed(m):
    m["managed_files"].append(dict(m["managed_files"][1]))


def _drop_bin(m):
    m["managed_files"] = [f for f in m["managed_files"] if f["path"] != "bin/quarn.exe"]


def _upper_digest(m):
    m["managed_files"][1]["sha256"] = m["managed_files"][1]["sha256"].upper()


def _tenth_fallback(m):
    m["forbidden_fallback_counts"]["extra"] = 0


def _misspelled_fallback(m):
    del m["forbidden_fallback_counts"]["host_eval"]
    m["forbidden_fallback_counts"]["host_evil"] = 0


def _extra_keys(m):
    m["extra"] = 1
    m["claim_boundary"]["note"] = "x"
    m["artifacts"][2]["note"] = "x"
    m["availability"]["note"] = "x"


def _executable_differs(m):
    rust_row(m)["executable"]["byte_len"] += 1


def _executable_kind_only(m):
    rust_row(m)["executable"]["identity_kind"] = "quarn-dkq-product-artifact-bytes"


def _three_rows(m):
    m["artifacts"].pop()


MANIFEST_MUTATIONS = {
    "schema": _set(["schema"], "quarn.dkq-artifact-manifest/v2"),
    "version": _set(["toolchain", "backend_version"], "5.11.1"),
    "language-mode": _set(["toolchain", "language_mode"], "quarn-5.10"),
    "unavailable": _set(["availability", "available"], False),
    "available-as-text": _set(["availability", "available"], "true"),
    "target-not-object": _set(["target"], ["x"]),
    "no-managed-files": _set(["managed_files"], []),
    "digest-case": _upper_digest,
    "short-digest": _managed(1, sha256="a" * 63),
    "zero-length": _managed(1, byte_len=0),
    "unsafe-path": _managed(1, path="share/./x"),
    "escaping-path": _managed(1, path="../outside"),
    "duplicate-managed": _duplicate_managed,
    "unbound-binary": _drop_bin,
    "drift": _managed(1, byte_len=1),
    "rows-swapped": _swap_rows,
    "three-rows": _three_rows,
    "row-variant": _set(["artifacts", 2, "host_variant"], "web"),
    "executable-differs": _executable_differs,
    "executable-kind": _executable_kind_only,
    "tenth-fallback": _tenth_fallback,
    "misspelled-fallback": _misspelled_fallback,
    "nonzero-fallback": _set(["forbidden_fallback_counts", "rust_backend"], 1),
    "claim": _set(["claim_boundary", "capability_promotion"], True),
    "extra-keys": _extra_keys,
}

# Mutations of the manifest text: (old, new) replaced once.
TEXT_MUTATIONS = {
    "not-json": ("{", "["),
    "duplicate-key": ('"status": "activated-current"', '"status": "activated-current", "status": "x"'),
    "invalid-utf8": ('"x86_64-linux"', '"x86_64-linux\udcff"'),
    "root-array": None,
    "deep": None,
}

# Mutations of the files after the manifest was written.
FILE_MUTATIONS = ("managed-fifo", "managed-directory", "managed-link-loop", "managed-link-outside",
                  "managed-link-inside", "blob-changed", "runner-missing", "manifest-missing")


def build(quarn, root, mutation=None, payload=0, target="x86_64-linux", host_variant="linux-gnu"):
    """Writes a fresh install at root; returns the manifest dict."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "bin"))
    shutil.copy2(quarn, os.path.join(root, "bin", "quarn.exe"))
    write(root, SOURCE, b"// canonical DKQ source\nmain = print(\"dkq\")\n")
    with open(os.path.join(HERE, "runner"), "rb") as f:
        write(root, RUNNER, f.read(), 0o755)
    for rid, rel in BLOBS.items():
        write(root, rel, ("blob of %s\n" % rid).encode())
    extra = []
    # Large managed files for the timing runs, written in pieces.
    for i in range((payload + (64 << 20) - 1) // (64 << 20) if payload else 0):
        rel = "share/quarn/dravik/payload/%d.bin" % i
        size = min(64 << 20, payload - i * (64 << 20))
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            block = bytes(range(256)) * 4096
            left = size
            while left:
                f.write(block[:min(left, len(block))])
                left -= min(left, len(block))
        extra.append(rel)
    if mutation in ("managed-fifo", "managed-directory", "managed-link-loop", "managed-link-outside",
                    "managed-link-inside"):
        write(root, "share/quarn/dravik/special", b"x")
        extra.append("share/quarn/dravik/special")
    m = manifest(root, target, host_variant, extra)
    if mutation in MANIFEST_MUTATIONS:
        MANIFEST_MUTATIONS[mutation](m)
    text = json.dumps(m, indent=1, ensure_ascii=False)
    if mutation == "root-array":
        text = "[" + text + "]"
    elif mutation == "deep":
        text = "[" * 10000 + "]" * 10000
    elif mutation in TEXT_MUTATIONS:
        old, new = TEXT_MUTATIONS[mutation]
        assert old in text, mutation
        text = text.replace(old, new, 1)
    write(root, MANIFEST, text.encode("utf-8", "surrogateescape"))
    special = os.path.join(root, "share/quarn/dravik/special")
    if mutation == "managed-fifo":
        os.remove(special)
        os.mkfifo(special)
    elif mutation == "managed-directory":
        os.remove(special)
        os.mkdir(special)
    elif mutation == "managed-link-loop":
        os.remove(special)
        os.symlink("special", special)
    elif mutation == "managed-link-outside":
        os.remove(special)
        outside = os.path.join(os.path.dirname(os.path.abspath(root)), "outside")
        with open(outside, "wb") as f:
            f.write(b"x")
        os.symlink(outside, special)
    elif mutation == "managed-link-inside":
        os.remove(special)
        write(root, "share/quarn/dravik/real", b"x")
        os.symlink("real", special)
    elif mutation == "blob-changed":
        write(root, BLOBS["web"], b"blob of wet\n")
    elif mutation == "runner-missing":
        os.remove(os.path.join(root, RUNNER))
    elif mutation == "manifest-missing":
        os.remove(os.path.join(root, MANIFEST))
    elif mutation is not None and mutation not in MANIFEST_MUTATIONS and mutation not in TEXT_MUTATIONS:
        raise SystemExit("unknown mutation " + mutation)
    return m


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quarn", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--mutation")
    p.add_argument("--payload", type=int, default=0, help="bytes of extra managed files")
    args = p.parse_args()
    build(args.quarn, args.root, args.mutation, args.payload)


if __name__ == "__main__":
    sys.exit(main())
