// Keys: the frozen, deep snapshots that map keys and set elements are stored
// as. A key holds no cell and no cycle, so mutating a value after using it as
// a key never changes the collection. Freezing carries the structural budget
// (so its recursion is bounded); thawing and key equality need none.
use super::*;
use std::rc::Rc;

#[derive(Clone, Debug)]
pub enum Key {
    Int(i64),
    Float(f64),
    Str(Text),
    Bool(bool),
    Unit,
    Null,
    Some(Box<Key>),
    None,
    Ok(Box<Key>),
    Err(Box<Key>),
    Array(Vec<Key>),
    /// Ascending by name.
    Record(Vec<(Text, Key)>),
    Enum(Box<EnumKey>),
    NominalRecord(Box<NominalKey>),
    Bytes(Rc<Vec<u8>>),
    Path(Text),
    Url(Rc<UrlData>),
    Date(i64),
    BigInt(Rc<BigIntData>),
    Decimal(Rc<DecimalData>),
    Newtype(Box<NewtypeKey>),
}

#[derive(Clone, Debug)]
pub struct EnumKey {
    pub enum_id: Id,
    pub method_identity: Option<Id>,
    pub variant: Id,
    pub variant_index: u32,
    pub payloads: Vec<Key>,
}

#[derive(Clone, Debug)]
pub struct NominalKey {
    pub record_id: Id,
    pub method_identity: Option<Id>,
    pub fields: Vec<(Id, Key)>,
}

#[derive(Clone, Debug)]
pub struct NewtypeKey {
    pub newtype_id: Id,
    pub method_identity: Option<Id>,
    pub inner: Key,
}

/// Freezes a value into a key with a fresh budget.
pub fn canonical_key(value: &Value) -> Result<Key, CmpError> {
    let mut fuel = STRUCT_FUEL;
    freeze(value, &mut fuel, 0)
}

fn freeze_all<'a>(xs: impl Iterator<Item = &'a Value>, fuel: &mut u32, depth: u32) -> Result<Vec<Key>, CmpError> {
    xs.map(|x| freeze(x, fuel, depth + 1)).collect()
}

fn freeze_fields<N: Clone>(fields: &[(N, Value)], fuel: &mut u32, depth: u32) -> Result<Vec<(N, Key)>, CmpError> {
    fields.iter().map(|(n, v)| Ok((n.clone(), freeze(v, fuel, depth + 1)?))).collect()
}

pub fn freeze(value: &Value, fuel: &mut u32, depth: u32) -> Result<Key, CmpError> {
    if !spend(fuel, depth) {
        return Err(CmpError::Fuel);
    }
    Ok(match value {
        Value::Int(n) => Key::Int(*n),
        Value::Float(x) => Key::Float(*x),
        Value::Str(s) => Key::Str(s.clone()),
        Value::Bool(b) => Key::Bool(*b),
        Value::Unit => Key::Unit,
        Value::Null => Key::Null,
        Value::None => Key::None,
        Value::Bytes(b) => Key::Bytes(b.clone()),
        Value::Path(p) => Key::Path(p.clone()),
        Value::Url(u) => Key::Url(u.clone()),
        Value::Date(d) => Key::Date(*d),
        Value::BigInt(n) => Key::BigInt(n.clone()),
        Value::Decimal(d) => Key::Decimal(d.clone()),
        Value::Some(b) => Key::Some(Box::new(freeze(b, fuel, depth + 1)?)),
        Value::Ok(b) => Key::Ok(Box::new(freeze(b, fuel, depth + 1)?)),
        Value::Err(b) => Key::Err(Box::new(freeze(b, fuel, depth + 1)?)),
        Value::Array(a) => Key::Array(freeze_all(a.borrow().iter(), fuel, depth)?),
        Value::Record(r) => Key::Record(freeze_fields(&r.fields, fuel, depth)?),
        Value::Enum { enum_id, method_identity, variant, variant_index, payloads } => {
            if &**enum_id == "RoundingMode" {
                return Err(CmpError::NotComparable("RoundingMode"));
            }
            Key::Enum(Box::new(EnumKey {
                enum_id: enum_id.clone(),
                method_identity: method_identity.clone(),
                variant: variant.clone(),
                variant_index: *variant_index,
                payloads: freeze_all(payloads.iter(), fuel, depth)?,
            }))
        }
        Value::NominalRecord { record_id, method_identity, fields } => Key::NominalRecord(Box::new(NominalKey {
            record_id: record_id.clone(),
            method_identity: method_identity.clone(),
            fields: freeze_fields(fields, fuel, depth)?,
        })),
        Value::Newtype { newtype_id, method_identity, inner } => Key::Newtype(Box::new(NewtypeKey {
            newtype_id: newtype_id.clone(),
            method_identity: method_identity.clone(),
            inner: freeze(inner, fuel, depth + 1)?,
        })),
        Value::ByteBuffer(_) => return Err(CmpError::NotComparable("ByteBuffer")),
        Value::Regex(_) => return Err(CmpError::NotComparable("Regex")),
        Value::RegexMatch(_) => return Err(CmpError::NotComparable("Match")),
        Value::Toml(_) => return Err(CmpError::NotComparable("TOMLValue")),
        Value::Map(_) => return Err(CmpError::NotComparable("Map")),
        Value::Set(_) => return Err(CmpError::NotComparable("Set")),
        Value::Resource(_) => return Err(CmpError::NotComparable("File")),
        Value::Closure(_) | Value::Builtin { .. } | Value::Composed(_) => {
            return Err(CmpError::NotComparable("function"));
        }
        Value::Namespace(_) => return Err(CmpError::NotComparable("namespace")),
        Value::Template(_) => return Err(CmpError::NotComparable("template")),
        Value::Range(_) => return Err(CmpError::NotComparable("range")),
        Value::Json(_) => return Err(CmpError::NotComparable("JSONValue")),
    })
}

