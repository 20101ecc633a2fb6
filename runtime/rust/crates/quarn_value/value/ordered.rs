// The insertion-ordered collections behind `Map` and `Set` values: lists of
// frozen keys searched linearly with key equality. No two entries hold equal
// keys; NaN keys, which equal nothing, are the one exception.
use super::*;

#[derive(Default)]
pub struct OrderedMap {
    entries: Vec<(Key, Value)>,
}

impl OrderedMap {
    pub fn new() -> OrderedMap {
        OrderedMap::default()
    }

    fn position(&self, key: &Key) -> Option<usize> {
        self.entries.iter().position(|(k, _)| keys_equal(k, key))
    }

    /// Replaces the value of an equal key in place (the first key stays), or
    /// appends.
    pub fn insert(&mut self, key: Key, value: Value) {
        match self.position(&key) {
            Some(i) => self.entries[i].1 = value,
            None => self.entries.push((key, value)),
        }
    }

    /// Appends unless an equal key exists; true when it appended.
    pub fn try_insert(&mut self, key: Key, value: Value) -> bool {
        if self.position(&key).is_some() {
            return false;
        }
        self.entries.push((key, value));
        true
    }

    pub fn get(&self, key: &Key) -> Option<Value> {
        self.position(key).map(|i| self.entries[i].1.clone())
    }

    pub fn remove(&mut self, key: &Key) -> Option<Value> {
        self.position(key).map(|i| self.entries.remove(i).1)
    }

    pub fn insert_value(&mut self, key: &Value, value: Value) -> Result<(), CmpError> {
        self.insert(canonical_key(key)?, value);
        Ok(())
    }

    pub fn get_value(&self, key: &Value) -> Result<Option<Value>, CmpError> {
        Ok(self.get(&canonical_key(key)?))
    }

    pub fn remove_value(&mut self, key: &Value) -> Result<Option<Value>, CmpError> {
        Ok(self.remove(&canonical_key(key)?))
    }

    /// (key, value) pairs in insertion order, keys thawed afresh.
    pub fn pairs(&self) -> Vec<(Value, Value)> {
        self.entries.iter().map(|(k, v)| (key_to_value(k), v.clone())).collect()
    }

    pub fn keys(&self) -> Vec<Value> {
        self.entries.iter().map(|(k, _)| key_to_value(k)).collect()
    }

    pub fn values(&self) -> Vec<Value> {
        self.entries.iter().map(|(_, v)| v.clone()).collect()
    }

    /// The stored entries, in insertion order.
    pub fn entries(&self) -> &[(Key, Value)] {
        &self.entries
    }

    pub fn len(&self) -> usize {
        self.entries.len()
    }

    pub fn is_empty(&self) -> bool {
        self.entries.is_empty()
    }

    pub fn clear(&mut self) {
        let mut values = Vec::new();
        self.drain_values(&mut values);
    }

    /// Empties the map, moving its values onto `out`.
    pub(crate) fn drain_values(&mut self, out: &mut Vec<Value>) {
        out.extend(self.entries.drain(..).map(|(_, v)| v));
    }
}

#[derive(Default, Clone)]
pub struct OrderedSet {
    items: Vec<Key>,
}

impl OrderedSet {
    pub fn new() -> OrderedSet {
        OrderedSet::default()
    }

    pub fn add(&mut self, key: Key) -> bool {
        if self.contains(&key) {
            return false;
        }
        self.items.push(key);
        true
    }

    pub fn contains(&self, key: &Key) -> bool {
        self.items.iter().any(|k| keys_equal(k, key))
    }

    pub fn remove(&mut self, key: &Key) -> bool {
        match self.items.iter().position(|k| keys_equal(k, key)) {
            Some(i) => {
                self.items.remove(i);
                true
            }
            None => false,
        }
    }

    pub fn add_value(&mut self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.add(canonical_key(item)?))
    }

    pub fn contains_value(&self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.contains(&canonical_key(item)?))
    }

    pub fn remove_value(&mut self, item: &Value) -> Result<bool, CmpError> {
        Ok(self.remove(&canonical_key(item)?))
    }

    /// The elements thawed, in insertion order.
    pub fn items(&self) -> Vec<Value> {
        self.items.iter().map(key_to_value).collect()
    }

    pub fn values(&self) -> Vec<Value> {
        self.items()
    }

    /// The stored keys, in insertion order.
    pub fn keys(&self) -> &[Key] {
        &self.items
    }

    pub fn len(&self) -> usize {
        self.items.len()
    }

    pub fn is_empty(&self) -> bool {
        self.items.is_empty()
    }

    pub fn clear(&mut self) {
        self.items.clear();
    }

    pub fn union(&self, other: &OrderedSet) -> OrderedSet {
        let mut out = self.clone();
        for k in &other.items {
            if !out.contains(k) {
                out.items.push(k.clone());
            }
        }
        out
    }

    pub fn intersection(&self, other: &OrderedSet) -> OrderedSet {
        OrderedSet { items: self.items.iter().filter(|k| other.contains(k)).cloned().collect() }
    }

    pub fn difference(&self, other: &OrderedSet) -> OrderedSet {
        OrderedSet { items: self.items.iter().filter(|k| !other.contains(k)).cloned().collect() }
    }
}
