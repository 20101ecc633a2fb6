// The runtime value: a 16-byte tagged value with the scalars inline and every
// other payload behind a non-atomic reference count. Copying shares payloads;
// arrays, maps, sets and byte buffers are shared mutable cells. Dropping a
// value releases nested payloads through a work list, so a value nested a
// million levels deep never recurses on the native stack.
use super::*;
use std::cell::{Ref, RefCell, RefMut};
use std::rc::Rc;

/// Shared immutable text (strings, paths, namespace names, ids).
pub type Text = Rc<String>;

/// Node visits one walk over a value may make.
pub const STRUCT_FUEL: u32 = 100_000;
/// The deepest level one walk over a value may reach.
pub const STRUCT_DEPTH: u32 = 128;

/// The identity of a run-scoped resource (an open file).
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct ResourceId(pub u64);

/// One directory entry answered by the host.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct HostDirEntry {
    pub name: String,
    pub kind: String,
    pub size_bytes: Option<i64>,
}

/// The runtime value of both engines.
#[derive(Clone, Default)]
pub enum Value {
    Int(i64),
    Float(f64),
    Str(Text),
    Bool(bool),
    #[default]
    Unit,
    Null,
    Some(Rc<BoxData>),
    None,
    Ok(Rc<BoxData>),
    Err(Rc<BoxData>),
    Array(Rc<ArrayStore>),
    Map(Rc<MapStore>),
    Set(Rc<SetStore>),
    Record(Rc<RecordData>),
    Resource(ResourceId),
    Closure(Rc<Box<dyn QrnCall>>),
    Template(Rc<Box<dyn QrnTemplate>>),
    Namespace(Text),
    Builtin(Builtin, Option<Rc<BoxData>>),
    Composed(Rc<PairData>),
    Range(Rc<RangeData>),
    Json(Rc<JsonValue>),
    Enum(Rc<EnumData>),
    NominalRecord(Rc<NominalData>),
    Newtype(Rc<NewtypeData>),
    Bytes(Rc<Vec<u8>>),
    ByteBuffer(Rc<ByteBufferStore>),
    Path(Text),
    Regex(Rc<MiniRegex>),
    RegexMatch(Rc<RegexMatchData>),
    Toml(Rc<TomlValue>),
    Url(Rc<UrlData>),
    Date(i64),
    BigInt(Rc<BigIntData>),
    Decimal(Rc<DecimalData>),
}

const _: () = assert!(std::mem::size_of::<Value>() == 16);

/// The payload of `Some`, `Ok`, `Err` and of a bound builtin's receiver.
pub struct BoxData {
    pub inner: Value,
}

/// A composed function `first >> second`.
pub struct PairData {
    pub first: Value,
    pub second: Value,
}

/// The shared mutable cell behind an `Array`.
#[derive(Default)]
pub struct ArrayStore {
    items: RefCell<Vec<Value>>,
}

impl ArrayStore {
    pub fn new(items: Vec<Value>) -> ArrayStore {
        ArrayStore { items: RefCell::new(items) }
    }
    pub fn borrow(&self) -> Ref<'_, Vec<Value>> {
        self.items.borrow()
    }
    pub fn borrow_mut(&self) -> RefMut<'_, Vec<Value>> {
        self.items.borrow_mut()
    }
    /// A copy of the current elements (aggregates inside stay shared).
    pub fn snapshot(&self) -> Vec<Value> {
        self.items.borrow().clone()
    }
}

/// The shared mutable cell behind a `Map`.
#[derive(Default)]
pub struct MapStore {
    map: RefCell<OrderedMap>,
}

impl MapStore {
    pub fn new(map: OrderedMap) -> MapStore {
        MapStore { map: RefCell::new(map) }
    }
    pub fn borrow(&self) -> Ref<'_, OrderedMap> {
        self.map.borrow()
    }
    pub fn borrow_mut(&self) -> RefMut<'_, OrderedMap> {
        self.map.borrow_mut()
    }
}

/// The shared mutable cell behind a `Set`.
#[derive(Default)]
pub struct SetStore {
    set: RefCell<OrderedSet>,
}

impl SetStore {
    pub fn new(set: OrderedSet) -> SetStore {
        SetStore { set: RefCell::new(set) }
    }
    pub fn borrow(&self) -> Ref<'_, OrderedSet> {
        self.set.borrow()
    }
    pub fn borrow_mut(&self) -> RefMut<'_, OrderedSet> {
        self.set.borrow_mut()
    }
}

