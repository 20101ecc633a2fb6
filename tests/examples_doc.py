"""The complete programs of the line-5.1 examples collection run on line 5.1
and print exactly what the text says they print.

A program is a `quarn` fence whose heading does not contain "(Snippet)". When
the next fence after it is introduced by a line "It prints:", that `text`
fence is its expected standard output; a program without one must still run
without an error. The document is the one the fence corpus is extracted from,
so the corpus and the examples a reader tries cannot disagree.

Usage: examples_doc.py --quarn <quarn executable> --doc <EXAMPLES.md>
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile


def programs(text):
    """Yields (heading, program, expected output or None) in document order."""
    heading = ""
    fences = []  # (heading, language, body, line before the fence)
    lines = text.replace("\r\n", "\n").split("\n")
    i = 0
    previous = ""
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            language = line[3:].strip().split(" ")[0] if line[3:].strip() else ""
            body = []
            i += 1
            while i < len(lines) and lines[i].rstrip() != "```":
                body.append(lines[i])
                i += 1
            fences.append((heading, language, "\n".join(body) + "\n", previous))
        elif line.startswith("#") and line.lstrip("#").strip():
            heading = line.lstrip("#").strip()
        if line.strip():
            previous = line.strip()
        i += 1
    for n, (heading, language, body, _) in enumerate(fences):
        if language != "quarn" or "(Snippet)" in heading:
            continue
        expected = None
        if n + 1 < len(fences) and fences[n + 1][3] == "It prints:" and fences[n + 1][1] == "text":
            expected = fences[n + 1][2]
        yield heading, body, expected


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quarn", required=True)
    ap.add_argument("--doc", required=True)
    args = ap.parse_args()
    quarn = str(pathlib.Path(args.quarn).resolve())
    text = pathlib.Path(args.doc).read_text(encoding="utf-8")
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        source = pathlib.Path(tmp) / "program.qrn"
        for heading, body, expected in programs(text):
            count += 1
            source.write_text(body, encoding="utf-8")
            p = subprocess.run([quarn, "run", "--language-version", "5.1", str(source)],
                               capture_output=True, text=True, timeout=60, cwd=tmp)
            if p.returncode != 0 or p.stderr:
                print(f"{heading}: exit {p.returncode}\n{p.stderr}")
                failures += 1
            elif expected is not None and p.stdout != expected:
                print(f"{heading}: printed\n{p.stdout}-- the text says\n{expected}")
                failures += 1
    if count == 0:
        print("no complete program found")
        failures += 1
    print(f"{count} programs, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
