"""Builtin receiver methods read as values: the member read that binds them,
their calls (directly, as callbacks, cooperatively), their faults, and the
`let mut` rule of the in-place mutators."""

import re
import unittest

from support import ROOT, SPAN, drive, fault_of, record, rt

MUTABLE = "`{}` is not `let mut`; in-place collection mutation requires a mutable binding (§9)"


def bound(value, name):
    return rt.qrn_member(value, rt._mangle(name), name, SPAN)


def call(value, name, *args, **kwargs):
    return rt.qrn_call(bound(value, name), args, kwargs, SPAN)


def ok(value):
    return rt.qrn_json_parse(value, SPAN).value


class MemberRead(unittest.TestCase):
    def test_bound_methods_answer_as_their_direct_calls(self):
        m = rt.qrn_map_of([("a", 1), ("b", 2)], SPAN)
        s = rt.qrn_set_of([1, 2], SPAN)
        rows = [
            ([3, 1, 2], "get", (1,), rt.Some(1)),
            ([3, 1, 2], "get", (5,), None),
            ([3, 1, 2], "slice", (1, 3), [1, 2]),
            (["b", "a"], "join", ("-",), "b-a"),
            ([3, 1, 2], "indexOf", (2,), rt.Some(2)),
            ([3, 1, 2], "sorted", (), [1, 2, 3]),
            ([3, 1, 2], "map", (lambda x: x * 10,), [30, 10, 20]),
            ([3, 1, 2], "filter", (lambda x: x > 1,), [3, 2]),
            ([3, 1, 2], "reduce", (0, lambda a, x: a + x), 6),
            ([3, 1, 2], "sortedBy", (lambda x: -x,), [3, 2, 1]),
            ("  hi ", "trim", (), "hi"),
            ("a,b,,c", "split", (",",), ["a", "b", "", "c"]),
            ("héllo", "indexOf", ("l",), rt.Some(2)),
            ("ab", "scalars", (), ["a", "b"]),
            (m, "get", ("b",), rt.Some(2)),
            (m, "getOr", ("z", 0), 0),
            (m, "containsKey", ("a",), True),
            (m, "isEmpty", (), False),
            (m, "mapValues", (lambda v: v * 2,), rt.qrn_map_of([("a", 2), ("b", 4)], SPAN)),
            (m, "filter", (lambda k, v: v > 1,), rt.qrn_map_of([("b", 2)], SPAN)),
            (s, "contains", (2,), True),
            (s, "toArray", (), [1, 2]),
            (rt.Some(4), "map", (lambda x: x + 1,), rt.Some(5)),
            (None, "map", (lambda x: x + 1,), None),
            (rt.Some(4), "okOr", ("e",), rt.Ok(4)),
            (None, "okOrElse", (lambda: "none",), rt.Err("none")),
            (rt.Ok(2), "flatMap", (lambda x: rt.Ok(x * 3),), rt.Ok(6)),
            (rt.Err("e"), "map", (lambda x: x,), rt.Err("e")),
            (ok('{"a": [1, 2]}'), "kind", (), "object"),
            (ok('[7, 8]'), "length", (), rt.Some(2)),
            (rt.QrnBytes(b"\x01\xff"), "toHex", (), "01ff"),
            (rt.QrnBytes(b"\x01\xff"), "length", (), 2),
            (rt.QrnByteBuffer(bytearray(b"\x05")), "get", (0,), 5),
            (rt.qrn_regex_compile("a+", SPAN).value, "isMatch", ("baa",), True),
            (rt.qrn_url_parse("https://x.org/p?q", SPAN).value, "path", (), "/p"),
            (rt.QrnNewtype("Id", 9), "value", (), 9),
        ]
        for receiver, name, args, want in rows:
            with self.subTest(kind=rt.qrn_kind(receiver), name=name):
                self.assertEqual(call(receiver, name, *args), want)

    def test_a_bound_method_shares_its_receiver(self):
        xs = [1]
        get, push, sort = bound(xs, "get"), bound(xs, "push"), bound(xs, "sort")
        xs.append(9)
        self.assertEqual(get(1), rt.Some(9))
        self.assertEqual(push(0), rt.QRN_UNIT)
        self.assertEqual(sort(), rt.QRN_UNIT)
        self.assertEqual(xs, [0, 1, 9])
        m = rt.qrn_map_new()
        bound(m, "insert")("k", 1)
        bound(m, "update")("k", 0, lambda v: v + 1)
        self.assertEqual(rt.qrn_render(m), "Map{k: 2}")

    def test_fields_and_properties_come_first(self):
        r = record([("get", 5), ("push", 6)])
        self.assertEqual((bound(r, "get"), bound(r, "push")), (5, 6))
        self.assertEqual(bound([1, 2], "length"), 2)
        self.assertEqual(bound(rt.qrn_map_of([("a", 1)], SPAN), "keys"), ["a"])
        self.assertEqual(rt.qrn_member_rooted(r, rt._mangle("push"), "push", "r", SPAN), 6)

    def test_members_a_kind_does_not_have(self):
        rows = [([1], "okOr", "Array"), ([1], "trim", "Array"), ("s", "get", "string"), (1.5, "map", "float"),
                (rt.Some(1), "filter", "Option"), (rt.QrnNewtype("Id", 1), "get", "newtype")]
        for receiver, name, kind in rows:
            with self.subTest(kind=kind, name=name):
                self.assertEqual(fault_of(bound, receiver, name),
                                 ("QRN5006", f"`{kind}` has no member `{name}` (or it lands in a later slice)"))

    def test_renders_and_compares_as_a_function(self):
        get = bound([1], "get")
        self.assertEqual((rt.qrn_kind(get), rt.qrn_render(get), rt.qrn_render([get, rt.Some(get)])),
                         ("function", "<function>", "[<function>, Some(<function>)]"))
        self.assertEqual(fault_of(rt.qrn_eq, get, get, SPAN), fault_of(rt.qrn_eq, len, len, SPAN))
        self.assertTrue(rt.qrn_type_matches(get, ("function", 1, False)))
        self.assertFalse(rt.qrn_type_matches(get, ("function", 2, False)))


