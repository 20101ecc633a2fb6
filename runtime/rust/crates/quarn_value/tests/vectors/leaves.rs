// The leaves the vector rows call, by name: each takes the decoded arguments
// and answers a value or a runtime stop. Leaves that report a `CmpError`
// answer through `cmp_guard`, as a program would see them.
use super::codec::{Decoded, Refusal, bad};
use super::host::row_host;
use quarn_syntax::{BinaryOp, UnaryOp};
use quarn_value::*;
use std::cmp::Ordering;

/// The span every row passes to its leaf.
pub const SPAN: Span = Span::new(FileId(7), 11, 19);
/// The member span method calls also get.
pub const MEMBER_SPAN: Span = Span::new(FileId(7), 13, 17);

fn call_method_leaf(a: &[Value]) -> Decoded<Answer> {
    need(a, 3)?;
    Ok(call_method(a[0].clone(), s(&a[1])?, list(&a[2])?, MEMBER_SPAN, SPAN))
}

/// A stop as the text "code: message", so that a row can pin it beside
/// what the call left behind.
fn outcome(a: Answer) -> Value {
    a.unwrap_or_else(|e| {
        let at = if e.span == MEMBER_SPAN { " @member" } else { "" };
        Value::string(format!("{}: {}{at}", e.code, e.message))
    })
}

pub type Answer = Result<Value, RtError>;
pub type Leaf = fn(&[Value]) -> Decoded<Answer>;

pub fn need(args: &[Value], n: usize) -> Decoded<()> {
    if args.len() == n { Ok(()) } else { bad(format!("the leaf takes {n} argument(s)")) }
}

pub fn s(v: &Value) -> Decoded<&str> {
    match v {
        Value::Str(t) => Ok(t),
        _ => bad("expected a string argument"),
    }
}

fn i(v: &Value) -> Decoded<i64> {
    match v {
        Value::Int(n) => Ok(*n),
        _ => bad("expected an int argument"),
    }
}

fn f(v: &Value) -> Decoded<f64> {
    match v {
        Value::Float(x) => Ok(*x),
        _ => bad("expected a float argument"),
    }
}

fn list(v: &Value) -> Decoded<Vec<Value>> {
    match v {
        Value::Array(a) => Ok(a.snapshot()),
        _ => bad("expected an array argument"),
    }
}

/// The texts of an array of strings (a member path).
fn texts(v: &Value) -> Decoded<Vec<String>> {
    list(v)?.iter().map(|x| s(x).map(str::to_owned)).collect()
}

fn flags(v: &Value) -> Decoded<Vec<bool>> {
    list(v)?.iter().map(|x| if let Value::Bool(b) = x { Ok(*b) } else { bad("expected a bool") }).collect()
}

fn kind_arg(v: &Value) -> Decoded<Builtin> {
    let name = s(v)?;
    Builtin::from_name(name).ok_or_else(|| Refusal(format!("unknown builtin {name}")))
}

fn binary_op(v: &Value) -> Decoded<BinaryOp> {
    let name = s(v)?;
    BinaryOp::ALL.into_iter().find(|op| op.name() == name).ok_or_else(|| Refusal(format!("unknown operator {name}")))
}

fn unary_op(v: &Value) -> Decoded<UnaryOp> {
    let name = s(v)?;
    UnaryOp::ALL.into_iter().find(|op| op.name() == name).ok_or_else(|| Refusal(format!("unknown operator {name}")))
}

fn opt(v: Option<Value>) -> Value {
    v.map_or(Value::None, Value::some)
}

fn strs(xs: impl IntoIterator<Item = impl AsRef<str>>) -> Value {
    Value::array(xs.into_iter().map(|x| Value::str(x.as_ref())).collect())
}

fn map_of(v: &Value) -> Decoded<&MapStore> {
    match v {
        Value::Map(m) => Ok(m),
        _ => bad("expected a map argument"),
    }
}

fn set_of(v: &Value) -> Decoded<&SetStore> {
    match v {
        Value::Set(m) => Ok(m),
        _ => bad("expected a set argument"),
    }
}

fn guard<T>(r: Result<T, CmpError>) -> Result<T, RtError> {
    r.map_err(|e| cmp_guard(e, SPAN))
}

fn ordering_name(o: Ordering) -> Value {
    Value::str(match o {
        Ordering::Less => "Less",
        Ordering::Equal => "Equal",
        Ordering::Greater => "Greater",
    })
}

