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
    pub enum_id: Text,
    pub method_identity: Option<Text>,
    pub variant: Text,
    pub variant_index: u32,
    pub payloads: Vec<Key>,
}

#[derive(Clone, Debug)]
pub struct NominalKey {
    pub record_id: Text,
    pub method_identity: Option<Text>,
    pub fields: Vec<(Text, Key)>,
}

#[derive(Clone, Debug)]
pub struct NewtypeKey {
    pub newtype_id: Text,
    pub method_identity: Option<Text>,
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

fn freeze_fields(fields: &[(Text, Value)], fuel: &mut u32, depth: u32) -> Result<Vec<(Text, Key)>, CmpError> {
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
        Value::Some(b) => Key::Some(Box::new(freeze(&b.inner, fuel, depth + 1)?)),
        Value::Ok(b) => Key::Ok(Box::new(freeze(&b.inner, fuel, depth + 1)?)),
        Value::Err(b) => Key::Err(Box::new(freeze(&b.inner, fuel, depth + 1)?)),
        Value::Array(a) => Key::Array(freeze_all(a.borrow().iter(), fuel, depth)?),
        Value::Record(r) => Key::Record(freeze_fields(&r.fields, fuel, depth)?),
        Value::Enum(e) => {
            if e.enum_id.as_str() == "RoundingMode" {
                return Err(CmpError::NotComparable("RoundingMode"));
            }
            Key::Enum(Box::new(EnumKey {
                enum_id: e.enum_id.clone(),
                method_identity: e.method_identity.clone(),
                variant: e.variant.clone(),
                variant_index: e.variant_index,
                payloads: freeze_all(e.payloads.iter(), fuel, depth)?,
            }))
        }
        Value::NominalRecord(r) => Key::NominalRecord(Box::new(NominalKey {
            record_id: r.record_id.clone(),
            method_identity: r.method_identity.clone(),
            fields: freeze_fields(&r.fields, fuel, depth)?,
        })),
        Value::Newtype(n) => Key::Newtype(Box::new(NewtypeKey {
            newtype_id: n.newtype_id.clone(),
            method_identity: n.method_identity.clone(),
            inner: freeze(&n.inner, fuel, depth + 1)?,
        })),
        Value::ByteBuffer(_) => return Err(CmpError::NotComparable("ByteBuffer")),
        Value::Regex(_) => return Err(CmpError::NotComparable("Regex")),
        Value::RegexMatch(_) => return Err(CmpError::NotComparable("Match")),
        Value::Toml(_) => return Err(CmpError::NotComparable("TOMLValue")),
        Value::Map(_) => return Err(CmpError::NotComparable("Map")),
        Value::Set(_) => return Err(CmpError::NotComparable("Set")),
        Value::Resource(_) => return Err(CmpError::NotComparable("File")),
        Value::Closure(_) | Value::Builtin(..) | Value::Composed(_) => {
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
        Key::NominalRecord(r) => Value::nominal_record_with_method_identity(
            r.record_id.clone(),
            r.method_identity.clone(),
            r.fields.iter().map(|(n, k)| (n.clone(), key_to_value(k))).collect(),
        ),
        Key::Newtype(n) => {
            Value::newtype_with_method_identity(n.newtype_id.clone(), n.method_identity.clone(), key_to_value(&n.inner))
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

fn fields_equal(a: &[(Text, Key)], b: &[(Text, Key)]) -> bool {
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
