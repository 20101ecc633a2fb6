// The runtime value shared by both engines: a 16-byte tagged value with the
// scalars inline and every other payload behind a non-atomic reference count.
// `Some`, `Ok` and `Err` hold the value they wrap in place of a payload of
// their own (a wrapper of a wrapper takes a box).
// Copying a value never allocates and never deep-copies: arrays, maps, sets and
// byte buffers are shared mutable cells, everything else is immutable.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_value/rc.h"
#include "quarn_value/text.h"

namespace quarn::data {
class JsonValue;
class TomlValue;
}  // namespace quarn::data

namespace quarn::value {

enum class ValueTag : uint8_t {
#define QUARN_VALUE_KIND(tag, name, refusal) tag,
#include "quarn_value/value_kinds.def"
};

inline constexpr size_t VALUE_TAG_COUNT = 0
#define QUARN_VALUE_KIND(tag, name, refusal) +1
#include "quarn_value/value_kinds.def"
    ;
static_assert(VALUE_TAG_COUNT == 35);

// The kind name of a variant: the word guard messages print for a value.
constexpr std::string_view kind_name(ValueTag t) {
  constexpr std::string_view names[] = {
#define QUARN_VALUE_KIND(tag, name, refusal) name,
#include "quarn_value/value_kinds.def"
  };
  return names[static_cast<size_t>(t)];
}

// The structural budget of every walk over a value that may contain cells:
// node visits per walk, and the deepest level a walk may reach.
inline constexpr uint32_t STRUCT_FUEL = 100'000;
inline constexpr uint32_t STRUCT_DEPTH = 128;

enum class Builtin : uint16_t;  // builtins.h

// Identity of a run-scoped resource (an open file); the table behind it
// belongs to the host.
struct ResourceId {
  uint64_t value = 0;
  friend bool operator==(ResourceId, ResourceId) = default;
};

struct BoxData;
struct PairData;
struct ArrayStore;
struct MapStore;
struct SetStore;
struct ByteBufferStore;
struct RecordData;
struct EnumData;
struct NominalData;
struct NominalLayout;
struct NewtypeData;
struct RangeData;
struct JsonBox;
struct TomlBox;
struct MiniRegex;
struct RegexMatchData;
struct UrlData;
struct BigIntData;
struct DecimalData;
struct BigIntBox;
struct DecimalBox;
struct Field;
class QrnCall;
class QrnTemplate;
class OrderedMap;
class OrderedSet;

class Value {
 public:
  // ---- Construction. Scalars are inline; the rest allocate one payload.
  Value() noexcept : bits_{0}, meta_(meta(ValueTag::Unit, false)) {}
  static Value from_int(int64_t v) noexcept { return Value(ValueTag::Int, Bits{.i = v}); }
  static Value from_float(double v) noexcept { return Value(ValueTag::Float, Bits{.f = v}); }
  static Value from_bool(bool v) noexcept { return Value(ValueTag::Bool, Bits{.i = v ? 1 : 0}); }
  static Value unit() noexcept { return Value(); }
  static Value null() noexcept { return Value(ValueTag::Null, Bits{.i = 0}); }
  static Value none() noexcept { return Value(ValueTag::None, Bits{.i = 0}); }
  static Value resource(ResourceId id) noexcept { return Value(ValueTag::Resource, Bits{.u = id.value}); }
  // Days since 1970-01-01.
  static Value date(int64_t days) noexcept { return Value(ValueTag::Date, Bits{.i = days}); }

