// The insertion-ordered collections behind `Map` and `Set` values: lists of
// frozen keys in insertion order. No two entries hold equal keys; NaN keys,
// which equal nothing, are the one exception. Lookups behave exactly as a
// front-to-back scan with key equality (at most one entry can match); past a
// few entries a hash index beside the list finds that entry without the
// scan, and key equality still decides every match. The entry list and
// its index grow through the fallible helpers: an insert that finds no room
// is refused whole, the collection left as it was.
use super::*;

/// Collections at most this long are scanned without an index.
const SCAN_LIMIT: usize = 8;

/// The index from keys to entry positions beside a collection longer than
/// `SCAN_LIMIT`, in one of two forms chosen from the keys it holds:
/// - direct, while every key is an int and the ints span at most a few times
///   as many values as there are keys: one slot per value of the span holds
///   the position, so a lookup reads one slot near its neighbours' and
///   hashes nothing;
/// - hashed: open addressing with linear probing from key hash to position.
///
/// Either form may point at a removed entry's hole, or at an entry whose key
/// a later one replaced in the slot; the entry itself confirms every match.
#[derive(Clone, Default)]
struct KeyIndex {
    /// Hashed: (position + 1, low half of the hash); position 0 marks a free
    /// slot.
    slots: Vec<(u32, u32)>,
    used: usize,
    /// Direct: the slot of int k is `direct[k - base]` (offsets modulo
    /// 2^64), holding its position + 1, or 0.
    direct: Vec<u32>,
    base: i64,
}

/// The widest span of ints kept in direct slots for `live` keys.
fn direct_limit(live: usize) -> u64 {
    8 * live as u64 + 64
}

/// The int of an int key, which the direct form indexes by.
fn int_of(key: &Key) -> Option<i64> {
    match key {
        Key::Int(n) => Some(*n),
        _ => None,
    }
}

impl KeyIndex {
    fn active(&self) -> bool {
        !self.slots.is_empty() || !self.direct.is_empty()
    }

    fn clear(&mut self) {
        *self = KeyIndex::default();
    }

