"""Value representation, kind names, faults, signals and runtime-made record classes."""

import ast
import gc
import unittest
from pathlib import Path

from support import ROOT, SPAN, fault_of, record, rt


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
        self.assertEqual(imported, {
            "__future__.annotations", "dataclasses.dataclass", "dataclasses.field", "dataclasses.make_dataclass",
            "csv", "gc", "hashlib", "hmac", "inspect", "io", "itertools", "json", "math", "os", "re", "struct", "sys",
            "tomllib", "types",
            "pathlib.Path", "urllib.parse.parse_qsl", "urllib.parse.urlsplit"})
        self.assertTrue(source.split('"""', 2)[2].lstrip().startswith("from __future__ import annotations"))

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
        self.assertEqual([len(line) for line in IMPORT_LINES], [193, 1, 9, 1, 1, 2, 2, 2, 1, 35])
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
            (lambda: 1, "unknown"), (rt.qrn_cooperative_callable(len, len), "unknown"),
            (rt.QrnBoundUserMethod(len, 1, False), "unknown"), (object(), "unknown"),
        ]
        for value, kind in cases:
            with self.subTest(value=value):
                self.assertEqual(rt.qrn_kind(value), kind)

    def test_bool_is_never_an_int(self):
        self.assertEqual(fault_of(rt.qrn_add_i64, True, 1, SPAN), ("QRN5001", "expected `int`"))
        self.assertEqual(fault_of(rt.qrn_add, True, 1, SPAN),
                         ("QRN5001", "numeric operands must both be `int` or both be `float`"))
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
                         ("QRN5007", "comparison exceeded the structural budget (cyclic value?)"))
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