fn int_leaf(args: &[Value], op: fn(i64, i64, Span) -> Result<i64, RtError>) -> Decoded<Answer> {
    need(args, 2)?;
    Ok(op(i(&args[0])?, i(&args[1])?, SPAN).map(Value::Int))
}

pub fn leaf(name: &str) -> Option<Leaf> {
    Some(match name {
        "kind" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::str(a[0].kind())))
        },
        "nominal_field" => |a| {
            need(a, 2)?;
            Ok(Ok(opt(a[0].nominal_field(s(&a[1])?).cloned())))
        },
        "is_nominal_record" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::Bool(a[0].is_nominal_record(s(&a[1])?))))
        },
        "nominal_id" => |a| {
            need(a, 1)?;
            Ok(Ok(opt(a[0].nominal_id().map(Value::str))))
        },
        "method_dispatch_id" => |a| {
            need(a, 1)?;
            Ok(Ok(opt(a[0].method_dispatch_id().map(Value::str))))
        },
        "is_newtype" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::Bool(a[0].is_newtype(s(&a[1])?))))
        },
        "newtype_inner" => |a| {
            need(a, 1)?;
            Ok(Ok(opt(a[0].newtype_inner().cloned())))
        },
        "is_fault" => |a| {
            need(a, 1)?;
            let code: &'static str = Box::leak(s(&a[0])?.to_owned().into_boxed_str());
            Ok(Ok(Value::Bool(fault(code, "", SPAN).is_fault())))
        },
        "recursion_fault" => |a| {
            need(a, 0)?;
            Ok(Err(recursion_fault(SPAN)))
        },
        "values_equal" => |a| {
            need(a, 2)?;
            Ok(guard(values_equal(&a[0], &a[1])).map(Value::Bool))
        },
        "values_compare" => |a| {
            need(a, 2)?;
            Ok(guard(values_compare(&a[0], &a[1])).map(ordering_name))
        },
        "sort_values_stable" => |a| {
            need(a, 1)?;
            let mut xs = list(&a[0])?;
            Ok(sort_values_stable(&mut xs, SPAN, values_compare).map(|()| Value::array(xs)))
        },
        "sorted_by_keys" => |a| {
            need(a, 2)?;
            Ok(sorted_by_keys(&list(&a[0])?, &list(&a[1])?, SPAN).map(Value::array))
        },
        "canonical_key" => |a| {
            need(a, 1)?;
            Ok(guard(canonical_key(&a[0])).map(|k| key_to_value(&k)))
        },
        "keys_equal" => |a| {
            need(a, 2)?;
            Ok((|| Ok(Value::Bool(keys_equal(&guard(canonical_key(&a[0]))?, &guard(canonical_key(&a[1]))?))))())
        },
        "map_insert" => |a| {
            need(a, 3)?;
            let r = map_of(&a[0])?.borrow_mut().insert_value(&a[1], a[2].clone());
            Ok(guard(r).map(|()| a[0].clone()))
        },
        "map_try_insert" => |a| {
            need(a, 3)?;
            let m = map_of(&a[0])?;
            Ok(guard(canonical_key(&a[1])).map(|k| {
                let inserted = m.borrow_mut().try_insert(k, a[2].clone());
                Value::array(vec![Value::Bool(inserted), a[0].clone()])
            }))
        },
        "map_get" => |a| {
            need(a, 2)?;
            Ok(guard(map_of(&a[0])?.borrow().get_value(&a[1])).map(opt))
        },
        "map_remove" => |a| {
            need(a, 2)?;
            let r = map_of(&a[0])?.borrow_mut().remove_value(&a[1]);
            Ok(guard(r).map(|v| Value::array(vec![opt(v), a[0].clone()])))
        },
        "map_keys" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::array(map_of(&a[0])?.borrow().keys())))
        },
        "map_values" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::array(map_of(&a[0])?.borrow().values())))
        },
        "map_pairs" => |a| {
            need(a, 1)?;
            let pairs = map_of(&a[0])?.borrow().pairs();
            Ok(Ok(Value::array(pairs.into_iter().map(|(k, v)| Value::array(vec![k, v])).collect())))
        },
        "set_add" => |a| {
            need(a, 2)?;
            let r = set_of(&a[0])?.borrow_mut().add_value(&a[1]);
            Ok(guard(r).map(|b| Value::array(vec![Value::Bool(b), a[0].clone()])))
        },
        "set_contains" => |a| {
            need(a, 2)?;
            Ok(guard(set_of(&a[0])?.borrow().contains_value(&a[1])).map(Value::Bool))
        },
        "set_remove" => |a| {
            need(a, 2)?;
            let r = set_of(&a[0])?.borrow_mut().remove_value(&a[1]);
            Ok(guard(r).map(|b| Value::array(vec![Value::Bool(b), a[0].clone()])))
        },
        "set_union" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::set(set_of(&a[0])?.borrow().union(&set_of(&a[1])?.borrow()))))
        },
        "set_intersection" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::set(set_of(&a[0])?.borrow().intersection(&set_of(&a[1])?.borrow()))))
        },
        "set_difference" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::set(set_of(&a[0])?.borrow().difference(&set_of(&a[1])?.borrow()))))
        },
        "render" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::string(render(&a[0]))))
        },
        "render_float" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::string(render_float(f(&a[0])?))))
        },
        "normalize_lf" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::string(transcript::normalize_lf(s(&a[0])?))))
        },
        "same_text" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::Bool(transcript::same_text(s(&a[0])?, s(&a[1])?))))
        },
        "message_matches" => |a| {
            need(a, 2)?;
            Ok(Ok(Value::Bool(transcript::message_matches(s(&a[0])?, s(&a[1])?))))
        },
        "transcript_lines" => |a| {
            need(a, 1)?;
            Ok(Ok(strs(transcript::transcript_lines(s(&a[0])?))))
        },
        "arity_range" => |a| {
            need(a, 1)?;
            let (min, max) = kind_arg(&a[0])?.arity_range();
            let int = |n: usize| Value::Int(i64::try_from(n).unwrap_or(i64::MAX));
            Ok(Ok(Value::array(vec![int(min), max.map_or(Value::Null, int)])))
        },
        "builtin_param_names" => |a| {
            need(a, 1)?;
            Ok(Ok(strs(builtin_param_names(kind_arg(&a[0])?))))
        },
        "builtin_bound_param_names" => |a| {
            need(a, 1)?;
            Ok(Ok(strs(builtin_bound_param_names(kind_arg(&a[0])?))))
        },
        "builtin_default_arg" => |a| {
            need(a, 2)?;
            let index = usize::try_from(i(&a[1])?).map_err(|_| Refusal("negative index".into()))?;
            Ok(Ok(opt(builtin_default_arg(kind_arg(&a[0])?, index))))
        },
        "builtin_accepts_shape" => |a| {
            need(a, 3)?;
            let n = usize::try_from(i(&a[1])?).map_err(|_| Refusal("negative count".into()))?;
            let Value::Bool(variadic) = a[2] else { return bad("expected a bool") };
            Ok(Ok(Value::Bool(builtin_accepts_shape(kind_arg(&a[0])?, n, variadic))))
        },
        "rounding_mode_variant" => |a| {
            need(a, 1)?;
            Ok(Ok(opt(rounding_mode_variant(s(&a[0])?).map(rounding_mode_value))))
        },
        "int_add" => |a| int_leaf(a, int_add),
        "int_sub" => |a| int_leaf(a, int_sub),
        "int_mul" => |a| int_leaf(a, int_mul),
        "int_div" => |a| int_leaf(a, int_div),
        "int_rem" => |a| int_leaf(a, int_rem),
        "int_pow" => |a| int_leaf(a, int_pow),
        "int_neg" => |a| {
            need(a, 1)?;
            Ok(int_neg(i(&a[0])?, SPAN).map(Value::Int))
        },
        "int_cmp" => |a| {
            need(a, 3)?;
            Ok(Ok(Value::Bool(int_cmp(binary_op(&a[0])?, i(&a[1])?, i(&a[2])?))))
        },
        "float_cmp" => |a| {
            need(a, 3)?;
            Ok(Ok(Value::Bool(float_cmp(binary_op(&a[0])?, f(&a[1])?, f(&a[2])?))))
        },
        "float_arith" => |a| {
            need(a, 3)?;
            Ok(Ok(Value::Float(float_arith(binary_op(&a[0])?, f(&a[1])?, f(&a[2])?))))
        },
        "unary_value" => |a| {
            need(a, 2)?;
            Ok(unary_value(unary_op(&a[0])?, a[1].clone(), SPAN))
        },
        "binary_value" => |a| {
            need(a, 3)?;
            Ok(binary_value(binary_op(&a[0])?, a[1].clone(), a[2].clone(), SPAN))
        },
        "short_circuit_lhs" => |a| {
            need(a, 2)?;
            Ok(short_circuit_lhs(a[0].clone(), binary_op(&a[1])?, SPAN).map(opt))
        },
        "condition_bool" => |a| {
            need(a, 2)?;
            Ok(condition_bool(&a[0], s(&a[1])?, SPAN).map(Value::Bool))
        },
        "case_guard_bool" => |a| {
            need(a, 1)?;
            Ok(case_guard_bool(&a[0], SPAN).map(Value::Bool))
        },
        "filter_keep" => |a| {
            need(a, 1)?;
            Ok(filter_keep(&a[0], SPAN).map(Value::Bool))
        },
        "try_value" => |a| {
            need(a, 1)?;
            Ok(try_value(a[0].clone(), SPAN).map(|step| match step {
                Ok(v) => Value::array(vec![Value::str("continue"), v]),
                Err(v) => Value::array(vec![Value::str("propagate"), v]),
            }))
        },
        "make_range" => |a| {
            if a.len() != 3 && a.len() != 4 {
                return bad("the leaf takes 3 or 4 arguments");
            }
            let Value::Bool(inclusive) = a[2] else { return bad("expected a bool argument") };
            Ok(make_range(a[0].clone(), a[1].clone(), inclusive, a.get(3).cloned(), SPAN))
        },
        "range_items" => |a| {
            need(a, 1)?;
            Ok(range_items(&a[0], SPAN).map(Value::array))
        },
        "for_items" => |a| {
            need(a, 1)?;
            Ok(for_items(&a[0], SPAN).map(|walk| Value::array(walk.into_vec())))
        },
        "iterable_items" => |a| {
            need(a, 1)?;
            Ok(iterable_items(a[0].clone(), SPAN).map(Value::array))
        },
        "arity_fault" => |a| {
            need(a, 2)?;
            let found = usize::try_from(i(&a[1])?).map_err(|_| Refusal("a negative count".into()))?;
            Ok(Err(arity_fault(s(&a[0])?, found, SPAN)))
        },
        "expect_bool" => |a| {
            need(a, 2)?;
            Ok(expect_bool(&a[0], s(&a[1])?, SPAN).map(Value::Bool))
        },
        "expect_string" => |a| {
            need(a, 2)?;
            Ok(expect_string(&a[0], s(&a[1])?, SPAN).map(Value::Str))
        },
        "member_value" => |a| {
            need(a, 2)?;
            Ok(member_value(&a[0], s(&a[1])?, SPAN).map(opt))
        },
        "member_value_required" => |a| {
            need(a, 2)?;
            Ok(member_value_required(&a[0], s(&a[1])?, SPAN))
        },
        "no_member_fault" => |a| {
            need(a, 2)?;
            Ok(Err(no_member_fault(&a[0], s(&a[1])?, SPAN)))
        },
        "optional_member" => |a| {
            need(a, 2)?;
            Ok(optional_member(a[0].clone(), s(&a[1])?, SPAN))
        },
        "wrap_optional" => |a| {
            need(a, 1)?;
            Ok(Ok(wrap_optional(a[0].clone())))
        },
        "index_value" => |a| {
            need(a, 2)?;
            Ok(index_value(a[0].clone(), a[1].clone(), SPAN))
        },
        "index_slot" => |a| {
            need(a, 2)?;
            Ok(index_slot(&a[0], &a[1], SPAN).map(|(_, k)| Value::Int(i64::try_from(k).unwrap_or(i64::MAX))))
        },
        "index_assign" => |a| {
            need(a, 3)?;
            Ok(index_slot(&a[0], &a[1], SPAN).map(|(store, k)| {
                store.borrow_mut()[k] = a[2].clone();
                a[0].clone()
            }))
        },
        "walk_fields_value" => |a| {
            need(a, 2)?;
            let path = texts(&a[1])?;
            let path: Vec<&str> = path.iter().map(|t| t.as_str()).collect();
            Ok(walk_fields_value(&a[0], &path, SPAN))
        },
        "record_update_base" => |a| {
            need(a, 1)?;
            Ok(record_update_base(a[0].clone(), SPAN).map(|_| a[0].clone()))
        },
        "record_update" => |a| {
            need(a, 2)?;
            let mut fields = Vec::new();
            for pair in list(&a[1])? {
                let pair = list(&pair)?;
                let [name, value] = pair.as_slice() else { return bad("a field is a [name, value] pair") };
                fields.push((s(name)?.to_owned(), value.clone()));
            }
            Ok(record_update_base(a[0].clone(), SPAN).and_then(|base| record_update_merge(base, fields, SPAN)))
        },
        "nominal_spread_base" => |a| {
            need(a, 2)?;
            Ok(nominal_spread_base(a[0].clone(), s(&a[1])?, SPAN).map(|fields| {
                Value::array(fields.into_iter().map(|(n, v)| Value::array(vec![Value::str(&*n), v])).collect())
            }))
        },
        "newtype_value" => |a| {
            need(a, 2)?;
            Ok(newtype_value(&a[0], s(&a[1])?, SPAN))
        },
        "update_fields_value" => |a| {
            need(a, 3)?;
            let path = texts(&a[1])?;
            let path: Vec<&str> = path.iter().map(|t| t.as_str()).collect();
            Ok(update_fields_value(&a[0], &path, a[2].clone(), SPAN))
        },
        "array_spread_extend" => |a| {
            need(a, 2)?;
            let mut acc = list(&a[0])?;
            Ok(array_spread_extend(&mut acc, a[1].clone(), SPAN).map(|()| Value::array(acc)))
        },
        "call_spread_extend" => |a| {
            need(a, 2)?;
            let mut acc = list(&a[0])?;
            Ok(call_spread_extend(&mut acc, a[1].clone(), SPAN).map(|()| Value::array(acc)))
        },
        "builtin_set_of" => |a| {
            need(a, 1)?;
            Ok(builtin_set_of(list(&a[0])?, SPAN))
        },
        "builtin_map_new" => |a| {
            need(a, 0)?;
            Ok(Ok(builtin_map_new()))
        },
        "builtin_map_of_entries" => |a| {
            need(a, 1)?;
            Ok(builtin_map_of_entries(a[0].clone(), SPAN))
        },
        "builtin_map_of" => |a| {
            need(a, 1)?;
            let mut pairs = Vec::new();
            for pair in list(&a[0])? {
                let pair = list(&pair)?;
                let [k, v] = pair.as_slice() else { return bad("an entry is a [key, value] pair") };
                pairs.push((k.clone(), v.clone()));
            }
            Ok(builtin_map_of(pairs, SPAN))
        },
        "builtin_to_int" => |a| {
            need(a, 1)?;
            Ok(builtin_to_int(a[0].clone(), SPAN))
        },
        "builtin_to_int_radix" => |a| {
            need(a, 2)?;
            Ok(builtin_to_int_radix(a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_from_code_point" => |a| {
            need(a, 1)?;
            Ok(builtin_from_code_point(a[0].clone(), SPAN))
        },
        "builtin_to_float" => |a| {
            need(a, 1)?;
            Ok(builtin_to_float(a[0].clone(), SPAN))
        },
        "builtin_print" => |a| {
            need(a, 1)?;
            let host = row_host();
            Ok(builtin_print(&*host, a[0].clone(), SPAN).map(|unit| {
                Value::array(vec![unit, strs(host.printed.borrow().iter())])
            }))
        },
        "builtin_input" => |a| {
            need(a, 0)?;
            Ok(builtin_input(&*row_host(), SPAN))
        },
        "decode_escapes" => |a| {
            need(a, 1)?;
            let mut out = String::new();
            Ok(decode_escapes(s(&a[0])?, &mut out, SPAN).map(|()| Value::string(out)))
        },
        "call_method" => call_method_leaf,
        "call_method_effect" => |a| {
            let answer = call_method_leaf(a)?;
            if let Err(e) = &answer
                && e.message.ends_with("has no leaf in this build")
            {
                return bad(format!("not built: {}", e.message));
            }
            Ok(Ok(Value::array(vec![outcome(answer), a[0].clone()])))
        },
        "call_bound_builtin" => |a| {
            need(a, 2)?;
            Ok(call_bound_builtin(&a[0], list(&a[1])?, SPAN))
        },
        "builtin_protocol_dispatch" => |a| {
            need(a, 3)?;
            Ok(builtin_protocol_dispatch(s(&a[0])?, s(&a[1])?, list(&a[2])?, SPAN))
        },
        "array_sorted_by" => |a| {
            need(a, 2)?;
            Ok(array_sorted_by(&list(&a[0])?, &list(&a[1])?, SPAN))
        },
        "array_sort_by_write_back" => |a| {
            need(a, 2)?;
            Ok(array_sort_by_write_back(&a[0], &list(&a[0])?, &list(&a[1])?, SPAN).map(|()| a[0].clone()))
        },
        "array_retain_write_back" => |a| {
            need(a, 2)?;
            Ok(array_retain_write_back(&a[0], &list(&a[0])?, &flags(&a[1])?, SPAN).map(|()| a[0].clone()))
        },
        "map_with_values" => |a| {
            need(a, 2)?;
            Ok(Ok(map_with_values(&map_snapshot(&map_of(&a[0])?.borrow()), list(&a[1])?)))
        },
        "map_keep" => |a| {
            need(a, 2)?;
            Ok(Ok(map_keep(&map_snapshot(&map_of(&a[0])?.borrow()), &flags(&a[1])?)))
        },
        "map_update" => |a| {
            need(a, 4)?;
            let m = map_of(&a[0])?;
            let begun = map_update_begin(&m.borrow(), &a[1], SPAN);
            Ok(begun.map(|(key, existing)| {
                let v = if existing.is_some() { a[3].clone() } else { a[2].clone() };
                map_update_finish(m, key, v);
                a[0].clone()
            }))
        },
        "builtin_test_dispatch" => |a| {
            need(a, 2)?;
            Ok(builtin_test_dispatch(&*row_host(), kind_arg(&a[0])?, list(&a[1])?, SPAN))
        },
        "builtin_hash_sha256" => |a| {
            need(a, 1)?;
            Ok(builtin_hash_sha256(a[0].clone(), SPAN))
        },
        "builtin_hash_sha512" => |a| {
            need(a, 1)?;
            Ok(builtin_hash_sha512(a[0].clone(), SPAN))
        },
        "builtin_hash_hmac_sha256" => |a| {
            need(a, 2)?;
            Ok(builtin_hash_hmac_sha256(a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_hash_crc32" => |a| {
            need(a, 1)?;
            Ok(builtin_hash_crc32(a[0].clone(), SPAN))
        },
        "builtin_data_dispatch" => |a| {
            need(a, 2)?;
            Ok(builtin_data_dispatch(kind_arg(&a[0])?, list(&a[1])?, SPAN))
        },
        "builtin_json_parse" => |a| {
            need(a, 1)?;
            Ok(builtin_json_parse(a[0].clone(), SPAN))
        },
        "builtin_toml_parse" => |a| {
            need(a, 1)?;
            Ok(builtin_toml_parse(a[0].clone(), SPAN))
        },
        "builtin_toml_stringify" => |a| {
            need(a, 1)?;
            Ok(builtin_toml_stringify(a[0].clone(), SPAN))
        },
        "builtin_toml_to_json" => |a| {
            need(a, 1)?;
            Ok(builtin_toml_to_json(a[0].clone(), SPAN))
        },
        "builtin_toml_from_json" => |a| {
            need(a, 1)?;
            Ok(builtin_toml_from_json(a[0].clone(), SPAN))
        },
        "builtin_bytes_empty" => |a| {
            need(a, 0)?;
            Ok(builtin_bytes_empty(SPAN))
        },
        "builtin_bytes_encode_utf8" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_encode_utf8(a[0].clone(), SPAN))
        },
        "builtin_bytes_from_array" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_from_array(a[0].clone(), SPAN))
        },
        "builtin_bytes_from_hex" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_from_hex(a[0].clone(), SPAN))
        },
        "builtin_bytes_from_base64" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_from_base64(a[0].clone(), SPAN))
        },
        "builtin_bytes_decode_utf8" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_decode_utf8(a[0].clone(), SPAN))
        },
        "builtin_bytes_to_hex" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_to_hex(a[0].clone(), SPAN))
        },
        "builtin_bytes_to_base64" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_to_base64(a[0].clone(), SPAN))
        },
        "builtin_bytes_length" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_length(a[0].clone(), SPAN))
        },
        "builtin_bytes_is_empty" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_is_empty(a[0].clone(), SPAN))
        },
        "builtin_bytes_to_array" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_to_array(a[0].clone(), SPAN))
        },
        "builtin_byte_buffer_from_bytes" => |a| {
            need(a, 1)?;
            Ok(builtin_byte_buffer_from_bytes(a[0].clone(), SPAN))
        },
        "builtin_byte_buffer_length" => |a| {
            need(a, 1)?;
            Ok(builtin_byte_buffer_length(a[0].clone(), SPAN))
        },
        "builtin_byte_buffer_to_bytes" => |a| {
            need(a, 1)?;
            Ok(builtin_byte_buffer_to_bytes(a[0].clone(), SPAN))
        },
        "builtin_bytes_concat" => |a| {
            need(a, 2)?;
            Ok(builtin_bytes_concat(a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_bytes_get" => |a| {
            need(a, 2)?;
            Ok(builtin_bytes_get(a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_bytes_slice" => |a| {
            need(a, 3)?;
            Ok(builtin_bytes_slice(a[0].clone(), a[1].clone(), a[2].clone(), SPAN))
        },
        "builtin_bytes_length_i64" => |a| {
            need(a, 1)?;
            Ok(builtin_bytes_length_i64(&a[0], SPAN).map(Value::Int))
        },
        "builtin_bytes_get_i64" => |a| {
            need(a, 2)?;
            Ok(builtin_bytes_get_i64(&a[0], i(&a[1])?, SPAN))
        },
        "builtin_bytes_slice_i64" => |a| {
            need(a, 3)?;
            Ok(builtin_bytes_slice_i64(&a[0], i(&a[1])?, i(&a[2])?, SPAN))
        },
        "builtin_byte_buffer_allocate" => |a| {
            if a.is_empty() || a.len() > 2 {
                return bad("the leaf takes 1 or 2 arguments");
            }
            Ok(builtin_byte_buffer_allocate(a[0].clone(), a.get(1).cloned(), SPAN))
        },
        "builtin_byte_buffer_get" => |a| {
            need(a, 2)?;
            Ok(builtin_byte_buffer_get(a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_byte_buffer_set" => |a| {
            need(a, 3)?;
            Ok(builtin_byte_buffer_set(a[0].clone(), a[1].clone(), a[2].clone(), SPAN))
        },
        "builtin_byte_buffer_fill" => |a| {
            need(a, 4)?;
            Ok(builtin_byte_buffer_fill(a[0].clone(), a[1].clone(), a[2].clone(), a[3].clone(), SPAN))
        },
        "builtin_byte_buffer_copy" => |a| {
            need(a, 5)?;
            Ok(builtin_byte_buffer_copy(a[0].clone(), a[1].clone(), a[2].clone(), a[3].clone(), a[4].clone(), SPAN))
        },
        "builtin_byte_buffer_length_i64" => |a| {
            need(a, 1)?;
            Ok(builtin_byte_buffer_length_i64(&a[0], SPAN).map(Value::Int))
        },
        "builtin_byte_buffer_get_i64" => |a| {
            need(a, 2)?;
            Ok(builtin_byte_buffer_get_i64(&a[0], a[1].clone(), SPAN).map(Value::Int))
        },
        "builtin_byte_buffer_get_raw_i64" => |a| {
            need(a, 2)?;
            Ok(builtin_byte_buffer_get_raw_i64(&a[0], i(&a[1])?, SPAN).map(Value::Int))
        },
        "builtin_byte_buffer_set_i64" => |a| {
            need(a, 3)?;
            Ok(builtin_byte_buffer_set_i64(&a[0], i(&a[1])?, i(&a[2])?, SPAN).map(|()| a[0].clone()))
        },
        "builtin_byte_buffer_fill_i64" => |a| {
            need(a, 4)?;
            Ok(builtin_byte_buffer_fill_i64(&a[0], i(&a[1])?, i(&a[2])?, i(&a[3])?, SPAN).map(|()| a[0].clone()))
        },
        "builtin_byte_buffer_copy_i64" => |a| {
            need(a, 5)?;
            let r = builtin_byte_buffer_copy_i64(&a[0], &a[1], i(&a[2])?, i(&a[3])?, i(&a[4])?, SPAN);
            Ok(r.map(|()| a[0].clone()))
        },
        "builtin_byte_buffer_to_bytes_ref" => |a| {
            need(a, 1)?;
            Ok(builtin_byte_buffer_to_bytes_ref(&a[0], SPAN))
        },
        "builtin_fs_read_text" => |a| {
            need(a, 1)?;
            Ok(builtin_fs_read_text(&*row_host(), a[0].clone(), SPAN))
        },
        "builtin_fs_read_bytes" => |a| {
            need(a, 1)?;
            Ok(builtin_fs_read_bytes(&*row_host(), a[0].clone(), SPAN))
        },
        "builtin_fs_list" => |a| {
            need(a, 1)?;
            Ok(builtin_fs_list(&*row_host(), a[0].clone(), SPAN))
        },
        "builtin_fs_write_text" => |a| {
            need(a, 2)?;
            Ok(builtin_fs_write_text(&*row_host(), a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_fs_write_bytes" => |a| {
            need(a, 2)?;
            Ok(builtin_fs_write_bytes(&*row_host(), a[0].clone(), a[1].clone(), SPAN))
        },
        "builtin_fs_dispatch" => |a| {
            need(a, 2)?;
            Ok(builtin_fs_dispatch(kind_arg(&a[0])?, &*row_host(), list(&a[1])?, SPAN))
        },
        "fs_effect" => |a| {
            need(a, 2)?;
            let host = row_host();
            let answer = builtin_fs_dispatch(kind_arg(&a[0])?, &*host, list(&a[1])?, SPAN);
            let written = host.written.borrow().iter().map(|(p, v)| Value::array(vec![Value::str(p), v.clone()])).collect();
            Ok(Ok(Value::array(vec![outcome(answer), Value::array(written), strs(host.log.borrow().iter())])))
        },
        "call_resource_methods" => |a| {
            need(a, 2)?;
            let host = row_host();
            // A path names the file the host opens first.
            let recv = match &a[0] {
                Value::Str(path) => Value::Resource(host.open(path).map_err(|e| Refusal(format!("the row's file: {e}")))?),
                other => other.clone(),
            };
            host.log.borrow_mut().clear();
            let mut outcomes = Vec::new();
            for call in list(&a[1])? {
                let [method, args] = list(&call)?.try_into().map_err(|_| Refusal("a call is [method, args]".into()))?;
                outcomes.push(outcome(call_resource_method(&*host, recv.clone(), s(&method)?, list(&args)?, MEMBER_SPAN, SPAN)));
            }
            let log = strs(host.log.borrow().iter());
            if let Value::Resource(handle) = recv {
                host.close(handle);
            }
            Ok(Ok(Value::array(vec![Value::array(outcomes), log])))
        },
        "check_member_method" => |a| {
            need(a, 2)?;
            Ok(check_member_method(&a[0], s(&a[1])?, MEMBER_SPAN).map(|()| Value::Unit))
        },
        "builtin_codec_gzip_compress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_gzip_compress(a[0].clone(), SPAN))
        },
        "builtin_codec_gzip_decompress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_gzip_decompress(a[0].clone(), SPAN))
        },
        "builtin_codec_deflate_compress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_deflate_compress(a[0].clone(), SPAN))
        },
        "builtin_codec_deflate_decompress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_deflate_decompress(a[0].clone(), SPAN))
        },
        "builtin_codec_deflate_fixed_compress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_deflate_fixed_compress(a[0].clone(), SPAN))
        },
        "builtin_codec_zlib_fixed_compress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_zlib_fixed_compress(a[0].clone(), SPAN))
        },
        "builtin_codec_zstd_decompress" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_zstd_decompress(a[0].clone(), SPAN))
        },
        "builtin_codec_reed_solomon_255_223_protect" => |a| {
            need(a, 1)?;
            Ok(builtin_codec_reed_solomon_255_223_protect(a[0].clone(), SPAN))
        },
        "builtin_codec_zstd_compress" => |a| {
            need(a, 2)?;
            Ok(builtin_codec_zstd_compress(a[0].clone(), a[1].clone(), SPAN))
        },
        "gzip_input_too_large" => |a| {
            need(a, 1)?;
            Ok(Ok(Value::Bool(gzip_input_too_large(u64::try_from(i(&a[0])?).map_err(|_| Refusal("a length".into()))?))))
        },
        "fixed_deflate_input_too_large" => |a| {
            need(a, 1)?;
            let n = u64::try_from(i(&a[0])?).map_err(|_| Refusal("a length".into()))?;
            Ok(Ok(Value::Bool(fixed_deflate_input_too_large(n))))
        },
        "push_zstd_frame_content_size" => |a| {
            need(a, 1)?;
            let mut out = Vec::new();
            push_zstd_frame_content_size(&mut out, u64::try_from(i(&a[0])?).map_err(|_| Refusal("a length".into()))?);
            Ok(Ok(Value::bytes(out)))
        },
        "adler32" => |a| {
            need(a, 1)?;
            let Value::Bytes(b) = &a[0] else { return bad("expected bytes") };
            Ok(Ok(Value::Int(i64::from(adler32(b)))))
        },
        "reed_solomon_generator" => |a| {
            need(a, 0)?;
            Ok(Ok(Value::bytes(reed_solomon_generator().to_vec())))
        },
        _ => {
            return super::diag::leaf(name)
                .or_else(|| super::stdlib_leaves::stdlib_leaf(name))
                .or_else(|| super::envelope_leaves::envelope_leaf(name));
        }
    })
}
