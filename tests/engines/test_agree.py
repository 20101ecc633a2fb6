#!/usr/bin/env python3
"""The agreement runner's own rules: how a rendered stop stands for the
built program's fault line, which differences count, which `run` command
lines name a program, and the exclusion file's form."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agree  # noqa: E402
import bench_programs  # noqa: E402
import python_declines  # noqa: E402
import python_engine  # noqa: E402
import stop_spans  # noqa: E402

STOP = """error[QRN4002]: integer division by zero
 --> main.qrn:3:9
  |
3 | print("{7 / zero}")
  |         ^^^^^^^^

"""


class FaultLines(unittest.TestCase):
    def test_a_rendered_stop_becomes_the_fault_line(self):
        self.assertEqual(agree.as_fault(STOP), "quarn fault: integer division by zero\n")

    def test_lines_around_the_stop_stay(self):
        text = "deferred action error: QRN4002: x\n" + STOP + "quarn: cannot write to standard output\n"
        self.assertEqual(agree.as_fault(text), "deferred action error: QRN4002: x\nquarn fault: integer division by "
                         "zero\nquarn: cannot write to standard output\n")

    def test_front_end_errors_are_not_stops(self):
        text = "error[QRN2001]: expected `{`\n --> a.qrn:1:1\n\n"
        self.assertEqual(agree.as_fault(text), text)


class Compare(unittest.TestCase):
    def test_the_same_stop_agrees(self):
        self.assertEqual(agree.compare((1, "7\n", STOP), (1, "7\n", "quarn fault: integer division by zero\n")), [])

    def test_another_message_differs(self):
        found = agree.compare((1, "", STOP), (1, "", "quarn fault: integer remainder by zero\n"))
        self.assertEqual(len(found), 1)
        self.assertIn("stderr line 1", found[0])

    def test_status_and_output_differ_separately(self):
        found = agree.compare((0, "a\nb\n", ""), (3, "a\n", ""))
        self.assertEqual([f.split()[0].rstrip(":") for f in found], ["status", "stdout"])

    def test_the_stop_is_compared_where_it_points(self):
        program = agree.Program("p", agree.run_cases.Case("x", 0))
        program.case.files = [("main.qrn", 'let zero = 0\nlet seven = 7\nprint("{7 / zero}")\n')]
        program.flags = ["main.qrn"]
        line = "quarn fault: integer division by zero\n"
        at = "quarn fault span: 0 35 43\n"  # `7 / zero` on line 3
        self.assertEqual(agree.compare((1, "", STOP), (1, "", line + at), program), [])
        found = agree.compare((1, "", STOP), (1, "", line + "quarn fault span: 0 35 36\n"), program)
        self.assertEqual(found, ["stop span: interpreter main.qrn:3:9 (8 marks), built main.qrn:3:9 (1 marks)"])
        # A different message is the difference; the span is not looked at.
        self.assertEqual(len(agree.compare((1, "", STOP), (1, "", "quarn fault: x\n" + at), program)), 1)

    def test_a_refusal_agrees_only_when_run_refused_alike(self):
        refused = (1, "error[QRN5006]: no member\n")
        self.assertTrue(agree.refusal_agrees((1, "", "error[QRN5006]: no member\n"), refused))
        self.assertFalse(agree.refusal_agrees((0, "ran\n", ""), refused))


class StopSpans(unittest.TestCase):
    """The place of a stop as the interpreter renders it, and a built span
    read the same way from the program's file."""

    def test_line_column_and_marks_as_the_renderer_counts_them(self):
        text = "let a = 1\nlet é = f(\n  2)\n".encode("utf-8")
        long = ("x" * 300 + " f(1)\n").encode("utf-8")
        table = [
            (text, 8, 9, (1, 9, 1)),  # one byte
            (text, 8, 8, (1, 9, 1)),  # an empty span still has a mark
            (text, 14, 21, (2, 5, 6)),  # `é` is one column of two bytes: `é = f(`
            (text, 17, 27, (2, 7, 4)),  # over two lines: to the end of the first
            (long, 301, 305, (1, 302, None)),  # a long line shows an excerpt
        ]
        for source, lo, hi, want in table:
            self.assertEqual(stop_spans.span_place(source, lo, hi), want, (lo, hi))

    def test_the_interpreters_place_and_the_programs_files(self):
        self.assertEqual(stop_spans.interpreter_place("ran\n" + STOP), ("main.qrn", 3, 9, 8))
        self.assertIsNone(stop_spans.interpreter_place("error[QRN2001]: expected `{`\n --> a.qrn:1:1\n\n"))
        case = agree.run_cases.Case("x", 0)
        case.files = [("pkg/main.qrn", "print(1)\n"), ("pkg/util/a.qrn", b"x")]
        self.assertEqual(stop_spans.program_file(case, "pkg", "util/a.qrn"), b"x")
        self.assertIsNone(stop_spans.program_file(case, "pkg", "net/geo.qrn"))
        self.assertEqual(stop_spans.package_root(["--root", "{{cwd}}/pkg", "--locked"]), "pkg")
        self.assertIsNone(stop_spans.package_root(["main.qrn"]))

    def test_a_stop_in_a_file_the_program_does_not_have_differs(self):
        case = agree.run_cases.Case("x", 0)
        case.files = [("pkg/main.qrn", "import net.geo\n")]
        made_up = STOP.replace("main.qrn:3:9", "net/geo.qrn:2:17")
        self.assertEqual(stop_spans.place_difference(made_up, case, "pkg", (1, 62, 68)),
                         "stop span: the interpreter stops in `net/geo.qrn`, which is no file of the program")
        self.assertIsNone(stop_spans.place_difference("", case, "pkg", (1, 62, 68)))


