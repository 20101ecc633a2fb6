"""Nominal record literals and updates, enums, newtypes and runtime type tests."""

import sys
import unittest
from dataclasses import make_dataclass

from support import SPAN, drive, fault_of, record, rt

User = make_dataclass("User", [("_q_6e", object), ("_q_61", object)], frozen=True, slots=True,
                      namespace={"__quarn_record_fields__": (("_q_6e", "n"), ("_q_61", "a")),
                                 "__quarn_record_id__": "User"})
DECLARED = [("_q_6e", "n", None), ("_q_61", "a", lambda: 7)]


def logging_thunk(log):
    """A maker of field thunks that note their name in `log` when run."""
    def thunk(name, value):
        def run():
            log.append(name)
            return value
        return run
    return thunk


class Literals(unittest.TestCase):
    def test_order_spread_written_and_defaults(self):
        log = []
        thunk = logging_thunk(log)
        base = User("b", 1)
        u = rt.qrn_nominal_record(User, "User", DECLARED, thunk("spread", base), [("_q_6e", "n", thunk("n", "w"))], SPAN)
        self.assertEqual((u, log), (User("w", 1), ["spread", "n"]))
        defaulted = rt.qrn_nominal_record(User, "User", DECLARED, None, [("_q_6e", "n", lambda: "x")], SPAN)
        self.assertEqual(defaulted, User("x", 7))
        never = rt.qrn_nominal_record(User, "User", [("_q_6e", "n", None), ("_q_61", "a", lambda: 1 / 0)], None,
                                      [("_q_6e", "n", lambda: "x"), ("_q_61", "a", lambda: 2)], SPAN)
        self.assertEqual(never, User("x", 2))

    def test_faults(self):
        ran = []
        twice = [("_q_6e", "n", lambda: ran.append(1)), ("_q_6e", "n", lambda: ran.append(2))]
        self.assertEqual(fault_of(rt.qrn_nominal_record, User, "User", DECLARED, None, twice, SPAN),
                         ("QRN5004", "field `n` is given twice in `User`"))
        self.assertEqual(ran, [])
        cases = [
            ((None, []), ("QRN5004", "record `User` is missing field `n`")),
            ((None, [("_q_78", "x", lambda: 1)]), ("QRN5006", "record `User` has no field `x`")),
            ((lambda: 5, []), ("QRN5001", "record spread `...` needs a `User`, found a int")),
            ((lambda: rt.QrnNewtype("N", 1), []), ("QRN5001", "record spread `...` needs a `User`, found a newtype")),
        ]
        for (spread, written), want in cases:
            with self.subTest(want=want):
                self.assertEqual(fault_of(rt.qrn_nominal_record, User, "User", DECLARED, spread, written, SPAN), want)

    def test_a_class_seen_before_keeps_every_check(self):
        # The first literal and read let the routines remember the class; the
        # later ones must still order thunks and fault as the full checks do.
        log = []
        thunk = logging_thunk(log)
        full = [("_q_6e", "n", thunk("n", "x")), ("_q_61", "a", thunk("a", 2))]
        for _ in range(2):
            self.assertEqual(rt.qrn_nominal_record(User, "User", DECLARED, None, full, SPAN), User("x", 2))
            self.assertEqual(rt.qrn_member(User("x", 2), "_q_61", "a", SPAN), 2)
        swapped = [("_q_61", "a", thunk("a", 3)), ("_q_6e", "n", thunk("n", "y"))]
        self.assertEqual(rt.qrn_nominal_record(User, "User", DECLARED, None, swapped, SPAN), User("y", 3))
        self.assertEqual(log, ["n", "a", "n", "a", "a", "n"])
        ran = []
        cases = [
            ((DECLARED, [("_q_6e", 1, lambda: ran.append(1)), ("_q_61", "a", lambda: ran.append(2))]),
             ("QRN5001", "nominal record field metadata is malformed")),
            (([("_q_6e", "n", None), ("_q_61", None, None)], [("_q_6e", "n", lambda: ran.append(1)),
                                                               ("_q_61", "a", lambda: ran.append(2))]),
             ("QRN5001", "nominal record metadata is malformed")),
            ((DECLARED, [("_q_6e", "n", lambda: ran.append(1)), ("_q_78", "x", lambda: ran.append(2))]),
             ("QRN5006", "record `User` has no field `x`")),
            ((DECLARED, [("_q_6e", "n", lambda: ran.append(1)), ("_q_6e", "n", lambda: ran.append(2))]),
             ("QRN5004", "field `n` is given twice in `User`")),
            ((list(DECLARED), [("_q_6e", "n", lambda: ran.append(1)), ("_q_61", None, lambda: ran.append(2))]),
             ("QRN5001", "nominal record field metadata is malformed")),
        ]
        for (declared, written), want in cases:
            with self.subTest(want=want):
                self.assertEqual(fault_of(rt.qrn_nominal_record, User, "User", declared, None, written, SPAN), want)
        self.assertEqual(ran, [])
        reads = [
            (("_q_78", "x"), ("QRN5006", "record `User` has no field `x`")),
            (("_q_61", 7), ("QRN5001", "record field metadata is malformed")),
            ((7, "a"), ("QRN5001", "record field metadata is malformed")),
        ]
        # A declared list that differs from the remembered one only in a
        # default still runs that default when the field is left out.
        other = [("_q_6e", "n", None), ("_q_61", "a", lambda: 9)]
        self.assertEqual(rt.qrn_nominal_record(User, "User", other, None, [("_q_6e", "n", lambda: "z")], SPAN),
                         User("z", 9))
        self.assertEqual(rt.qrn_nominal_record(User, "User", other, None, full, SPAN), User("x", 2))
        for (py, src), want in reads:
            with self.subTest(want=want):
                self.assertEqual(fault_of(rt.qrn_member, User("x", 2), py, src, SPAN), want)

    def test_a_spread_seen_before_keeps_every_check(self):
        # The first spread literal lets the routine remember the class's
        # shape; the later literals must still order the spread, the thunks
        # and the defaults and fault as the full checks do.
        log = []
        thunk = logging_thunk(log)
        declared = lambda: [("_q_6e", "n", None), ("_q_61", "a", lambda: 7)]
        for i in range(3):
            u = rt.qrn_nominal_record(User, "User", declared(), thunk("spread", User("b", i)),
                                      [("_q_6e", "n", thunk("n", "w"))], SPAN)
            self.assertEqual(u, User("w", i))
        self.assertEqual(log, ["spread", "n"] * 3)
        log.clear()
        Other = make_dataclass("Other", [("_q_61", object), ("_q_6e", object)], frozen=True, slots=True,
                               namespace={"__quarn_record_fields__": (("_q_61", "a"), ("_q_6e", "n")),
                                          "__quarn_record_id__": "User"})
        Admin = make_dataclass("Admin", [("_q_6e", object)], frozen=True, slots=True,
                               namespace={"__quarn_record_fields__": (("_q_6e", "n"),), "__quarn_record_id__": "Admin"})
        partial = object.__new__(User)
        object.__setattr__(partial, "_q_6e", "p")
        cases = [
            # A base of another class of the same record, and one lacking a field.
            (declared(), thunk("spread", Other(5, "o")), [("_q_6e", "n", thunk("n", "v"))], User("v", 5),
             ["spread", "n"]),
            (declared(), thunk("spread", partial), [], User("p", 7), ["spread"]),
            (declared(), thunk("spread", User("b", 1)), [("_q_61", "a", thunk("a", 2)), ("_q_6e", "n", thunk("n", "x"))],
             User("x", 2), ["spread", "a", "n"]),
            # A declared list that differs from the remembered one.
            ([("_q_6e", "m", None), ("_q_61", "a", None)], thunk("spread", User("b", 1)), [], User("b", 1), ["spread"]),
            (declared(), thunk("spread", Admin("z")), [("_q_6e", "n", thunk("n", "x"))],
             ("QRN5001", "record spread `...` needs a `User`, found a `Admin`"), ["spread"]),
            (declared(), thunk("spread", 3), [], ("QRN5001", "record spread `...` needs a `User`, found a int"), ["spread"]),
            (declared(), thunk("spread", User("b", 1)), [("_q_6e", "n", thunk("n", 1)), ("_q_6e", "n", thunk("n", 2))],
             ("QRN5004", "field `n` is given twice in `User`"), []),
            (declared(), thunk("spread", User("b", 1)), [("_q_78", "x", thunk("x", 1))],
             ("QRN5006", "record `User` has no field `x`"), []),
            (declared(), thunk("spread", User("b", 1)), [("_q_6e", None, thunk("n", 1))],
             ("QRN5001", "nominal record field metadata is malformed"), []),
            ([("_q_6e", "n", None), ("_q_61", 4, None)], thunk("spread", User("b", 1)), [],
             ("QRN5001", "nominal record metadata is malformed"), []),
            # Literals without a spread over the same shape: the written
            # fields, then the defaults of the others.
            ([("_q_6e", "n", None), ("_q_61", "a", thunk("default", 8))], None, [("_q_6e", "n", thunk("n", "d"))],
             User("d", 8), ["n", "default"]),
            ([("_q_6e", "n", thunk("default", "m")), ("_q_61", "a", None)], None, [("_q_61", "a", thunk("a", 4))],
             User("m", 4), ["a", "default"]),
            (declared(), None, [("_q_61", "a", thunk("a", 4))], ("QRN5004", "record `User` is missing field `n`"),
             ["a"]),
            (declared(), None, [("_q_61", "a", thunk("a", 1)), ("_q_61", "a", thunk("a", 2))],
             ("QRN5004", "field `a` is given twice in `User`"), []),
        ]
        for declared_list, spread, written, want, ran in cases:
            with self.subTest(want=want):
                if type(want) is tuple:
                    got = fault_of(rt.qrn_nominal_record, User, "User", declared_list, spread, written, SPAN)
                else:
                    got = rt.qrn_nominal_record(User, "User", declared_list, spread, written, SPAN)
                self.assertEqual((got, log), (want, ran))
                log.clear()

    def test_cooperative_twin_drives_thunks_and_defaults(self):
        def field():
            yield
            return "y"
        gen = rt.qrn_nominal_record__co(User, "User", DECLARED, None, [("_q_6e", "n", field)], SPAN)
        self.assertEqual(drive(gen), (1, User("y", 7)))
        full = [("_q_6e", "n", field), ("_q_61", "a", lambda: 2)]
        self.assertEqual(drive(rt.qrn_nominal_record__co(User, "User", DECLARED, None, full, SPAN)), (1, User("y", 2)))

    def test_update(self):
        ran = []
        u = User("a", 1)
        self.assertEqual(rt.qrn_record_update(u, [("_q_61", "a", lambda: 2)], SPAN), User("a", 2))
        bad = [("_q_78", "x", lambda: ran.append("x")), ("_q_61", "a", lambda: ran.append("a"))]
        self.assertEqual(fault_of(rt.qrn_record_update, u, bad, SPAN), ("QRN5006", "record update names unknown field `x`"))
        self.assertEqual(ran, ["x", "a"])
        grown = rt.qrn_record_update(record([]), [("_q_62", "b", lambda: 1)], SPAN)
        self.assertEqual(rt._record_pairs(grown), [("_q_62", "b", 1)])


