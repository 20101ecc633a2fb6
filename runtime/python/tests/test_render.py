"""Float text, float bit patterns, display text with its budget, templates, toInt and fromCodePoint."""

import unittest

from support import SPAN, bits, fault_of, record, rt


class FloatText(unittest.TestCase):
    def test_table(self):
        cases = [
            (3.0, "3.0"), (-0.0, "-0.0"), (0.0, "0.0"), (100.0, "100.0"), (0.1, "0.1"), (2.5, "2.5"),
            (1e15, "1000000000000000"), (1e16, "10000000000000000"), (1.5e-7, "0.00000015"),
            (-2.5e-10, "-0.00000000025"), (123456789012345.6, "123456789012345.6"), (1.2345e20, "123450000000000000000"),
            (999999999999999.0, "999999999999999.0"), (5e-324, "0." + "0" * 323 + "5"),
            (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"), (1.7976931348623157e308, "17976931348623157" + "0" * 292),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(rt.qrn_format_f64(value), text)

    def test_non_float_is_a_type_error(self):
        for bad in (1, True, "1.0"):
            with self.assertRaises(TypeError):
                rt.qrn_format_f64(bad)


class FloatBits(unittest.TestCase):
    def test_round_trip_keeps_nan_payloads_and_zero_sign(self):
        for pattern in (0x7FF8000000000001, 0xFFF8000000000000, 0x7FF4000000000000, 0x8000000000000000, 0x3FF8000000000000):
            with self.subTest(pattern=hex(pattern)):
                self.assertEqual(rt.qrn_f64_bits(rt.qrn_f64_from_bits(pattern)), pattern)

    def test_bad_bits(self):
        for bad in (-1, 2**64, 1.0, True, "0"):
            with self.subTest(bad=bad), self.assertRaisesRegex(ValueError, "f64 bits must be a u64"):
                rt.qrn_f64_from_bits(bad)
        with self.assertRaisesRegex(TypeError, "expected float"):
            rt.qrn_f64_bits(1)


class Display(unittest.TestCase):
    def test_table(self):
        amap = rt.QrnMap([(rt._key("a"), 1), (rt._key([1, 2]), rt.Some(None))])
        aset = rt.QrnSet([rt._key(1), rt._key("x"), rt._key(2.0)])
        cases = [
            (True, "true"), (2.5, "2.5"), (rt.QRN_UNIT, "()"), (rt.QRN_NULL, "null"), (None, "None"), (-5, "-5"),
            (rt.Ok(rt.Err(rt.Some([]))), "Ok(Err(Some([])))"), (rt.QrnBytes(b"\x00\xff"), "Bytes(00ff)"),
            (rt.QrnByteBuffer(bytearray(3)), "ByteBuffer(length: 3)"), (rt.QrnRegex("a+", None), "Regex(a+)"),
            (rt.QrnUrl("https://x.org/", "https", "x.org", "/", (), None), "URL(https://x.org/)"),
            (amap, "Map{a: 1, [1, 2]: Some(None)}"), (aset, "Set{1, x, 2.0}"), (rt.QrnMap(), "Map{}"),
            (rt.QrnRange(1, 10, False, 3), "1..<10 by 3"), (rt.QrnRange(0, 5, True, 1), "0..5"),
            (["a", ["b"], 1.0], "[a, [b], 1.0]"), (rt.QrnNewtype("Meters", 5), "Meters(5)"),
            (rt.QrnEnum("Color", "Red", 0), "Color.Red"), (rt.QrnEnum("Shape", "Dot", 1, (1, "x")), "Shape.Dot(1, x)"),
            (record([("name", "Ann"), ("age", 3)], "User"), "User { name: Ann, age: 3 }"), (record([], "User"), "User {}"),
            (record([("b", 2), ("a", 1)]), "{ a: 1, b: 2 }"), (record([]), "{  }"), ("say \"hi\"", "say \"hi\""),
            (rt.QrnFile(None, 1), "<file>"), (lambda x: x, "<function>"), (rt.qrn_compose(len, len, SPAN), "<function>"),
            ([rt.qrn_host_callable(len, None)], "[<function>]"),
            (rt.QrnToml({}), "TOML({})"),
            (rt.QrnToml({"b": [1, "q\"\\\n", []], "a b": {"": True}, "é": -2}),
             'TOML({"a b" = {"" = true}, b = [1, "q\\"\\\\\\n", []], "é" = -2})'),
        ]
        for value, text in cases:
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_render(value), text)

    def test_templates(self):
        p = rt.qrn_make_template("p", ["a\\b", ""], [1])
        self.assertEqual((p.normalized, rt.qrn_render(p)), ("a/b1", "a/b1"))
        sql = rt.qrn_make_template("sql", ["a\\b", ""], [1])
        self.assertEqual((sql.normalized, rt.qrn_render(sql)), ("", "<sql template, 2 part(s), 1 interpolation(s)>"))
        self.assertEqual((sql.parts, sql.values), (("a\\b", ""), (1,)))
        self.assertNotEqual(rt.qrn_make_template("p", ["a"], []), rt.qrn_make_template("p", ["a"], []))
        malformed = [((1, [], []), "template tag metadata is malformed"),
                     (("t", ["a", 2], []), "template parts metadata is malformed"),
                     (("t", [], (1,)), "template interpolation metadata is malformed")]
        for args, message in malformed:
            self.assertEqual(fault_of(rt.qrn_make_template, *args), ("QRN5001", message))

    def test_self_containing_array_ends_in_one_marker(self):
        cell = []
        cell.append(cell)
        self.assertEqual(rt.qrn_render(cell), "[" * 129 + "...")

    def test_depth_limit_without_a_cycle(self):
        value = 0
        for _ in range(300):
            value = rt.Some(value)
        self.assertEqual(rt.qrn_render(value), "Some(" * 129 + "...")

    def test_fuel_limit(self):
        fits = list(range(99_999))
        self.assertTrue(rt.qrn_render(fits).endswith(", 99998]"))
        over = list(range(100_000))
        text = rt.qrn_render(over)
        self.assertTrue(text.endswith(", 99998, ..."), text[-30:])

    def test_map_entry_truncated_between_key_and_value(self):
        deep = []
        cur = deep
        for _ in range(127):
            nxt = []
            cur.append(nxt)
            cur = nxt
        cur.append(rt.QrnMap([(rt._key("k"), "v")]))
        text = rt.qrn_render(deep)
        self.assertTrue(text.endswith("[Map{..."), text[-20:])


class Conversions(unittest.TestCase):
    def test_to_int(self):
        cases = [
            (" 42 ", rt.Some(42)), ("+7", rt.Some(7)), ("-0", rt.Some(0)), ("007", rt.Some(7)),
            ("\u3000\u00a012\u2029", rt.Some(12)), ("-9223372036854775808", rt.Some(rt.INT_MIN)),
            ("", None), ("-", None), ("4 2", None), ("1_000", None), ("0x10", None), ("9223372036854775808", None),
            ("\u0663", None), ("\x1c5", None), ("++1", None), ("1.0", None),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(rt.qrn_to_int(text, SPAN), want)
        self.assertEqual(fault_of(rt.qrn_to_int, 5, SPAN), ("QRN5001", "`toInt` takes a `string`"))

    def test_from_code_point(self):
        cases = [(65, rt.Some("A")), (0x10FFFF, rt.Some("\U0010ffff")), (0xD800, None), (0xDFFF, None),
                 (-1, None), (0x110000, None), (0, rt.Some("\x00"))]
        for n, want in cases:
            with self.subTest(n=n):
                self.assertEqual(rt.qrn_from_code_point(n, SPAN), want)
        self.assertEqual(fault_of(rt.qrn_from_code_point, "A", SPAN), ("QRN5001", "expected `int`"))


if __name__ == "__main__":
    unittest.main()
