// The runtime value: a 16-byte tagged value with the scalars inline and every
// other payload behind a non-atomic reference count. Copying shares payloads;
// arrays, maps, sets and byte buffers are shared mutable cells. Dropping a
// value releases nested payloads through a work list, so a value nested a
// million levels deep never recurses on the native stack, whatever it nests
// through.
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

/// Identity text of nominal values: enum, record and newtype ids, method
/// identities, variant names and nominal field names.
pub type Id = Rc<str>;

/// The runtime value of both engines. Its variants have the shapes that
/// generated code writes and matches literally (`Value::Some(Rc::new(v))`,
/// `Value::Enum { enum_id: Rc::from("E"), .. }`), so the payload types of
/// `Some`, `Ok`, `Err`, `Composed` and of an enum's payloads are plain shared
/// values; the other variants keep the core's own payload types, whose
/// release walks nested values without recursion.
#[derive(Clone, Default)]
pub enum Value {
    Int(i64),
    Float(f64),
    Str(Text),
    Bool(bool),
    #[default]
    Unit,
    Null,
    Some(Rc<Value>),
    None,
    Ok(Rc<Value>),
    Err(Rc<Value>),
    Array(Rc<ArrayStore>),
    Map(Rc<RefCell<OrderedMap>>),
    Set(Rc<SetStore>),
    Record(Rc<RecordData>),
    Resource(ResourceId),
    Closure(Rc<dyn QrnCall>),
    Template(Rc<Box<dyn QrnTemplate>>),
    Namespace(Text),
    Builtin {
        kind: Builtin,
        recv: Option<Rc<BoxData>>,
    },
    Composed(Rc<(Value, Value)>),
    Range(Rc<RangeData>),
    Json(Rc<JsonValue>),
    Enum {
        enum_id: Id,
        method_identity: Option<Id>,
        variant: Id,
        variant_index: u32,
        payloads: Rc<[Value]>,
    },
    NominalRecord {
        record_id: Id,
        method_identity: Option<Id>,
        fields: Rc<FieldList>,
    },
    Newtype {
        newtype_id: Id,
        method_identity: Option<Id>,
        inner: Rc<BoxData>,
    },
    Bytes(Rc<Vec<u8>>),
    ByteBuffer(Rc<ByteBufferStore>),
    Path(Text),
    Regex(Rc<MiniRegex>),
    RegexMatch(RegexMatchData),
    Toml(Rc<TomlValue>),
    Url(Rc<UrlData>),
    Date(i64),
    BigInt(Rc<BigIntData>),
    Decimal(Rc<DecimalData>),
}

// An enum value's three identity texts, its payload list and its index are
// all written inline by generated code; nothing smaller can hold them.
const _: () = assert!(std::mem::size_of::<Value>() <= 72);

/// A value held behind a shared pointer by the core (a newtype's inner
/// value, a bound builtin's receiver); reads through to the value.
pub struct BoxData {
    pub inner: Value,
}

impl std::ops::Deref for BoxData {
    type Target = Value;
    fn deref(&self) -> &Value {
        &self.inner
    }
}

/// A nominal record's fields in declaration order; reads as a slice of
/// (name, value) pairs.
pub struct FieldList {
    pub fields: Vec<(Id, Value)>,
}

