"""Calls of function values, callable classes, user-method binding, protocol dispatch and spreads."""

import unittest

from support import SPAN, fault_of, record, rt

MISSING = object()  # stands for the emitted program's missing-argument marker


def drive(generator):
    try:
        while True:
            next(generator)
    except StopIteration as done:
        return done.value


class Calls(unittest.TestCase):
    def test_not_callable(self):
        for value, kind in ((1, "int"), ("f", "string"), (record([("a", 1)]), "record")):
            with self.subTest(kind=kind):
                self.assertEqual(fault_of(rt.qrn_call, value, (), {}, SPAN), ("QRN5005", f"`{kind}` is not callable"))
                self.assertEqual(fault_of(lambda: drive(rt.qrn_call_cooperative(value, (), {}, SPAN))),
                                 ("QRN5005", f"`{kind}` is not callable"))
        with self.assertRaises(rt.QrnFault) as raised:
            rt.qrn_call(1, (), {}, SPAN)
        self.assertEqual(raised.exception.span, SPAN)

    def test_function_fast_path_agrees_with_the_general_path(self):
        # A plain function value takes the fast path; the same function behind
        # a callable object takes the general one: value, fault, Python error
        # and the depth left behind must agree.
        class Behind:
            def __init__(self, fn):
                self.fn = fn

            def __call__(self, *args, **kwargs):
                return self.fn(*args, **kwargs)

        def faults(x):
            rt.qrn_fault("QRN4004", "integer addition overflows", SPAN)

        def early(x):
            raise rt.QrnReturn(x + 1)

        def cooperative(x):
            yield None
            return x

        rows = [
            ("one argument", lambda x: x + 1, (41,), {}),
            ("no argument", lambda: "unit", (), {}),
            ("several", lambda a, b, c=3: (a, b, c), (1, 2), {}),
            ("named", lambda a, b=0: (a, b), (1,), {"b": 5}),
            ("fault", faults, (1,), {}),
            ("early return", early, (1,), {}),
            ("too many arguments", lambda x: x, (1, 2), {}),
            ("too few arguments", lambda x, y: x, (1,), {}),
            ("generator", cooperative, (9,), {}),
        ]

        def outcome(callee, args, kwargs):
            try:
                value = rt.qrn_call(callee, args, kwargs, SPAN)
            except rt.QrnFault as fault:
                return ("fault", fault.code, fault.message, fault.span)
            except rt.QrnReturn as unwound:
                return ("return", unwound.value)
            except TypeError as error:
                return ("TypeError", str(error).split("() ", 1)[-1])
            return ("generator", drive(value)) if hasattr(value, "__next__") else ("value", value)

        for name, fn, args, kwargs in rows:
            with self.subTest(name):
                self.assertEqual(outcome(fn, args, kwargs), outcome(Behind(fn), args, kwargs))

    def test_composed_passes_every_argument_to_the_first(self):
        seen = []

        def first(a, b):
            seen.append((a, b))
            return a + b

        composed = rt.qrn_compose(first, lambda x: x * 10, (0, 1, 2))
        self.assertEqual(rt.qrn_call(composed, (1, 2), {}, SPAN), 30)
        self.assertEqual(composed(3, 4), 70)
        self.assertEqual(seen, [(1, 2), (3, 4)])

    def test_composed_faults_carry_the_callers_span_or_its_own(self):
        composed = rt.qrn_compose(lambda: 1, 5, (0, 1, 2))
        with self.assertRaises(rt.QrnFault) as through_call:
            rt.qrn_call(composed, (), {}, SPAN)
        self.assertEqual(through_call.exception.span, SPAN)
        with self.assertRaises(rt.QrnFault) as direct:
            composed()
        self.assertEqual(direct.exception.span, (0, 1, 2))

    def test_host_callable_and_the_anonymous_variadic_tail(self):
        host = object()

        def fn(h, first, rest):
            return (h, first, rest)

        named = rt.qrn_host_callable(fn, host, None, "rest")
        tail = {rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW: [2, 3]}
        self.assertEqual(rt.qrn_call(named, (1,), tail, SPAN), (host, 1, [2, 3]))
        self.assertEqual(tail, {rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW: [2, 3]}, "the caller's keywords are untouched")

        def spread(h, *values):
            return values

        unnamed = rt.qrn_host_callable(spread, host)
        self.assertEqual(rt.qrn_call(unnamed, (1,), {rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW: [2, 3]}, SPAN), (1, 2, 3))

    def test_cooperative_calls_pass_suspensions_through(self):
        def plain(host, x):
            return ("plain", x)

        def twin(host, x):
            yield "suspended"
            return ("twin", x)

        callable_value = rt.qrn_host_callable(plain, None, twin)
        self.assertEqual(rt.qrn_call(callable_value, (1,), {}, SPAN), ("plain", 1))
        generator = rt.qrn_call_cooperative(callable_value, (1,), {}, SPAN)
        self.assertEqual(next(generator), "suspended")
        self.assertEqual(drive(generator), ("twin", 1))
        self.assertEqual(drive(rt.qrn_call_cooperative(rt.qrn_host_callable(plain, None), (2,), {}, SPAN)), ("plain", 2))
        pair = rt.qrn_cooperative_callable(lambda x: x + 1, lambda x: (yield) or x + 2)
        self.assertEqual((pair(1), drive(rt.qrn_call_cooperative(pair, (1,), {}, SPAN))), (2, 3))
        composed = rt.qrn_compose(callable_value, lambda r: r[0], SPAN)
        self.assertEqual(drive(rt.qrn_call_cooperative(composed, (1,), {}, SPAN)), "twin")


