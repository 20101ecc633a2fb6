"""Value representation, kind names, faults, signals and runtime-made record classes."""

import __future__
import ast
import dataclasses
import gc
import subprocess
import sys
import unittest
from pathlib import Path

from support import ROOT, SPAN, fault_of, record, rt

# The standard-library modules the runtime may use, each loaded where a
# routine first needs it; and the few it loads with itself.
DEFERRED = {"dataclasses", "errno", "hashlib", "hmac", "inspect", "io", "json", "os", "pathlib", "re", "types"}
AT_LOAD = {"_signal", "_thread", "gc", "itertools", "math", "struct", "sys", "time"}


class ModuleHeader(unittest.TestCase):
    def test_imports_only_the_fixed_standard_library_set(self):
        source = (Path(rt.__file__)).read_text(encoding="utf-8")
        tree = ast.parse(source)
        imported = set()
        for node in tree.body:
            if isinstance(node, ast.Import):
                imported.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom):
                imported.update(f"{node.module}.{alias.name}" for alias in node.names)
            elif (isinstance(node, ast.Assign) and isinstance(node.value, ast.Call)
                  and getattr(node.value.func, "id", None) == "_deferred_module"):
                imported.add("deferred " + node.value.args[1].value)
        self.assertEqual(imported, {"__future__.annotations"} | AT_LOAD | {"deferred " + m for m in DEFERRED})
        self.assertTrue(source.split('"""', 2)[2].lstrip().startswith("from __future__ import annotations"))

    def test_loading_loads_no_other_module(self):
        # What a bundle's start pays for the runtime: an interpreter without
        # its site packages loads only the runtime and what it imports at
        # load (with what those load), none of the deferred modules.
        probe = ("import sys\nbefore = set(sys.modules)\nsys.path.insert(0, sys.argv[1])\n"
                 "sys.dont_write_bytecode = True\nimport quarn_py_rt\n"
                 "print(' '.join(sorted(set(sys.modules) - before)))\n")
        done = subprocess.run([sys.executable, "-S", "-c", probe, str(Path(rt.__file__).parent)], capture_output=True,
                              text=True, check=True)
        loaded = set(done.stdout.split()) - {"quarn_py_rt", "__future__", "_struct"}
        self.assertEqual(loaded - AT_LOAD, set(), done.stdout)

    def test_a_deferred_module_takes_its_place_at_the_first_use(self):
        namespace = {}
        exec("import sys\n", namespace)
        deferred = rt._Deferred("m", lambda: namespace["sys"])
        rt.__dict__["_qrn_test_deferred"] = deferred
        try:
            deferred._qrn_global = "_qrn_test_deferred"
            self.assertIs(rt._qrn_test_deferred.modules, sys.modules)
            self.assertIs(rt._qrn_test_deferred, sys)
        finally:
            del rt.__dict__["_qrn_test_deferred"]


def _value_class_twins():
    """(the runtime's class, the dataclass of the same text) for every class
    the runtime makes with `_value_class`."""
    source = Path(rt.__file__).read_text(encoding="utf-8")
    namespace = dict(rt.__dict__)
    namespace["_value_class"] = lambda frozen=True, eq=True: dataclasses.dataclass(frozen=frozen, eq=eq, slots=True)
    namespace["_Field"] = lambda default: dataclasses.field(default=default, compare=False, repr=False)
    twins = []
    for node in ast.parse(source).body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(d, ast.Call) and getattr(d.func, "id", None) == "_value_class" for d in node.decorator_list):
            text = ast.get_source_segment(source, node, padded=True)
            decorated = "\n".join("@" + ast.get_source_segment(source, d) for d in node.decorator_list)
            code = compile(decorated + "\n" + text, rt.__file__, "exec", __future__.annotations.compiler_flag, True)
            exec(code, namespace)
            twins.append((getattr(rt, node.name), namespace[node.name]))
    return twins