/// The shared mutable cell behind a `ByteBuffer`; its length never changes.
pub struct ByteBufferStore {
    bytes: RefCell<Vec<u8>>,
}

impl ByteBufferStore {
    pub fn new(bytes: Vec<u8>) -> ByteBufferStore {
        ByteBufferStore { bytes: RefCell::new(bytes) }
    }
    pub fn borrow(&self) -> Ref<'_, Vec<u8>> {
        self.bytes.borrow()
    }
    pub fn borrow_mut(&self) -> RefMut<'_, Vec<u8>> {
        self.bytes.borrow_mut()
    }
}

/// A structural record: one field per name, ascending by the names' bytes.
pub struct RecordData {
    pub fields: Vec<(Text, Value)>,
}

impl RecordData {
    pub fn find(&self, name: &str) -> Option<&Value> {
        self.fields
            .binary_search_by(|(n, _)| n.as_bytes().cmp(name.as_bytes()))
            .ok()
            .map(|i| &self.fields[i].1)
    }
}

pub struct EnumData {
    pub enum_id: Text,
    pub method_identity: Option<Text>,
    pub variant: Text,
    pub variant_index: u32,
    pub payloads: Vec<Value>,
}

/// A nominal record: fields in declaration order, searched linearly.
pub struct NominalData {
    pub record_id: Text,
    pub method_identity: Option<Text>,
    pub fields: Vec<(Text, Value)>,
}

pub struct NewtypeData {
    pub newtype_id: Text,
    pub method_identity: Option<Text>,
    pub inner: Value,
}

/// An integer range, built only by the range constructors (never step 0
/// there; the leaves still refuse a zero step).
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct RangeData {
    pub lo: i64,
    pub hi: i64,
    pub inclusive: bool,
    pub step: i64,
}

/// A JSON tree; numbers keep the text they were written with.
#[derive(Clone, Debug, PartialEq)]
pub enum JsonValue {
    Null,
    Bool(bool),
    Number(String),
    String(String),
    Array(Vec<JsonValue>),
    Object(Vec<(String, JsonValue)>),
}

/// A TOML tree; floats keep their text.
#[derive(Clone, Debug, PartialEq)]
pub enum TomlValue {
    String(String),
    Integer(i64),
    Float(String),
    Bool(bool),
    Array(Vec<TomlValue>),
    Table(Vec<(String, TomlValue)>),
}

/// A compiled regular expression; only its pattern is read by the core leaves.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct MiniRegex {
    pub pattern: String,
}

/// One regex match: scalar positions, the matched text, every capturing
/// group (absent when it took no part) and the named groups that took part,
/// sorted by name.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct RegexMatchData {
    pub start: i64,
    pub end: i64,
    pub text: String,
    pub groups: Vec<Option<String>>,
    pub named: Vec<(String, String)>,
}

/// A parsed URL; its canonical text is its identity for the core leaves.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct UrlData {
    pub canonical: String,
}

impl Value {
    pub fn str(text: &str) -> Value {
        Value::Str(Rc::new(text.to_owned()))
    }
    pub fn string(text: String) -> Value {
        Value::Str(Rc::new(text))
    }
    pub fn some(inner: Value) -> Value {
        Value::Some(Rc::new(BoxData { inner }))
    }
    pub fn ok(inner: Value) -> Value {
        Value::Ok(Rc::new(BoxData { inner }))
    }
    pub fn err(inner: Value) -> Value {
        Value::Err(Rc::new(BoxData { inner }))
    }
    pub fn array(items: Vec<Value>) -> Value {
        Value::Array(Rc::new(ArrayStore::new(items)))
    }
    pub fn map(map: OrderedMap) -> Value {
        Value::Map(Rc::new(MapStore::new(map)))
    }
    pub fn set(set: OrderedSet) -> Value {
        Value::Set(Rc::new(SetStore::new(set)))
    }
    pub fn byte_buffer(bytes: Vec<u8>) -> Value {
        Value::ByteBuffer(Rc::new(ByteBufferStore::new(bytes)))
    }
    pub fn bytes(bytes: Vec<u8>) -> Value {
        Value::Bytes(Rc::new(bytes))
    }

    /// A structural record: fields sorted by name, a repeated name keeps the
    /// value given last.
    pub fn record(fields: Vec<(Text, Value)>) -> Value {
        let mut sorted: Vec<(Text, Value)> = Vec::with_capacity(fields.len());
        for (name, value) in fields {
            match sorted.binary_search_by(|(n, _)| n.as_bytes().cmp(name.as_bytes())) {
                Ok(i) => sorted[i].1 = value,
                Err(i) => sorted.insert(i, (name, value)),
            }
        }
        Value::Record(Rc::new(RecordData { fields: sorted }))
    }