class MethodBinding(unittest.TestCase):
    def setUp(self):
        self.calls = []
        calls = self.calls

        def greet(host, self_value, name, punct=MISSING):
            calls.append((self_value, name, punct))
            return "ok"

        def log(host, self_value, level, parts):
            calls.append((self_value, level, parts))
            return "logged"

        self.registry = rt.qrn_method_registry()
        self.registry[("P", "greet")] = rt.qrn_host_callable(greet, None)
        self.registry[("P", "log")] = rt.qrn_host_callable(log, None, None, "parts")
        self.receiver = record([("x", 1)], "P")

    def bound(self, name):
        return rt.qrn_bound_user_method(self.registry, self.receiver, name, "_q_" + name.encode().hex(), SPAN)

    def test_pieces_bind_to_the_signature_after_host_and_receiver(self):
        cases = [
            ("greet", [("pos", None, "a")], (self.receiver, "a", MISSING)),
            ("greet", [("pos", None, "a"), ("pos", None, "!")], (self.receiver, "a", "!")),
            ("greet", [("named", "punct", "?"), ("pos", None, "a")], (self.receiver, "a", "?")),
            ("greet", [("named", "name", "b")], (self.receiver, "b", MISSING)),
            ("log", [("pos", None, 1)], (self.receiver, 1, [])),
            ("log", [("pos", None, 1), ("pos", None, "a"), ("spread", None, ["b", "c"]), ("pos", None, "d")],
             (self.receiver, 1, ["a", "b", "c", "d"])),
        ]
        for name, pieces, want in cases:
            with self.subTest(pieces=pieces):
                self.calls.clear()
                rt.qrn_user_method_call(self.bound(name), pieces, SPAN)
                self.assertEqual(self.calls, [want])

    def test_binding_faults(self):
        cases = [
            ("greet", [("pos", None, "a"), ("spread", None, [])], "spread arguments require a variadic parameter (§5)"),
            ("greet", [("pos", None, "a"), ("named", "nope", 1)], "invalid named argument"),
            ("greet", [("pos", None, "a"), ("named", "name", 1)], "invalid named argument"),
            ("greet", [], "missing required argument"),
            ("log", [("spread", None, [1])], "a spread argument cannot skip an unsatisfied fixed parameter (§5)"),
        ]
        for name, pieces, message in cases:
            with self.subTest(pieces=pieces):
                self.assertEqual(fault_of(rt.qrn_user_method_call, self.bound(name), pieces, SPAN), ("QRN5004", message))
        self.assertEqual(self.calls, [])

    def test_a_field_holding_a_function_is_called_without_the_record(self):
        seen = []
        holder = record([("run", lambda *a, **k: seen.append((a, k)) or "ran")])
        bound = rt.qrn_bound_user_method(self.registry, holder, "run", "_q_72756e", SPAN)
        self.assertFalse(bound.prepend)
        self.assertEqual(rt.qrn_user_method_call(bound, [("pos", None, 1), ("named", "k", 2)], SPAN), "ran")
        self.assertEqual(seen, [((1,), {"k": 2})])
        self.assertEqual(fault_of(rt.qrn_user_method_call, bound, [("spread", None, [1])], SPAN),
                         ("QRN5004", "spread arguments require a variadic parameter (§5)"))
        self.assertEqual(fault_of(rt.qrn_bound_user_method, self.registry, holder, "nope", "_q_6e6f7065", SPAN),
                         ("QRN5006", "record has no field `nope`"))
        self.assertEqual(fault_of(rt.qrn_bound_user_method, self.registry, self.receiver, "nope", "_q_6e6f7065", SPAN),
                         ("QRN5006", "record `P` has no field `nope`"))

    def test_cooperative_method_call(self):
        self.assertEqual(drive(rt.qrn_user_method_call_cooperative(self.bound("greet"), [("pos", None, "a")], SPAN)), "ok")
        self.assertEqual(self.calls, [(self.receiver, "a", MISSING)])