class ValueClasses(unittest.TestCase):
    def test_each_acts_as_the_dataclass_of_its_text(self):
        def outcome(cls, args, named):
            try:
                made = cls(*args, **named)
            except TypeError:
                return "TypeError"
            fields = tuple(getattr(made, name) for name in cls.__match_args__)
            try:
                setattr(made, cls.__match_args__[0], "x")
                frozen = False
            except AttributeError:
                frozen = True
            try:
                hashed = hash(made) == hash(cls(*args, **named))
            except TypeError:
                hashed = "unhashable"
            n = len(cls.__match_args__)
            other = cls("other", *range(2, n + 1))
            return (fields, frozen, repr(made), made == cls(*args, **named), made == other, other == made,
                    made != made, hashed, hasattr(made, "__dict__"))

        twins = _value_class_twins()
        self.assertEqual(len(twins), 25)
        for runtime_class, dataclass in twins:
            with self.subTest(cls=runtime_class.__name__):
                self.assertEqual(runtime_class.__match_args__, dataclass.__match_args__)
                self.assertEqual(runtime_class.__slots__, dataclass.__slots__)
                n = len(dataclass.__match_args__)
                calls = [(tuple(range(1, n + 1)), {}), (tuple(range(1, n)), {}), (tuple(range(n + 1)), {}),
                         ((), {name: i for i, name in enumerate(dataclass.__match_args__)}), ((1,), {"other": 1})]
                for args, named in calls:
                    self.assertEqual(outcome(runtime_class, args, named), outcome(dataclass, args, named),
                                     (args, named))

    def test_constants(self):
        self.assertEqual((rt.INT_MIN, rt.INT_MAX), (-(2**63), 2**63 - 1))
        self.assertEqual((rt.U32_MAX, rt.U64_MAX), (2**32 - 1, 2**64 - 1))
        self.assertEqual((rt.STRUCT_FUEL, rt.STRUCT_DEPTH), (100_000, 128))
        self.assertEqual(rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW, "__qrn_variadic_tail__")
        self.assertEqual((str(rt.QRN_UNIT), str(rt.QRN_NULL)), ("()", "null"))


# The names an emitted program imports from this module, one tuple per import
# line, read from the emitter's data file that holds the program's fixed text.
PROGRAM_FRAME = ROOT / "src" / "quarn_emit_py" / "data" / "program_frame.txt"
IMPORT_PREFIX = "from quarn_py_rt import "
IMPORT_LINES = tuple(
    tuple(line[len(IMPORT_PREFIX):].split(", "))
    for line in PROGRAM_FRAME.read_text(encoding="utf-8").splitlines() if line.startswith(IMPORT_PREFIX))


class ImportLines(unittest.TestCase):
    def test_every_imported_name_exists(self):
        self.assertEqual([len(line) for line in IMPORT_LINES], [211, 1, 9, 1, 1, 2, 2, 2, 1, 35, 1])
        names = [name for line in IMPORT_LINES for name in line]
        self.assertEqual([name for name in names if not hasattr(rt, name)], [])
        self.assertEqual(len(set(names)), len(names))


class Kinds(unittest.TestCase):
    def test_kind_names(self):
        cases = [
            (True, "bool"), (1, "int"), (1.0, "float"), ("s", "string"), (rt.QRN_UNIT, "()"), (rt.QRN_NULL, "null"),
            (None, "Option"), (rt.Some(1), "Option"), (rt.Ok(1), "Result"), (rt.Err(1), "Result"), ([], "Array"),
            (rt.QrnFile(None, 1), "File"), (rt.QrnBytes(b""), "Bytes"), (rt.QrnByteBuffer(bytearray()), "ByteBuffer"),
            (rt.QrnMap(), "Map"), (rt.QrnSet(), "Set"), (rt.QrnRange(0, 1, False, 1), "range"),
            (rt.qrn_compose(len, len, SPAN), "function"), (rt.qrn_host_callable(len, None), "function"),
            (rt.QrnExternFunction("m", "f", SPAN), "function"), (rt.QrnJson("null"), "JSONValue"),
            (rt.QrnRegex("a", None), "Regex"), (rt.QrnToml({}), "TOMLValue"),
            (rt.QrnUrl("https://x.org/", "https", "x.org", "/", (), None), "URL"),
            (rt.qrn_make_template("sql", ["a"], []), "template"), (rt.QrnEnum("E", "A", 0), "enum"),
            (rt.QrnNewtype("N", 1), "newtype"), (record([("a", 1)]), "record"), (record([], "R"), "record"),
            (lambda: 1, "function"), (rt.qrn_cooperative_callable(len, len), "function"),
            (rt.QrnBoundUserMethod(len, 1, False), "function"), (object(), "unknown"),
        ]
        for value, kind in cases:
            with self.subTest(value=value):
                self.assertEqual(rt.qrn_kind(value), kind)

    def test_bool_is_never_an_int(self):
        self.assertEqual(fault_of(rt.qrn_add_i64, True, 1, SPAN), ("QRN5001", "expected `int`"))
        self.assertEqual(fault_of(rt.qrn_add, True, 1, SPAN),
                         ("QRN5001", "`Add` is not defined for `bool` and `int`"))
        self.assertFalse(rt.qrn_eq(True, 1, SPAN))
        self.assertEqual(fault_of(rt.qrn_from_code_point, True, SPAN), ("QRN5001", "expected `int`"))


