// Freezing values into keys, thawing keys back into values, key equality and
// the key hash that the collections' index uses. Freezing recurses along value
// nesting within the structural budget; keys are never deeper than the budget
// allowed, so thawing, equality and hashing recurse at most as deep.
#include "quarn_value/key.h"

#include <bit>
#include <cstring>

#include "quarn_value/library_payloads.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Converts between live values and keys in both directions, and compares and hashes the keys.
// canonical_key starts freeze with a full budget; freeze builds children before their parent, so a
// failure yields an error and no partial key. key_to_value walks the same shapes back. keys_equal
// and the hash must change together: whatever keys_equal ignores, such as a method identity or the
// sign of zero, must stay out of the hash, or equal keys would land in different index slots. The
// factories here hand an owned payload to a Key, which releases it in its destructor.
Key Key::wrap(KeyTag t, Key inner) { return Key(t, new KeyBox(std::move(inner))); }
Key Key::list(std::vector<Key> items) { return Key(KeyTag::Array, new KeyList(std::move(items))); }
// The owning constructor does not retain, so release() must hand over the reference that r holds;
// the Key's destructor gives it back.
Key Key::record(Rc<KeyRecord> r) { return Key(KeyTag::Record, r.release()); }
Key Key::enum_key(Rc<KeyEnum> e) { return Key(KeyTag::Enum, e.release()); }
Key Key::nominal(Rc<KeyNominal> n) { return Key(KeyTag::NominalRecord, n.release()); }
Key Key::newtype(Rc<KeyNewtype> n) { return Key(KeyTag::Newtype, n.release()); }

// These accessors cast without testing the tag, so callers check it first. They are defined here
// because key.h only declares UrlData, BigIntData and DecimalData, and the casts need the full
// types.
const UrlData& Key::as_url() const noexcept { return *static_cast<const UrlData*>(bits_.p); }
const BigIntData& Key::as_big_int() const noexcept { return static_cast<const BigIntBox*>(bits_.p)->data; }
const DecimalData& Key::as_decimal() const noexcept { return static_cast<const DecimalBox*>(bits_.p)->data; }

namespace {

using detail::hash_int;
using detail::kind_seed;
using detail::mix;
using FreezeResult = Expected<Key, CmpError>;

FreezeResult freeze(const Value& v, uint32_t& fuel, uint32_t depth);

// Freezes a sequence in order, stopping at the first element that fails.
template <class Get>
Expected<std::vector<Key>, CmpError> freeze_each(size_t n, Get get, uint32_t& fuel, uint32_t depth) {
  std::vector<Key> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Each child sits one level deeper, while fuel is passed by reference, so siblings and their
    // descendants all draw on one count.
    FreezeResult k = freeze(get(i), fuel, depth + 1);
    if (!k) return unexpected(k.error());
    out.push_back(std::move(*k));
  }
  return out;
}