class Enums(unittest.TestCase):
    def test_tests(self):
        two = rt.qrn_enum("E", "Two", 1, [1, 2], SPAN)
        self.assertTrue(rt.qrn_is_enum(two, ("E",), "Two", 2))
        self.assertFalse(rt.qrn_is_enum(two, ("E",), "Two", 1))
        self.assertEqual(fault_of(rt.qrn_enum_pattern, two, ("E",), "Two", 1, SPAN),
                         ("QRN5004", "enum variant `Two` pattern takes 2 subpatterns"))
        self.assertFalse(rt.qrn_enum_bare_variant_matches(two, ("E",), "One"))
        self.assertTrue(rt.qrn_enum_bare_variant_matches("s", ("E",), "One"))
        self.assertFalse(rt.qrn_enum_bare_variant_binds(two, ("E",)))
        self.assertEqual(fault_of(rt.qrn_enum, "E", "A", "0", [], SPAN), ("QRN5001", "enum metadata is malformed"))
        self.assertEqual(fault_of(rt.qrn_newtype_unwrap, 5, SPAN), ("QRN5001", "`.value()` needs a newtype, found a int"))

    def test_a_built_variant_is_the_class_value(self):
        # qrn_enum sets the slots itself; the value must be the one the
        # class's constructor makes, frozen as that one is.
        for identity in (None, "E@m"):
            built = rt.qrn_enum("E", "Two", 1, [1, "x"], SPAN, identity)
            made = rt.QrnEnum("E", "Two", 1, (1, "x"), identity)
            self.assertEqual((type(built), built, hash(built), repr(built), built.method_identity),
                             (rt.QrnEnum, made, hash(made), repr(made), identity))
            with self.assertRaises(AttributeError):
                built.variant = "One"
            self.assertEqual(rt.qrn_render(built), rt.qrn_render(made))
        self.assertNotEqual(rt.qrn_enum("E", "Two", 1, [1], SPAN), rt.QrnEnum("E", "Two", 1, (2,)))

    def test_payload_free_variants_and_equality(self):
        a = rt.qrn_enum("E", "A", 0, [], SPAN)
        marked = rt.qrn_enum("E", "A", 0, [], SPAN, "E@m")
        self.assertEqual((a.method_identity, marked.method_identity, a.payloads), (None, "E@m", ()))
        self.assertEqual(fault_of(rt.qrn_enum, "E", "A", 0, [], SPAN, 3), ("QRN5001", "enum method metadata is malformed"))
        self.assertEqual(fault_of(rt.qrn_enum, "E", "A", 0, (), SPAN), ("QRN5001", "enum payload metadata is malformed"))
        pairs = [
            ((a, marked), True), ((a, rt.qrn_enum("E", "B", 1, [], SPAN)), False),
            ((a, rt.qrn_enum("F", "A", 0, [], SPAN)), False), ((a, rt.qrn_enum("E", "A", 0, [1], SPAN)), False),
            ((1, True), False), ((1, 1.0), False), ((3, 3), True), (("a", "a"), True), (("a", "b"), False),
        ]
        for (x, y), want in pairs:
            with self.subTest(x=x, y=y):
                self.assertEqual((rt.qrn_eq(x, y, SPAN), rt.qrn_eq(y, x, SPAN)), (want, want))
        self.assertEqual(fault_of(rt.qrn_eq, rt.qrn_map_new(), 1, SPAN), ("QRN5007", "`Map` values are not comparable"))