class FaultsAndSignals(unittest.TestCase):
    def test_fault_to_json(self):
        fault = rt.QrnFault("QRN4001", "m", (1, 2, 3))
        self.assertEqual(fault.to_json(), {"code": "QRN4001", "message": "m", "span": {"file": 1, "lo": 2, "hi": 3}})

    def test_fields_cannot_be_reassigned(self):
        fault = rt.QrnFault("QRN4001", "m", (1, 2, 3))
        with self.assertRaises(AttributeError):
            fault.message = "other"
        with self.assertRaises(AttributeError):
            rt.QrnReturn(1).value = 2

    def test_try_unwinds_with_the_whole_err(self):
        self.assertEqual(rt.qrn_try(rt.Ok(3), SPAN), 3)
        with self.assertRaises(rt.QrnReturn) as unwound:
            rt.qrn_try(rt.Err("e"), SPAN)
        self.assertEqual(unwound.exception.value, rt.Err("e"))
        self.assertEqual(fault_of(rt.qrn_try, rt.Some(1), SPAN),
                         ("QRN5001", "`?` requires a `Result`, found `Option` (§13)"))

    def test_guards(self):
        self.assertEqual(fault_of(rt.qrn_impossible_match, 1, SPAN),
                         ("QRN4006", "no `case` matched and no catch-all exists (§5)"))
        self.assertEqual(fault_of(rt.qrn_immutable_assignment, "x", SPAN),
                         ("QRN5003", "`x` is not `let mut` and cannot be assigned"))
        self.assertEqual(fault_of(rt.qrn_immutable_assignment, 3, SPAN),
                         ("QRN5001", "immutable assignment metadata is malformed"))
        with self.assertRaises(rt.QrnFault) as raised:
            rt.qrn_fault("QRN4002", "m", SPAN)
        self.assertEqual(raised.exception.span, SPAN)


class RecordClasses(unittest.TestCase):
    def test_cache_by_id_and_ordered_pairs(self):
        ab = (("_q_61", "a"), ("_q_62", "b"))
        self.assertIs(rt._record_class_for_fields(ab), rt._record_class_for_fields(list(ab)))
        self.assertIsNot(rt._record_class_for_fields(ab, "R"), rt._record_class_for_fields(ab, "S"))
        self.assertIsNot(rt._record_class_for_fields(ab), rt._record_class_for_fields(ab[::-1]))
        cls = rt._record_class_for_fields(ab, "R")
        self.assertTrue(cls.__name__.startswith("QuarnRecord"))
        self.assertEqual((cls.__quarn_record_fields__, cls.__quarn_record_id__), (ab, "R"))

    def test_predicates(self):
        structural, nominal = record([("a", 1)]), record([("a", 1)], "R")
        self.assertEqual((rt._is_quarn_record(structural), rt._is_quarn_nominal_record(structural)), (True, False))
        self.assertEqual((rt._is_quarn_record(nominal), rt._is_quarn_nominal_record(nominal)), (True, True))
        self.assertFalse(rt._is_quarn_record(rt.QrnNewtype("N", 1)))
        self.assertTrue(rt._is_quarn_record(rt.QrnJsonParseErrorRecord(1, 2, "m")))

    def test_instances_are_frozen(self):
        with self.assertRaises(Exception):
            record([("a", 1)])._q_61 = 2


class FloatKeys(unittest.TestCase):
    def test_zero_signs_are_one_key_and_nan_matches_nothing(self):
        pos, neg = rt.QrnFloatKey(0, 0.0), rt.QrnFloatKey(1 << 63, -0.0)
        self.assertEqual(pos, neg)
        self.assertEqual(hash(pos), hash(neg))
        nan = rt.qrn_f64_from_bits(0x7FF8000000000000)
        self.assertNotEqual(rt.QrnFloatKey(0x7FF8000000000000, nan), rt.QrnFloatKey(0x7FF8000000000000, nan))


class Budget(unittest.TestCase):
    def test_fuel_and_depth(self):
        budget = rt._StructBudget()
        budget.consume(128, SPAN)
        with self.assertRaises(rt.QrnFault) as deep:
            budget.consume(129, SPAN)
        self.assertEqual((deep.exception.code, deep.exception.message),
                         ("QRN5007", "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels"))
        budget.fuel = 0
        self.assertIsNotNone(fault_of(budget.consume, 0, SPAN))


class Release(unittest.TestCase):
    def test_a_chain_of_ten_million_cells_is_released_without_recursion(self):
        # Runtime values are plain objects, which the interpreter frees
        # through its own deferred list: dropping the head of a chain ten
        # million cells long neither recurses on the native stack nor meets
        # the recursion limit. The collector is left out of the building,
        # which would otherwise walk the growing chain again and again.
        collecting = gc.isenabled()
        gc.disable()
        try:
            cell = None
            for _ in range(10_000_000):
                cell = rt.Some(cell)
            del cell
        finally:
            if collecting:
                gc.enable()


if __name__ == "__main__":
    unittest.main()
