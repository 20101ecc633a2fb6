// The value core as generated text uses it through `use quarn_rt::*;`:
// values, their constructors and shapes, stops and codes, the run context,
// operators and the collections.
use quarn_rt::*;
use std::cell::RefCell;
use std::cmp::Ordering;
use std::rc::Rc;

/// Named by generated text, not yet in the value core.
pub const PENDING: &[&str] = &[];

#[test]
fn operations_have_the_signatures_templates_assume() {
    let _: fn(&'static str, String, Span) -> RtError = |c, m, s| fault(c, m, s);
    let _: fn(&RtError) -> bool = RtError::is_fault;
    let _: fn(&RtError) -> bool = RtError::is_out_of_memory;
    // Lists and texts generated code grows; `?` turns a refusal into the stop.
    let _: fn(&mut Vec<Value>, Value) -> Result<(), OutOfMemory> = grow_push;
    let _: fn(&mut Vec<(Value, Value)>, (Value, Value)) -> Result<(), OutOfMemory> = grow_push;
    let _: fn(&mut String, &str) -> Result<(), OutOfMemory> = grow_push_str;
    let _: fn(OutOfMemory) -> RtError = RtError::from;
    let _: fn(&str, &str, Span) -> Result<String, RtError> = text_concat;
    let _: fn(Span) -> RtError = recursion_fault;
    let _: usize = CALL_DEPTH_LIMIT;
    let _: fn(Rc<dyn Host>) -> RtCx = RtCx::new;
    let _: fn(&RtCx) -> &dyn Host = RtCx::host;
    let _: fn(&RtCx) -> usize = RtCx::call_depth;
    let _: fn(&RtCx, usize) = RtCx::set_call_depth;
    let _: fn(&RtCx) -> CallDepthGuard = RtCx::enter_call;
    let _: fn(UnaryOp, Value, Span) -> Result<Value, RtError> = unary_value;
    let _: fn(BinaryOp, Value, Value, Span) -> Result<Value, RtError> = binary_value;
    let _: fn(Value, BinaryOp, Span) -> Result<Option<Value>, RtError> = short_circuit_lhs;
    let _: fn(&Value, &Value) -> Result<bool, CmpError> = values_equal;
    let _: fn(&Value, &Value) -> Result<Ordering, CmpError> = values_compare;
    let _: fn(CmpError, Span) -> RtError = cmp_guard;
    let _: fn(&[Value], &[Value], Span) -> Result<Vec<Value>, RtError> = sorted_by_keys;
    let _: fn(&Value, &str, Span) -> Result<bool, RtError> = condition_bool;
    let _: fn(&Value, Span) -> Result<bool, RtError> = case_guard_bool;
    let _: fn(&Value, Span) -> Result<bool, RtError> = filter_keep;
    let _: fn(Value, Span) -> Result<Result<Value, Value>, RtError> = try_value;
    let _: fn(Value, Value, bool, Option<Value>, Span) -> Result<Value, RtError> = make_range;
    let _: fn(&Value, Span) -> Result<WalkItems, RtError> = for_items;
    let _: fn(Value, Span) -> Result<Vec<Value>, RtError> = iterable_items;
    let _: fn(Value, Value, Span) -> Result<Value, RtError> = index_value;
    let _: fn(&Value, &Value, Span) -> Result<(Rc<ArrayStore>, usize), RtError> = index_slot;
    let _: fn(&Value, &[&str], Span) -> Result<Value, RtError> = walk_fields_value;
    let _: fn(&Value, &str, Span) -> Result<Option<Value>, RtError> = member_value;
    let _: fn(&Value, &str, Span) -> Result<Value, RtError> = member_value_required;
    let _: fn(&Value, &str, Span) -> RtError = no_member_fault;
    let _: fn(Value, &str, Span) -> Result<Value, RtError> = optional_member;
    let _: fn(Value) -> Value = wrap_optional;
    let _: fn(&Value, &[&str], Value, Span) -> Result<Value, RtError> = update_fields_value;
    let _: fn(Value, Span) -> Result<Rc<RecordData>, RtError> = record_update_base;
    let _: fn(Rc<RecordData>, Vec<(String, Value)>, Span) -> Result<Value, RtError> = record_update_merge;
    let _: fn(Value, &str, Span) -> Result<Vec<(Rc<str>, Value)>, RtError> = nominal_spread_base;
    let _: fn(&mut Vec<Value>, Value, Span) -> Result<(), RtError> = array_spread_extend;
    let _: fn(&mut Vec<Value>, Value, Span) -> Result<(), RtError> = call_spread_extend;
    let _: fn(&str, &mut String, Span) -> Result<(), RtError> = decode_escapes;
    let _: fn(Vec<Value>, Span) -> Result<Value, RtError> = builtin_set_of;
    let _: fn(Vec<(Value, Value)>, Span) -> Result<Value, RtError> = builtin_map_of;
    let _: fn() -> Value = builtin_map_new;
    let _: fn(Value, Span) -> Result<Value, RtError> = builtin_map_of_entries;
    let _: fn(&dyn Host, Value, Span) -> Result<Value, RtError> = builtin_print;
    let _: fn(&dyn Host, Span) -> Result<Value, RtError> = builtin_input;
    let _: fn(Value, Span) -> Result<Value, RtError> = builtin_to_int;
    let _: fn(Value, Span) -> Result<Value, RtError> = builtin_to_float;
    let _: fn(Value, Span) -> Result<Value, RtError> = builtin_from_code_point;
    let _: fn(Value, Value, Span) -> Result<Value, RtError> = builtin_to_int_radix;
    let _: fn(&Value, &str, Span) -> Result<(), RtError> = check_member_method;
    let _: fn(Value, &str, Vec<Value>, Span, Span) -> Result<Value, RtError> = call_method;
    let _: fn(&dyn Host, Value, &str, Vec<Value>, Span, Span) -> Result<Value, RtError> = call_resource_method;
    let _: fn(&Value) -> String = render;
    let _: fn(String, Vec<String>, Vec<Value>) -> Value = make_template;
    let _: fn(RoundingMode) -> Value = rounding_mode_value;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_add;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_sub;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_mul;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_div;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_rem;
    let _: fn(i64, i64, Span) -> Result<i64, RtError> = int_pow;
    let _: fn(i64, Span) -> Result<i64, RtError> = int_neg;
    let _: fn(BinaryOp, i64, i64) -> bool = int_cmp;
    let _: fn(BinaryOp, f64, f64) -> f64 = float_arith;
    let _: fn(BinaryOp, f64, f64) -> bool = float_cmp;
    let _: fn(Builtin) -> (usize, Option<usize>) = Builtin::arity_range;
    let _: fn(Builtin) -> &'static [&'static str] = builtin_param_names;
    let _: fn(Builtin, usize) -> Option<Value> = builtin_default_arg;
    let _: fn() -> OrderedMap = OrderedMap::new;
    let _: fn(&OrderedMap) -> Vec<(Value, Value)> = OrderedMap::pairs;
    let _: fn(&OrderedMap, &Value) -> Result<Option<Value>, CmpError> = OrderedMap::get_value;
    let _: fn(&mut OrderedMap, &Value, Value) -> Result<(), CmpError> = OrderedMap::insert_value;
    // The byte leaves of native loops: receiver by reference, integers unboxed.
    let _: [fn(&Value, Span) -> Result<i64, RtError>; 2] = [builtin_bytes_length_i64, builtin_byte_buffer_length_i64];
    let _: fn(&Value, i64, Span) -> Result<Value, RtError> = builtin_bytes_get_i64;
    let _: fn(&Value, i64, i64, Span) -> Result<Value, RtError> = builtin_bytes_slice_i64;
    let _: fn(&Value, i64, Span) -> Result<i64, RtError> = builtin_byte_buffer_get_raw_i64;
    let _: fn(&Value, i64, i64, Span) -> Result<(), RtError> = builtin_byte_buffer_set_i64;
    let _: fn(&Value, i64, i64, i64, Span) -> Result<(), RtError> = builtin_byte_buffer_fill_i64;
    let _: fn(&Value, &Value, i64, i64, i64, Span) -> Result<(), RtError> = builtin_byte_buffer_copy_i64;
    let _: fn(&Value, Span) -> Result<Value, RtError> = builtin_byte_buffer_to_bytes_ref;
    let codes: [&str; 14] = [
        codes::GUARD_TYPE, codes::GUARD_UNBOUND, codes::GUARD_IMMUTABLE, codes::GUARD_ARITY,
        codes::GUARD_NOT_CALLABLE, codes::GUARD_NO_FIELD, codes::GUARD_COMPARE, codes::GUARD_RECURSION,
        codes::FAULT_INDEX, codes::FAULT_DIV_ZERO, codes::FAULT_RANGE_STEP, codes::FAULT_OVERFLOW,
        codes::FAULT_NEG_EXPONENT, codes::FAULT_MATCH_MISS,
    ];
    assert_eq!(codes[..8], ["QRN5001", "QRN5002", "QRN5003", "QRN5004", "QRN5005", "QRN5006", "QRN5007", "QRN5009"]);
    let _ = (codes::FAULT_MAP_DUP_KEY, Builtin::MapFn, Builtin::TestAssertGolden, RunOutcome::Completed(Value::Unit));
    let _ = |f: RunOutcome| matches!(f, RunOutcome::Faulted(_));
    let _ = Span::new(FileId(3), 10, 20);
}

