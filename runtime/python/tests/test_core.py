"""Value representation, kind names, faults, signals and runtime-made record classes."""

import ast
import unittest
from pathlib import Path

from support import SPAN, fault_of, record, rt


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
            "csv", "gc", "hashlib", "hmac", "inspect", "io", "itertools", "json", "math", "re", "struct", "sys",
            "tomllib", "types",
            "pathlib.Path", "urllib.parse.parse_qsl", "urllib.parse.urlsplit"})
        self.assertTrue(source.split('"""', 2)[2].lstrip().startswith("from __future__ import annotations"))

    def test_constants(self):
        self.assertEqual((rt.INT_MIN, rt.INT_MAX), (-(2**63), 2**63 - 1))
        self.assertEqual((rt.U32_MAX, rt.U64_MAX), (2**32 - 1, 2**64 - 1))
        self.assertEqual((rt.STRUCT_FUEL, rt.STRUCT_DEPTH), (100_000, 128))
        self.assertEqual(rt.QRN_ANONYMOUS_VARIADIC_TAIL_KW, "__qrn_variadic_tail__")
        self.assertEqual((str(rt.QRN_UNIT), str(rt.QRN_NULL)), ("()", "null"))


# The names an emitted program imports from this module, one tuple per import line.
IMPORT_LINES = (
    ("Err", "Host", "Ok", "Some", "QRN_NULL", "QRN_UNIT", "QrnFault", "QrnLoopBreak", "QrnLoopContinue",
     "QrnReturn", "qrn_add", "qrn_add_i64", "qrn_array_clear", "qrn_array_filter", "qrn_array_filter__co",
     "qrn_array_get", "qrn_array_index_of", "qrn_array_insert", "qrn_array_join", "qrn_array_map",
     "qrn_array_map__co", "qrn_array_pop", "qrn_array_push", "qrn_array_reduce", "qrn_array_reduce__co",
     "qrn_array_remove_at", "qrn_array_retain", "qrn_array_retain__co", "qrn_array_reverse", "qrn_array_slice",
     "qrn_array_sort", "qrn_array_sort_by", "qrn_array_sort_by__co", "qrn_array_sorted", "qrn_array_sorted_by",
     "qrn_array_sorted_by__co", "qrn_bound_user_method", "qrn_bytes_concat", "qrn_bytes_decode_utf8",
     "qrn_bytes_empty", "qrn_bytes_encode_utf8", "qrn_bytes_from_array", "qrn_bytes_from_base64",
     "qrn_bytes_from_hex", "qrn_bytes_is_empty", "qrn_bytes_length", "qrn_bytes_slice", "qrn_bytes_to_array",
     "qrn_bytes_to_base64", "qrn_bytes_to_hex", "qrn_call", "qrn_call_cooperative", "qrn_call_order_fault",
     "qrn_clear", "qrn_coalesce", "qrn_compose", "qrn_concurrent_join", "qrn_condition",
     "qrn_cooperative_callable", "qrn_div", "qrn_div_trunc_i64", "qrn_enum", "qrn_enum_bare_variant_binds",
     "qrn_enum_bare_variant_matches", "qrn_enum_pattern", "qrn_eq", "qrn_extern_function", "qrn_f64_from_bits",
     "qrn_file_close", "qrn_file_read", "qrn_file_write", "qrn_for_items", "qrn_for_pattern",
     "qrn_from_code_point", "qrn_fs_list", "qrn_fs_read_bytes", "qrn_fs_read_text", "qrn_fs_write_bytes",
     "qrn_fs_write_text", "qrn_ge", "qrn_ge_i64", "qrn_get", "qrn_gt", "qrn_gt_i64", "qrn_host_callable",
     "qrn_immutable_assignment", "qrn_impossible_match", "qrn_in", "qrn_index", "qrn_index_slot",
     "qrn_index_slot_get", "qrn_index_slot_is_empty", "qrn_index_slot_set", "qrn_is_empty", "qrn_is_enum",
     "qrn_is_newtype", "qrn_json_as_bool", "qrn_json_as_int", "qrn_json_as_string", "qrn_json_at",
     "qrn_json_get", "qrn_json_is_null", "qrn_json_kind", "qrn_json_length", "qrn_json_number_text",
     "qrn_json_parse", "qrn_json_stringify", "qrn_le", "qrn_le_i64", "qrn_length", "qrn_let_pattern", "qrn_lt",
     "qrn_lt_i64", "qrn_make_template", "qrn_map_clear", "qrn_map_contains_key", "qrn_map_filter",
     "qrn_map_filter__co", "qrn_map_get", "qrn_map_get_or", "qrn_map_insert", "qrn_map_map_values",
     "qrn_map_map_values__co", "qrn_map_new", "qrn_map_of", "qrn_map_of_entries", "qrn_map_remove",
     "qrn_map_update", "qrn_map_update__co", "qrn_member", "qrn_mul", "qrn_mul_i64", "qrn_ne", "qrn_neg",
     "qrn_newtype", "qrn_newtype_unwrap", "qrn_nominal_record", "qrn_nominal_record__co",
     "qrn_nonvariadic_spread_call", "qrn_nonvariadic_static_spread_call", "qrn_option_flat_map",
     "qrn_option_flat_map__co", "qrn_option_map", "qrn_option_map__co", "qrn_option_ok_or",
     "qrn_option_ok_or_else", "qrn_option_ok_or_else__co", "qrn_optional_member", "qrn_pow", "qrn_pow_i64",
     "qrn_range", "qrn_record_field", "qrn_record_update", "qrn_rem_trunc_i64", "qrn_remove", "qrn_render",
     "qrn_result_flat_map", "qrn_result_flat_map__co", "qrn_result_map", "qrn_result_map__co", "qrn_return",
     "qrn_run_defer", "qrn_set_add", "qrn_set_contains", "qrn_set_difference", "qrn_set_intersection",
     "qrn_set_is_empty", "qrn_set_of", "qrn_set_remove", "qrn_set_to_array", "qrn_set_union",
     "qrn_spread_values", "qrn_string_byte_length", "qrn_string_code_point_at", "qrn_string_contains",
     "qrn_string_ends_with", "qrn_string_index_of", "qrn_string_last_index_of", "qrn_string_replace",
     "qrn_string_slice", "qrn_string_split", "qrn_string_starts_with", "qrn_string_trim", "qrn_string_trim_end",
     "qrn_string_trim_start", "qrn_sub", "qrn_sub_i64", "qrn_to_array", "qrn_to_int", "qrn_try",
     "qrn_type_matches", "qrn_wrap_optional", "qrn_wrap_optional_unit"),
    ("qrn_concurrent_join_timeout",),
    ("QrnByteBuffer", "qrn_byte_buffer_allocate", "qrn_byte_buffer_copy", "qrn_byte_buffer_fill",
     "qrn_byte_buffer_from_bytes", "qrn_byte_buffer_get", "qrn_byte_buffer_length", "qrn_byte_buffer_set",
     "qrn_byte_buffer_to_bytes"),
    ("qrn_using_file",),
    ("qrn_method_registry",),
    ("qrn_user_method_call", "qrn_user_method_call_cooperative"),
    ("qrn_protocol_call", "qrn_protocol_call_cooperative"),
    ("qrn_json_decode", "qrn_json_parse_as"),
    ("DeploymentHost",),
    ("qrn_cli_has_flag", "qrn_cli_option", "qrn_cli_options", "qrn_cli_positionals", "qrn_csv_parse_with_header",
     "qrn_hash_crc32", "qrn_hash_hmac_sha256", "qrn_hash_sha256", "qrn_hash_sha512", "qrn_json_as_array",
     "qrn_json_keys", "qrn_json_values", "qrn_math_abs", "qrn_math_ceil", "qrn_math_cos", "qrn_math_floor",
     "qrn_math_is_finite", "qrn_math_is_nan", "qrn_math_max", "qrn_math_min", "qrn_math_parse_float",
     "qrn_math_round", "qrn_math_sin", "qrn_math_sqrt", "qrn_math_tan", "qrn_regex_compile",
     "qrn_regex_is_match", "qrn_regex_replace_all", "qrn_regex_split", "qrn_split", "qrn_toml_parse",
     "qrn_toml_to_json", "qrn_url_parse", "qrn_url_path", "qrn_url_to_string"),
)


class ImportLines(unittest.TestCase):
    def test_every_imported_name_exists(self):
        names = [name for line in IMPORT_LINES for name in line]
        self.assertEqual(len(names), 247)
        self.assertEqual([name for name in names if not hasattr(rt, name)], [])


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
                         ("QRN5001", "non-exhaustive match reached generated fallback"))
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


if __name__ == "__main__":
    unittest.main()
