"""Checked integer arithmetic, float rules, structural equality, ordering and keys."""

import math
import unittest

from support import SPAN, bits, fault_of, record, rt

NAN = rt.qrn_f64_from_bits(0x7FF8000000000000)
INF = math.inf
CANONICAL_NAN_BITS = 0x7FF8000000000000


def not_defined(operator, a, b):
    return ("QRN5001", f"`{operator}` is not defined for `{a}` and `{b}`")


class Integers(unittest.TestCase):
    def test_table(self):
        add, sub, mul = rt.qrn_add_i64, rt.qrn_sub_i64, rt.qrn_mul_i64
        div, rem, pw = rt.qrn_div_trunc_i64, rt.qrn_rem_trunc_i64, rt.qrn_pow_i64
        cases = [
            (div, -7, 2, -3), (rem, -7, 2, -1), (rem, 7, -2, 1), (div, 7, -2, -3), (div, -7, -2, 3), (rem, -7, -2, -1),
            (add, rt.INT_MAX, 0, rt.INT_MAX), (sub, rt.INT_MIN, 0, rt.INT_MIN), (mul, -1, rt.INT_MAX, -rt.INT_MAX),
            (pw, 2, 62, 2**62), (pw, 0, 0, 1), (pw, -2, 63, rt.INT_MIN), (pw, 1, rt.U32_MAX, 1), (pw, -1, rt.U32_MAX, -1),
            (pw, 3, 39, 3**39), (div, rt.INT_MIN, 1, rt.INT_MIN), (rem, rt.INT_MIN, 1, 0),
        ]
        for fn, a, b, want in cases:
            with self.subTest(fn=fn.__name__, a=a, b=b):
                self.assertEqual(fn(a, b, SPAN), want)

    def test_faults(self):
        cases = [
            (rt.qrn_add_i64, rt.INT_MAX, 1, ("QRN4004", "integer addition overflows")),
            (rt.qrn_sub_i64, rt.INT_MIN, 1, ("QRN4004", "integer subtraction overflows")),
            (rt.qrn_mul_i64, 2**32, 2**31, ("QRN4004", "integer multiplication overflows")),
            (rt.qrn_div_trunc_i64, 1, 0, ("QRN4002", "integer division by zero")),
            (rt.qrn_rem_trunc_i64, 1, 0, ("QRN4002", "integer remainder by zero")),
            (rt.qrn_div_trunc_i64, rt.INT_MIN, -1, ("QRN4004", "integer division overflows")),
            (rt.qrn_rem_trunc_i64, rt.INT_MIN, -1, ("QRN4004", "integer remainder overflows")),
            (rt.qrn_pow_i64, 2, 63, ("QRN4004", "integer exponentiation overflows")),
            (rt.qrn_pow_i64, 2, -1, ("QRN4005", "integer exponent must be non-negative; use float operands")),
            (rt.qrn_pow_i64, 5, 2**32, ("QRN4004", "integer exponentiation overflows")),
            (rt.qrn_pow_i64, 0, 2**32, ("QRN4004", "integer exponentiation overflows")),
            (rt.qrn_add_i64, 1, 1.0, ("QRN5001", "expected `int`")),
            (rt.qrn_lt_i64, 1, "2", ("QRN5001", "expected `int`")),
        ]
        for fn, a, b, want in cases:
            with self.subTest(fn=fn.__name__, a=a, b=b):
                self.assertEqual(fault_of(fn, a, b, SPAN), want)

    def test_huge_python_ints_never_pass(self):
        self.assertEqual(fault_of(rt.qrn_i64, 2**63, SPAN), ("QRN4004", "integer value is outside i64 range"))
        self.assertEqual(fault_of(rt.qrn_i64, -(2**200), SPAN), ("QRN4004", "integer value is outside i64 range"))
        self.assertEqual(rt.qrn_i64(rt.INT_MIN, SPAN), rt.INT_MIN)
        self.assertEqual(fault_of(rt.qrn_i64, True, SPAN), ("QRN5001", "expected `int`"))
        self.assertEqual(fault_of(rt.qrn_add_i64, 2**100, 0, SPAN), ("QRN4004", "integer addition overflows"))
        self.assertEqual(fault_of(rt.qrn_div, 2**64, 1, SPAN), ("QRN4004", "integer division overflows"))
        self.assertEqual(fault_of(rt.qrn_neg, -(2**64), SPAN), ("QRN4004", "integer negation overflows"))

    def test_comparisons(self):
        for fn, want in ((rt.qrn_lt_i64, True), (rt.qrn_le_i64, True), (rt.qrn_gt_i64, False), (rt.qrn_ge_i64, False)):
            self.assertIs(fn(1, 2, SPAN), want)


