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
import python_declines  # noqa: E402
import python_engine  # noqa: E402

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

    def test_a_refusal_agrees_only_when_run_refused_alike(self):
        refused = (1, "error[QRN5006]: no member\n")
        self.assertTrue(agree.refusal_agrees((1, "", "error[QRN5006]: no member\n"), refused))
        self.assertFalse(agree.refusal_agrees((0, "ran\n", ""), refused))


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


    def test_an_update_keeps_written_reasons_and_refreshes_refusals(self):
        entries = {"gone": "refused: old", "stale": "refused: quarn: not available yet",
                   "written": "differs: a documented difference", "kept": "refused: same"}
        table = [("gone", [], None),
                 ("stale", ["refused: quarn: unsupported call target"], "refused: quarn: unsupported call target"),
                 ("written", ["refused: quarn: unsupported member call"], "differs: a documented difference"),
                 ("kept", ["status: 1"], "status: 1"),
                 ("new", ["stdout line 1: x", "status: 2"], "stdout line 1: x\nstatus: 2")]
        for name, found, after in table:
            agree.record_outcome(entries, name, found)
            self.assertEqual(entries.get(name), after, name)


def trace_line(stdout=(), fault=None, defers=()):
    return json.dumps({"v": 1, "status": "fault" if fault else "ok", "stdout": list(stdout), "files": [],
                       "defer_errors": [{"rendered": d} for d in defers],
                       "fault": None if fault is None else {"code": fault[0], "message": fault[1],
                                                            "span": {"file": 0, "lo": 0, "hi": 0}}})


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