  static Value some(Value inner);
  static Value ok(Value inner);
  static Value err(Value inner);
  static Value str(std::string_view text);
  static Value str(const char* text) { return str(std::string_view(text)); }
  static Value str(const std::string& text) { return str(std::string_view(text)); }
  static Value str(Text text);  // shares the text
  // The string of the one scalar value `cp` (not a surrogate, at most
  // U+10FFFF). Below U+0800, where single-scalar strings are built over and
  // over (a scalar split, `fromCodePoint`), one is kept per scalar and
  // thread and shared, and so by its `Some`.
  static Value scalar_str(char32_t cp);
  static Value some_scalar_str(char32_t cp);
  // A new string holding `a` then `b`, allocated once at the combined length.
  static Value str_concat(std::string_view a, std::string_view b);
  // The string `lhs` (a Str) followed by `more`. When `lhs` holds the only
  // reference to its text, no other value can see that text, so it is
  // appended to in place, and given room for later appends when it must
  // move; otherwise as str_concat.
  static Value str_append(Value lhs, std::string_view more);
  static Value array(std::vector<Value> items);
  static Value new_map();
  static Value new_map(OrderedMap map);
  static Value new_set();
  static Value new_set(OrderedSet set);
  // A structural record: fields sorted by name, a repeated name keeps the
  // value given last.
  static Value record(std::vector<Field> fields);
  static Value closure(Rc<QrnCall> callable);
  static Value tmpl(Rc<QrnTemplate> t);
  static Value namespace_value(Text name);
  static Value builtin(Builtin kind) noexcept;
  static Value bound_builtin(Builtin kind, Value recv);
  static Value composed(Value first, Value second);
  // Unchecked; the range constructors of the operators refuse a zero step.
  static Value range(int64_t lo, int64_t hi, bool inclusive, int64_t step);
  // Shares the tree (tree_payloads.h holds the payload records).
  static Value json(data::JsonValue tree);
  static Value toml(data::TomlValue tree);
  // An absent method identity is an empty `Text` handle.
  static Value enum_value(Text enum_id, Text method_identity, Text variant, uint32_t variant_index,
                          std::vector<Value> payloads);
  static Value nominal_record(Text record_id, std::vector<Field> fields);
  static Value nominal_record_with_method_identity(Text record_id, Text method_identity,
                                                   std::vector<Field> fields);
  // A record of the layout's type: one value per field in declaration order,
  // moved out of `values`.
  static Value nominal_record(Rc<NominalLayout> layout, std::span<Value> values);
  static Value newtype(Text newtype_id, Value inner);
  static Value newtype_with_method_identity(Text newtype_id, Text method_identity, Value inner);
  static Value bytes(std::span<const uint8_t> data);
  static Value bytes(Rc<TextData> shared);  // payload of type Bytes, shared
  static Value byte_buffer(std::vector<uint8_t> data);
  static Value path(Text normalized);
  static Value regex(Rc<MiniRegex> re);
  static Value regex_match(Rc<RegexMatchData> m);
  static Value url(Rc<UrlData> u);
  static Value big_int(BigIntData n);
  static Value big_int(Rc<BigIntBox> shared);
  static Value decimal(DecimalData d);
  static Value decimal(Rc<DecimalBox> shared);