/// Construction and matching as the expression and pattern templates write
/// them; compiling is the check.
#[allow(dead_code)]
fn template_shapes(v: Value, f: Value) -> bool {
    let _ = Value::Enum {
        enum_id: Rc::from("Color"),
        method_identity: Some(Rc::from("m::Color")),
        variant: Rc::from("Red"),
        variant_index: 0,
        payloads: Rc::from([] as [Value; 0]),
    };
    let _ = Value::Enum {
        enum_id: Rc::from("Color"),
        method_identity: None,
        variant: Rc::from("Rgb"),
        variant_index: 1,
        payloads: Rc::from(vec![Value::Int(1)]),
    };
    let _ = Value::Builtin { kind: Builtin::ToInt, recv: None };
    let _ = Value::Composed(Rc::new((f.clone(), f.clone())));
    let _ = Value::Some(Rc::new(Value::Int(1)));
    let _ = Value::Map(Rc::new(std::cell::RefCell::new(OrderedMap::new())));
    let _ = Value::record([("a".to_string(), Value::Int(1))]);
    let _ = Value::record([]);
    let _ = Value::nominal_record("P", vec![(Rc::from("x"), Value::Int(1))]);
    let _ = Value::nominal_record_with_method_identity("P", Some("m::P"), vec![]);
    let _ = Value::newtype("N", Value::Unit);
    let _ = Value::newtype_with_method_identity("N", Some("m::N"), Value::Unit);
    let _ = (Value::str("literal"), Value::str(String::new()), Value::array(vec![]));
    let _: Option<&str> = v.nominal_id();
    let _: Option<&str> = v.method_dispatch_id();
    let _: Option<&Value> = v.nominal_field("x");
    let _: Option<&Value> = v.newtype_inner();
    let _: &str = v.kind();
    // A value releases what it holds itself: generated code takes an owned
    // value apart by reference and shares the parts.
    let mapped = match v.clone() {
        Value::Some(ref __v) => Value::Some(Rc::new((**__v).clone())),
        Value::Err(ref __e) => Value::Err(__e.clone()),
        __it => __it,
    };
    if let Value::Map(__cell) = &mapped {
        let __pairs = __cell.borrow().pairs();
        let _ = __pairs.len();
    }
    if let Value::Array(a) = &mapped {
        let _ = (a.borrow().len(), a.borrow().iter().count(), a.borrow()[..].len());
        a.borrow_mut().push(Value::Unit);
    }
    if let Value::Set(s) = &mapped {
        let _: Vec<Value> = s.items();
    }
    if let Value::Record(__map) = &v
        && __map.contains_key("a")
        && __map.len() == 1
    {
        let _: &Value = &__map["a"];
    }
    if let Value::Some(__inner) = &v {
        let _ = (**__inner).clone();
    }
    let _ = RefCell::new(0);
    v.is_nominal_record("P")
        || v.is_newtype("N")
        || match &v {
            Value::Enum { enum_id, variant, payloads, .. } if ["Color"].contains(&enum_id.as_ref()) && variant.as_ref() == "Red" => {
                payloads.is_empty()
            }
            Value::Enum { payloads: __p, .. } => __p.len() == 1,
            Value::NominalRecord { record_id, fields: __nr_fields, .. } if record_id.as_ref() == "P" => {
                __nr_fields.iter().find(|(n, _)| n.as_ref() == "x").map(|(_, __nf)| matches!(__nf, Value::Int(_))).unwrap_or(false)
            }
            Value::Newtype { newtype_id, inner, .. } if newtype_id.as_ref() == "N" => {
                let __ni: &Value = inner;
                matches!(__ni, Value::Unit)
            }
            _ => false,
        }
}