// depth limits nesting and fuel limits the total number of values visited. Freezing [1, [2]]
// spends four units: the outer array, 1, the inner array and 2, with 2 at depth 2.
FreezeResult freeze(const Value& v, uint32_t& fuel, uint32_t depth) {
  // Tested before the tag is looked at, so an array that contains itself cannot recurse without
  // end, and an unkeyable value met on an empty budget reports fuel rather than its kind.
  if (fuel == 0 || depth > STRUCT_DEPTH) return unexpected(CmpError::fuel());
  --fuel;
  switch (v.tag()) {
    case ValueTag::Int: return Key::from_int(v.as_int());
    case ValueTag::Float: return Key::from_float(v.as_float());
    case ValueTag::Bool: return Key::from_bool(v.as_bool());
    case ValueTag::Unit: return Key::scalar(KeyTag::Unit);
    case ValueTag::Null: return Key::scalar(KeyTag::Null);
    case ValueTag::None: return Key::scalar(KeyTag::None);
    case ValueTag::Date: return Key::date(v.date_days());
    case ValueTag::Str: return Key::shared(KeyTag::Str, v.shared_payload());
    case ValueTag::Path: return Key::shared(KeyTag::Path, v.shared_payload());
    case ValueTag::Bytes: return Key::shared(KeyTag::Bytes, v.shared_payload());
    case ValueTag::Url: return Key::shared(KeyTag::Url, v.shared_payload());
    case ValueTag::BigInt: return Key::shared(KeyTag::BigInt, v.shared_payload());
    case ValueTag::Decimal: return Key::shared(KeyTag::Decimal, v.shared_payload());
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err: {
      // A wrapper costs a level and a unit of its own: Some(Some(1)) needs three units and reaches
      // depth 2.
      FreezeResult inner = freeze(v.inner(), fuel, depth + 1);
      if (!inner) return inner;
      KeyTag t = v.is(ValueTag::Some) ? KeyTag::Some : v.is(ValueTag::Ok) ? KeyTag::Ok : KeyTag::Err;
      return Key::wrap(t, std::move(*inner));
    }
    case ValueTag::Array: {
      const auto& xs = v.array_items();
      // The explicit reference return matters: a deduced return type would be Value, copying every
      // element before it is frozen.
      auto keys = freeze_each(xs.size(), [&](size_t i) -> const Value& { return xs[i]; }, fuel, depth);
      if (!keys) return unexpected(keys.error());
      return Key::list(std::move(*keys));
    }
    case ValueTag::Record: {
      const auto& fs = v.as_record().fields;
      auto keys = freeze_each(fs.size(), [&](size_t i) -> const Value& { return fs[i].value; }, fuel, depth);
      if (!keys) return unexpected(keys.error());
      auto r = Rc<KeyRecord>::make();
      r->fields.reserve(fs.size());
      // Field order is carried over unchanged, because keys_equal and the hash go through fields
      // by position.
      for (size_t i = 0; i < fs.size(); ++i) r->fields.push_back({fs[i].name, std::move((*keys)[i])});
      return Key::record(std::move(r));
    }
    case ValueTag::Enum: {
      const EnumData& e = v.as_enum();
      // Refused by its id before any payload is frozen, and reported under that name rather than
      // through v.kind().
      if (e.enum_id == "RoundingMode") return unexpected(CmpError::not_comparable("RoundingMode"));
      auto keys = freeze_each(e.payloads.size(), [&](size_t i) -> const Value& { return e.payloads[i]; }, fuel, depth);
      if (!keys) return unexpected(keys.error());
      auto k = Rc<KeyEnum>::make();
      k->enum_id = e.enum_id;
      k->method_identity = e.method_identity;
      k->variant = e.variant;
      k->variant_index = e.variant_index;
      k->payloads = std::move(*keys);
      return Key::enum_key(std::move(k));
    }
    case ValueTag::NominalRecord: {
      const NominalData& n = v.as_nominal();
      auto keys = freeze_each(n.size(), [&](size_t i) -> const Value& { return n.value(i); }, fuel, depth);
      if (!keys) return unexpected(keys.error());
      auto k = Rc<KeyNominal>::make();
      k->record_id = n.record_id;
      k->method_identity = n.method_identity;
      k->fields.reserve(n.size());
      for (size_t i = 0; i < n.size(); ++i) k->fields.push_back({n.name(i), std::move((*keys)[i])});
      return Key::nominal(std::move(k));
    }
    case ValueTag::Newtype: {
      const NewtypeData& n = v.as_newtype();
      FreezeResult inner = freeze(n.inner, fuel, depth + 1);
      if (!inner) return inner;
      auto k = Rc<KeyNewtype>::make();
      k->newtype_id = n.newtype_id;
      k->method_identity = n.method_identity;
      k->inner = std::move(*inner);
      return Key::newtype(std::move(k));
    }
    // Not keyable: cells, functions, opaque and engine-bound kinds, and
    // (though equality accepts them) templates, namespaces and matches.
    case ValueTag::ByteBuffer:
    case ValueTag::Regex:
    case ValueTag::RegexMatch:
    case ValueTag::Toml:
    case ValueTag::Map:
    case ValueTag::Set:
    case ValueTag::Resource:
    case ValueTag::Closure:
    case ValueTag::Builtin:
    case ValueTag::Composed:
    case ValueTag::Namespace:
    case ValueTag::Template:
    case ValueTag::Range:
    case ValueTag::Json: break;
  }
  // The kind named is that of the value that failed, however deep it lies, because callers pass
  // the error up unchanged: freezing an array that holds a map names the map's kind.
  return unexpected(CmpError::not_comparable(v.kind()));
}

std::vector<Field> thaw_fields(const std::vector<KeyField>& fs) {
  std::vector<Field> out;
  out.reserve(fs.size());
  for (const KeyField& f : fs) out.push_back({f.name, key_to_value(f.key)});
  return out;
}

std::vector<Value> thaw_all(const std::vector<Key>& ks) {
  std::vector<Value> out;
  out.reserve(ks.size());
  for (const Key& k : ks) out.push_back(key_to_value(k));
  return out;
}

// k must be a Str or Path key. It keeps its own reference and will release it later, so the Text
// needs a further one.
Text share_text(const Key& k) { return Text(Rc<TextData>::share(static_cast<TextData*>(k.payload()))); }