impl std::ops::Deref for FieldList {
    type Target = [(Id, Value)];
    fn deref(&self) -> &[(Id, Value)] {
        &self.fields
    }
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
pub type MapStore = RefCell<OrderedMap>;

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
    /// A snapshot of the members in insertion order.
    pub fn items(&self) -> Vec<Value> {
        self.set.borrow().items()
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
    pub fn get(&self, name: &str) -> Option<&Value> {
        self.find(name)
    }
    pub fn contains_key(&self, name: &str) -> bool {
        self.find(name).is_some()
    }
    pub fn len(&self) -> usize {
        self.fields.len()
    }
    pub fn is_empty(&self) -> bool {
        self.fields.is_empty()
    }
}

/// Reading a field that is not there is a fault of the calling code, which
/// checks `contains_key` first; the answer is then `()`, never a panic.
impl std::ops::Index<&str> for RecordData {
    type Output = Value;
    fn index(&self, name: &str) -> &Value {
        const UNIT: &Value = &Value::Unit;
        self.find(name).unwrap_or(UNIT)
    }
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

/// An immutable JSON tree; numbers keep the text they were written with and
/// object members are unique and ascending by the keys' bytes. Children are
/// shared, so cloning a node copies one level and handing out a sub-tree is
/// cheap.
#[derive(Clone, Debug, PartialEq)]
pub enum JsonValue {
    Null,
    Bool(bool),
    Number(Rc<str>),
    String(Rc<str>),
    Array(Rc<[JsonValue]>),
    Object(Rc<[(String, JsonValue)]>),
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

/// A compiled regular expression: its pattern, exactly as compiled (what
/// rendering shows), and its program.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct MiniRegex {
    pub pattern: String,
    pub code: Rc<RegexCode>,
}

/// The matches of one search over one text, shared by every `Match` value
/// made from them. A `findAll` over a long text makes millions of matches, so
/// a match is an index into this record rather than an allocation of its
/// own, and its texts are slices of the searched text, cut when read.
struct RegexMatchSet {
    subject: Text,
    /// Capturing groups each match exposes.
    groups: u32,
    /// Slots per match: the match text, each group, then any texts of named
    /// entries that no group holds (a match assembled from its parts).
    slots: u32,
    /// Named entries sorted by name, each with the slot holding its text.
    names: Vec<(String, u32)>,
    /// Whether scalar positions are stored apart from the byte ranges; they
    /// are not for an ASCII text, whose byte offsets are its positions.
    positions: bool,
    /// Per match: the byte range of every slot (`ABSENT` when the group took
    /// no part), then its scalar start and end when `positions`.
    spans: Vec<u32>,
}

const ABSENT: u32 = u32::MAX;

impl RegexMatchSet {
    fn stride(&self) -> usize {
        2 * self.slots as usize + if self.positions { 2 } else { 0 }
    }
    fn record(&self, index: u32) -> &[u32] {
        let n = self.stride();
        &self.spans[index as usize * n..][..n]
    }
    fn slot(&self, index: u32, slot: u32) -> Option<&str> {
        let r = self.record(index);
        let (from, to) = (r[2 * slot as usize], r[2 * slot as usize + 1]);
        (from != ABSENT).then(|| &self.subject[from as usize..to as usize])
    }
}

/// Collects the matches of one search. Positions and byte offsets are those
/// of `subject`; each capture is a byte range or absent.
pub struct RegexMatchSetBuilder {
    set: RegexMatchSet,
    count: u32,
}

impl RegexMatchSetBuilder {
    /// `names` are the named groups with their group numbers (from 1).
    pub fn new(subject: Text, groups: usize, names: &[(String, usize)]) -> RegexMatchSetBuilder {
        let mut names: Vec<(String, u32)> = names.iter().map(|(n, k)| (n.clone(), *k as u32)).collect();
        names.sort_by(|a, b| a.0.cmp(&b.0));
        let positions = !subject.is_ascii();
        let set = RegexMatchSet { subject, groups: groups as u32, slots: 1 + groups as u32, names, positions, spans: Vec::new() };
        RegexMatchSetBuilder { set, count: 0 }
    }

    /// Adds a match at scalar positions `start..end` covering the bytes
    /// `bytes`, with one byte range per group.
    pub fn push(&mut self, start: u32, end: u32, bytes: (usize, usize), groups: impl Iterator<Item = Option<(usize, usize)>>) {
        let spans = &mut self.set.spans;
        spans.extend([bytes.0 as u32, bytes.1 as u32]);
        for g in groups {
            spans.extend(g.map_or([ABSENT, ABSENT], |(a, b)| [a as u32, b as u32]));
        }
        if self.set.positions {
            spans.extend([start, end]);
        }
        self.count += 1;
    }

