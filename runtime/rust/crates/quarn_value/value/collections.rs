// The methods of arrays, maps and sets. Read-only methods build new values;
// mutators change the receiver's shared cell only after every check has
// passed, so a failed call leaves the receiver as it was. Every argument is
// read, and every key frozen, before the receiver's cell is borrowed for a
// write, so a collection passed to its own method never meets a held borrow.
use super::*;
use crate::{RtError, Span, codes, fault};

fn key_arg(c: &MethodCall, index: usize) -> Result<Key, RtError> {
    canonical_key(&c.args[index]).map_err(|e| cmp_guard(e, c.call_span))
}

/// The element at `i` when 0 <= i < len.
fn position(i: i64, len: usize) -> Option<usize> {
    usize::try_from(i).ok().filter(|&k| k < len)
}

fn count_value(n: usize) -> Value {
    Value::Int(i64::try_from(n).unwrap_or(i64::MAX))
}

fn sorted_copy(items: Vec<Value>, span: Span) -> Result<Vec<Value>, RtError> {
    let mut copy = items;
    sort_values_stable(&mut copy, span, values_compare)?;
    Ok(copy)
}

/// The arrays, maps and sets of `call_method_kind`.
pub fn call_collection_method(c: &mut MethodCall) -> Result<Value, RtError> {
    match c.recv.clone() {
        Value::Array(ref a) => call_array_method(c, a),
        Value::Map(ref m) => call_map_method(c, m),
        Value::Set(ref s) => call_set_method(c, s),
        _ => Err(internal_error("collection method without a collection", c.call_span)),
    }
}

fn join(c: &MethodCall, xs: &[Value]) -> Result<Value, RtError> {
    let Value::Str(between) = &c.args[0] else { return Err(c.kind_fault("`arr.join` takes a `string`, found ", &c.args[0])) };
    // The strings are measured before anything is built; other elements are
    // measured as they are appended.
    let mut known = xs.len().saturating_sub(1) as u128 * between.len() as u128;
    for x in xs {
        if let Value::Str(t) = x {
            known += t.len() as u128;
        }
    }
    if known > MAX_TEXT_BYTES as u128 {
        return Err(text_too_long(known, c.call_span));
    }
    let mut out = text_with_capacity(usize::try_from(known).unwrap_or(0))?;
    for (i, x) in xs.iter().enumerate() {
        if i > 0 {
            grow_push_str(&mut out, between)?;
        }
        match x {
            Value::Str(t) => grow_push_str(&mut out, t)?,
            other => grow_push_str(&mut out, &render(other))?,
        }
        if out.len() > MAX_TEXT_BYTES {
            return Err(text_too_long(out.len() as u128, c.call_span));
        }
    }
    Ok(Value::string(out))
}

fn call_array_method(c: &mut MethodCall, a: &ArrayStore) -> Result<Value, RtError> {
    Ok(match c.kind {
        Builtin::ArrGet => {
            let i = c.int_arg(0, "`arr.get` takes an `int`, found ")?;
            let xs = a.borrow();
            position(i, xs.len()).map_or(Value::None, |k| Value::some(xs[k].clone()))
        }
        Builtin::ArrPush => {
            let mut items = a.borrow_mut();
            grow_reserve(&mut items, 1)?;
            items.push(std::mem::take(&mut c.args[0]));
            Value::Unit
        }
        Builtin::ArrSlice => {
            let end = c.int_arg(1, "`arr.slice` takes `int` bounds, found ")?;
            let start = c.int_arg(0, "`arr.slice` takes `int` bounds, found ")?;
            let xs = a.borrow();
            let n = i64::try_from(xs.len()).unwrap_or(i64::MAX);
            let lo = start.clamp(0, n);
            let hi = end.clamp(lo, n);
            let (lo, hi) = (usize::try_from(lo).unwrap_or(0), usize::try_from(hi).unwrap_or(0));
            Value::array(vec_copy(&xs[lo..hi])?)
        }
        Builtin::ArrJoin => return join(c, &a.snapshot()),
        Builtin::ArrIndexOf => {
            // A snapshot: comparing may read the receiver itself.
            for (i, x) in a.snapshot().iter().enumerate() {
                if values_equal(x, &c.args[0]).map_err(|e| cmp_guard(e, c.call_span))? {
                    return Ok(Value::some(count_value(i)));
                }
            }
            Value::None
        }
        Builtin::ArrSorted => Value::array(sorted_copy(a.snapshot(), c.call_span)?),
        Builtin::ArrPop => {
            let last = a.borrow_mut().pop();
            last.map_or(Value::None, Value::some)
        }
        Builtin::ArrClear => {
            // Taken out first: dropping the elements cannot touch the cell
            // while it is borrowed.
            let old = std::mem::take(&mut *a.borrow_mut());
            drop(old);
            Value::Unit
        }
        Builtin::ArrReverse => {
            a.borrow_mut().reverse();
            Value::Unit
        }
        Builtin::ArrInsert => {
            let index = c.int_arg(0, "`arr.insert` takes an `int` index, found ")?;
            let len = a.borrow().len();
            let Some(at) = usize::try_from(index).ok().filter(|&k| k <= len) else {
                return Err(fault(
                    codes::FAULT_INDEX,
                    format!("index {index} out of bounds for insert into length {len} (§6.5)"),
                    c.call_span,
                ));
            };
            let x = std::mem::take(&mut c.args[1]);
            grow_insert(&mut a.borrow_mut(), at, x)?;
            Value::Unit
        }
        Builtin::ArrRemoveAt => {
            let index = c.int_arg(0, "`arr.removeAt` takes an `int` index, found ")?;
            let len = a.borrow().len();
            match position(index, len) {
                Some(at) => {
                    let removed = a.borrow_mut().remove(at);
                    Value::some(removed)
                }
                None => Value::None,
            }
        }
        Builtin::ArrSort => {
            // Sorted as a copy, written back only when every comparison succeeded.
            let sorted = sorted_copy(a.snapshot(), c.call_span)?;
            let old = std::mem::replace(&mut *a.borrow_mut(), sorted);
            drop(old);
            Value::Unit
        }
        _ => return Err(internal_error("array method without a row", c.call_span)),
    })
}