class TypeTests(unittest.TestCase):
    def test_table(self):
        cases = [
            (rt.Some(1), ("option", "int"), True), (1, ("literal", "1"), True), (1, ("literal", "1.0"), False),
            (1.0, ("literal", "1"), True), ("a", ("literal", '"a"'), True), (True, "int", False),
            ([1, "a"], ("array", ("union", ("int", "string"))), True), ([1, 1.5], ("array", "int"), False),
            (rt.Err("e"), ("result", "int", "string"), True), (rt.QRN_UNIT, "unit", True),
            (record([("a", 1)]), ("record", (("a", "_q_61", "int"),)), True),
            (User("a", 1), ("record", (("n", "_q_6e", "string"), ("a", "_q_61", "int"))), False),
            (User("a", 1), ("nominal_record", "User", (("a", "_q_61", "int"),)), True),
            (lambda x, y=1: x, ("function", 2, False), True), (lambda *xs: 0, ("function", 1, True), True),
            (lambda x: x, ("function", 1, True), False), (5, ("function", 0, False), False),
            (5, (), False), (5, ("no such tag", 1), False),
        ]
        for value, spec, want in cases:
            with self.subTest(value=value, spec=spec):
                self.assertIs(rt.qrn_type_matches(value, spec), want)

    def test_recursive_specs_end_on_cyclic_and_deep_values(self):
        cell = []
        node = rt.QrnNewtype("Tree", cell)
        cell.append(node)
        tree = ("newtype", "Tree", "T", ("array", ("type_ref", "T")))
        self.assertTrue(rt.qrn_type_matches(node, tree))
        chain = rt.QrnEnum("L", "Nil", 0)
        for _ in range(5_000):
            chain = rt.QrnEnum("L", "Cons", 1, (1, chain))
        spec = ("enum", "L", "K", (("Nil", ()), ("Cons", ("int", ("type_ref", "K")))))
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(200)
        try:
            self.assertTrue(rt.qrn_type_matches(chain, spec))
            self.assertFalse(rt.qrn_type_matches(rt.QrnEnum("L", "Cons", 1, ("x", chain)), spec))
        finally:
            sys.setrecursionlimit(limit)


if __name__ == "__main__":
    unittest.main()