    pub fn nominal_record(record_id: Text, fields: Vec<(Text, Value)>) -> Value {
        Value::nominal_record_with_method_identity(record_id, None, fields)
    }

    pub fn nominal_record_with_method_identity(
        record_id: Text,
        method_identity: Option<Text>,
        fields: Vec<(Text, Value)>,
    ) -> Value {
        Value::NominalRecord(Rc::new(NominalData { record_id, method_identity, fields }))
    }

    pub fn newtype(newtype_id: Text, inner: Value) -> Value {
        Value::newtype_with_method_identity(newtype_id, None, inner)
    }

    pub fn newtype_with_method_identity(newtype_id: Text, method_identity: Option<Text>, inner: Value) -> Value {
        Value::Newtype(Rc::new(NewtypeData { newtype_id, method_identity, inner }))
    }

    pub fn enum_value(
        enum_id: Text,
        method_identity: Option<Text>,
        variant: Text,
        variant_index: u32,
        payloads: Vec<Value>,
    ) -> Value {
        Value::Enum(Rc::new(EnumData { enum_id, method_identity, variant, variant_index, payloads }))
    }

    pub fn range(lo: i64, hi: i64, inclusive: bool, step: i64) -> Value {
        Value::Range(Rc::new(RangeData { lo, hi, inclusive, step }))
    }

    pub fn composed(first: Value, second: Value) -> Value {
        Value::Composed(Rc::new(PairData { first, second }))
    }

    pub fn builtin(kind: Builtin) -> Value {
        Value::Builtin(kind, None)
    }

    pub fn bound_builtin(kind: Builtin, recv: Value) -> Value {
        Value::Builtin(kind, Some(Rc::new(BoxData { inner: recv })))
    }

    /// The variant's position in the variant table.
    pub fn variant_index(&self) -> usize {
        match self {
            Value::Int(_) => 0,
            Value::Float(_) => 1,
            Value::Str(_) => 2,
            Value::Bool(_) => 3,
            Value::Unit => 4,
            Value::Null => 5,
            Value::Some(_) => 6,
            Value::None => 7,
            Value::Ok(_) => 8,
            Value::Err(_) => 9,
            Value::Array(_) => 10,
            Value::Map(_) => 11,
            Value::Set(_) => 12,
            Value::Record(_) => 13,
            Value::Resource(_) => 14,
            Value::Closure(_) => 15,
            Value::Template(_) => 16,
            Value::Namespace(_) => 17,
            Value::Builtin(..) => 18,
            Value::Composed(_) => 19,
            Value::Range(_) => 20,
            Value::Json(_) => 21,
            Value::Enum(_) => 22,
            Value::NominalRecord(_) => 23,
            Value::Newtype(_) => 24,
            Value::Bytes(_) => 25,
            Value::ByteBuffer(_) => 26,
            Value::Path(_) => 27,
            Value::Regex(_) => 28,
            Value::RegexMatch(_) => 29,
            Value::Toml(_) => 30,
            Value::Url(_) => 31,
            Value::Date(_) => 32,
            Value::BigInt(_) => 33,
            Value::Decimal(_) => 34,
        }
    }

    /// The kind name that guard messages print for the value.
    pub fn kind(&self) -> &'static str {
        KIND_NAMES[self.variant_index()]
    }

    /// The first field named `name` of a nominal record.
    pub fn nominal_field(&self, name: &str) -> Option<&Value> {
        match self {
            Value::NominalRecord(r) => r.fields.iter().find(|(n, _)| n.as_str() == name).map(|(_, v)| v),
            _ => None,
        }
    }

    pub fn is_nominal_record(&self, id: &str) -> bool {
        matches!(self, Value::NominalRecord(r) if r.record_id.as_str() == id)
    }

    /// The public id of a nominal value.
    pub fn nominal_id(&self) -> Option<&str> {
        match self {
            Value::NominalRecord(r) => Some(&r.record_id),
            Value::Enum(e) => Some(&e.enum_id),
            Value::Newtype(n) => Some(&n.newtype_id),
            _ => None,
        }
    }

    /// The identity receiver methods are registered under: the method
    /// identity when present, else the public id.
    pub fn method_dispatch_id(&self) -> Option<&str> {
        let (id, mi) = match self {
            Value::NominalRecord(r) => (&r.record_id, &r.method_identity),
            Value::Enum(e) => (&e.enum_id, &e.method_identity),
            Value::Newtype(n) => (&n.newtype_id, &n.method_identity),
            _ => return None,
        };
        Some(mi.as_deref().unwrap_or(id).as_str())
    }

    pub fn is_newtype(&self, id: &str) -> bool {
        matches!(self, Value::Newtype(n) if n.newtype_id.as_str() == id)
    }

    pub fn newtype_inner(&self) -> Option<&Value> {
        match self {
            Value::Newtype(n) => Some(&n.inner),
            _ => None,
        }
    }
}