template <class T, class Eq>
bool all_equal(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// The index takes its slot from the low bits of a hash, and `mix` carries a
// word's high bytes only upwards and a little down: a short key's last bytes
// (its digits, in keys like "w123") would never reach the slot. Folding the
// high half down and multiplying again spreads every byte over every bit.
static uint64_t spread(uint64_t h) {
  // Both folds and the multiplication by an odd constant can be undone, so spread never merges two
  // different hashes.
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

// Eight bytes at a time; a shorter tail is read with fixed-size loads that
// may overlap bytes already read (the length is mixed in first, so texts of
// different lengths still differ).
uint64_t hash_bytes(std::string_view s, uint64_t seed) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = mix(seed, n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h, w);
  }
  // Lengths that are multiples of eight end here, among them the empty text, for which p is never
  // read.
  if (i == n) return spread(h);
  uint64_t w = 0;
  if (n >= 8) {
    // For 11 bytes the loop took bytes 0 to 7 and this load takes 3 to 10, so it stays inside the
    // text.
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | uint64_t{hi} << 32;
  } else {
    // One to three bytes: the picks are 0, n / 2 and n - 1, so 2 bytes give 0, 1, 1 and a single
    // byte is taken three times. The casts through uint8_t stop a byte above 0x7F from being
    // sign-extended over the others.
    w = static_cast<uint8_t>(p[0]) | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
        uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
  }
  return spread(mix(h, w));
}

// Equal numbers must hold the same sign and limbs for this to agree with keys_equal; the limbs are
// mixed in stored order.
uint64_t hash_big_int(const BigIntData& n, uint64_t h) {
  h = mix(h, static_cast<uint64_t>(n.sign));
  for (uint32_t limb : n.limbs) h = mix(h, limb);
  return h;
}

}  // namespace

Expected<Key, CmpError> canonical_key(const Value& value) {
  uint32_t fuel = STRUCT_FUEL;
  return freeze(value, fuel, 0);
}

Value key_to_value(const Key& k) {
  switch (k.tag()) {
    case KeyTag::Int: return Value::from_int(k.as_int());
    case KeyTag::Float: return Value::from_float(k.as_float());
    case KeyTag::Bool: return Value::from_bool(k.as_bool());
    case KeyTag::Unit: return Value::unit();
    case KeyTag::Null: return Value::null();
    case KeyTag::None: return Value::none();
    case KeyTag::Date: return Value::date(k.as_int());
    case KeyTag::Str: return Value::str(share_text(k));
    case KeyTag::Path: return Value::path(share_text(k));
    case KeyTag::Bytes: return Value::bytes(Rc<TextData>::share(static_cast<TextData*>(k.payload())));
    case KeyTag::Url: return Value::url(Rc<UrlData>::share(static_cast<UrlData*>(k.payload())));
    case KeyTag::BigInt: return Value::big_int(Rc<BigIntBox>::share(static_cast<BigIntBox*>(k.payload())));
    case KeyTag::Decimal: return Value::decimal(Rc<DecimalBox>::share(static_cast<DecimalBox*>(k.payload())));
    case KeyTag::Some: return Value::some(key_to_value(k.inner()));
    case KeyTag::Ok: return Value::ok(key_to_value(k.inner()));
    case KeyTag::Err: return Value::err(key_to_value(k.inner()));
    case KeyTag::Array: return Value::array(thaw_all(k.items()));
    case KeyTag::Record: return Value::record(thaw_fields(k.as_record().fields));
    case KeyTag::Enum: {
      const KeyEnum& e = k.as_enum();
      return Value::enum_value(e.enum_id, e.method_identity, e.variant, e.variant_index, thaw_all(e.payloads));
    }
    case KeyTag::NominalRecord: {
      const KeyNominal& n = k.as_nominal();
      return Value::nominal_record_with_method_identity(n.record_id, n.method_identity, thaw_fields(n.fields));
    }
    case KeyTag::Newtype: {
      const KeyNewtype& n = k.as_newtype();
      return Value::newtype_with_method_identity(n.newtype_id, n.method_identity, key_to_value(n.inner));
    }
  }
  return Value::unit();
}

