// Fields, properties, bound methods and indexes; and the method table every
// receiver kind's builtin methods are found in.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::collections::HashMap;
use std::hash::{BuildHasherDefault, Hasher};
use std::rc::Rc;
use std::sync::OnceLock;

/// A receiver method of the registry: its kind and whether it changes its
/// receiver's cell.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct PlainMethod {
    pub kind: Builtin,
    pub mutates: bool,
}

type MethodTable = HashMap<(usize, &'static str), PlainMethod, BuildHasherDefault<SpellingHasher>>;

/// FNV-1a over the few bytes of a kind index and a method spelling: every
/// method call looks its method up here, and the table's keys are fixed
/// names, so a keyed hash would only cost time.
#[derive(Default)]
struct SpellingHasher(u64);

impl Hasher for SpellingHasher {
    fn write(&mut self, bytes: &[u8]) {
        let mut h = if self.0 == 0 { 0xcbf2_9ce4_8422_2325 } else { self.0 };
        for b in bytes {
            h = (h ^ u64::from(*b)).wrapping_mul(0x0100_0000_01b3);
        }
        self.0 = h;
    }
    fn finish(&self) -> u64 {
        self.0
    }
}

/// Every receiver kind's pure methods, keyed by the kind's variant index and
/// the spelling, built once from the registry rows. Methods that call user
/// functions or act through the host are the engines' to drive, so they are
/// not here. A kind that lists a spelling twice keeps its first row.
fn method_table() -> &'static MethodTable {
    static TABLE: OnceLock<MethodTable> = OnceLock::new();
    TABLE.get_or_init(|| {
        let mut table = MethodTable::default();
        for row in BUILTIN_ROWS.iter() {
            if row.form != BuiltinForm::Method || row.kind.calls_user_function() || row.kind.acts_through_host() {
                continue;
            }
            for (tag, name) in KIND_NAMES.iter().enumerate() {
                if *name == row.owner {
                    let method = PlainMethod { kind: row.kind, mutates: row.kind.mutates_receiver() };
                    table.entry((tag, row.spelling)).or_insert(method);
                }
            }
        }
        table
    })
}

/// The registry method `name` of the receiver's kind, mutators included.
pub fn dispatched_method(receiver: &Value, name: &str) -> Option<PlainMethod> {
    let tag = receiver.variant_index();
    let spelling = SpellingWords::of(name);
    let slot = spelling.map_or(0, |w| w.slot(tag));
    RECENT_LOOKUPS.with(|recent| {
        if let Some(found) = recent[slot].get().answer(tag, spelling) {
            return found;
        }
        let found = method_table().get(&(tag, name)).copied();
        if spelling.is_some() {
            recent[slot].set(RecentLookup { tag, spelling, found });
        }
        found
    })
}

/// A method looked up before and its answer, kept in the slot its kind and
/// spelling choose. One method call looks its method up up to three times
/// (reading the member, checking it, calling it), and loops call the same
/// few methods again and again (a count read with `getOr` and written back
/// with `insert`): the table never changes, so an equal kind and spelling
/// get the same answer without hashing.
#[derive(Clone, Copy)]
struct RecentLookup {
    tag: usize,
    spelling: Option<SpellingWords>,
    found: Option<PlainMethod>,
}

/// A spelling of at most 16 bytes as its length and two words that together
/// cover every byte: equal exactly when the spellings are, compared without
/// a call.
#[derive(Clone, Copy, PartialEq, Eq)]
struct SpellingWords(usize, u64, u64);

impl SpellingWords {
    fn of(name: &str) -> Option<SpellingWords> {
        let b = name.as_bytes();
        let word = |at: usize| u64::from_le_bytes(b[at..at + 8].try_into().unwrap_or([0; 8]));
        match b.len() {
            0..8 => Some(SpellingWords(b.len(), b.iter().fold(0, |w, &x| (w << 8) | u64::from(x)), 0)),
            8..=16 => Some(SpellingWords(b.len(), word(0), word(b.len() - 8))),
            _ => None,
        }
    }

    /// The slot of the recent lookups this spelling on a receiver of kind
    /// `tag` is kept in.
    fn slot(&self, tag: usize) -> usize {
        let mixed = (self.1 ^ self.2.rotate_left(17) ^ (self.0 as u64) << 40 ^ (tag as u64) << 48)
            .wrapping_mul(0x9e37_79b9_7f4a_7c15);
        (mixed >> 60) as usize % RECENT_LOOKUP_SLOTS
    }
}

impl RecentLookup {
    const NONE: RecentLookup = RecentLookup { tag: 0, spelling: None, found: None };

