// Map keys and set elements: frozen, deep snapshots of keyable values. A key
// holds no cell and no cycle, so mutating an array after using it as a key can
// never change the collection that holds the key. Keys share only immutable
// payloads (texts, bytes, URLs, big integers, decimals) with values.
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn_value/cmp_error.h"
#include "quarn_value/expected.h"
#include "quarn_value/rc.h"
#include "quarn_value/text.h"

namespace quarn::value {

class Value;
struct UrlData;
struct BigIntData;
struct DecimalData;

#define QUARN_KEY_KINDS(X) \
  X(Int)                   \
  X(Float)                 \
  X(Str)                   \
  X(Bool)                  \
  X(Unit)                  \
  X(Null)                  \
  X(Some)                  \
  X(None)                  \
  X(Ok)                    \
  X(Err)                   \
  X(Array)                 \
  X(Record)                \
  X(Enum)                  \
  X(NominalRecord)         \
  X(Bytes)                 \
  X(Path)                  \
  X(Url)                   \
  X(Date)                  \
  X(BigInt)                \
  X(Decimal)               \
  X(Newtype)

enum class KeyTag : uint8_t {
#define X(name) name,
  QUARN_KEY_KINDS(X)
#undef X
};

struct KeyBox;
struct KeyList;
struct KeyRecord;
struct KeyEnum;
struct KeyNominal;
struct KeyNewtype;

class Key {
 public:
  Key() noexcept : bits_{0}, tag_(KeyTag::Unit), heap_(false) {}
  static Key from_int(int64_t v) noexcept { return Key(KeyTag::Int, Bits{.i = v}); }
  static Key from_float(double v) noexcept { return Key(KeyTag::Float, Bits{.f = v}); }
  static Key from_bool(bool v) noexcept { return Key(KeyTag::Bool, Bits{.i = v}); }
  static Key date(int64_t days) noexcept { return Key(KeyTag::Date, Bits{.i = days}); }
  static Key scalar(KeyTag t) noexcept { return Key(t, Bits{.i = 0}); }  // Unit, Null, None
  // Shares an immutable payload: a text (Str, Path), bytes, URL, big integer
  // or decimal.
  static Key shared(KeyTag t, RcBase* payload) noexcept {
    rc_retain(payload);
    return Key(t, payload);
  }
  static Key wrap(KeyTag t, Key inner);  // Some, Ok, Err
  static Key list(std::vector<Key> items);
  static Key record(Rc<KeyRecord> r);
  static Key enum_key(Rc<KeyEnum> e);
  static Key nominal(Rc<KeyNominal> n);
  static Key newtype(Rc<KeyNewtype> n);

  Key(const Key& o) noexcept : bits_(o.bits_), tag_(o.tag_), heap_(o.heap_) {
    if (heap_) rc_retain(bits_.p);
  }
  Key(Key&& o) noexcept : bits_(o.bits_), tag_(o.tag_), heap_(o.heap_) {
    o.tag_ = KeyTag::Unit;
    o.heap_ = false;
  }
  Key& operator=(Key o) noexcept {
    std::swap(bits_, o.bits_);
    std::swap(tag_, o.tag_);
    std::swap(heap_, o.heap_);
    return *this;
  }
  ~Key() {
    if (heap_) rc_release(bits_.p);
  }

  KeyTag tag() const noexcept { return tag_; }
  int64_t as_int() const noexcept { return bits_.i; }  // Int, Date
  double as_float() const noexcept { return bits_.f; }
  bool as_bool() const noexcept { return bits_.i != 0; }
  // The shared payload of Str, Path, Bytes, Url, BigInt and Decimal keys.
  RcBase* payload() const noexcept { return heap_ ? bits_.p : nullptr; }
  std::string_view text_view() const noexcept;  // Str, Path, Bytes
  const UrlData& as_url() const noexcept;
  const BigIntData& as_big_int() const noexcept;
  const DecimalData& as_decimal() const noexcept;
  const Key& inner() const noexcept;  // Some, Ok, Err
  const std::vector<Key>& items() const noexcept;  // Array
  const KeyRecord& as_record() const noexcept;
  const KeyEnum& as_enum() const noexcept;
  const KeyNominal& as_nominal() const noexcept;
  const KeyNewtype& as_newtype() const noexcept;

 private:
  union Bits {
    int64_t i;
    double f;
    RcBase* p;
  };
  Key(KeyTag t, Bits b) noexcept : bits_(b), tag_(t), heap_(false) {}
  Key(KeyTag t, RcBase* owned) noexcept : bits_{.p = owned}, tag_(t), heap_(true) {}