bool keys_equal(const Key& a, const Key& b) {
  // Besides telling Int 1 from Float 1.0, or a Str from a Path of the same text, this lets the
  // cases below read b through the accessor that fits a.
  if (a.tag() != b.tag()) return false;
  auto field_eq = [](const KeyField& x, const KeyField& y) {
    return x.name.view() == y.name.view() && keys_equal(x.key, y.key);
  };
  switch (a.tag()) {
    case KeyTag::Int:
    case KeyTag::Date: return a.as_int() == b.as_int();
    case KeyTag::Float: return a.as_float() == b.as_float();
    case KeyTag::Bool: return a.as_bool() == b.as_bool();
    case KeyTag::Unit:
    case KeyTag::Null:
    case KeyTag::None: return true;
    case KeyTag::Str:
    case KeyTag::Path:
    // Keys sharing one payload, as a text value frozen twice does, are settled by the pointer test
    // without comparing bytes.
    case KeyTag::Bytes: return a.payload() == b.payload() || a.text_view() == b.text_view();
    case KeyTag::Url: return a.as_url().canonical.view() == b.as_url().canonical.view();
    case KeyTag::BigInt: return a.as_big_int() == b.as_big_int();
    case KeyTag::Decimal: return a.as_decimal() == b.as_decimal();
    case KeyTag::Some:
    case KeyTag::Ok:
    case KeyTag::Err: return keys_equal(a.inner(), b.inner());
    // There is no pointer shortcut as for texts: an array holding NaN must differ even from
    // itself, so its items have to be compared.
    case KeyTag::Array: return all_equal(a.items(), b.items(), keys_equal);
    case KeyTag::Record: return all_equal(a.as_record().fields, b.as_record().fields, field_eq);
    case KeyTag::Enum: {
      const KeyEnum& x = a.as_enum();
      const KeyEnum& y = b.as_enum();
      return x.enum_id.view() == y.enum_id.view() && x.variant.view() == y.variant.view() &&
             x.variant_index == y.variant_index && all_equal(x.payloads, y.payloads, keys_equal);
    }
    case KeyTag::NominalRecord: {
      const KeyNominal& x = a.as_nominal();
      const KeyNominal& y = b.as_nominal();
      return x.record_id.view() == y.record_id.view() && all_equal(x.fields, y.fields, field_eq);
    }
    case KeyTag::Newtype: {
      const KeyNewtype& x = a.as_newtype();
      const KeyNewtype& y = b.as_newtype();
      return x.newtype_id.view() == y.newtype_id.view() && keys_equal(x.inner, y.inner);
    }
  }
  return false;
}

// key_hash answers Int inline and sends the other kinds here; the Int case below must keep giving
// the same result as that inline path.
uint64_t detail::key_hash_other(const Key& k) {
  // Starting from the kind keeps Unit, Null and None apart and makes Some(1) and Ok(1) hash from
  // different seeds.
  uint64_t h = kind_seed(k.tag());
  switch (k.tag()) {
    case KeyTag::Int:
    case KeyTag::Date:
    // Key::from_bool stores 0 or 1 in the integer slot, so as_int is right for booleans too.
    case KeyTag::Bool: return hash_int(h, static_cast<uint64_t>(k.as_int()));
    case KeyTag::Float: {
      double x = k.as_float();
      if (x == 0.0) x = 0.0;  // -0.0 and 0.0 are one key
      return mix(h, std::bit_cast<uint64_t>(x));
    }
    case KeyTag::Unit:
    case KeyTag::Null:
    case KeyTag::None: return h;
    case KeyTag::Str:
    case KeyTag::Path:
    case KeyTag::Bytes: return hash_bytes(k.text_view(), h);
    case KeyTag::Url: return hash_bytes(k.as_url().canonical.view(), h);
    case KeyTag::BigInt: return hash_big_int(k.as_big_int(), h);
    case KeyTag::Decimal: return mix(hash_big_int(k.as_decimal().coeff, h), k.as_decimal().scale);
    case KeyTag::Some:
    case KeyTag::Ok:
    case KeyTag::Err: return mix(h, key_hash(k.inner()));
    case KeyTag::Array:
      // Each item's finished hash is folded in turn, so order counts: [1, 2] and [2, 1] feed mix
      // in different sequences. An empty array keeps just its seed.
      for (const Key& x : k.items()) h = mix(h, key_hash(x));
      return h;
    case KeyTag::Record:
      for (const KeyField& f : k.as_record().fields) h = mix(hash_bytes(f.name.view(), h), key_hash(f.key));
      return h;
    case KeyTag::Enum: {
      const KeyEnum& e = k.as_enum();
      h = mix(hash_bytes(e.variant.view(), hash_bytes(e.enum_id.view(), h)), e.variant_index);
      for (const Key& x : e.payloads) h = mix(h, key_hash(x));
      return h;
    }
    case KeyTag::NominalRecord: {
      const KeyNominal& n = k.as_nominal();
      h = hash_bytes(n.record_id.view(), h);
      for (const KeyField& f : n.fields) h = mix(hash_bytes(f.name.view(), h), key_hash(f.key));
      return h;
    }
    case KeyTag::Newtype:
      return mix(hash_bytes(k.as_newtype().newtype_id.view(), h), key_hash(k.as_newtype().inner));
  }
  return h;
}

}  // namespace quarn::value