class Programs(unittest.TestCase):
    def test_command_lines_that_run_a_program(self):
        table = [
            (["main.qrn"], True),
            (["--unchecked", "main.qrn"], True),
            (["--root", "pkg", "--locked"], True),
            (["--language-version", "5.2", "main.qrn"], True),
            (["--language-version", "5.11", "main.qrn"], True),
            (["--language-version", "5.1", "main.qrn"], False),
            (["--format", "json"], False),
            (["a.qrn", "--types"], False),
            ([], False),
        ]
        for flags, runs in table:
            self.assertEqual(agree.runs_a_program(flags), runs, flags)


class Benchmarks(unittest.TestCase):
    """The benchmarks join the corpus with their sizes scaled down."""

    def test_every_benchmark_is_named_by_its_path_and_runs_small_and_unchecked(self):
        found = agree.benchmark_programs(os.path.join(agree.ROOT, "benchmarks", "interp"))
        self.assertEqual(len(found), len(bench_programs.SMALL))
        by_name = {p.name: p for p in found}
        fib = by_name["benchmarks/interp/fib.qrn"]
        self.assertEqual(fib.flags, ["--unchecked", "fib.qrn"])
        self.assertIn(b"fib(15)", fib.case.files[0][1])
        sort = by_name["benchmarks/interp/sort.qrn"].case.files[0][1].decode()
        self.assertIn("const N: int = 700\n", sort)
        self.assertIn("const P: int = 5000000007\n", sort)  # a modulus keeps its value
        nbody = by_name["benchmarks/interp/nbody.qrn"].case.files[0][1].decode()
        self.assertIn("const STEPS: int = 60\n", nbody)
        self.assertIn("const DAYS_PER_YEAR: float = 365.24\n", nbody)

    def test_a_table_that_no_longer_fits_the_program_is_an_error(self):
        text = "const N: int = 1000\nconst M: int = 5\nprint(N + M)\n"
        cases = [
            ("newbench", text, "no small sizes"),
            ("loops", text, "no small value for `M`"),  # a constant the table lacks
            ("loops", "const COUNT: int = 9\n", "no small value for `COUNT`"),
            ("fib", "print(fib(30))\n", r"no `fib\(35\)` to replace"),
            ("words", "const N: int = 100\n", "no top-level int const KEYS"),
        ]
        for name, source, message in cases:
            with self.assertRaisesRegex(ValueError, message, msg=name):
                bench_programs.small_source(name, source)
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaisesRegex(ValueError, "no benchmark arrays"):
                bench_programs.programs(d)


