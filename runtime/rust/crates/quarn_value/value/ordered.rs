// The insertion-ordered collections behind `Map` and `Set` values: lists of
// frozen keys in insertion order. No two entries hold equal keys; NaN keys,
// which equal nothing, are the one exception. Lookups behave exactly as a
// front-to-back scan with key equality (at most one entry can match); past a
// few entries a hash index beside the list finds that entry without the
// scan, and key equality still decides every match.
use super::*;

/// Collections at most this long are scanned without an index.
const SCAN_LIMIT: usize = 8;

/// Open-addressing index from key hash to entry position.
#[derive(Clone, Default)]
struct KeyIndex {
    /// (position + 1, low half of the hash); position 0 marks a free slot.
    slots: Vec<(u32, u32)>,
    used: usize,
}

impl KeyIndex {
    fn active(&self) -> bool {
        !self.slots.is_empty()
    }

    fn clear(&mut self) {
        self.slots.clear();
        self.used = 0;
    }

    /// Rebuilds from the hashes of every entry, in position order.
    fn rebuild(&mut self, hashes: impl ExactSizeIterator<Item = u64>) {
        self.clear();
        let count = hashes.len();
        if count <= SCAN_LIMIT || u32::try_from(count).is_err() {
            return;
        }
        self.slots = vec![(0, 0); (count * 2).next_power_of_two()];
        for (pos, hash) in hashes.enumerate() {
            self.place(hash, pos);
        }
    }

    fn place(&mut self, hash: u64, pos: usize) {
        let mask = self.slots.len() - 1;
        let mut i = hash as usize & mask;
        while self.slots[i].0 != 0 {
            i = (i + 1) & mask;
        }
        self.slots[i] = ((pos + 1) as u32, hash as u32);
        self.used += 1;
    }

    /// Whether the index can take one more entry without growing.
    fn has_room(&self, count: usize) -> bool {
        self.active() && (self.used + 1) * 2 <= self.slots.len() && u32::try_from(count + 1).is_ok()
    }

    fn find(&self, hash: u64, mut eq_at: impl FnMut(usize) -> bool) -> Option<usize> {
        let mask = self.slots.len() - 1;
        let mut i = hash as usize & mask;
        loop {
            let (pos_plus_one, tag) = self.slots[i];
            if pos_plus_one == 0 {
                return None;
            }
            let pos = pos_plus_one as usize - 1;
            if tag == hash as u32 && eq_at(pos) {
                return Some(pos);
            }
            i = (i + 1) & mask;
        }
    }
}

/// An entry of an indexed collection: its frozen key and the key's hash.
trait Indexed {
    fn key(&self) -> &Key;
    fn hash(&self) -> u64;
}

/// The entries of a map or set in insertion order, with the holes removals
/// left, and the index over them (positions count the holes).
#[derive(Clone)]
struct Slots<E> {
    items: Vec<Option<E>>,
    holes: usize,
    index: KeyIndex,
}

impl<E> Default for Slots<E> {
    fn default() -> Self {
        Slots { items: Vec::new(), holes: 0, index: KeyIndex::default() }
    }
}

impl<E: Indexed> Slots<E> {
    fn len(&self) -> usize {
        self.items.len() - self.holes
    }

    /// The entries in insertion order.
    fn live(&self) -> impl DoubleEndedIterator<Item = &E> + Clone {
        self.items.iter().flatten()
    }

    fn at(&self, pos: usize) -> Option<&E> {
        self.items.get(pos).and_then(Option::as_ref)
    }

    fn at_mut(&mut self, pos: usize) -> Option<&mut E> {
        self.items.get_mut(pos).and_then(Option::as_mut)
    }

    /// The position of the entry equal to `key`: through the index when
    /// there is one, else by the scan.
    fn position(&self, key: &Key, hash: u64) -> Option<usize> {
        self.position_by(hash, |k| keys_equal(k, key))
    }

    /// The position of the entry whose key `is_key` accepts, among those of
    /// hash `hash`.
    fn position_by(&self, hash: u64, is_key: impl Fn(&Key) -> bool) -> Option<usize> {
        let matches = |p: usize| self.at(p).is_some_and(|e| e.hash() == hash && is_key(e.key()));
        if self.index.active() { self.index.find(hash, matches) } else { (0..self.items.len()).find(|&p| matches(p)) }
    }