  // ---- Copying shares the payload. These are a few instructions each and
  // stay inline even inside very large functions (the interpreter's loop).
  [[gnu::always_inline]] Value(const Value& o) noexcept : bits_(o.bits_), meta_(o.meta_) {
    if (heap()) rc_retain(bits_.p);
  }
  [[gnu::always_inline]] Value(Value&& o) noexcept : bits_(o.bits_), meta_(o.meta_) {
    o.bits_.i = 0;
    o.meta_ = meta(ValueTag::Unit, false);
  }
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    if (o.heap()) rc_retain(o.bits_.p);
    RcBase* old = heap() ? bits_.p : nullptr;
    bits_ = o.bits_;
    meta_ = o.meta_;
    if (old) rc_release(old);
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      RcBase* old = heap() ? bits_.p : nullptr;
      bits_ = o.bits_;
      meta_ = o.meta_;
      o.bits_.i = 0;
      o.meta_ = meta(ValueTag::Unit, false);
      if (old) rc_release(old);
    }
    return *this;
  }
  ~Value() {
    if (heap()) rc_release(bits_.p);
  }
  // Lets go of this value and takes `v`'s, leaving `v` unit: a move
  // between two values known to be distinct.
  [[gnu::always_inline]] void take(Value& v) noexcept {
    if (heap()) rc_release(bits_.p);
    bits_ = v.bits_;
    meta_ = v.meta_;
    v.bits_.i = 0;
    v.meta_ = meta(ValueTag::Unit, false);
  }
  // Lets go of this value and holds a copy of the function value `v` that
  // takes no count. Such a copy is valid only while something else keeps
  // the function alive, and is never stored beyond that: the interpreter's
  // loop holds one for the callee of a call it makes at once, when an
  // immutable binding holds the function meanwhile.
  [[gnu::always_inline]] void set_uncounted(const Value& v) noexcept {
    if (heap()) rc_release(bits_.p);
    bits_ = v.bits_;
    meta_ = v.meta_ & ~(uint64_t{1} << 8);
  }
  bool is_uncounted() const noexcept { return tag() == ValueTag::Closure && !heap(); }
  // Makes an uncounted copy an ordinary one.
  void count() noexcept {
    if (!is_uncounted()) return;
    meta_ |= uint64_t{1} << 8;
    rc_retain(bits_.p);
  }

  // Drops what the value holds, leaving Unit; the same as assigning `Value()`.
  [[gnu::always_inline]] void reset() noexcept {
    if (heap()) rc_release(bits_.p);
    bits_.i = 0;
    meta_ = meta(ValueTag::Unit, false);
  }
  // The same as assigning `Value::from_int(v)`.
  [[gnu::always_inline]] void set_int(int64_t v) noexcept {
    if (heap()) rc_release(bits_.p);
    bits_.i = v;
    meta_ = meta(ValueTag::Int, false);
  }
  // The same as assigning `Value::from_float(v)`.
  [[gnu::always_inline]] void set_float(double v) noexcept {
    if (heap()) rc_release(bits_.p);
    bits_.f = v;
    meta_ = meta(ValueTag::Float, false);
  }
  // Exchanges two values; no count changes.
  void swap(Value& o) noexcept {
    std::swap(bits_, o.bits_);
    std::swap(meta_, o.meta_);
  }

  // ---- Identity.
  ValueTag tag() const noexcept { return static_cast<ValueTag>(meta_ & 0xFF); }
  bool is(ValueTag t) const noexcept { return tag() == t; }
  // The kind name guard messages print ("int", "Option", "function", ...).
  std::string_view kind() const noexcept { return kind_name(tag()); }
  // The shared payload, or null for inline values; two values with the same
  // payload are copies of one another.
  const RcBase* payload() const noexcept { return heap() ? bits_.p : nullptr; }
  // Whether the value holds a counted payload.
  bool counted() const noexcept { return heap(); }

  // ---- Accessors. Each requires the matching tag.
  int64_t as_int() const noexcept { return assert(tag() == ValueTag::Int), bits_.i; }
  double as_float() const noexcept { return assert(tag() == ValueTag::Float), bits_.f; }
  bool as_bool() const noexcept { return assert(tag() == ValueTag::Bool), bits_.i != 0; }
  ResourceId resource_id() const noexcept { return assert(tag() == ValueTag::Resource), ResourceId{bits_.u}; }
  int64_t date_days() const noexcept { return assert(tag() == ValueTag::Date), bits_.i; }
  // Text of a Str, Path or Namespace.
  std::string_view as_str() const noexcept;
  Text text() const noexcept;  // shares the text of a Str, Path or Namespace
  // Payload of Some, Ok or Err: a copy, which shares what it holds.
  Value inner() const noexcept;
  // Makes a Some, Ok or Err the value it wraps.
  void unwrap() noexcept;
  // The shared cells: changes are seen through every copy. Each of these
  // hands the contents out for change and gives the cell a new version.
  std::vector<Value>& as_array() const noexcept;
  Rc<ArrayStore> array_cell() const noexcept;
  OrderedMap& as_map() const noexcept;
  OrderedSet& as_set() const noexcept;
  // The contents of an array or a set for reading, leaving the version.
  const std::vector<Value>& array_items() const noexcept;
  // Writes `v`, which holds no payload, over element `i` of an array whose
  // elements are all known to hold none, without reading the element; false,
  // with nothing done, when that is not known or `i` is out of bounds.
  bool array_store_plain(size_t i, const Value& v) const noexcept;
  // The number of elements of an array, and the element at `i` (in
  // bounds), read without turning a word array back into values.
  size_t array_length() const noexcept;
  Value array_at(size_t i) const noexcept;
  // The kind every element of an array held as words has (Unit while it has
  // no element); nothing when the array holds values.
  std::optional<ValueTag> array_word_kind() const noexcept;
  // Appends `v` to an array, handing its contents out for change.
  void array_push(Value v) const;
  // Removes the last element of an array into `out`, reading an array held
  // as words as it is; false, with nothing changed, when it is empty.
  bool array_pop(Value& out) const;
  // Room for `n` more elements of a fresh array that is about to be filled.
  void array_reserve(size_t n) const;
  const OrderedSet& set_items() const noexcept;
  // Changes whenever the contents may have (ordered_map.h).
  uint64_t cell_version() const noexcept;
  std::vector<uint8_t>& as_byte_buffer() const noexcept;
  const RecordData& as_record() const noexcept;
  QrnCall& as_callable() const noexcept;
  QrnTemplate& as_template() const noexcept;
  Builtin builtin_kind() const noexcept;
  const Value* builtin_recv() const noexcept;  // null for a free builtin
  const PairData& as_composed() const noexcept;
  const RangeData& as_range() const noexcept;
  const data::JsonValue& as_json() const noexcept;
  const data::TomlValue& as_toml() const noexcept;
  const EnumData& as_enum() const noexcept;
  const NominalData& as_nominal() const noexcept;
  const NewtypeData& as_newtype() const noexcept;
  std::span<const uint8_t> as_bytes() const noexcept;
  std::string_view bytes_view() const noexcept;  // the bytes of a Bytes value as chars
  const MiniRegex& as_regex() const noexcept;
  const RegexMatchData& as_regex_match() const noexcept;
  const UrlData& as_url() const noexcept;
  const BigIntData& as_big_int() const noexcept;
  const DecimalData& as_decimal() const noexcept;
  // The payload itself, for sharing it with a key or another value.
  RcBase* shared_payload() const noexcept { return heap() ? bits_.p : nullptr; }

  // ---- Nominal identity.
  // First field named `name` of a nominal record (declaration order); null
  // for any other value or a missing field.
  const Value* nominal_field(std::string_view name) const noexcept;
  // The field at `index` (a position from layout->index_of) when this is a
  // nominal record built over `layout`, else null: a field read that an
  // engine resolved once, with no name compared.
  const Value* nominal_field_at(const NominalLayout* layout, uint32_t index) const noexcept;
  bool is_nominal_record(std::string_view id) const noexcept;
  // record_id, enum_id or newtype_id of a nominal value.
  std::optional<std::string_view> nominal_id() const noexcept;
  // The method identity of a nominal value when present, else its public id.
  std::optional<std::string_view> method_dispatch_id() const noexcept;
  bool is_newtype(std::string_view id) const noexcept;
  const Value* newtype_inner() const noexcept;

 private:
  union Bits {
    int64_t i;
    double f;
    uint64_t u;
    RcBase* p;
  };
  // The tag, the heap flag and the builtin kind share one word, which
  // copies and moves read and write whole.
  static constexpr uint64_t meta(ValueTag t, bool heap) noexcept {
    return uint64_t{static_cast<uint8_t>(t)} | uint64_t{heap} << 8;
  }
  bool heap() const noexcept { return (meta_ >> 8) & 1; }
  uint16_t aux() const noexcept { return static_cast<uint16_t>(meta_ >> 16); }
  void set_tag(ValueTag t) noexcept { meta_ = (meta_ & ~uint64_t{0xFF}) | static_cast<uint8_t>(t); }
  void set_aux(uint16_t aux) noexcept { meta_ = (meta_ & ~(uint64_t{0xFFFF} << 16)) | uint64_t{aux} << 16; }

  Value(ValueTag t, Bits b) noexcept : bits_(b), meta_(meta(t, false)) {}
  // Takes over the single reference of a fresh payload.
  Value(ValueTag t, RcBase* fresh) noexcept : bits_{.p = fresh}, meta_(meta(t, true)) {}
  template <class T>
  T& payload_as() const noexcept {
    return *static_cast<T*>(bits_.p);
  }

  Bits bits_;
  // Bits 0-7: the ValueTag; bit 8: bits_.p holds a counted reference;
  // bits 16-31: the kind of a Builtin; bit 9: a Some, Ok or Err that holds
  // the bits of the value it wraps (whose tag is in bits 32-39, its heap
  // flag and builtin kind where its own would be); the rest zero.
  uint64_t meta_;
  static constexpr uint64_t WRAPS_IN_PLACE = uint64_t{1} << 9;
  // `Some`, `Ok` or `Err` (`t`) of `inner`, in place unless `inner` is a
  // wrapper in place itself.
  static Value wrap(ValueTag t, Value inner) noexcept;
};

static_assert(sizeof(Value) == 16);

// One named field of a structural or nominal record.
struct Field {
  Text name;
  Value value;
};

}  // namespace quarn::value

#include "quarn_value/value_payloads.h"