/// The export entry reads its arguments and answers through the call
/// envelopes; extern stubs, the policies and the store of a package entry
/// file are built by name.
#[test]
fn envelope_and_extern_items_have_the_signatures_templates_assume() {
    let _: fn(&str) -> Result<Vec<Value>, String> = canonical_abi_decode_args;
    let _: fn(&Value) -> String = canonical_abi_completed;
    let _: fn(&RtError) -> String = canonical_abi_faulted;
    let _: fn(&str) -> String = canonical_abi_error;
    let _: fn(&str, &str, &[&str], Span) -> Value = ExternFunction::new;
    let _: fn(&str, ExternSandboxKind, Option<&str>, Option<u64>, Option<u64>) -> ExternSandboxPolicy =
        ExternSandboxPolicy::new;
    let _: fn(&str, &[ExternSandboxPolicy]) -> Result<ExternReplayStore, String> =
        ExternReplayStore::parse_jsonl_with_policies;
    let _ = [ExternSandboxKind::Replay, ExternSandboxKind::Wasm];
    // A fault and a guard both travel as the faulted envelope; only the
    // class of the code tells them apart.
    let span = Span::new(FileId(1), 2, 3);
    for (code, is_fault) in [(codes::FAULT_DIV_ZERO, true), (codes::GUARD_TYPE, false)] {
        let stop = fault(code, "m", span);
        assert_eq!(stop.is_fault(), is_fault);
        assert!(canonical_abi_faulted(&stop).starts_with(&format!("{{\"status\":\"fault\",\"code\":\"{code}\"")));
    }
}