    /// The position of the entry equal to the key `v` freezes to, or the
    /// freezing error.
    fn position_of_value(&self, v: &Value) -> Result<Option<usize>, CmpError> {
        if let Some(probe) = Probe::of(v) {
            return Ok(self.position_by(probe.hash(), |k| probe.matches(k)));
        }
        let key = canonical_key(v)?;
        Ok(self.position(&key, key_hash(&key)))
    }

    /// Appends `entry`, whose key no entry holds.
    fn push(&mut self, entry: E) {
        let hash = entry.hash();
        let pos = self.items.len();
        if self.index.has_room(pos) {
            self.items.push(Some(entry));
            self.index.place(hash, pos);
        } else {
            self.items.push(Some(entry));
            self.close_holes();
        }
    }

    /// Takes the entry at `pos` out, leaving a hole.
    fn take(&mut self, pos: usize) -> Option<E> {
        let taken = self.items.get_mut(pos).and_then(Option::take)?;
        self.holes += 1;
        if self.holes > self.len() {
            self.close_holes();
        }
        Some(taken)
    }

    /// Moves the entries together and indexes them afresh (when there are
    /// more than a scan should pass over).
    fn close_holes(&mut self) {
        if self.holes > 0 {
            self.items.retain(Option::is_some);
            self.holes = 0;
        }
        if self.items.len() > SCAN_LIMIT {
            let hashes: Vec<u64> = self.live().map(Indexed::hash).collect();
            self.index.rebuild(hashes.into_iter());
        } else {
            self.index.clear();
        }
    }

    fn clear(&mut self) {
        self.index.clear();
        self.holes = 0;
        self.items.clear();
    }

    /// Empties the collection, handing out its entries in order.
    fn drain(&mut self) -> impl Iterator<Item = E> + '_ {
        self.index.clear();
        self.holes = 0;
        self.items.drain(..).flatten()
    }
}

/// One map entry: the frozen key, the stored value, the key's hash.
pub struct MapEntry {
    pub key: Key,
    pub value: Value,
    hash: u64,
}

impl Indexed for MapEntry {
    fn key(&self) -> &Key {
        &self.key
    }
    fn hash(&self) -> u64 {
        self.hash
    }
}

#[derive(Default)]
pub struct OrderedMap {
    entries: Slots<MapEntry>,
}

impl OrderedMap {
    pub fn new() -> OrderedMap {
        OrderedMap::default()
    }

    fn position(&self, key: &Key, hash: u64) -> Option<usize> {
        self.entries.position(key, hash)
    }

    fn append(&mut self, key: Key, value: Value, hash: u64) {
        self.entries.push(MapEntry { key, value, hash });
    }

    /// Replaces the value of an equal key in place (the first key stays), or
    /// appends.
    pub fn insert(&mut self, key: Key, value: Value) {
        let hash = key_hash(&key);
        match self.position(&key, hash) {
            Some(i) => {
                if let Some(e) = self.entries.at_mut(i) {
                    e.value = value;
                }
            }
            None => self.append(key, value, hash),
        }
    }

    /// Appends unless an equal key exists; true when it appended.
    pub fn try_insert(&mut self, key: Key, value: Value) -> bool {
        let hash = key_hash(&key);
        if self.position(&key, hash).is_some() {
            return false;
        }
        self.append(key, value, hash);
        true
    }

    pub fn get(&self, key: &Key) -> Option<Value> {
        self.find(key).cloned()
    }

    /// The stored value of an equal key, without copying it.
    pub fn find(&self, key: &Key) -> Option<&Value> {
        self.position(key, key_hash(key)).and_then(|i| self.entries.at(i)).map(|e| &e.value)
    }

    pub fn remove(&mut self, key: &Key) -> Option<Value> {
        let i = self.position(key, key_hash(key))?;
        self.entries.take(i).map(|e| e.value)
    }

    pub fn insert_value(&mut self, key: &Value, value: Value) -> Result<(), CmpError> {
        self.insert(canonical_key(key)?, value);
        Ok(())
    }

    pub fn get_value(&self, key: &Value) -> Result<Option<Value>, CmpError> {
        Ok(self.entries.position_of_value(key)?.and_then(|i| self.entries.at(i)).map(|e| e.value.clone()))
    }