class Floats(unittest.TestCase):
    def test_arithmetic_table(self):
        cases = [
            (rt.qrn_div, 0.0, 0.0, CANONICAL_NAN_BITS), (rt.qrn_div, -0.0, 0.0, CANONICAL_NAN_BITS),
            (rt.qrn_div, NAN, 0.0, CANONICAL_NAN_BITS), (rt.qrn_div, 1.0, -0.0, bits(-INF)),
            (rt.qrn_div, -1.0, 0.0, bits(-INF)), (rt.qrn_div, -1.0, -0.0, bits(INF)), (rt.qrn_div, INF, 0.0, bits(INF)),
            (rt.qrn_div, 1.0, 4.0, bits(0.25)), (rt.qrn_div, INF, INF, CANONICAL_NAN_BITS),
            (rt.qrn_sub, INF, INF, CANONICAL_NAN_BITS), (rt.qrn_mul, 0.0, INF, CANONICAL_NAN_BITS),
            (rt.qrn_add, rt.qrn_f64_from_bits(0xFFF8000000000001), 1.0, CANONICAL_NAN_BITS),
            (rt.qrn_pow, -1.0, 0.5, CANONICAL_NAN_BITS), (rt.qrn_pow, 0.0, -1.0, bits(INF)),
            (rt.qrn_pow, -0.0, -1.0, bits(-INF)), (rt.qrn_pow, -0.0, -2.0, bits(INF)), (rt.qrn_pow, -0.0, -0.5, bits(INF)),
            (rt.qrn_pow, 10.0, 400.0, bits(INF)), (rt.qrn_pow, -10.0, 401.0, bits(-INF)), (rt.qrn_pow, -10.0, 400.0, bits(INF)),
            (rt.qrn_pow, -8.0, 1.0 / 3.0, CANONICAL_NAN_BITS), (rt.qrn_pow, 2.0, 10.0, bits(1024.0)),
            (rt.qrn_pow, -2.0, 3.0, bits(-8.0)), (rt.qrn_pow, NAN, 0.0, bits(1.0)),
        ]
        for fn, a, b, want in cases:
            with self.subTest(fn=fn.__name__, a=a, b=b):
                self.assertEqual(bits(fn(a, b, SPAN)), want)

    def test_negation_keeps_nan_payloads(self):
        payload = rt.qrn_f64_from_bits(0x7FF8000000000001)
        self.assertEqual(bits(rt.qrn_neg(payload, SPAN)), 0xFFF8000000000001)
        self.assertEqual(bits(rt.qrn_neg(0.0, SPAN)), 1 << 63)

    def test_ordering_with_nan_is_false(self):
        for fn in (rt.qrn_lt, rt.qrn_le, rt.qrn_gt, rt.qrn_ge):
            self.assertFalse(fn(NAN, 1.0, SPAN))