    /// The answer kept for this kind and spelling, if it is the one kept.
    fn answer(&self, tag: usize, spelling: Option<SpellingWords>) -> Option<Option<PlainMethod>> {
        (spelling.is_some() && self.tag == tag && self.spelling == spelling).then_some(self.found)
    }
}

const RECENT_LOOKUP_SLOTS: usize = 16;

thread_local! {
    static RECENT_LOOKUPS: [std::cell::Cell<RecentLookup>; RECENT_LOOKUP_SLOTS] =
        const { [const { std::cell::Cell::new(RecentLookup::NONE) }; RECENT_LOOKUP_SLOTS] };
}

fn count(n: usize) -> Value {
    Value::Int(i64::try_from(n).unwrap_or(i64::MAX))
}

/// A map's entries as `{ key, value }` records, in insertion order.
fn map_entries(m: &OrderedMap) -> Value {
    let entries = m.entries().map(|e| {
        Value::record_of_texts(vec![(Rc::new("key".to_owned()), key_to_value(&e.key)), (Rc::new("value".to_owned()), e.value.clone())])
    });
    Value::array(entries.collect())
}

fn template_member(t: &dyn QrnTemplate, field: &str) -> Option<Value> {
    let data = t.as_any().downcast_ref::<TemplateData>()?;
    match field {
        "tag" => Some(Value::str(data.tag.as_str())),
        "parts" => Some(Value::array(data.parts.iter().map(|p| Value::str(p.as_str())).collect())),
        _ => None,
    }
}

fn match_member(m: &RegexMatchData, field: &str) -> Option<Value> {
    Some(match field {
        "start" => Value::Int(m.start()),
        "end" => Value::Int(m.end()),
        "text" => Value::str(m.text()),
        "groups" => Value::array(m.groups().map(|g| g.map_or(Value::None, |t| Value::some(Value::str(t)))).collect()),
        "named" => {
            let mut named = OrderedMap::new();
            for (name, text) in m.named() {
                named.insert(Key::Str(Rc::new(name.to_owned())), Value::str(text));
            }
            Value::map(named)
        }
        _ => return None,
    })
}

/// The properties of each kind; nothing when the name is none of them.
fn property(object: &Value, field: &str, span: Span) -> Result<Option<Value>, RtError> {
    Ok(match object {
        Value::Array(a) if field == "length" => Some(count(a.borrow().len())),
        Value::Set(s) if field == "length" => Some(count(s.borrow().len())),
        Value::Map(m) => {
            let m = m.borrow();
            match field {
                "keys" => Some(Value::array(m.keys())),
                "values" => Some(Value::array(m.values())),
                "length" => Some(count(m.len())),
                "entries" => Some(map_entries(&m)),
                _ => None,
            }
        }
        Value::Str(_) if field == "length" => {
            return Err(fault(codes::GUARD_TYPE, "strings expose no `.length`; use `s.scalars().length` (§1)", span));
        }
        Value::Template(t) => template_member(&***t, field),
        Value::RegexMatch(m) => match_member(m, field),
        _ => None,
    })
}

/// Whether `property` answers `field` on a receiver of this kind.
fn is_property(object: &Value, field: &str) -> bool {
    match object {
        Value::Array(_) | Value::Set(_) | Value::Str(_) => field == "length",
        Value::Map(_) => matches!(field, "keys" | "values" | "length" | "entries"),
        _ => false,
    }
}

/// The builtin method a call `object.field(…)` runs when no field or
/// property answers first; nothing for records, namespaces, templates and
/// regex matches, for a property name and for a name no method has.
pub fn plain_method(object: &Value, field: &str) -> Option<PlainMethod> {
    match object {
        Value::Record(_) | Value::NominalRecord { .. } | Value::Namespace(_) | Value::Template(_) | Value::RegexMatch(_) => None,
        _ if is_property(object, field) => None,
        _ => dispatched_method(object, field),
    }
}

/// The pure member of `object.field`: a record field (a missing one faults
/// at once), a property or a read-only method bound to the receiver; nothing
/// when no pure member matches, so that the caller can try its other forms.
pub fn member_value(object: &Value, field: &str, span: Span) -> Result<Option<Value>, RtError> {
    match object {
        Value::Record(r) => match r.find(field) {
            Some(v) => Ok(Some(v.clone())),
            None => Err(fault(codes::GUARD_NO_FIELD, format!("record has no field `{field}`"), span)),
        },
        Value::NominalRecord { record_id, .. } => match object.nominal_field(field) {
            Some(v) => Ok(Some(v.clone())),
            None => Err(fault(codes::GUARD_NO_FIELD, format!("record `{record_id}` has no field `{field}`"), span)),
        },
        _ => {
            if let Some(v) = property(object, field, span)? {
                return Ok(Some(v));
            }
            Ok(dispatched_method(object, field).filter(|m| !m.mutates).map(|m| bound_member(object, m.kind)))
        }
    }
}