class Identities(unittest.TestCase):
    def test_dispatch_and_nominal_ids(self):
        tagged = record([], "R")
        type(tagged).__quarn_method_identity__ = "m::R"
        cases = [
            (rt.QrnNewtype("N", 1), "N", "N"), (rt.QrnNewtype("N", 1, "mod::N"), "mod::N", "N"),
            (rt.QrnEnum("E", "A", 0), "E", "E"), (rt.QrnEnum("E", "A", 0, (), "m::E"), "m::E", "E"),
            (record([("a", 1)], "P"), "P", "P"), (tagged, "m::R", "R"), (record([("a", 1)]), None, None), (1, None, None),
        ]
        for value, dispatch, nominal in cases:
            with self.subTest(value=value):
                self.assertEqual((rt.qrn_method_dispatch_id(value), rt.qrn_nominal_id(value)), (dispatch, nominal))


class Protocols(unittest.TestCase):
    def test_registered_then_derived(self):
        registry = rt.qrn_method_registry()
        registry[("app::Show<P>", "show")] = lambda p: "custom"
        point = record([("x", 1)], "P")
        self.assertEqual(rt.qrn_protocol_call(registry, "app", "Show", "show", [point], SPAN), "custom")
        self.assertEqual(rt.qrn_protocol_call(registry, "other", "Show", "show", [point], SPAN), "P { x: 1 }")
        self.assertEqual(rt.qrn_protocol_call(registry, "app", "Show", "show", [], SPAN), "()")
        self.assertIs(rt.qrn_protocol_call(registry, "app", "Eq", "equals", [[1], [1]], SPAN), True)
        self.assertEqual(rt.qrn_protocol_call(registry, "app", "Order", "compare", [2, 1], SPAN), 1)
        self.assertEqual(
            fault_of(rt.qrn_protocol_call, registry, "app", "Order", "compare",
                     [rt.QrnEnum("A", "X", 0), rt.QrnEnum("B", "X", 0)], SPAN),
            ("QRN5007", "`enum` values are not comparable"))
        self.assertEqual(fault_of(rt.qrn_protocol_call, registry, "app", "Hash", "hash", [1], SPAN),
                         ("QRN5001", "no derived protocol method `Hash.hash`"))
        self.assertEqual(drive(rt.qrn_protocol_call_cooperative(registry, "app", "Show", "show", [point], SPAN)), "custom")