fn call_map_method(c: &mut MethodCall, m: &MapStore) -> Result<Value, RtError> {
    Ok(match c.kind {
        Builtin::MapGet => {
            let k = key_arg(c, 0)?;
            m.borrow().get(&k).map_or(Value::None, Value::some)
        }
        Builtin::MapGetOr => {
            let k = key_arg(c, 0)?;
            let found = m.borrow().get(&k);
            found.unwrap_or_else(|| std::mem::take(&mut c.args[1]))
        }
        Builtin::MapContainsKey => {
            let k = key_arg(c, 0)?;
            Value::Bool(m.borrow().find(&k).is_some())
        }
        Builtin::MapInsert => {
            let k = key_arg(c, 0)?;
            let v = std::mem::take(&mut c.args[1]);
            m.borrow_mut().grow_insert(k, v)?;
            Value::Unit
        }
        Builtin::MapRemove => {
            let k = key_arg(c, 0)?;
            let removed = m.borrow_mut().remove(&k);
            removed.map_or(Value::None, Value::some)
        }
        Builtin::MapIsEmpty => Value::Bool(m.borrow().is_empty()),
        Builtin::MapClear => {
            let old = std::mem::take(&mut *m.borrow_mut());
            drop(old);
            Value::Unit
        }
        _ => return Err(internal_error("map method without a row", c.call_span)),
    })
}

fn call_set_method(c: &mut MethodCall, s: &SetStore) -> Result<Value, RtError> {
    Ok(match c.kind {
        Builtin::SetAdd => {
            let k = key_arg(c, 0)?;
            s.borrow_mut().grow_add(k)?;
            Value::Unit
        }
        Builtin::SetRemove => {
            let k = key_arg(c, 0)?;
            let removed = s.borrow_mut().remove(&k);
            Value::Bool(removed)
        }
        Builtin::SetContains => {
            let k = key_arg(c, 0)?;
            Value::Bool(s.borrow().contains(&k))
        }
        Builtin::SetIsEmpty => Value::Bool(s.borrow().is_empty()),
        Builtin::SetToArray => Value::array(s.items()),
        Builtin::SetUnion | Builtin::SetIntersection | Builtin::SetDifference => {
            let Value::Set(other) = &c.args[0] else {
                let message = format!("`set.{}` takes a `Set`, found ", c.name);
                return Err(c.kind_fault(&message, &c.args[0]));
            };
            // Both only read: a set combined with itself is two shared borrows.
            let (mine, theirs) = (s.borrow(), other.borrow());
            Value::set(match c.kind {
                Builtin::SetUnion => mine.union(&theirs),
                Builtin::SetIntersection => mine.intersection(&theirs),
                _ => mine.difference(&theirs),
            })
        }
        Builtin::SetClear => {
            let old = std::mem::take(&mut *s.borrow_mut());
            drop(old);
            Value::Unit
        }
        _ => return Err(internal_error("set method without a row", c.call_span)),
    })
}