class Calls(unittest.TestCase):
    def test_argument_faults(self):
        get, insert = bound([1, 2], "get"), bound([1, 2], "insert")
        rows = [
            (get, (1, 2), {}, "expected 1 argument(s), found 2"),
            (get, (), {}, "expected 1 argument(s), found 0"),
            (get, (), {"j": 1}, "no parameter named `j` (§5)"),
            (get, (1,), {"i": 1}, "parameter `i` is given twice (§5)"),
            (insert, (), {"value": 1}, "missing argument for parameter `index` (§5)"),
            (get, (), {rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW: [1]}, "spread arguments require a variadic parameter (§5)"),
        ]
        for fn, args, kwargs, message in rows:
            with self.subTest(message=message):
                self.assertEqual(fault_of(rt.qrn_call, fn, args, kwargs, SPAN), ("QRN5004", message))
                self.assertEqual(fault_of(lambda: drive(rt.qrn_call_cooperative(fn, args, kwargs, SPAN))),
                                 ("QRN5004", message))

    def test_named_arguments_by_source_or_python_name(self):
        insert = bound(xs := [1, 2], "insert")
        insert(value=0, index=0)
        rt.qrn_call(insert, (), {rt._mangle("index"): 3, rt._mangle("value"): 9}, SPAN)
        self.assertEqual(xs, [0, 1, 2, 9])

    def test_kind_faults_are_the_direct_routines(self):
        rows = [([1], "join", (1,)), ("s", "split", ("",)), ([1], "insert", (5, 0)), ([1], "map", (1,))]
        for receiver, name, args in rows:
            with self.subTest(name=name):
                direct = getattr(rt, rt._BOUND_ROUTINES[(rt.qrn_kind(receiver), name)][0].__name__)
                self.assertEqual(fault_of(call, receiver, name, *args), fault_of(direct, receiver, *args, SPAN))

    def test_a_call_names_its_span_and_a_callback_the_reads(self):
        get = rt.qrn_member([1], "_q_676574", "get", (1, 2, 3))
        with self.assertRaises(rt.QrnFault) as raised:
            rt.qrn_call(get, ("x", "y"), {}, (4, 5, 6))
        self.assertEqual(raised.exception.span, (4, 5, 6))
        with self.assertRaises(rt.QrnFault) as raised:
            rt.qrn_array_map([[1]], bound([1], "join"), SPAN)
        self.assertEqual(raised.exception.span, SPAN)

    def test_cooperative_calls_drive_callbacks_through_the_twins(self):
        def slow(x):
            yield None
            return x + 1
        mapper = bound([1, 2], "map")
        self.assertEqual(drive(rt.qrn_call_cooperative(mapper, (slow,), {}, SPAN)), (2, [2, 3]))
        self.assertEqual(drive(rt.qrn_call_cooperative(bound([1], "get"), (0,), {}, SPAN)), (0, rt.Some(1)))