    /// Rebuilds from the (int, hash) of every entry, in position order.
    fn rebuild(&mut self, keys: &[(Option<i64>, u64)]) -> Result<(), OutOfMemory> {
        self.clear();
        let count = keys.len();
        if count <= SCAN_LIMIT || u32::try_from(count).is_err() {
            return Ok(());
        }
        let mut ints = vec_with_capacity(count)?;
        ints.extend(keys.iter().map_while(|(n, _)| *n));
        if ints.len() == count {
            let (lo, hi) = (ints.iter().min().copied().unwrap_or(0), ints.iter().max().copied().unwrap_or(0));
            let span = (hi as i128 - lo as i128 + 1) as u128;
            if span <= u128::from(direct_limit(count)) {
                self.direct = vec_filled(span as usize, 0)?;
                self.base = lo;
                for (pos, n) in ints.into_iter().enumerate() {
                    self.direct[(n as u64).wrapping_sub(lo as u64) as usize] = (pos + 1) as u32;
                }
                return Ok(());
            }
        }
        self.slots = vec_filled((count * 2).next_power_of_two(), (0, 0))?;
        for (pos, (_, hash)) in keys.iter().enumerate() {
            self.place(*hash, pos);
        }
        Ok(())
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

    /// Stores `pos` in the direct slot of `k`, widening the slots when `k`
    /// lies outside them: towards whichever end is nearer, at least doubling
    /// while the keys stay dense enough, so a run of ascending (or
    /// descending) keys widens a logarithmic number of times. False when the
    /// keys would then be too sparse.
    fn place_direct(&mut self, k: i64, pos: usize, live: usize) -> Result<bool, OutOfMemory> {
        let size = self.direct.len() as u64;
        let off = (k as u64).wrapping_sub(self.base as u64);
        if off < size {
            self.direct[off as usize] = (pos + 1) as u32;
            return Ok(true);
        }
        // Reaching up to `k` needs off + 1 slots; reaching down to it, the
        // current ones plus 2^64 - off, which is size - off modulo 2^64.
        let above = off.checked_add(1).unwrap_or(u64::MAX);
        let below = if off == size { u64::MAX } else { size.wrapping_sub(off) };
        let up = above <= below;
        let need = if up { above } else { below };
        let limit = direct_limit(live);
        if need > limit {
            return Ok(false);
        }
        let span = need.max((2 * size).min(limit)) as usize;
        let shift = if up { 0 } else { span - size as usize };
        let mut wider = vec_filled(span, 0u32)?;
        wider[shift..shift + size as usize].copy_from_slice(&self.direct);
        self.direct = wider;
        self.base = (self.base as u64).wrapping_sub(shift as u64) as i64;
        self.direct[(k as u64).wrapping_sub(self.base as u64) as usize] = (pos + 1) as u32;
        Ok(true)
    }

    /// Takes in the entry just appended at `pos` (`live` counts it); false
    /// when the index must be rebuilt instead.
    fn take_in(&mut self, int: Option<i64>, hash: u64, pos: usize, live: usize) -> Result<bool, OutOfMemory> {
        if u32::try_from(pos + 1).is_err() {
            return Ok(false);
        }
        if !self.direct.is_empty() {
            return match int {
                Some(k) => self.place_direct(k, pos, live),
                None => Ok(false),
            };
        }
        if !self.slots.is_empty() && (self.used + 1) * 2 <= self.slots.len() {
            self.place(hash, pos);
            return Ok(true);
        }
        Ok(false)
    }

    /// The position `eq_at` accepts among those indexed for a key of hash
    /// `hash` (and int `int`, when the key is one).
    fn find(&self, int: Option<i64>, hash: u64, mut eq_at: impl FnMut(usize) -> bool) -> Option<usize> {
        if !self.direct.is_empty() {
            // Every indexed key is an int: a probe of another kind finds nothing.
            let off = (int? as u64).wrapping_sub(self.base as u64);
            let pos = (*self.direct.get(usize::try_from(off).ok()?)? as usize).checked_sub(1)?;
            return eq_at(pos).then_some(pos);
        }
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
        // `keys_equal` of the two commonest key kinds, compared in the probe;
        // their comparison is as cheap as the stored hash's, which would
        // take another read of the entry.
        match key {
            Key::Str(s) => self.position_by_key(None, hash, |k, _| matches!(k, Key::Str(t) if t.as_bytes() == s.as_bytes())),
            Key::Int(n) => self.position_by_key(Some(*n), hash, |k, _| matches!(k, Key::Int(m) if m == n)),
            _ => self.position_by(int_of(key), hash, |k| keys_equal(k, key)),
        }
    }

    /// The position of the entry whose key `is_key` accepts, among those of
    /// hash `hash`; the stored hash is compared first, sparing most calls of
    /// a costly `is_key`.
    fn position_by(&self, int: Option<i64>, hash: u64, is_key: impl Fn(&Key) -> bool) -> Option<usize> {
        self.position_by_key(int, hash, |k, e| e.hash() == hash && is_key(k))
    }

    /// The position of the entry that `is_key` accepts (given its key and
    /// the entry), among those of hash `hash`. Equal keys have equal hashes,
    /// so a cheap `is_key` may leave the stored hash alone.
    fn position_by_key(&self, int: Option<i64>, hash: u64, is_key: impl Fn(&Key, &E) -> bool) -> Option<usize> {
        let matches = |p: usize| self.at(p).is_some_and(|e| is_key(e.key(), e));
        if self.index.active() { self.index.find(int, hash, matches) } else { (0..self.items.len()).find(|&p| matches(p)) }
    }

    /// The position of the entry equal to the key `v` freezes to, or the
    /// freezing error.
    fn position_of_value(&self, v: &Value) -> Result<Option<usize>, CmpError> {
        if let Some(probe) = Probe::of(v) {
            return Ok(self.position_by_key(probe.int(), probe.hash(), |k, _| probe.matches(k)));
        }
        let key = canonical_key(v)?;
        Ok(self.position(&key, key_hash(&key)))
    }

    /// Appends `entry`, whose key no entry holds. Without room for it, or
    /// for the index to take it in, the entry is not added and the index is
    /// dropped: lookups scan until the next append rebuilds it.
    fn push(&mut self, entry: E) -> Result<(), OutOfMemory> {
        let (int, hash) = (int_of(entry.key()), entry.hash());
        let pos = self.items.len();
        grow_push(&mut self.items, Some(entry))?;
        let indexed = match self.index.take_in(int, hash, pos, self.len()) {
            Ok(true) => Ok(()),
            Ok(false) => self.close_holes(),
            Err(e) => Err(e),
        };
        if indexed.is_err() {
            // Compacting keeps the order, so the new entry is still last.
            self.items.pop();
            self.index.clear();
        }
        indexed
    }

    /// Takes the entry at `pos` out, leaving a hole.
    fn take(&mut self, pos: usize) -> Option<E> {
        let taken = self.items.get_mut(pos).and_then(Option::take)?;
        self.holes += 1;
        if self.holes > self.len() {
            // Without room for a new index, lookups scan until an append
            // rebuilds it.
            let _ = self.close_holes();
        }
        Some(taken)
    }

    /// Moves the entries together and indexes them afresh (when there are
    /// more than a scan should pass over).
    fn close_holes(&mut self) -> Result<(), OutOfMemory> {
        if self.holes > 0 {
            self.items.retain(Option::is_some);
            self.holes = 0;
        }
        if self.items.len() > SCAN_LIMIT {
            return self.reindex();
        }
        self.index.clear();
        Ok(())
    }

    /// A new index over the entries; without room for it there is none.
    /// Out of line: the appends to a small collection, which never index,
    /// stay short.
    #[inline(never)]
    fn reindex(&mut self) -> Result<(), OutOfMemory> {
        let indexed = vec_with_capacity(self.len()).and_then(|mut keys| {
            keys.extend(self.live().map(|e| (int_of(e.key()), e.hash())));
            self.index.rebuild(&keys)
        });
        if indexed.is_err() {
            self.index.clear();
        }
        indexed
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

    /// Replaces the value of an equal key in place (the first key stays), or
    /// appends; without room to append, the map stays as it was.
    pub fn grow_insert(&mut self, key: Key, value: Value) -> Result<(), OutOfMemory> {
        let hash = key_hash(&key);
        match self.position(&key, hash) {
            Some(i) => {
                if let Some(e) = self.entries.at_mut(i) {
                    e.value = value;
                }
                Ok(())
            }
            None => self.entries.push(MapEntry { key, value, hash }),
        }
    }

    /// Appends unless an equal key exists; true when it appended.
    pub fn grow_insert_new(&mut self, key: Key, value: Value) -> Result<bool, OutOfMemory> {
        let hash = key_hash(&key);
        if self.position(&key, hash).is_some() {
            return Ok(false);
        }
        self.entries.push(MapEntry { key, value, hash })?;
        Ok(true)
    }

    /// `grow_insert` where running out of memory ends the process, as a
    /// plain `Vec::push` ends it.
    pub fn insert(&mut self, key: Key, value: Value) {
        self.grow_insert(key, value).unwrap_or_else(|_| no_room_for::<MapEntry>());
    }

    /// `grow_insert_new` where running out of memory ends the process.
    pub fn try_insert(&mut self, key: Key, value: Value) -> bool {
        self.grow_insert_new(key, value).unwrap_or_else(|_| no_room_for::<MapEntry>())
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
        self.grow_insert(canonical_key(key)?, value).map_err(CmpError::from)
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
        self.entries.push(SetEntry { key, hash }).unwrap_or_else(|_| no_room_for::<SetEntry>());
    }

    /// Appends unless an equal element is present; true when it appended.
    /// Without room to append, the set stays as it was.
    pub fn grow_add(&mut self, key: Key) -> Result<bool, OutOfMemory> {
        let hash = key_hash(&key);
        if self.position(&key, hash).is_some() {
            return Ok(false);
        }
        self.entries.push(SetEntry { key, hash })?;
        Ok(true)
    }

    /// `grow_add` where running out of memory ends the process.
    pub fn add(&mut self, key: Key) -> bool {
        self.grow_add(key).unwrap_or_else(|_| no_room_for::<SetEntry>())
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
        self.grow_add(canonical_key(item)?).map_err(CmpError::from)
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