class GenericOperators(unittest.TestCase):
    def test_int_operands_answer_as_the_int_routines(self):
        # The generic operators take two ints on a short path of their own:
        # every sign, zero and both edges give the int routines' answers and faults.
        values = (0, 1, -1, 7, -7, 2, -2, rt.INT_MAX, rt.INT_MIN)
        pairs = ((rt.qrn_add, rt.qrn_add_i64), (rt.qrn_sub, rt.qrn_sub_i64), (rt.qrn_mul, rt.qrn_mul_i64),
                 (rt.qrn_div, rt.qrn_div_trunc_i64), (rt.qrn_rem, rt.qrn_rem_trunc_i64), (rt.qrn_lt, rt.qrn_lt_i64),
                 (rt.qrn_le, rt.qrn_le_i64), (rt.qrn_gt, rt.qrn_gt_i64), (rt.qrn_ge, rt.qrn_ge_i64))
        for a in values:
            for b in values:
                for generic, ints in pairs:
                    with self.subTest(fn=generic.__name__, a=a, b=b):
                        self.assertEqual(fault_of(generic, a, b, SPAN) or generic(a, b, SPAN),
                                         fault_of(ints, a, b, SPAN) or ints(a, b, SPAN))
                with self.subTest(fn="qrn_ne", a=a, b=b):
                    self.assertIs(rt.qrn_ne(a, b, SPAN), not rt.qrn_eq(a, b, SPAN))
                with self.subTest(fn="qrn_rem_trunc_i64", a=a, b=b):
                    want = fault_of(rt.qrn_rem_trunc_i64, a, b, SPAN) or (a - int(a / b) * b if abs(a) < 2**52 else None)
                    if want is not None:
                        self.assertEqual(fault_of(rt.qrn_rem_trunc_i64, a, b, SPAN) or rt.qrn_rem_trunc_i64(a, b, SPAN),
                                         want)
            with self.subTest(fn="qrn_neg", a=a):
                self.assertEqual(fault_of(rt.qrn_neg, a, SPAN) or rt.qrn_neg(a, SPAN),
                                 ("QRN4004", "integer negation overflows") if a == rt.INT_MIN else -a)
        self.assertEqual(fault_of(rt.qrn_lt, True, 1, SPAN), not_defined("Lt", "bool", "int"))

    def test_mixed_operands_never_convert(self):
        # The interpreter's words: the operator and both kinds.
        operators = ((rt.qrn_add, "Add"), (rt.qrn_sub, "Sub"), (rt.qrn_mul, "Mul"), (rt.qrn_div, "Div"),
                     (rt.qrn_pow, "Pow"), (rt.qrn_rem, "Rem"), (rt.qrn_lt, "Lt"), (rt.qrn_ge, "Ge"))
        for fn, name in operators:
            for a, b, kinds in ((1, 1.0, ("int", "float")), (1.0, 1, ("float", "int")), ("a", 1, ("string", "int")),
                                ([1], [1], ("Array", "Array")), (None, True, ("Option", "bool"))):
                with self.subTest(fn=fn.__name__, a=a, b=b):
                    self.assertEqual(fault_of(fn, a, b, SPAN), not_defined(name, *kinds))
        self.assertEqual(rt.qrn_add("a", "b", SPAN), "ab")
        self.assertEqual(fault_of(rt.qrn_sub, "a", "b", SPAN), not_defined("Sub", "string", "string"))
        self.assertEqual(fault_of(rt.qrn_rem, 1.5, 1.0, SPAN),
                         ("QRN5001", "`%` is `int`-only; floating-point remainder is a standard-library matter (§2)"))

    def test_negation(self):
        self.assertEqual(rt.qrn_neg(5, SPAN), -5)
        self.assertEqual(fault_of(rt.qrn_neg, rt.INT_MIN, SPAN), ("QRN4004", "integer negation overflows"))
        self.assertEqual(fault_of(rt.qrn_neg, True, SPAN), ("QRN5001", "unary `Minus` is not defined for `bool`"))

    def test_condition_and_coalesce(self):
        self.assertIs(rt.qrn_condition(False, SPAN), False)
        # Each construct's guard names it and the kind it was given.
        for fn, value, message in [
            (rt.qrn_condition, 1, "`if` condition must be `bool`, found `int`"),
            (rt.qrn_while_condition, None, "`while` condition must be `bool`, found `Option`"),
            (rt.qrn_case_guard, "yes", "`case` guard must be `bool`, found `string`"),
            (rt.qrn_logical_operand, rt.QRN_NULL, "logical operand must be `bool`, found `null`"),
            (rt.qrn_not, 1, "unary `Not` is not defined for `int`"),
        ]:
            with self.subTest(fn=fn.__name__):
                self.assertEqual(fault_of(fn, value, SPAN), ("QRN5001", message))
                self.assertIs(fn(False, SPAN), fn is rt.qrn_not)
        calls = []
        fallback = lambda: calls.append(1) or "fb"  # noqa: E731
        self.assertEqual(rt.qrn_coalesce(rt.Some(None), fallback), None)
        self.assertEqual(rt.qrn_coalesce(5, fallback), 5)
        self.assertEqual(calls, [])
        self.assertEqual([rt.qrn_coalesce(v, fallback) for v in (None, rt.QRN_NULL)], ["fb", "fb"])

    def test_ordering_tests(self):
        red, blue = rt.QrnEnum("Color", "Red", 0), rt.QrnEnum("Color", "Blue", 1)
        self.assertTrue(rt.qrn_lt(red, blue, SPAN))
        self.assertTrue(rt.qrn_lt(rt.QrnEnum("S", "A", 0, (1,)), rt.QrnEnum("S", "A", 0, (2,)), SPAN))
        self.assertTrue(rt.qrn_ge(rt.QrnNewtype("W", 2), rt.QrnNewtype("W", 1), SPAN))
        self.assertTrue(rt.qrn_lt(rt.QrnBytes(b"a"), rt.QrnBytes(b"ab"), SPAN))
        self.assertTrue(rt.qrn_lt("Z", "a", SPAN))
        self.assertEqual(fault_of(rt.qrn_lt, rt.QrnNewtype("W", 1), rt.QrnNewtype("V", 1), SPAN),
                         ("QRN5007", "`newtype` values are not comparable"))
        # Nominal records order by their fields in declaration order;
        # structural records do not order.
        self.assertTrue(rt.qrn_lt(record([("x", 1), ("y", 9)], "P"), record([("x", 2), ("y", 0)], "P"), SPAN))
        self.assertTrue(rt.qrn_ge(record([("x", 1)], "P"), record([("x", 1)], "P"), SPAN))
        self.assertEqual(fault_of(rt.qrn_lt, record([("x", 1)]), record([("x", 2)]), SPAN),
                         not_defined("Lt", "record", "record"))
        self.assertEqual(fault_of(rt.qrn_lt, record([("x", 1)], "P"), 1, SPAN),
                         ("QRN5007", "`record` values are not comparable"))
        # A NaN inside a nominal value orders as equal, so `<=` holds.
        self.assertTrue(rt.qrn_le(rt.QrnNewtype("W", NAN), rt.QrnNewtype("W", 1.0), SPAN))


