#!/usr/bin/env python3
"""The agreement runner's own rules: how a rendered stop stands for the
built program's fault line, which differences count, which `run` command
lines name a program, and the exclusion file's form."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agree  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