    pub fn remove_value(&mut self, key: &Value) -> Result<Option<Value>, CmpError> {
        Ok(self.remove(&canonical_key(key)?))
    }

    /// (key, value) pairs in insertion order, keys thawed afresh.
    pub fn pairs(&self) -> Vec<(Value, Value)> {
        self.entries().map(|e| (key_to_value(&e.key), e.value.clone())).collect()
    }

    pub fn keys(&self) -> Vec<Value> {
        self.entries().map(|e| key_to_value(&e.key)).collect()
    }

    pub fn values(&self) -> Vec<Value> {
        self.entries().map(|e| e.value.clone()).collect()
    }

    /// The stored entries, in insertion order.
    pub fn entries(&self) -> impl DoubleEndedIterator<Item = &MapEntry> + Clone {
        self.entries.live()
    }

    pub fn len(&self) -> usize {
        self.entries.len()
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn clear(&mut self) {
        let mut values = Vec::new();
        self.drain_values(&mut values);
    }

    /// Empties the map, moving its values onto `out`.
    pub(crate) fn drain_values(&mut self, out: &mut Vec<Value>) {
        out.extend(self.entries.drain().map(|e| e.value));
    }
}

/// One set element: the frozen key and its hash.
#[derive(Clone)]
pub struct SetEntry {
    pub key: Key,
    hash: u64,
}

impl Indexed for SetEntry {
    fn key(&self) -> &Key {
        &self.key
    }
    fn hash(&self) -> u64 {
        self.hash
    }
}

#[derive(Default, Clone)]
pub struct OrderedSet {
    entries: Slots<SetEntry>,
}

impl OrderedSet {
    pub fn new() -> OrderedSet {
        OrderedSet::default()
    }

    fn position(&self, key: &Key, hash: u64) -> Option<usize> {
        self.entries.position(key, hash)
    }

    fn append(&mut self, key: Key, hash: u64) {
        self.entries.push(SetEntry { key, hash });
    }

    /// Appends unless an equal element is present; true when it appended.
    pub fn add(&mut self, key: Key) -> bool {
        let hash = key_hash(&key);
        if self.position(&key, hash).is_some() {
            return false;
        }
        self.append(key, hash);
        true
    }

    pub fn contains(&self, key: &Key) -> bool {
        self.position(key, key_hash(key)).is_some()
    }

    pub fn remove(&mut self, key: &Key) -> bool {
        match self.position(key, key_hash(key)) {
            Some(i) => self.entries.take(i).is_some(),
            None => false,
        }
    }

    pub fn add_value(&mut self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.add(canonical_key(item)?))
    }

    pub fn contains_value(&self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.entries.position_of_value(item)?.is_some())
    }

    pub fn remove_value(&mut self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.remove(&canonical_key(item)?))
    }

    /// The elements thawed, in insertion order.
    pub fn items(&self) -> Vec<Value> {
        self.entries().map(|e| key_to_value(&e.key)).collect()
    }

    pub fn values(&self) -> Vec<Value> {
        self.items()
    }

    /// The stored elements, in insertion order.
    pub fn entries(&self) -> impl DoubleEndedIterator<Item = &SetEntry> + Clone {
        self.entries.live()
    }

    pub fn len(&self) -> usize {
        self.entries.len()
    }

    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    pub fn clear(&mut self) {
        self.entries.clear();
    }

    fn holds(&self, e: &SetEntry) -> bool {
        self.position(&e.key, e.hash).is_some()
    }

    /// This set's elements, then those of `other` not already present.
    pub fn union(&self, other: &OrderedSet) -> OrderedSet {
        let mut out = self.clone();
        for e in other.entries() {
            if !out.holds(e) {
                out.append(e.key.clone(), e.hash);
            }
        }
        out
    }

    pub fn intersection(&self, other: &OrderedSet) -> OrderedSet {
        self.filtered(|e| other.holds(e))
    }

    pub fn difference(&self, other: &OrderedSet) -> OrderedSet {
        self.filtered(|e| !other.holds(e))
    }

    fn filtered(&self, keep: impl Fn(&SetEntry) -> bool) -> OrderedSet {
        let mut out = OrderedSet::new();
        for e in self.entries().filter(|e| keep(e)) {
            out.append(e.key.clone(), e.hash);
        }
        out
    }
}