class Equality(unittest.TestCase):
    def test_table(self):
        cases = [
            ([1, 2], [1, 2], True), ([1, 2], [1, 3], False), ([1], [1, 2], False), (1, 1.0, False), (True, 1, False),
            (0.0, -0.0, True), (NAN, NAN, False), ("a", "a", True), (rt.QRN_UNIT, rt.QRN_UNIT, True),
            (rt.QRN_NULL, None, False), (None, None, True), (rt.Some(1), rt.Some(1), True), (rt.Ok(1), rt.Err(1), False),
            (rt.QrnBytes(b"a"), rt.QrnBytes(b"a"), True), (rt.QrnNewtype("A", 1), rt.QrnNewtype("B", 1), False),
            (rt.QrnNewtype("A", 1), 1, False), (rt.QrnEnum("E", "A", 0, (1,)), rt.QrnEnum("E", "A", 0, (1,)), True),
            (rt.QrnEnum("E", "A", 0, (1,)), rt.QrnEnum("E", "A", 0, (1, 2)), False),
            (record([("x", 1)], "P"), record([("x", 1)], "Q"), False),
            (record([("x", 1), ("y", 2)], "P"), record([("y", 2), ("x", 1)], "P"), False),
            (record([("b", 2), ("a", 1)]), record([("a", 1), ("b", 2)]), True),
            (record([("a", 1)]), record([("a", 1)], "P"), False), (record([("a", 1)], "P"), record([("a", 1)]), False),
            (rt.qrn_make_template("p", ["a"], []), rt.qrn_make_template("p", ["a"], []), False),
            (rt.QrnUrl("https://x.org/", "https", "x.org", "/", (), None),
             rt.QrnUrl("https://x.org/", "https", "x.org", "/", (), None), True),
            # Options of scalars take a direct path; mixed payloads take the walk.
            (rt.Some(True), rt.Some(True), True), (rt.Some(True), rt.Some(1), False), (rt.Some(1), rt.Some(1.0), False),
            (rt.Some("a"), rt.Some("a"), True), (rt.Some(2), rt.Some(3), False), (rt.Some(True), None, False),
            (rt.Some(0.0), rt.Some(-0.0), True), (rt.Some(float("nan")), rt.Some(float("nan")), False),
            (rt.Some(rt.Some(1)), rt.Some(rt.Some(1)), True),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertIs(rt.qrn_eq(a, b, SPAN), want)
                self.assertIs(rt.qrn_ne(a, b, SPAN), not want)

    def test_refusals_name_the_lower_ranked_refused_operand(self):
        # The refused kinds rank Map, Set, File, Regex, TOMLValue, function,
        # range, JSONValue, ByteBuffer; of two refused operands the one
        # earlier in that order is named, whichever side it is on.
        cases = [
            (rt.QrnMap(), 1, "Map"), (1, rt.QrnSet(), "Set"), (rt.QrnSet(), rt.QrnMap(), "Map"),
            (rt.QrnMap(), rt.QrnSet(), "Map"), (len, rt.QrnFile(None, 1), "File"),
            (rt.QrnRegex("a", None), rt.QrnRegex("a", None), "Regex"), (rt.QrnToml({}), 1, "TOMLValue"),
            (rt.QrnByteBuffer(bytearray()), rt.QrnToml({}), "TOMLValue"), (rt.QrnJson("null"), len, "function"),
            (rt.QrnRange(0, 1, True, 1), rt.QrnJson("null"), "range"),
            (rt.QrnFile(None, 1), 1, "File"), (rt.QrnJson("null"), 1, "JSONValue"),
            (rt.QrnByteBuffer(bytearray()), rt.QrnByteBuffer(bytearray()), "ByteBuffer"),
            (rt.QrnRange(0, 1, True, 1), 1, "range"), (len, 1, "function"), (rt.qrn_compose(len, len, SPAN), 1, "function"),
            ([1, rt.QrnMap()], [1, rt.QrnMap()], "Map"), ([1, 2], [1, rt.QrnMap()], "Map"),
        ]
        for a, b, kind in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(fault_of(rt.qrn_eq, a, b, SPAN), ("QRN5007", f"`{kind}` values are not comparable"))
        self.assertEqual(fault_of(rt.qrn_eq, record([("a", 1)]), record([("b", 1)]), SPAN),
                         ("QRN5007", "records with different field sets are not comparable"))

    def test_an_earlier_difference_decides_before_a_later_refusal(self):
        self.assertFalse(rt.qrn_eq([1, rt.QrnMap()], [2, rt.QrnMap()], SPAN))

    def test_cycles_and_depth_end_in_the_budget_fault(self):
        a, b = [], []
        a.append(a)
        b.append(b)
        budget = ("QRN5007", "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels")
        self.assertEqual(fault_of(rt.qrn_eq, a, b, SPAN), budget)
        deep_a, deep_b = 1, 1
        for _ in range(129):
            deep_a, deep_b = rt.Some(deep_a), rt.Some(deep_b)
        self.assertEqual(fault_of(rt.qrn_eq, deep_a, deep_b, SPAN), budget)
        self.assertTrue(rt.qrn_eq(rt.Some(deep_a).value.value, rt.Some(deep_b).value.value, SPAN))
        self.assertTrue(rt.qrn_eq(list(range(99_999)), list(range(99_999)), SPAN))
        self.assertEqual(fault_of(rt.qrn_eq, list(range(100_000)), list(range(100_000)), SPAN), budget)


class Ordering(unittest.TestCase):
    def test_order_compare(self):
        cases = [
            (1, 2, -1), ("b", "a", 1), (NAN, 1.0, 0), (rt.QrnBytes(b"b"), rt.QrnBytes(b"a"), 1),
            (rt.QrnEnum("E", "A", 0), rt.QrnEnum("E", "B", 1), -1), (rt.QrnEnum("E", "A", 0, (1,)), rt.QrnEnum("E", "A", 0), 1),
            (rt.QrnNewtype("N", 3), rt.QrnNewtype("N", 3), 0), (record([("x", 1)], "P"), record([("x", 2)], "P"), -1),
            (record([("x", 1)], "P"), record([("x", 1), ("y", 1)], "P"), -1),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(rt._qrn_order_compare(a, b, SPAN), want)

    def test_order_refusals(self):
        cases = [
            (rt.QrnEnum("A", "X", 0), rt.QrnEnum("B", "X", 0), ("QRN5007", "`enum` values are not comparable")),
            (rt.QrnEnum("RoundingMode", "Up", 0), rt.QrnEnum("RoundingMode", "Up", 0),
             ("QRN5007", "`RoundingMode` values are not comparable")),
            (rt.QrnEnum("E", "X", 0), 1, ("QRN5007", "`enum` values are not comparable")),
            (1, rt.QrnEnum("E", "X", 0), ("QRN5007", "`int` values are not comparable")),
            (rt.QrnNewtype("N", 1), 1, ("QRN5007", "`newtype` values are not comparable")),
            (record([("x", 1)], "P"), record([("x", 1)], "Q"), ("QRN5007", "`record` values are not comparable")),
            (record([("x", 1)]), record([("x", 1)]), ("QRN5007", "`record` values are not comparable")),
            (1, 1.0, ("QRN5007", "`int` values are not comparable")),
            ([1], [1], ("QRN5007", "`Array` values are not comparable")),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(fault_of(rt._qrn_order_compare, a, b, SPAN), want)


class Keys(unittest.TestCase):
    def test_snapshots_round_trip(self):
        values = [
            True, 1, "s", rt.QRN_UNIT, rt.QRN_NULL, None, rt.QrnBytes(b"\x00"), rt.Some([1, rt.Err(2)]),
            rt.QrnNewtype("N", 1.5), rt.QrnEnum("E", "A", 2, ("p",)), record([("b", 1), ("a", 2)]),
            record([("y", 1), ("x", 2)], "P"),
        ]
        for value in values:
            with self.subTest(value=value):
                self.assertTrue(rt.qrn_eq(rt._key_to_value(rt._key(value, SPAN)), value, SPAN))
        self.assertEqual(bits(rt._key_to_value(rt._key(-0.0))), 1 << 63)

    def test_values_of_different_kinds_are_different_keys(self):
        # An int or a string is its own key, so no other kind's key may equal
        # one, at the top or nested: Python holds True == 1 and 1 == 1.0.
        values = [1, True, 1.0, "1", 0, False, 0.0, "", "True", rt.QRN_UNIT, rt.QRN_NULL, None, [1], [True], [1.0],
                  ["1"], [], rt.Some(1), rt.Some(True), rt.Ok(1), rt.Err(1), rt.QrnNewtype("N", 1),
                  rt.QrnNewtype("N", True), rt.QrnEnum("E", "A", 0, (1,)), rt.QrnEnum("E", "A", 0, (True,)),
                  record([("a", 1)]), record([("a", True)]), record([("a", 1)], "P"), rt.QrnBytes(b"1"),
                  rt.QrnUrl("https://x.org/", "https", "x.org", "/", (), None)]
        snaps = [rt._key(v, SPAN) for v in values]
        for i, a in enumerate(snaps):
            for j, b in enumerate(snaps):
                with self.subTest(a=values[i], b=values[j]):
                    self.assertEqual(a == b, i == j)
        self.assertEqual(len(dict.fromkeys(snaps)), len(values))
        for value in values:
            with self.subTest(value=value):
                back = rt._key_to_value(rt._key(value, SPAN))
                self.assertIs(type(back), type(value))
                self.assertEqual(rt.qrn_kind(back), rt.qrn_kind(value))

    def test_matching(self):
        self.assertEqual(rt._key(0.0), rt._key(-0.0))
        self.assertNotEqual(rt._key(NAN), rt._key(NAN))
        self.assertEqual(len({rt._key(1), rt._key(1.0), rt._key(True)}), 3)
        self.assertEqual(rt._key(record([("b", 1), ("a", 2)])), rt._key(record([("a", 2), ("b", 1)])))
        self.assertEqual(rt._key(rt.QrnNewtype("N", 1, "m")), rt._key(rt.QrnNewtype("N", 1)))

    def test_refusals(self):
        cases = [
            (rt.QrnByteBuffer(bytearray()), "ByteBuffer"), (rt.QrnMap(), "Map"), (rt.QrnSet(), "Set"),
            (rt.QrnFile(None, 1), "File"), (rt.QrnJson("null"), "JSONValue"),
            (rt.QrnEnum("RoundingMode", "Up", 0), "RoundingMode"), (rt.QrnRange(0, 1, True, 1), "range"),
            ([rt.QrnMap()], "Map"),
        ]
        for value, kind in cases:
            with self.subTest(kind=kind):
                self.assertEqual(fault_of(rt._key, value, SPAN), ("QRN5007", f"`{kind}` values are not comparable"))
        with self.assertRaisesRegex(TypeError, "unknown Quarn key tag"):
            rt._key_to_value(("what", 1))

    def test_cycle_ends_in_the_budget_fault(self):
        cell = []
        cell.append(cell)
        self.assertEqual(fault_of(rt._key, cell, SPAN),
                         ("QRN5007", "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels"))


if __name__ == "__main__":
    unittest.main()
