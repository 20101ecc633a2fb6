// Record updates, spreads and the newtype unwrap.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::rc::Rc;

#[cold]
fn type_guard(message: String, span: Span) -> RtError {
    fault(codes::GUARD_TYPE, message, span)
}

/// The base of a structural update `{ ...base, f: v }`: its record, checked
/// before any field value is evaluated.
pub fn record_update_base(base: Value, span: Span) -> Result<Rc<RecordData>, RtError> {
    match &base {
        Value::Record(r) => Ok(r.clone()),
        other => Err(type_guard(format!("record update needs a record, found `{}`", other.kind()), span)),
    }
}

/// Applies the fields in order onto a copy of the base; a later duplicate
/// wins. A non-empty base only takes the names it already has.
pub fn record_update_merge(base: Rc<RecordData>, fields: Vec<(String, Value)>, span: Span) -> Result<Value, RtError> {
    let closed = !base.is_empty();
    let mut out = base.fields.clone();
    out.reserve(fields.len());
    for (name, value) in fields {
        if closed && !base.contains_key(&name) {
            return Err(fault(codes::GUARD_NO_FIELD, format!("record update names unknown field `{name}`"), span));
        }
        out.push((Rc::new(name), value));
    }
    Ok(Value::record_of_texts(out))
}

/// The fields of a value of the declared record `record_id`, in declaration
/// order, to seed a nominal construction with a spread. A base no other
/// value shares gives up its own list; a shared one's is copied.
pub fn nominal_spread_base(mut base: Value, record_id: &str, span: Span) -> Result<Vec<(Id, Value)>, RtError> {
    match &mut base {
        Value::NominalRecord { record_id: id, fields, .. } if &**id == record_id => match Rc::get_mut(fields) {
            Some(only) => Ok(std::mem::take(&mut only.fields)),
            None => Ok(fields.fields.clone()),
        },
        Value::NominalRecord { record_id: id, .. } => {
            Err(type_guard(format!("record spread `...` needs a `{record_id}`, found a `{id}`"), span))
        }
        other => Err(type_guard(format!("record spread `...` needs a `{record_id}`, found a {}", other.kind()), span)),
    }
}

/// `.value()` of a newtype value of `newtype_id`.
pub fn newtype_value(recv: &Value, newtype_id: &str, span: Span) -> Result<Value, RtError> {
    match recv {
        Value::Newtype { newtype_id: id, inner, .. } if &**id == newtype_id => Ok(inner.inner.clone()),
        Value::Newtype { newtype_id: id, .. } => {
            Err(type_guard(format!("`.value()` needs a `{newtype_id}`, found a `{id}`"), span))
        }
        other => Err(type_guard(format!("`.value()` needs a `{newtype_id}`, found a {}", other.kind()), span)),
    }
}

/// `current` with the leaf of the member path `fields` replaced by `value`:
/// every link is checked from the root down before anything is built, then
/// each record on the path is copied with its field put back, leaf first.
pub fn update_fields_value(current: &Value, fields: &[&str], value: Value, span: Span) -> Result<Value, RtError> {
    let mut chain: Vec<Rc<RecordData>> = Vec::with_capacity(fields.len());
    let mut link = current.clone();
    for field in fields {
        let Value::Record(r) = &link else {
            return Err(type_guard(format!("`{}` has no assignable member (§4)", link.kind()), span));
        };
        let Some(child) = r.find(field).cloned() else {
            return Err(fault(codes::GUARD_NO_FIELD, format!("record has no field `{field}` (§8: exact field sets)"), span));
        };
        chain.push(r.clone());
        link = child;
    }
    let mut rebuilt = value;
    for (record, field) in chain.iter().zip(fields).rev() {
        let mut copy = record.fields.clone();
        // Every field on the path exists, so it is replaced in place.
        if let Ok(i) = copy.binary_search_by(|(n, _)| n.as_bytes().cmp(field.as_bytes())) {
            copy[i].1 = rebuilt;
        }
        rebuilt = Value::Record(Rc::new(RecordData { fields: copy }));
    }
    Ok(rebuilt)
}

/// Appends an array spread's elements to the literal being built.
pub fn array_spread_extend(acc: &mut Vec<Value>, value: Value, span: Span) -> Result<(), RtError> {
    match &value {
        Value::Array(a) => {
            let items = a.borrow();
            grow_reserve(acc, items.len())?;
            acc.extend(items.iter().cloned());
            Ok(())
        }
        other => Err(type_guard(format!("array spread needs an `Array`, found `{}`", other.kind()), span)),
    }
}

/// Appends a spread call argument's elements to the argument list.
pub fn call_spread_extend(acc: &mut Vec<Value>, value: Value, span: Span) -> Result<(), RtError> {
    match &value {
        Value::Array(a) => {
            let items = a.borrow();
            grow_reserve(acc, items.len())?;
            acc.extend(items.iter().cloned());
            Ok(())
        }
        _ => Err(type_guard("a spread argument must be an Array (§5)".into(), span)),
    }
}
