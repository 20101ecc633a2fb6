"""Command-line scanning and the math routines."""

import math
import unittest

from support import SPAN, bits, fault_of, rt


class Cli(unittest.TestCase):
    def test_option_scanning(self):
        args = ["--out", "x", "--out=y", "--", "--out", "z"]
        self.assertEqual(rt.qrn_cli_options(args, "--out", SPAN), ["x", "y"])
        self.assertEqual(rt.qrn_cli_option(args, "--out", SPAN), rt.Some("x"))
        self.assertEqual(rt.qrn_cli_positionals(args, SPAN), ["--out", "z"])
        self.assertEqual(rt.qrn_cli_positionals(["-v", "file"], SPAN), [])
        cases = [(["--out", "-5"], None), (["--out", "-"], rt.Some("-")), (["--out="], rt.Some("")),
                 (["--output=x"], None), (["--out", "--", "x"], None)]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(rt.qrn_cli_option(args, "--out", SPAN), want)
        self.assertFalse(rt.qrn_cli_has_flag(["--", "-v"], "-v", SPAN))

    def test_guards(self):
        self.assertEqual(fault_of(rt.qrn_cli_positionals, ["a", 5], SPAN),
                         ("QRN5001", "`Cli.positionals` takes `Array<string>`; found `int`"))
        self.assertEqual(fault_of(rt.qrn_cli_option, ["a"], None, SPAN)[1],
                         "`Cli.option` parameter `name` expects string; found `Option`")


class Math(unittest.TestCase):
    def test_round_is_half_away_from_zero_on_the_exact_value(self):
        cases = [(2.5, 3.0), (-2.5, -3.0), (0.49999999999999994, 0.0), (-0.49999999999999994, 0.0),
                 (4503599627370497.0, 4503599627370497.0), (-0.5, -1.0), (1e300, 1e300)]
        for x, want in cases:
            with self.subTest(x=x):
                self.assertEqual(rt.qrn_math_round(x, SPAN), want)
        self.assertEqual(bits(rt.qrn_math_round(-0.0, SPAN)), bits(-0.0))

    def test_sqrt_messages(self):
        cases = [(-4.0, "-4"), (-0.25, "-0.25"), (-1e20, "-100000000000000000000"), (-1.5e-7, "-0.00000015"),
                 (math.nan, "NaN"), (-math.inf, "-inf")]
        for x, shown in cases:
            with self.subTest(x=x):
                self.assertEqual(rt.qrn_math_sqrt(x, SPAN), rt.Err(f"Math.sqrt: domain error (argument {shown} is negative)"))
        self.assertEqual(bits(rt.qrn_math_sqrt(-0.0, SPAN).value), bits(-0.0))

    def test_min_max_with_nan_and_the_left_guard_first(self):
        self.assertEqual(rt.qrn_math_min(math.nan, 1.0, SPAN), 1.0)
        self.assertTrue(math.isnan(rt.qrn_math_min(1.0, math.nan, SPAN)))
        self.assertEqual(fault_of(rt.qrn_math_max, 1, "x", SPAN), ("QRN5001", "`Math.max` takes a `float`, found `int`"))

    def test_parse_float_grammar(self):
        accepted = [(" 1.5\n", 1.5), ("+.5", 0.5), ("5.", 5.0), ("1E-2", 0.01), ("\u30002.5\u3000", 2.5)]
        for text, want in accepted:
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_math_parse_float(text, SPAN), rt.Ok(want))
        for text in ["", ".", "1_000", "0x10", "inf", "nan", "1e400", "١", "1 000", "+-1", "1e"]:
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_math_parse_float(text, SPAN),
                                 rt.Err(f"Math.parseFloat: could not parse `{text}` as a float"))

    def test_trigonometry_of_infinities(self):
        self.assertTrue(math.isnan(rt.qrn_math_tan(math.inf, SPAN)))
        self.assertEqual(bits(rt.qrn_math_sin(-0.0, SPAN)), bits(-0.0))


if __name__ == "__main__":
    unittest.main()