    /// The `Match` values, in the order they were pushed; their count is
    /// known, so a list of them is allocated once at its final size.
    pub fn finish(mut self) -> impl ExactSizeIterator<Item = RegexMatchData> {
        self.set.spans.shrink_to_fit();
        let set = Rc::new(self.set);
        (0..self.count).map(move |index| RegexMatchData { set: Rc::clone(&set), index })
    }
}

/// One regex match: scalar positions, the matched text, every capturing
/// group (absent when it took no part) and the named groups that took part,
/// sorted by name.
#[derive(Clone)]
pub struct RegexMatchData {
    set: Rc<RegexMatchSet>,
    index: u32,
}

impl RegexMatchData {
    /// A match of its parts, as a decoder receives them; nothing when a
    /// position or a text is beyond what a match can hold.
    pub fn from_parts(start: i64, end: i64, text: &str, groups: &[Option<String>], named: &[(String, String)]) -> Option<RegexMatchData> {
        let mut subject = String::new();
        let mut spans = Vec::new();
        let mut put = |t: Option<&str>| -> Option<()> {
            let from = u32::try_from(subject.len()).ok()?;
            match t {
                Some(t) => {
                    subject.push_str(t);
                    spans.extend([from, u32::try_from(subject.len()).ok().filter(|&e| e != ABSENT)?]);
                }
                None => spans.extend([ABSENT, ABSENT]),
            }
            Some(())
        };
        put(Some(text))?;
        for g in groups {
            put(g.as_deref())?;
        }
        for (_, t) in named {
            put(Some(t))?;
        }
        let groups_n = u32::try_from(groups.len()).ok()?;
        let names = named.iter().enumerate().map(|(i, (n, _))| Some((n.clone(), 1 + groups_n.checked_add(i as u32)?))).collect::<Option<_>>()?;
        spans.extend([u32::try_from(start).ok()?, u32::try_from(end).ok()?]);
        let slots = 1 + groups_n.checked_add(named.len() as u32)?;
        let set = RegexMatchSet { subject: Rc::new(subject), groups: groups_n, slots, names, positions: true, spans };
        Some(RegexMatchData { set: Rc::new(set), index: 0 })
    }

    fn position(&self, which: usize) -> i64 {
        let r = self.set.record(self.index);
        i64::from(if self.set.positions { r[r.len() - 2 + which] } else { r[which] })
    }
    pub fn start(&self) -> i64 {
        self.position(0)
    }
    pub fn end(&self) -> i64 {
        self.position(1)
    }
    pub fn text(&self) -> &str {
        self.set.slot(self.index, 0).unwrap_or("")
    }
    pub fn group_count(&self) -> usize {
        self.set.groups as usize
    }
    /// Group `i` (from 0), absent when it took no part.
    pub fn group(&self, i: usize) -> Option<&str> {
        self.set.slot(self.index, 1 + i as u32)
    }
    pub fn groups(&self) -> impl Iterator<Item = Option<&str>> {
        (0..self.group_count()).map(|i| self.group(i))
    }
    /// The named groups that took part, sorted by name.
    pub fn named(&self) -> impl Iterator<Item = (&str, &str)> {
        self.set.names.iter().filter_map(|(n, slot)| Some((n.as_str(), self.set.slot(self.index, *slot)?)))
    }
}

impl PartialEq for RegexMatchData {
    fn eq(&self, other: &RegexMatchData) -> bool {
        (Rc::ptr_eq(&self.set, &other.set) && self.index == other.index)
            || (self.start() == other.start()
                && self.end() == other.end()
                && self.text() == other.text()
                && self.groups().eq(other.groups())
                && self.named().eq(other.named()))
    }
}

impl Eq for RegexMatchData {}

impl std::fmt::Debug for RegexMatchData {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("RegexMatchData")
            .field("start", &self.start())
            .field("end", &self.end())
            .field("text", &self.text())
            .field("groups", &self.groups().collect::<Vec<_>>())
            .field("named", &self.named().collect::<Vec<_>>())
            .finish()
    }
}

/// A parsed URL: its canonical text, which is its identity, and its parts.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct UrlData {
    pub canonical: String,
    /// ASCII letters lower-cased.
    pub scheme: String,
    /// The host, or host ":" port as written; absent without an authority.
    pub authority: Option<String>,
    /// ASCII letters lower-cased; absent without an authority.
    pub host: Option<String>,
    /// "/" after an authority without one.
    pub path: String,
    /// Decoded, in order.
    pub query: Vec<(String, String)>,
    /// As written; present and empty for a final `#`.
    pub fragment: Option<String>,
}