impl std::fmt::Debug for Value {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "{}({})", self.kind(), render(self))
    }
}

// ---- Release through a work list.

/// Whether dropping this value may release nested values.
fn holds_values(v: &Value) -> bool {
    matches!(
        v,
        Value::Some(_)
            | Value::Ok(_)
            | Value::Err(_)
            | Value::Array(_)
            | Value::Map(_)
            | Value::Record(_)
            | Value::Builtin(_, Some(_))
            | Value::Composed(_)
            | Value::Enum(_)
            | Value::NominalRecord(_)
            | Value::Newtype(_)
    )
}

/// Drops `first` and everything only it holds without recursion: a payload
/// whose last reference goes has its children moved onto the list before the
/// emptied shell is freed.
fn release(first: Vec<Value>) {
    let mut work = first;
    while let Some(v) = work.pop() {
        match v {
            Value::Some(b) | Value::Ok(b) | Value::Err(b) | Value::Builtin(_, Some(b)) => {
                if let Ok(mut b) = Rc::try_unwrap(b) {
                    work.push(std::mem::take(&mut b.inner));
                }
            }
            Value::Composed(p) => {
                if let Ok(mut p) = Rc::try_unwrap(p) {
                    work.push(std::mem::take(&mut p.first));
                    work.push(std::mem::take(&mut p.second));
                }
            }
            Value::Array(a) => {
                if let Ok(a) = Rc::try_unwrap(a) {
                    work.append(&mut a.items.borrow_mut());
                }
            }
            Value::Map(m) => {
                if let Ok(m) = Rc::try_unwrap(m) {
                    m.map.borrow_mut().drain_values(&mut work);
                }
            }
            Value::Record(r) => {
                if let Ok(mut r) = Rc::try_unwrap(r) {
                    work.extend(r.fields.drain(..).map(|(_, v)| v));
                }
            }
            Value::Enum(e) => {
                if let Ok(mut e) = Rc::try_unwrap(e) {
                    work.append(&mut e.payloads);
                }
            }
            Value::NominalRecord(r) => {
                if let Ok(mut r) = Rc::try_unwrap(r) {
                    work.extend(r.fields.drain(..).map(|(_, v)| v));
                }
            }
            Value::Newtype(n) => {
                if let Ok(mut n) = Rc::try_unwrap(n) {
                    work.push(std::mem::take(&mut n.inner));
                }
            }
            other => drop(other),
        }
    }
}

fn release_one(v: &mut Value) {
    if holds_values(v) {
        release(vec![std::mem::take(v)]);
    }
}

fn release_all(vs: &mut Vec<Value>) {
    if vs.iter().any(holds_values) {
        release(std::mem::take(vs));
    }
}

impl Drop for BoxData {
    fn drop(&mut self) {
        release_one(&mut self.inner);
    }
}

impl Drop for PairData {
    fn drop(&mut self) {
        release_one(&mut self.first);
        release_one(&mut self.second);
    }
}

impl Drop for ArrayStore {
    fn drop(&mut self) {
        release_all(self.items.get_mut());
    }
}

impl Drop for MapStore {
    fn drop(&mut self) {
        let mut values = Vec::new();
        self.map.get_mut().drain_values(&mut values);
        release_all(&mut values);
    }
}

impl Drop for RecordData {
    fn drop(&mut self) {
        let mut values: Vec<Value> = self.fields.drain(..).map(|(_, v)| v).collect();
        release_all(&mut values);
    }
}

impl Drop for EnumData {
    fn drop(&mut self) {
        release_all(&mut self.payloads);
    }
}

impl Drop for NominalData {
    fn drop(&mut self) {
        let mut values: Vec<Value> = self.fields.drain(..).map(|(_, v)| v).collect();
        release_all(&mut values);
    }
}

impl Drop for NewtypeData {
    fn drop(&mut self) {
        release_one(&mut self.inner);
    }
}
