"""Where a program's runtime stop points, in one form for every engine:
the file, line and column that the interpreter's rendering shows on its
` --> FILE:LINE:COL` line, and the number of `^` marks under the source
line. A built program hands over its stop's span as byte offsets, which are
read against the program's own file of the name the interpreter shows, as
the renderer reads a span: lines end at line feeds, columns count
characters, and the marks run to the span's end or, for a span over several
lines, to the end of its first line (at least one). A line longer than the
renderer shows whole is cut to an excerpt whose marks are its own, so there
only the line and column are compared.

A stop the interpreter places in a file that is not one of the program's
(a module the toolchain makes up, such as a manifest's extern module) is a
difference by itself: no user can open that file."""
import bisect
import os
import re

import run_cases

STOP = re.compile(r"error\[QRN[45]\d\d\d\]: .*")
LOCATION = re.compile(r" *--> (.*):(\d+):(\d+)")
MARKS = re.compile(r" *\| *(\^+).*")
LONG_LINE_BYTES = 256  # the renderer's kLongLineBytes


def interpreter_place(stderr):
    """(file, line, column, marks) of the first rendered stop, or None."""
    lines = stderr.split("\n")
    for i, line in enumerate(lines):
        if not STOP.fullmatch(line):
            continue
        at = LOCATION.fullmatch(lines[i + 1]) if i + 1 < len(lines) else None
        marks = MARKS.fullmatch(lines[i + 4]) if i + 4 < len(lines) else None
        if at is None or marks is None:
            return None
        return at.group(1), int(at.group(2)), int(at.group(3)), len(marks.group(1))
    return None


def package_root(flags):
    """The package root a `run` command line names, as the program's files
    are placed (the interpreter names a package's files from it), or None."""
    if "--root" not in flags[:-1]:
        return None
    return flags[flags.index("--root") + 1].replace(run_cases.CWD + "/", "")


def program_file(case, root, name):
    """The bytes of the program's file the interpreter names `name` (relative
    to the package root when there is one), or None."""
    texts = {}
    for rel, text in case.files:
        if not isinstance(text, bytes):
            if run_cases.CWD in text:
                continue  # its offsets depend on where it ran
            text = run_cases.repeat(run_cases.expand(text)).encode("utf-8")
        texts[os.path.normpath(rel)] = text
    for candidate in ([os.path.join(root, name)] if root else []) + [name]:
        found = texts.get(os.path.normpath(candidate))
        if found is not None:
            return found
    return None


def _scalars(data):
    return sum(1 for b in data if b & 0xC0 != 0x80)


def span_place(text, lo, hi):
    """(line, column, marks or None for a long line) of the byte span lo..hi."""
    starts = [0] + [i + 1 for i, b in enumerate(text) if b == 0x0A]
    lo, hi = min(lo, len(text)), min(max(hi, lo), len(text))
    first = bisect.bisect_right(starts, lo) - 1
    last = bisect.bisect_right(starts, hi) - 1
    line_end = starts[first + 1] if first + 1 < len(starts) else len(text)
    line = text[starts[first]:line_end].rstrip(b"\n").rstrip(b"\r")
    col = _scalars(text[starts[first]:lo]) + 1
    if len(line) > LONG_LINE_BYTES:
        return first + 1, col, None
    if first == last:
        marks = _scalars(text[starts[last]:hi]) + 1 - col
    else:
        marks = _scalars(line) - (col - 1)
    return first + 1, col, max(marks, 1)


def place_difference(stderr, case, root, span):
    """Why the built stop's span (file, lo, hi) is not where the interpreter's
    rendered stop points, or None when they agree or nothing is to compare
    (no rendered stop, or no span)."""
    want = interpreter_place(stderr)
    if want is None or span is None:
        return None
    name, line, col, marks = want
    text = program_file(case, root, name)
    if text is None:
        if any(isinstance(t, str) and run_cases.CWD in t for _, t in case.files):
            return None
        return f"stop span: the interpreter stops in `{name}`, which is no file of the program"
    got_line, got_col, got_marks = span_place(text, span[1], span[2])
    if got_marks is None:
        marks = None
    if (line, col, marks) == (got_line, got_col, got_marks):
        return None
    show = lambda l, c, m: f"{name}:{l}:{c}" + ("" if m is None else f" ({m} marks)")
    return f"stop span: interpreter {show(line, col, marks)}, built {show(got_line, got_col, got_marks)}"