impl Value {
    /// A string value of any text.
    pub fn str(text: impl Into<String>) -> Value {
        Value::Str(Rc::new(text.into()))
    }
    pub fn string(text: String) -> Value {
        Value::Str(Rc::new(text))
    }
    pub fn some(inner: Value) -> Value {
        Value::Some(Rc::new(inner))
    }
    pub fn ok(inner: Value) -> Value {
        Value::Ok(Rc::new(inner))
    }
    pub fn err(inner: Value) -> Value {
        Value::Err(Rc::new(inner))
    }
    pub fn array(items: Vec<Value>) -> Value {
        Value::Array(Rc::new(ArrayStore::new(items)))
    }
    pub fn map(map: OrderedMap) -> Value {
        Value::Map(Rc::new(RefCell::new(map)))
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

    /// A structural record from (name, value) pairs: fields sorted by name,
    /// a repeated name keeps the value given last.
    pub fn record(fields: impl IntoIterator<Item = (String, Value)>) -> Value {
        Value::record_of_texts(fields.into_iter().map(|(name, value)| (Rc::new(name), value)).collect())
    }

    /// `record` over names already shared.
    pub fn record_of_texts(fields: Vec<(Text, Value)>) -> Value {
        let mut sorted: Vec<(Text, Value)> = Vec::with_capacity(fields.len());
        for (name, value) in fields {
            match sorted.binary_search_by(|(n, _)| n.as_bytes().cmp(name.as_bytes())) {
                Ok(i) => sorted[i].1 = value,
                Err(i) => sorted.insert(i, (name, value)),
            }
        }
        Value::Record(Rc::new(RecordData { fields: sorted }))
    }

    pub fn nominal_record(record_id: &str, fields: Vec<(Id, Value)>) -> Value {
        Value::nominal_record_with_method_identity(record_id, None, fields)
    }

    pub fn nominal_record_with_method_identity(
        record_id: &str,
        method_identity: Option<&str>,
        fields: Vec<(Id, Value)>,
    ) -> Value {
        Value::nominal_record_of_ids(shared_id(record_id), method_identity.map(shared_id), fields)
    }

    /// A nominal record over identity texts already shared.
    pub fn nominal_record_of_ids(record_id: Id, method_identity: Option<Id>, fields: Vec<(Id, Value)>) -> Value {
        Value::NominalRecord { record_id, method_identity, fields: Rc::new(FieldList { fields }) }
    }

    pub fn newtype(newtype_id: &str, inner: Value) -> Value {
        Value::newtype_with_method_identity(newtype_id, None, inner)
    }

    pub fn newtype_with_method_identity(newtype_id: &str, method_identity: Option<&str>, inner: Value) -> Value {
        Value::newtype_of_ids(shared_id(newtype_id), method_identity.map(shared_id), inner)
    }

    /// A newtype value over identity texts already shared.
    pub fn newtype_of_ids(newtype_id: Id, method_identity: Option<Id>, inner: Value) -> Value {
        Value::Newtype { newtype_id, method_identity, inner: Rc::new(BoxData { inner }) }
    }

    pub fn enum_value(
        enum_id: Id,
        method_identity: Option<Id>,
        variant: Id,
        variant_index: u32,
        payloads: Vec<Value>,
    ) -> Value {
        Value::Enum { enum_id, method_identity, variant, variant_index, payloads: Rc::from(payloads) }
    }

    pub fn range(lo: i64, hi: i64, inclusive: bool, step: i64) -> Value {
        Value::Range(Rc::new(RangeData { lo, hi, inclusive, step }))
    }

    pub fn composed(first: Value, second: Value) -> Value {
        Value::Composed(Rc::new((first, second)))
    }

    pub fn builtin(kind: Builtin) -> Value {
        Value::Builtin { kind, recv: None }
    }

    pub fn bound_builtin(kind: Builtin, recv: Value) -> Value {
        Value::Builtin { kind, recv: Some(Rc::new(BoxData { inner: recv })) }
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
            Value::Builtin { .. } => 18,
            Value::Composed(_) => 19,
            Value::Range(_) => 20,
            Value::Json(_) => 21,
            Value::Enum { .. } => 22,
            Value::NominalRecord { .. } => 23,
            Value::Newtype { .. } => 24,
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
            Value::NominalRecord { fields, .. } => fields.iter().find(|(n, _)| &**n == name).map(|(_, v)| v),
            _ => None,
        }
    }

    pub fn is_nominal_record(&self, id: &str) -> bool {
        matches!(self, Value::NominalRecord { record_id, .. } if &**record_id == id)
    }

    /// The public id of a nominal value.
    pub fn nominal_id(&self) -> Option<&str> {
        match self {
            Value::NominalRecord { record_id: id, .. }
            | Value::Enum { enum_id: id, .. }
            | Value::Newtype { newtype_id: id, .. } => Some(id),
            _ => None,
        }
    }

    /// The identity receiver methods are registered under: the method
    /// identity when present, else the public id.
    pub fn method_dispatch_id(&self) -> Option<&str> {
        match self {
            Value::NominalRecord { record_id: id, method_identity: mi, .. }
            | Value::Enum { enum_id: id, method_identity: mi, .. }
            | Value::Newtype { newtype_id: id, method_identity: mi, .. } => Some(mi.as_deref().unwrap_or(id)),
            _ => None,
        }
    }