#[cold]
pub fn no_member_fault(object: &Value, field: &str, span: Span) -> RtError {
    fault(codes::GUARD_NO_FIELD, format!("`{}` has no member `{field}` (or it lands in a later slice)", object.kind()), span)
}

/// `member_value`, with nothing turned into `no_member_fault`. A field a
/// nominal record holds is read here, inlined into the caller; every other
/// member, and a missing field's fault, takes the general path.
#[inline]
pub fn member_value_required(object: &Value, field: &str, span: Span) -> Result<Value, RtError> {
    if let Value::NominalRecord { fields, .. } = object
        && let Some((_, v)) = fields.iter().find(|(n, _)| **n == *field)
    {
        return Ok(v.clone());
    }
    member_value_general(object, field, span)
}

#[inline(never)]
fn member_value_general(object: &Value, field: &str, span: Span) -> Result<Value, RtError> {
    member_value(object, field, span)?.ok_or_else(|| no_member_fault(object, field, span))
}

/// `object?.field`: `None` and `null` pass through; a `Some` is opened and
/// the member wrapped again, adding at most one `Option` layer.
pub fn optional_member(object: Value, field: &str, span: Span) -> Result<Value, RtError> {
    match &object {
        Value::None | Value::Null => Ok(object),
        Value::Some(inner) => Ok(wrap_optional(member_value_required(inner, field, span)?)),
        _ => member_value_required(&object, field, span),
    }
}

/// `v` in `Some` unless it already is an `Option`.
pub fn wrap_optional(v: Value) -> Value {
    match v {
        Value::Some(_) | Value::None => v,
        other => Value::some(other),
    }
}

/// A builtin bound to a receiver, sharing the receiver's payload.
pub fn bound_member(object: &Value, kind: Builtin) -> Value {
    Value::bound_builtin(kind, object.clone())
}

/// `object[index]`: array elements only; a negative index is out of bounds.
pub fn index_value(object: Value, index: Value, span: Span) -> Result<Value, RtError> {
    match (&object, &index) {
        (Value::Array(a), Value::Int(i)) => {
            let xs = a.borrow();
            match usize::try_from(*i).ok().and_then(|k| xs.get(k)) {
                Some(v) => Ok(v.clone()),
                None => Err(fault(
                    codes::FAULT_INDEX,
                    format!("index {i} is out of bounds for an array of length {}", xs.len()),
                    span,
                )),
            }
        }
        (Value::Str(_), _) => Err(fault(codes::GUARD_TYPE, "strings are not indexable; use `s.scalars()` (§1)", span)),
        _ => Err(fault(codes::GUARD_TYPE, format!("cannot index `{}` with `{}`", object.kind(), index.kind()), span)),
    }
}

/// Where `xs[i] = ...` writes: the array's shared store and a position
/// checked against its length now. The caller stores the value.
pub fn index_slot(base: &Value, index: &Value, span: Span) -> Result<(Rc<ArrayStore>, usize), RtError> {
    let Value::Array(store) = base else {
        return Err(fault(
            codes::GUARD_TYPE,
            format!("cannot index-assign `{}`; only Array cells are index-assignable (§9)", base.kind()),
            span,
        ));
    };
    let Value::Int(i) = index else {
        return Err(fault(codes::GUARD_TYPE, format!("array indices are `int`, found `{}`", index.kind()), span));
    };
    let len = store.borrow().len();
    match usize::try_from(*i) {
        Ok(k) if k < len => Ok((store.clone(), k)),
        _ => Err(fault(codes::FAULT_INDEX, format!("index {i} out of bounds for length {len} (§13a)"), span)),
    }
}

/// The field `field` of one link of a member path.
fn path_field(current: &Value, field: &str, span: Span) -> Result<Value, RtError> {
    let Value::Record(r) = current else {
        return Err(fault(codes::GUARD_TYPE, format!("`{}` has no assignable member (§4)", current.kind()), span));
    };
    r.find(field)
        .cloned()
        .ok_or_else(|| fault(codes::GUARD_NO_FIELD, format!("record has no field `{field}` (§8: exact field sets)"), span))
}

/// The leaf of the member path `fields` below `root`; no fields give `root`.
pub fn walk_fields_value(root: &Value, fields: &[&str], span: Span) -> Result<Value, RtError> {
    let mut current = root.clone();
    for field in fields {
        current = path_field(&current, field, span)?;
    }
    Ok(current)
}