/// The value a key was frozen from: new cells for arrays, shared immutable
/// payloads.
pub fn key_to_value(key: &Key) -> Value {
    match key {
        Key::Int(n) => Value::Int(*n),
        Key::Float(x) => Value::Float(*x),
        Key::Str(s) => Value::Str(s.clone()),
        Key::Bool(b) => Value::Bool(*b),
        Key::Unit => Value::Unit,
        Key::Null => Value::Null,
        Key::None => Value::None,
        Key::Some(k) => Value::some(key_to_value(k)),
        Key::Ok(k) => Value::ok(key_to_value(k)),
        Key::Err(k) => Value::err(key_to_value(k)),
        Key::Array(ks) => Value::array(ks.iter().map(key_to_value).collect()),
        Key::Record(fs) => {
            Value::Record(Rc::new(RecordData { fields: fs.iter().map(|(n, k)| (n.clone(), key_to_value(k))).collect() }))
        }
        Key::Enum(e) => Value::enum_value(
            e.enum_id.clone(),
            e.method_identity.clone(),
            e.variant.clone(),
            e.variant_index,
            e.payloads.iter().map(key_to_value).collect(),
        ),
        Key::NominalRecord(r) => Value::nominal_record_of_ids(
            r.record_id.clone(),
            r.method_identity.clone(),
            r.fields.iter().map(|(n, k)| (n.clone(), key_to_value(k))).collect(),
        ),
        Key::Newtype(n) => {
            Value::newtype_of_ids(n.newtype_id.clone(), n.method_identity.clone(), key_to_value(&n.inner))
        }
        Key::Bytes(b) => Value::Bytes(b.clone()),
        Key::Path(p) => Value::Path(p.clone()),
        Key::Url(u) => Value::Url(u.clone()),
        Key::Date(d) => Value::Date(*d),
        Key::BigInt(n) => Value::BigInt(n.clone()),
        Key::Decimal(d) => Value::Decimal(d.clone()),
    }
}

fn all_keys_equal(a: &[Key], b: &[Key]) -> bool {
    a.len() == b.len() && a.iter().zip(b).all(|(x, y)| keys_equal(x, y))
}

fn fields_equal<N: PartialEq>(a: &[(N, Key)], b: &[(N, Key)]) -> bool {
    a.len() == b.len() && a.iter().zip(b).all(|(x, y)| x.0 == y.0 && keys_equal(&x.1, &y.1))
}

/// Structural key equality; a NaN key equals nothing, 0.0 and -0.0 are one
/// key, and the method identity never takes part.
pub fn keys_equal(a: &Key, b: &Key) -> bool {
    match (a, b) {
        (Key::Int(x), Key::Int(y)) => x == y,
        (Key::Float(x), Key::Float(y)) => x == y,
        (Key::Str(x), Key::Str(y)) | (Key::Path(x), Key::Path(y)) => x == y,
        (Key::Bytes(x), Key::Bytes(y)) => x == y,
        (Key::Url(x), Key::Url(y)) => x.canonical == y.canonical,
        (Key::Date(x), Key::Date(y)) => x == y,
        (Key::BigInt(x), Key::BigInt(y)) => x == y,
        (Key::Decimal(x), Key::Decimal(y)) => x == y,
        (Key::Bool(x), Key::Bool(y)) => x == y,
        (Key::Unit, Key::Unit) | (Key::Null, Key::Null) | (Key::None, Key::None) => true,
        (Key::Some(x), Key::Some(y)) | (Key::Ok(x), Key::Ok(y)) | (Key::Err(x), Key::Err(y)) => keys_equal(x, y),
        (Key::Array(x), Key::Array(y)) => all_keys_equal(x, y),
        (Key::Record(x), Key::Record(y)) => fields_equal(x, y),
        (Key::Enum(x), Key::Enum(y)) => {
            x.enum_id == y.enum_id
                && x.variant == y.variant
                && x.variant_index == y.variant_index
                && all_keys_equal(&x.payloads, &y.payloads)
        }
        (Key::NominalRecord(x), Key::NominalRecord(y)) => x.record_id == y.record_id && fields_equal(&x.fields, &y.fields),
        (Key::Newtype(x), Key::Newtype(y)) => x.newtype_id == y.newtype_id && keys_equal(&x.inner, &y.inner),
        _ => false,
    }
}