  Bits bits_;
  KeyTag tag_;
  bool heap_;
};

static_assert(sizeof(Key) == 16);

struct KeyField {
  Text name;
  Key key;
};

struct KeyBox : RcBase {
  explicit KeyBox(Key k) : RcBase(PayloadType::KeyBox), inner(std::move(k)) {}
  Key inner;
};
struct KeyList : RcBase {
  explicit KeyList(std::vector<Key> k) : RcBase(PayloadType::KeyList), items(std::move(k)) {}
  std::vector<Key> items;
};
// Fields in ascending byte order of their names.
struct KeyRecord : RcBase {
  KeyRecord() : RcBase(PayloadType::KeyRecord) {}
  std::vector<KeyField> fields;
};
struct KeyEnum : RcBase {
  KeyEnum() : RcBase(PayloadType::KeyEnum) {}
  Text enum_id;
  Text method_identity;
  Text variant;
  uint32_t variant_index = 0;
  std::vector<Key> payloads;
};
// Fields in declaration order.
struct KeyNominal : RcBase {
  KeyNominal() : RcBase(PayloadType::KeyNominal) {}
  Text record_id;
  Text method_identity;
  std::vector<KeyField> fields;
};
struct KeyNewtype : RcBase {
  KeyNewtype() : RcBase(PayloadType::KeyNewtype) {}
  Text newtype_id;
  Text method_identity;
  Key inner;
};

inline std::string_view Key::text_view() const noexcept {
  assert(tag_ == KeyTag::Str || tag_ == KeyTag::Path || tag_ == KeyTag::Bytes);
  return static_cast<const TextData*>(bits_.p)->view();
}
inline const Key& Key::inner() const noexcept { return static_cast<const KeyBox*>(bits_.p)->inner; }
inline const std::vector<Key>& Key::items() const noexcept { return static_cast<const KeyList*>(bits_.p)->items; }
inline const KeyRecord& Key::as_record() const noexcept { return *static_cast<const KeyRecord*>(bits_.p); }
inline const KeyEnum& Key::as_enum() const noexcept { return *static_cast<const KeyEnum*>(bits_.p); }
inline const KeyNominal& Key::as_nominal() const noexcept { return *static_cast<const KeyNominal*>(bits_.p); }
inline const KeyNewtype& Key::as_newtype() const noexcept { return *static_cast<const KeyNewtype*>(bits_.p); }

// Freezes a value into a key within a fresh structural budget. Unkeyable
// kinds give NotComparable with their kind text, an exhausted budget Fuel.
Expected<Key, CmpError> canonical_key(const Value& value);

// The exact inverse of freezing: every array and record comes back as a new
// value with its own cell; immutable payloads are shared.
Value key_to_value(const Key& key);

// Structural key equality: a NaN key equals nothing, 0.0 and -0.0 are one key,
// the integer 1 and the float 1.0 are two; method identities are ignored.
bool keys_equal(const Key& a, const Key& b);

namespace detail {

// 64-bit mixing for the index hash (not a stable or secure hash; it only has
// to agree with keys_equal).
constexpr uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// The hash of a key starts from its kind.
constexpr uint64_t kind_seed(KeyTag t) { return mix(0x51ED270B27A1F3C5ull, static_cast<uint64_t>(t)); }

// Integers (and dates and booleans) keep each run of eight neighbouring
// values in neighbouring index slots, which share a cache line, so walking
// keys in order touches a fresh line once per eight; the rest of the value
// (61 bits) is mixed by steps that each undo, so strided keys spread over the
// table rather than pile up, and two values never share a hash.
constexpr uint64_t hash_int(uint64_t seed, uint64_t v) {
  constexpr uint64_t low61 = (uint64_t{1} << 61) - 1;
  uint64_t x = ((v >> 3) ^ seed) & low61;
  x = (x * 0x9E3779B97F4A7C15ull) & low61;
  x ^= x >> 29;
  x = (x * 0xBF58476D1CE4E5B9ull) & low61;
  x ^= x >> 32;
  return (x << 3) | (v & 7);
}

uint64_t key_hash_other(const Key& k);

}  // namespace detail

// A hash consistent with keys_equal, for the lookup index of the collections.
// Among integer keys it is one-to-one, and so among dates and among booleans.
inline uint64_t key_hash(const Key& k) {
  if (k.tag() == KeyTag::Int) return detail::hash_int(detail::kind_seed(KeyTag::Int), static_cast<uint64_t>(k.as_int()));
  return detail::key_hash_other(k);
}

}  // namespace quarn::value