class MutatorRoots(unittest.TestCase):
    def test_a_mutator_through_an_immutable_binding(self):
        rows = [([1], "push"), ("text", "clear"), (rt.qrn_map_new(), "insert"), (rt.QrnNewtype("Id", 1), "sort")]
        for receiver, name in rows:
            with self.subTest(kind=rt.qrn_kind(receiver), name=name):
                self.assertEqual(fault_of(rt.qrn_member_rooted, receiver, rt._mangle(name), name, "xs", SPAN),
                                 ("QRN5003", MUTABLE.format("xs")))
        self.assertEqual(rt.qrn_member_rooted([1, 2], "_q_676574", "get", "xs", SPAN)(0), rt.Some(1))
        self.assertEqual(rt.qrn_member_rooted([1, 2], "_q_707573", "length", "xs", SPAN), 2)
        self.assertEqual(rt.qrn_member_rooted([1], "_q_70757368", "push", None, SPAN)(2), rt.QRN_UNIT)

    def test_optional_reads(self):
        read = rt.qrn_optional_member_rooted
        self.assertIsNone(read(None, "_q_70757368", "push", "o", SPAN))
        self.assertEqual(fault_of(read, rt.Some([1]), "_q_70757368", "push", "o", SPAN), ("QRN5003", MUTABLE.format("o")))
        self.assertEqual(rt.qrn_call(read(rt.Some([1]), "_q_676574", "get", "o", SPAN).value, (0,), {}, SPAN), rt.Some(1))


class Table(unittest.TestCase):
    # The registry's methods of kinds the runtime has values of that no
    # Python routine answers: their direct calls are declined at build time.
    WITHOUT_PYTHON_ROUTINE = {("int", "atLeast"), ("int", "atMost"), ("Regex", "find"), ("Regex", "findAll"),
                              ("URL", "scheme"), ("URL", "host"), ("URL", "query"), ("URL", "fragment")}
    # Kinds no Python value has: the Python target declines what makes them.
    NO_PYTHON_VALUE = {"Path", "Date", "BigInt", "Decimal"}

    def test_every_method_of_a_python_kind_is_bound_and_matches_the_registry(self):
        text = (ROOT / "src" / "quarn_value" / "builtins.def").read_text(encoding="utf-8")
        rows = re.findall(r'^QUARN_BUILTIN\(\w+, Method, "([^"]*)", "([^"]*)"', text, re.M)
        registry = {key for key in rows if key[0] not in self.NO_PYTHON_VALUE}
        registry |= {("Array", name) for name in re.findall(r'^QUARN_BUILTIN\(\w+, Free, "", "(\w+)", \d+, \d+, "[^"]*x', text, re.M)}
        self.assertEqual(set(rt._BOUND_ROUTINES), registry - self.WITHOUT_PYTHON_ROUTINE)
        self.assertLessEqual(self.WITHOUT_PYTHON_ROUTINE, registry)
        for key, method in rt._BOUND_METHODS.items():
            with self.subTest(key=key):
                self.assertEqual(method.cooperative is not None, "c" in rt._RECEIVER_METHOD_ROWS[key][3])
        mutators = set(re.findall(r'^QUARN_BUILTIN\(\w+, Method, "[^"]*", "(\w+)", \d+, \d+, "[^"]*m', text, re.M))
        self.assertEqual(rt._MUTATOR_NAMES, mutators)


if __name__ == "__main__":
    unittest.main()