fn mix(h: u64, x: u64) -> u64 {
    (h.rotate_left(5) ^ x).wrapping_mul(0x517c_c1b7_2722_0a95)
}

fn mix_bytes(mut h: u64, bytes: &[u8]) -> u64 {
    h = mix(h, bytes.len() as u64);
    let mut chunks = bytes.chunks_exact(8);
    for c in &mut chunks {
        let mut word = [0u8; 8];
        word.copy_from_slice(c);
        h = mix(h, u64::from_le_bytes(word));
    }
    let mut tail = [0u8; 8];
    let rest = chunks.remainder();
    tail[..rest.len()].copy_from_slice(rest);
    mix(h, u64::from_le_bytes(tail))
}

fn mix_key(h: u64, key: &Key) -> u64 {
    match key {
        Key::Int(n) => mix(mix(h, 1), *n as u64),
        // 0.0 and -0.0 are one key; a NaN key equals nothing, so its hash is
        // free.
        Key::Float(x) => mix(mix(h, 2), if *x == 0.0 { 0 } else { x.to_bits() }),
        Key::Str(s) => mix_bytes(mix(h, 3), s.as_bytes()),
        Key::Bool(b) => mix(mix(h, 4), u64::from(*b)),
        Key::Unit => mix(h, 5),
        Key::Null => mix(h, 6),
        Key::Some(k) => mix_key(mix(h, 7), k),
        Key::None => mix(h, 8),
        Key::Ok(k) => mix_key(mix(h, 9), k),
        Key::Err(k) => mix_key(mix(h, 10), k),
        Key::Array(ks) => ks.iter().fold(mix(mix(h, 11), ks.len() as u64), |h, k| mix_key(h, k)),
        Key::Record(fs) => fs
            .iter()
            .fold(mix(mix(h, 12), fs.len() as u64), |h, (n, k)| mix_key(mix_bytes(h, n.as_bytes()), k)),
        // The method identity never takes part in key equality.
        Key::Enum(e) => {
            let h = mix_bytes(mix_bytes(mix(h, 13), e.enum_id.as_bytes()), e.variant.as_bytes());
            e.payloads.iter().fold(mix(h, u64::from(e.variant_index)), |h, k| mix_key(h, k))
        }
        Key::NominalRecord(r) => r
            .fields
            .iter()
            .fold(mix_bytes(mix(h, 14), r.record_id.as_bytes()), |h, (n, k)| mix_key(mix_bytes(h, n.as_bytes()), k)),
        Key::Bytes(b) => mix_bytes(mix(h, 15), b),
        Key::Path(p) => mix_bytes(mix(h, 16), p.as_bytes()),
        Key::Url(u) => mix_bytes(mix(h, 17), u.canonical.as_bytes()),
        Key::Date(d) => mix(mix(h, 18), *d as u64),
        Key::BigInt(n) => n.limbs.iter().fold(mix(mix(h, 19), n.sign as u64), |h, l| mix(h, u64::from(*l))),
        Key::Decimal(d) => {
            d.coeff.limbs.iter().fold(mix(mix(mix(h, 20), d.coeff.sign as u64), u64::from(d.scale)), |h, l| mix(h, u64::from(*l)))
        }
        Key::Newtype(n) => mix_key(mix_bytes(mix(h, 21), n.newtype_id.as_bytes()), &n.inner),
    }
}

/// A hash consistent with `keys_equal`: equal keys hash alike. It serves only
/// the lookup index of the ordered collections, which still decides every
/// match with `keys_equal`.
pub fn key_hash(key: &Key) -> u64 {
    finish(mix_key(0, key))
}

fn finish(mut h: u64) -> u64 {
    h ^= h >> 33;
    h = h.wrapping_mul(0xff51_afd7_ed55_8ccd);
    h ^ (h >> 29)
}

/// A value that freezes to a key without a walk: lookups of ints and strings
/// probe the collections as the key itself, without building it.
pub(crate) enum Probe<'a> {
    Int(i64),
    Str(&'a str),
}

impl Probe<'_> {
    pub(crate) fn of(v: &Value) -> Option<Probe<'_>> {
        match v {
            Value::Int(n) => Some(Probe::Int(*n)),
            Value::Str(s) => Some(Probe::Str(s)),
            _ => None,
        }
    }

    /// The int of the key, when it is one.
    pub(crate) fn int(&self) -> Option<i64> {
        match self {
            Probe::Int(n) => Some(*n),
            Probe::Str(_) => None,
        }
    }

    /// `key_hash` of the key the value freezes to.
    pub(crate) fn hash(&self) -> u64 {
        finish(match self {
            Probe::Int(n) => mix(mix(0, 1), *n as u64),
            Probe::Str(s) => mix_bytes(mix(0, 3), s.as_bytes()),
        })
    }

    /// `keys_equal` of that key and `key`.
    pub(crate) fn matches(&self, key: &Key) -> bool {
        match (self, key) {
            (Probe::Int(a), Key::Int(b)) => a == b,
            (Probe::Str(a), Key::Str(b)) => *a == b.as_str(),
            _ => false,
        }
    }
}