class Exclusions(unittest.TestCase):
    def test_names_and_indented_reasons_round_trip(self):
        entries = {"a.case: one": "refused: quarn: no", "b.case: two: x": "status: 1\nstdout line 2: ..."}
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# head\n")
        try:
            agree.write_exclusions(f.name, entries)
            self.assertEqual(agree.read_exclusions(f.name), entries)
            with open(f.name, encoding="utf-8") as again:
                self.assertTrue(again.read().startswith("# head\n"))
        finally:
            os.unlink(f.name)

    def test_an_entry_of_a_stops_span_excuses_nothing_else(self):
        span = "stop span: interpreter main.qrn:1:5 (3 marks), built main.qrn:1:1 (1 marks)"
        table = [("refused: x", ["stdout line 1: a"], True),
                 (span, [span], True),
                 (span, ["status: interpreter 1, built 0", span], False),
                 (span, ["stderr line 1: interpreter 'a', built 'b'"], False)]
        for reason, found, excused in table:
            self.assertEqual(agree.excused(reason, found), excused, (reason, found))

    def test_an_update_keeps_written_reasons_and_refreshes_refusals_and_spans(self):
        entries = {"gone": "refused: old", "stale": "refused: quarn: not available yet",
                   "written": "differs: a documented difference", "kept": "refused: same",
                   "moved": "stop span: interpreter main.qrn:1:5 (3 marks), built main.qrn:1:1 (1 marks)"}
        table = [("gone", [], None),
                 ("stale", ["refused: quarn: unsupported call target"], "refused: quarn: unsupported call target"),
                 ("written", ["refused: quarn: unsupported member call"], "differs: a documented difference"),
                 ("kept", ["status: 1"], "status: 1"),
                 ("moved", ["stop span: interpreter main.qrn:1:5 (3 marks), built main.qrn:2:1 (1 marks)"],
                  "stop span: interpreter main.qrn:1:5 (3 marks), built main.qrn:2:1 (1 marks)"),
                 ("new", ["stdout line 1: x", "status: 2"], "stdout line 1: x\nstatus: 2")]
        for name, found, after in table:
            agree.record_outcome(entries, name, found)
            self.assertEqual(entries.get(name), after, name)


def trace_line(stdout=(), fault=None, defers=(), span=(0, 0, 0)):
    return json.dumps({"v": 1, "status": "fault" if fault else "ok", "stdout": list(stdout), "files": [],
                       "defer_errors": [{"rendered": d} for d in defers],
                       "fault": None if fault is None else {"code": fault[0], "message": fault[1],
                                                            "span": dict(zip(("file", "lo", "hi"), span))}})


