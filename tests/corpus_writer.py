"""The corpus writer over a small checkout: it writes the fence corpus, after
which the drift check is clean; an edited file and a stray are reported, and
a second run mends both.

Usage: corpus_writer.py --writer <corpus-extract executable>
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile


def run(writer, *args):
    p = subprocess.run([writer, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def expect(what, got, want):
    if got != want:
        print(f"{what}:\n  got  {got!r}\n  want {want!r}")
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--writer", required=True)
    writer = ap.parse_args().writer
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quarn-writer-") as tmp:
        root = pathlib.Path(tmp)
        (root / "spec/v5.1").mkdir(parents=True)
        (root / "spec/v5.1/EXAMPLES.md").write_text("# One\n```quarn\nprint(1)\n```\n```text\nx\n```\n")
        (root / "spec/v5.1/SPEC.md").write_text("## Grammar\r\n```quarn\r\nlet a = 1\r\n```\r\n")
        for locale in ("en", "ko", "ru"):
            docs = root / f"corpus/v5.1/site/source/{locale}/docs/guides"
            docs.mkdir(parents=True)
            (docs / "intro.mdx").write_text('---\ntitle: "Intro"\n---\n```quarn\nprint(2)\n```\n')

        failures += expect("write", run(writer, tmp), (0, "corpus-extract: 6 rows, 8 files written\n", ""))
        failures += expect("examples corpus file", (root / "corpus/v5.1/examples/001.qrn").read_text(), "print(1)\n")
        failures += expect("site corpus file", (root / "corpus/v5.1/site/ko/guides-intro/01.qrn").read_text(),
                           "print(2)\n")
        failures += expect("clean check", run(writer, "--check", tmp), (0, "", ""))

        (root / "corpus/v5.1/spec/01.qrn").write_text("let a = 2\n")
        (root / "corpus/v5.1/site/en/old").mkdir()
        (root / "corpus/v5.1/site/en/old/01.qrn").write_text("")
        failures += expect("drifted check", run(writer, "--check", tmp),
                           (1, "drift: differs: corpus/v5.1/spec/01.qrn\n"
                               "drift: stray: corpus/v5.1/site/en/old/01.qrn\n", ""))
        failures += expect("rewrite", run(writer, tmp), (0, "corpus-extract: 6 rows, 8 files written\n", ""))
        failures += expect("clean again", run(writer, "--check", tmp), (0, "", ""))
        failures += expect("stray removed", (root / "corpus/v5.1/site/en/old/01.qrn").exists(), False)

        (root / "spec/v5.1/SPEC.md").unlink()
        failures += expect("missing input", run(writer, "--check", tmp),
                           (2, "", "corpus-extract: spec/v5.1/SPEC.md: No such file or directory (os error 2)\n"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