    pub fn is_newtype(&self, id: &str) -> bool {
        matches!(self, Value::Newtype { newtype_id, .. } if &**newtype_id == id)
    }

    pub fn newtype_inner(&self) -> Option<&Value> {
        match self {
            Value::Newtype { inner, .. } => Some(inner),
            _ => None,
        }
    }
}

// The identity texts of the values built most recently, so that building a
// nominal value shares its ids instead of allocating each afresh. A text's
// slot is chosen by its address (generated code passes the same static text
// at every construction) and the text itself confirms the match.
const RECENT_ID_SLOTS: usize = 16;

thread_local! {
    static RECENT_IDS: RefCell<[Option<Id>; RECENT_ID_SLOTS]> = const { RefCell::new([const { None }; RECENT_ID_SLOTS]) };
}

/// An id of the text `text`, shared with the last one built from it when
/// that one is still kept.
fn shared_id(text: &str) -> Id {
    let at = text.as_ptr() as usize;
    let slot = (at ^ (at >> 4) ^ (at >> 8) ^ text.len()) % RECENT_ID_SLOTS;
    RECENT_IDS
        .try_with(|ids| {
            let mut ids = ids.try_borrow_mut().ok()?;
            if let Some(id) = &ids[slot]
                && **id == *text
            {
                return Some(id.clone());
            }
            let id = Id::from(text);
            ids[slot] = Some(id.clone());
            Some(id)
        })
        .ok()
        .flatten()
        .unwrap_or_else(|| Id::from(text))
}

impl std::fmt::Debug for Value {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "{}({})", self.kind(), render(self))
    }
}

// ---- Release through a work list.
//
// The core's own payload types (arrays, maps, records, nominal fields, a
// newtype's or bound builtin's held value) release what only they hold
// through a work list. `Some`, `Ok`, `Err`, compositions and enum payloads
// are plain shared values in the shape generated code writes, so the value
// itself takes their release step: one that is the last holder of another
// such value moves what it holds onto the work list, so a chain of them (a
// list of a million cons cells) unwinds in a loop, not one native frame per
// level, which no WebAssembly engine's stack would hold.

/// Whether `v` holds nested values in a plain shared payload (an enum
/// value without payloads holds none).
#[inline(always)]
fn nests_plainly(v: &Value) -> bool {
    match v {
        Value::Some(_) | Value::Ok(_) | Value::Err(_) | Value::Composed(_) => true,
        Value::Enum { payloads, .. } => !payloads.is_empty(),
        _ => false,
    }
}

impl Drop for Value {
    /// Only a plain holder that is the last holder of a value nesting
    /// plainly in turn could recurse more than a level or two in the drop
    /// glue; that one goes through the work list.
    #[inline(always)]
    fn drop(&mut self) {
        // The count first: most values dropped are copies of shared ones.
        let deep = match self {
            Value::Some(b) | Value::Ok(b) | Value::Err(b) => Rc::strong_count(b) == 1 && nests_plainly(b),
            Value::Composed(p) => Rc::strong_count(p) == 1 && (nests_plainly(&p.0) || nests_plainly(&p.1)),
            Value::Enum { payloads, .. } => Rc::strong_count(payloads) == 1 && payloads.iter().any(nests_plainly),
            _ => return,
        };
        if deep {
            release_plain_holder(self);
        }
    }
}

#[cold]
#[inline(never)]
fn release_plain_holder(v: &mut Value) {
    let mut work = Vec::new();
    detach_children(v, &mut work);
    release(work);
}

/// Whether dropping this value releases nested values: it holds some in a
/// payload no other value shares (dropping a shared one only counts down).
fn owns_nested(v: &Value) -> bool {
    match v {
        Value::Some(b) | Value::Ok(b) | Value::Err(b) => Rc::strong_count(b) == 1,
        Value::Builtin { recv: Some(b), .. } | Value::Newtype { inner: b, .. } => Rc::strong_count(b) == 1,
        Value::Composed(p) => Rc::strong_count(p) == 1,
        Value::Array(a) => Rc::strong_count(a) == 1,
        Value::Map(m) => Rc::strong_count(m) == 1,
        Value::Record(r) => Rc::strong_count(r) == 1,
        Value::Enum { payloads, .. } => Rc::strong_count(payloads) == 1 && !payloads.is_empty(),
        Value::NominalRecord { fields, .. } => Rc::strong_count(fields) == 1,
        _ => false,
    }
}