class Spreads(unittest.TestCase):
    def test_spread_faults(self):
        values = [1, 2]
        copy = rt.qrn_spread_values(values, SPAN)
        self.assertEqual(copy, values)
        self.assertIsNot(copy, values)
        cases = [
            (rt.qrn_spread_values, ("x", SPAN), ("QRN5001", "a spread argument must be an Array (§5)")),
            (rt.qrn_nonvariadic_spread_call, ([1, 2, 3], [4], {}, 2, SPAN), ("QRN5004", "expected 2 argument(s), found more")),
            (rt.qrn_nonvariadic_spread_call, ([1], [4], {}, 2, SPAN), ("QRN5004", "spread arguments require a variadic parameter (§5)")),
            (rt.qrn_nonvariadic_static_spread_call, ([1], [4], {}, SPAN), ("QRN5004", "spread arguments require a variadic parameter (§5)")),
            (rt.qrn_call_order_fault, ([1], "named before positional", SPAN), ("QRN5004", "named before positional")),
        ]
        for fn, args, want in cases:
            with self.subTest(fn=fn.__name__):
                self.assertEqual(fault_of(fn, *args), want)


# A program's functions handed over as text (qrn_lazy_functions): a plain
# function with a default thunk and a generator twin in one group, a plain
# function alone in another.
LAZY_TABLE = (
    "f", "f__co", """
def __qrn_default_f_1_b(host):
    return 10
def f(host, a, b=MISSING):
    if b is MISSING:
        b = __qrn_default_f_1_b(host)
    return a + b + g(host)
def f__co(host, a, b=MISSING):
    if False:
        yield None
    yield "step"
    return a
""",
    "g", None, """
def g(host):
    return 100
""",
)


class LazyFunctions(unittest.TestCase):
    def namespace(self):
        namespace = {"MISSING": MISSING}
        rt.qrn_lazy_functions(namespace, LAZY_TABLE)
        return namespace

    def test_compiled_at_the_first_call_into_the_same_objects(self):
        namespace = self.namespace()
        f, g, twin = namespace["f"], namespace["g"], namespace["f__co"]
        self.assertNotIn("__qrn_default_f_1_b", namespace)
        # A reference taken before the first call runs the compiled code
        # itself: the names keep the objects they were bound to.
        self.assertEqual(f(None, 1), 111)
        self.assertIs(namespace["f"], f)
        self.assertIs(namespace["f__co"], twin)
        self.assertIs(namespace["g"], g)
        self.assertIn("__qrn_default_f_1_b", namespace)
        self.assertEqual(f(None, 1, b=2), 103)
        self.assertEqual(f.__code__.co_name, "f")
        self.assertIsNone(f.__kwdefaults__)
        steps = twin(None, 5)
        self.assertEqual(next(steps), "step")
        self.assertEqual(drive(steps), 5)

    def test_a_twin_first_called_compiles_its_group(self):
        namespace = self.namespace()
        self.assertEqual(drive(namespace["f__co"](None, 4)), 4)
        self.assertEqual(namespace["f"](None, 1), 111)

    def test_parameters_are_those_of_the_text_before_any_call(self):
        namespace = self.namespace()
        callable_ = rt.qrn_host_callable(namespace["f"], None)
        self.assertEqual(rt._callable_arity(callable_), (1, 2))
        self.assertEqual(rt._callable_arity(rt.qrn_host_callable(namespace["g"], None)), (0, 0))

    def test_a_text_that_does_not_compile_fails_at_every_call(self):
        namespace = {}
        rt.qrn_lazy_functions(namespace, ("h", None, "def h(host):\n    return (\n"))
        for _ in range(2):
            with self.assertRaises(SyntaxError):
                namespace["h"](None)


if __name__ == "__main__":
    unittest.main()