class PythonTrace(unittest.TestCase):
    def test_stdout_items_are_the_interpreters_lines(self):
        self.assertEqual(python_engine.compare_trace((0, "a\nb\n", ""), trace_line(["a", "b"]), False), [])
        found = python_engine.compare_trace((0, "a\n", ""), trace_line(["a", "c"]), False)
        self.assertEqual(len(found), 1)
        self.assertIn("stdout", found[0])

    def test_a_fault_is_the_stop_by_code_and_message(self):
        line = trace_line(["7"], ("QRN4002", "integer division by zero"))
        self.assertEqual(python_engine.compare_trace((1, "7\n", STOP), line, False), [])
        other = trace_line(["7"], ("QRN4004", "integer division by zero"))
        self.assertEqual(len(python_engine.compare_trace((1, "7\n", STOP), other, False)), 1)
        self.assertEqual(len(python_engine.compare_trace((1, "7\n", STOP), trace_line(["7"]), False)), 1)

    def test_with_the_program_the_faults_span_is_compared(self):
        program = agree.Program("p", agree.run_cases.Case("x", 0))
        program.case.files = [("main.qrn", 'let zero = 0\nlet seven = 7\nprint("{7 / zero}")\n')]
        program.flags = ["main.qrn"]
        stop = ("QRN4002", "integer division by zero")
        here = trace_line(["7"], stop, span=(0, 35, 43))
        self.assertEqual(python_engine.compare_trace((1, "7\n", STOP), here, False, None, program), [])
        there = trace_line(["7"], stop, span=(0, 13, 16))
        self.assertEqual(python_engine.compare_trace((1, "7\n", STOP), there, False, None, program),
                         ["stop span: interpreter main.qrn:3:9 (8 marks), built main.qrn:2:1 (3 marks)"])

    def test_deferred_errors_and_a_status_without_a_stop(self):
        err = "deferred action error: QRN4002: x\n"
        self.assertEqual(python_engine.compare_trace((0, "", err), trace_line(defers=["QRN4002: x"]), False), [])
        self.assertEqual(len(python_engine.compare_trace((0, "", err), trace_line(), False)), 1)
        # An exit status that `main` gave is not the trace's to show.
        self.assertEqual(python_engine.compare_trace((3, "", ""), trace_line(), True), [])
        self.assertEqual(len(python_engine.compare_trace((3, "", ""), trace_line(), False)), 1)


class PythonPackages(unittest.TestCase):
    def test_a_package_around_the_entry_grants_its_files(self):
        case = agree.run_cases.Case("x", 0)
        case.files = [("main.qrn", "print(\"hi\")"), ("data/a.txt", "a"), ("data/b.txt", "b")]
        program = agree.Program("p", case)
        program.flags = ["--language-version", "5.4", "main.qrn"]
        with tempfile.TemporaryDirectory() as cwd:
            root, written = python_engine.package_around(program, cwd)
            self.assertEqual((root, written), (cwd, os.path.join(cwd, "quarn.toml")))
            with open(written, encoding="utf-8") as f:
                manifest = f.read()
        self.assertIn('language = "5.4"\nentry = "main.qrn"', manifest)
        self.assertIn('read = ["data", "main.qrn"]\nwrite = ["data", "main.qrn"]', manifest)

    def test_entries_and_language_lines(self):
        table = [(["main.qrn"], "main.qrn"), (["--unchecked", "a/b.qrn"], "a/b.qrn"), (["--root", "pkg"], None),
                 (["--language-version", "5.2", "m.qrn"], "m.qrn")]
        for flags, entry in table:
            self.assertEqual(python_engine.entry_of(flags), entry, flags)
        self.assertEqual(python_engine.language_of(["--language-version", "5.2", "m.qrn"]), "5.2")
        self.assertEqual(python_engine.language_of(["m.qrn"]), "5.11")


class PythonDeclines(unittest.TestCase):
    def test_a_decline_is_known_by_its_line_and_a_front_end_error_is_none(self):
        table = [
            ("quarn: Python target cannot emit this program \u2014 QRN6PY0001: unsupported member call",
             "QRN6PY0001: unsupported member call"),
            ("quarn: the generated Python program would exceed the budget of 536870912 bytes", "program budget"),
            ("error[QRN5006]: `int` has no member `scalars`", None),
            ("quarn: Rust emission of pipe stages is not available in this build yet", None),
            ("", None),
        ]
        for line, reason in table:
            self.assertEqual(python_engine.decline_reason(line), reason, line)

    def test_the_share_counts_only_programs_past_the_gate(self):
        outcomes = {"a": python_declines.EMITTED, "b": "x", "c": "y", "d": "x", "e": python_declines.GATE}
        lines = python_declines.report(outcomes, True)
        self.assertEqual(lines[0], "5 program(s), 4 past the checking gate; the Python target declines 3 (75.0%)")
        self.assertEqual(lines[1:], ["    2   50.0%  x", "         b", "         d", "    1   25.0%  y", "         c"])
        self.assertEqual(python_declines.report({"e": python_declines.GATE}, False),
                         ["1 program(s), 0 past the checking gate; the Python target declines 0 (0.0%)"])


if __name__ == "__main__":
    unittest.main()