/// Whether `work` can take `n` more values. A release must not fail, and
/// it runs most of all when a program that ran out of memory is dropped:
/// where the list cannot grow, the value keeps its children and is dropped
/// whole, releasing them through a list of its own (their own storage),
/// one native frame deeper.
#[inline]
fn room(work: &mut Vec<Value>, n: usize) -> bool {
    work.capacity() - work.len() >= n || try_reserve_told(work, n).is_ok()
}

/// Moves the children that only `v` holds onto `work`, leaving `v` a shell
/// whose drop releases nothing nested (unless `work` could not take them).
fn detach_children(v: &mut Value, work: &mut Vec<Value>) {
    match v {
        Value::Some(b) | Value::Ok(b) | Value::Err(b) => {
            if let Some(inner) = Rc::get_mut(b)
                && room(work, 1)
            {
                work.push(std::mem::take(inner));
            }
        }
        Value::Builtin { recv: Some(b), .. } | Value::Newtype { inner: b, .. } => {
            if let Some(b) = Rc::get_mut(b)
                && room(work, 1)
            {
                work.push(std::mem::take(&mut b.inner));
            }
        }
        Value::Composed(p) => {
            if let Some((first, second)) = Rc::get_mut(p)
                && room(work, 2)
            {
                work.push(std::mem::take(first));
                work.push(std::mem::take(second));
            }
        }
        Value::Array(a) => {
            if let Some(a) = Rc::get_mut(a) {
                let items = a.items.get_mut();
                if room(work, items.len()) {
                    work.append(items);
                }
            }
        }
        Value::Map(m) => {
            if let Some(m) = Rc::get_mut(m) {
                let m = m.get_mut();
                if room(work, m.len()) {
                    m.drain_values(work);
                }
            }
        }
        Value::Record(r) => {
            if let Some(r) = Rc::get_mut(r)
                && room(work, r.fields.len())
            {
                work.extend(r.fields.drain(..).map(|(_, v)| v));
            }
        }
        Value::Enum { payloads, .. } => {
            if let Some(payloads) = Rc::get_mut(payloads)
                && room(work, payloads.len())
            {
                work.extend(payloads.iter_mut().map(std::mem::take));
            }
        }
        Value::NominalRecord { fields, .. } => {
            if let Some(f) = Rc::get_mut(fields)
                && room(work, f.fields.len())
            {
                work.extend(f.fields.drain(..).map(|(_, v)| v));
            }
        }
        _ => {}
    }
}

/// Drops `first` and everything only it holds without recursion: each value
/// is emptied of what only it holds before it is dropped, so its own drop
/// releases nothing nested.
fn release(first: Vec<Value>) {
    let mut work = first;
    while let Some(mut v) = work.pop() {
        detach_children(&mut v, &mut work);
    }
}

fn release_one(v: &mut Value) {
    if owns_nested(v) {
        release(vec![std::mem::take(v)]);
    }
}

fn release_all(vs: &mut Vec<Value>) {
    if vs.iter().any(owns_nested) {
        release(std::mem::take(vs));
    }
}

impl Drop for BoxData {
    fn drop(&mut self) {
        release_one(&mut self.inner);
    }
}

impl Drop for ArrayStore {
    fn drop(&mut self) {
        release_all(self.items.get_mut());
    }
}

// A list for the values that the allocator refuses (memory ran out) is
// done without: the entries are then dropped one by one, each releasing
// what it holds on its own.

impl Drop for OrderedMap {
    fn drop(&mut self) {
        if self.entries().any(|e| owns_nested(&e.value)) {
            let mut values = Vec::new();
            if room(&mut values, self.len()) {
                self.drain_values(&mut values);
                release(values);
            }
        }
    }
}

/// Releases the values of a field list through the work list when one of
/// them owns nested values; otherwise the fields drop as they are, which
/// recurses nowhere.
fn release_fields<K>(fields: &mut Vec<(K, Value)>) {
    if fields.iter().any(|(_, v)| owns_nested(v)) {
        let mut values = Vec::new();
        if room(&mut values, fields.len()) {
            values.extend(fields.drain(..).map(|(_, v)| v));
            release(values);
        }
    }
}

impl Drop for RecordData {
    fn drop(&mut self) {
        release_fields(&mut self.fields);
    }
}

impl Drop for FieldList {
    fn drop(&mut self) {
        release_fields(&mut self.fields);
    }
}
