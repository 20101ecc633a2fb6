// Derived protocol methods, and the snapshots and result assembly of the
// callback-driven methods: the engine calls the user's function between a
// snapshot and its write-back, so no borrow is held across the call.
use super::*;
use crate::{RtError, Span, codes, fault};

/// `Show.show`, `Eq.equals` and `Order.compare` of a derived protocol; a
/// missing argument reads as `()`.
pub fn builtin_protocol_dispatch(protocol: &str, method: &str, args: Vec<Value>, span: Span) -> Result<Value, RtError> {
    let arg = |i: usize| args.get(i).cloned().unwrap_or(Value::Unit);
    match (protocol, method) {
        ("Show", "show") => Ok(Value::string(render(&arg(0)))),
        ("Eq", "equals") => values_equal(&arg(0), &arg(1)).map(Value::Bool).map_err(|e| cmp_guard(e, span)),
        ("Order", "compare") => values_compare(&arg(0), &arg(1)).map(|o| Value::Int(o as i64)).map_err(|e| cmp_guard(e, span)),
        _ => Err(fault(codes::GUARD_TYPE, format!("no derived protocol method `{protocol}.{method}`"), span)),
    }
}

fn array_store<'a>(array: &'a Value, span: Span) -> Result<&'a ArrayStore, RtError> {
    match array {
        Value::Array(a) => Ok(a),
        _ => Err(internal_error("an array callback method needs an array", span)),
    }
}

/// `xs.sortedBy(f)`: the items in the stable order of their keys.
pub fn array_sorted_by(items: &[Value], keys: &[Value], span: Span) -> Result<Value, RtError> {
    sorted_by_keys(items, keys, span).map(Value::array)
}

/// `xs.sortBy(f)`: the snapshot sorted by its keys, written back only when
/// every comparison succeeded.
pub fn array_sort_by_write_back(array: &Value, items: &[Value], keys: &[Value], span: Span) -> Result<(), RtError> {
    let sorted = sorted_by_keys(items, keys, span)?;
    let old = std::mem::replace(&mut *array_store(array, span)?.borrow_mut(), sorted);
    drop(old);
    Ok(())
}

/// `xs.retain(f)`: the snapshot's items whose flag is set.
pub fn array_retain_write_back(array: &Value, items: &[Value], keep: &[bool], span: Span) -> Result<(), RtError> {
    let kept: Vec<Value> = items.iter().zip(keep).filter(|(_, k)| **k).map(|(x, _)| x.clone()).collect();
    let old = std::mem::replace(&mut *array_store(array, span)?.borrow_mut(), kept);
    drop(old);
    Ok(())
}

/// A map's entries at one moment: frozen keys, the keys as values, values.
pub struct MapSnapshot {
    pub keys: Vec<Key>,
    pub key_values: Vec<Value>,
    pub values: Vec<Value>,
}

pub fn map_snapshot(map: &OrderedMap) -> MapSnapshot {
    let entries = map.entries();
    MapSnapshot {
        keys: entries.clone().map(|e| e.key.clone()).collect(),
        key_values: entries.clone().map(|e| key_to_value(&e.key)).collect(),
        values: entries.map(|e| e.value.clone()).collect(),
    }
}

/// `m.mapValues(f)`: the snapshot's keys in order, each with its new value.
pub fn map_with_values(snapshot: &MapSnapshot, values: Vec<Value>) -> Value {
    let mut out = OrderedMap::new();
    for (k, v) in snapshot.keys.iter().zip(values) {
        out.insert(k.clone(), v);
    }
    Value::map(out)
}

/// `m.filter(f)`: the entries whose flag is set, in order.
pub fn map_keep(snapshot: &MapSnapshot, keep: &[bool]) -> Value {
    let mut out = OrderedMap::new();
    for ((k, v), keep) in snapshot.keys.iter().zip(&snapshot.values).zip(keep) {
        if *keep {
            out.insert(k.clone(), v.clone());
        }
    }
    Value::map(out)
}

/// `m.update(k, initial, f)`, first half: the frozen key and the value there
/// now. The engine computes the new value; `map_update_finish` stores it in
/// the key's slot, or at the end when the key was absent.
pub fn map_update_begin(map: &OrderedMap, key: &Value, span: Span) -> Result<(Key, Option<Value>), RtError> {
    let k = canonical_key(key).map_err(|e| cmp_guard(e, span))?;
    let existing = map.get(&k);
    Ok((k, existing))
}

pub fn map_update_finish(map: &MapStore, key: Key, value: Value) {
    map.borrow_mut().insert(key, value);
}
