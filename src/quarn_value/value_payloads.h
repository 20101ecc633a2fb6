// The payload records behind runtime values, and the inline accessors that
// reach them. Included at the end of value.h; the map and set cells live in
// ordered_map.h with the collections they hold, the JSON and TOML boxes in
// tree_payloads.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_value/cycle_link.h"
#include "quarn_value/library_payloads.h"
#include "quarn_value/value.h"

namespace quarn::value {

// Some, Ok and Err payloads, and the receiver of a bound builtin.
struct BoxData : RcBase {
  explicit BoxData(Value v) : RcBase(PayloadType::Box), inner(std::move(v)) {}
  Value inner;
};

// A composed function `first >> second`.
struct PairData : RcBase {
  PairData(Value a, Value b) : RcBase(PayloadType::Pair), first(std::move(a)), second(std::move(b)) {}
  Value first;
  Value second;
};

// The shared mutable cell behind an Array value.
// Every hand-out of an array's or a set's contents for change takes a new
// version from one counter, so a cell whose version is unchanged since a
// check holds what it held then, and a version never repeats in a run, even
// for a cell made where a freed one lay.
namespace cell_detail {
inline thread_local uint64_t last_version = 0;
}  // namespace cell_detail
inline uint64_t next_cell_version() noexcept { return ++cell_detail::last_version; }

struct ArrayStore;
// Gives every walk still reading `cell`'s elements in place a copy of them,
// before they are handed out for change (iteration.h).
void detach_walks(ArrayStore& cell);
void end_walk(ArrayStore& walk) noexcept;
// Turns an array held as words back into values (array_words.cpp).
void unpack_words(ArrayStore& cell);
// Holds a full array of at least WORD_ARRAY_MIN elements of one scalar kind
// as words, with room for as many again; false, with nothing changed, when
// the elements are not all of kind `t`.
bool pack_words(ArrayStore& cell, ValueTag t);
// Value::array_store_plain on an array held as words, in its rare cases (an
// element of another kind, walks to give the words to first), kept out of
// line so that the common store stays small (array_words.cpp).
bool store_plain_rare(const Value& array, size_t i, const Value& v) noexcept;
inline constexpr size_t WORD_ARRAY_MIN = 4096;
inline constexpr bool word_kind(ValueTag t) noexcept {
  return t == ValueTag::Int || t == ValueTag::Float || t == ValueTag::Bool;
}

struct ArrayStore : RcBase {
  explicit ArrayStore(std::vector<Value> v) : RcBase(PayloadType::Array), items(std::move(v)) {
    for (const Value& x : items) plain = plain && !x.counted();
  }
  ArrayStore(const ArrayStore&) = delete;
  ArrayStore& operator=(const ArrayStore&) = delete;
  ~ArrayStore() {
    if (walking) [[unlikely]]
      end_walk(*this);
  }
  // The elements, unless the array is held as words (below).
  std::vector<Value> items;
  // A long array whose elements all share one scalar kind (int, float or
  // bool) is held as those elements' bits alone, at half the memory, with
  // `items` empty: `word_tag` is that kind (Unit while no element has
  // fixed it). Readers that need the elements as values unpack them once
  // (unpack_words); indexing, stores, pushes and the length work on the
  // words as they are.
  std::vector<uint64_t> words;
  bool in_words = false;
  ValueTag word_tag = ValueTag::Unit;
  uint64_t version = next_cell_version();
  // Known to hold no payload in any element: an element can then be
  // overwritten by another such value without reading it first (a large
  // array's elements are written far apart, and a read of each would wait
  // on memory). Cleared whenever the contents are handed out for change.
  bool plain = true;
  // A walk (value::array_walk) that reads the elements of the array in
  // `items[0]` in place, until that array is first changed.
  bool walking = false;
  // How many walks read this cell's elements in place.
  uint32_t walkers = 0;
  CycleLink link{this};
};

// The shared mutable cell behind a ByteBuffer; its length never changes.
struct ByteBufferStore : RcBase {
  explicit ByteBufferStore(std::vector<uint8_t> b) : RcBase(PayloadType::ByteBuffer), bytes(std::move(b)) {}
  std::vector<uint8_t> bytes;
};

// A structural record: one field per name, ascending by the names' bytes.
struct RecordData : RcBase {
  RecordData() : RcBase(PayloadType::Record) {}
  std::vector<Field> fields;
  const Value* find(std::string_view name) const noexcept;  // binary search
};

struct EnumData : RcBase {
  EnumData() : RcBase(PayloadType::Enum) {}
  Text enum_id;
  Text method_identity;  // absent for types without receiver methods
  Text variant;
  uint32_t variant_index = 0;  // declaration position of the variant
  std::vector<Value> payloads;
};

// The shape every record of one declared type shares: the type's ids and its
// field names in declaration order. An engine builds one per record type and
// hands it to every construction, so a record carries only its values.
struct NominalLayout : RcObject {
  NominalLayout(Text id, Text method, std::vector<Text> field_names)
      : record_id(std::move(id)), method_identity(std::move(method)), names(std::move(field_names)),
        name_views(names.begin(), names.end()) {}
  static Rc<NominalLayout> make(Text id, Text method, std::vector<Text> field_names) {
    return Rc<NominalLayout>::make(std::move(id), std::move(method), std::move(field_names));
  }

  static constexpr uint32_t NO_FIELD = UINT32_MAX;
  // Position of the first field named `name`, or NO_FIELD.
  uint32_t index_of(std::string_view name) const noexcept {
    for (size_t i = 0; i < name_views.size(); ++i)
      if (same_bytes(name_views[i], name)) return static_cast<uint32_t>(i);
    return NO_FIELD;
  }

  const Text record_id;
  const Text method_identity;  // absent for types without receiver methods
  const std::vector<Text> names;
  // The bytes of `names`, read by every field lookup without going through
  // each name's handle.
  const std::vector<std::string_view> name_views;
};

// A nominal record: its type's layout and one value per declared field, in
// declaration order, held in the same allocation as this header.
struct NominalData : RcBase {
  // Moves `values` (one per name of `layout`, in its order) into a new payload.
  static NominalData* create(Rc<NominalLayout> layout, std::span<Value> values);
  // The same, moving the values of `fields`, whose names are the layout's.
  static NominalData* create(Rc<NominalLayout> layout, std::span<Field> fields);
  static void destroy(NominalData* p) noexcept;

  size_t size() const noexcept { return count_; }
  const Text& name(size_t i) const noexcept { return layout->names[i]; }
  const Value& value(size_t i) const noexcept { return values()[i]; }
  std::span<const Value> values() const noexcept { return {reinterpret_cast<const Value*>(this + 1), count_}; }
  // The fields as name and value pairs, in declaration order.
  std::vector<Field> fields() const;

  const Rc<NominalLayout> layout;
  const Text& record_id;        // the layout's
  const Text& method_identity;  // the layout's

 private:
  NominalData(Rc<NominalLayout> l, uint32_t n)
      : RcBase(PayloadType::Nominal), layout(std::move(l)), record_id(layout->record_id),
        method_identity(layout->method_identity), count_(n) {}
  uint32_t count_;
};
static_assert(alignof(NominalData) >= alignof(Value) && sizeof(NominalData) % alignof(Value) == 0);

struct NewtypeData : RcBase {
  NewtypeData() : RcBase(PayloadType::Newtype) {}
  Text newtype_id;
  Text method_identity;
  Value inner;
};

// An integer range; immutable, so sharing it is as good as copying it.
struct RangeData : RcBase {
  RangeData(int64_t l, int64_t h, bool inc, int64_t s)
      : RcBase(PayloadType::Range), lo(l), hi(h), step(s), inclusive(inc) {}
  int64_t lo;
  int64_t hi;
  int64_t step;
  bool inclusive;
};

inline std::string_view Value::as_str() const noexcept {
  assert(tag() == ValueTag::Str || tag() == ValueTag::Path || tag() == ValueTag::Namespace);
  return payload_as<TextData>().view();
}
inline Text Value::text() const noexcept {
  assert(tag() == ValueTag::Str || tag() == ValueTag::Path || tag() == ValueTag::Namespace);
  return Text(Rc<TextData>::share(&payload_as<TextData>()));
}
inline Value Value::wrap(ValueTag t, Value inner) noexcept {
  if (inner.meta_ & WRAPS_IN_PLACE) [[unlikely]]
    return Value(t, new BoxData(std::move(inner)));
  // A copy that takes no count is made counted: the wrapper keeps it.
  inner.count();
  Value v;
  v.bits_ = inner.bits_;
  v.meta_ = meta(t, false) | WRAPS_IN_PLACE | (inner.meta_ & 0xFFFF'0100u) | uint64_t{static_cast<uint8_t>(inner.tag())} << 32;
  inner.bits_.i = 0;
  inner.meta_ = meta(ValueTag::Unit, false);
  return v;
}
inline void Value::unwrap() noexcept {
  assert(tag() == ValueTag::Some || tag() == ValueTag::Ok || tag() == ValueTag::Err);
  if (meta_ & WRAPS_IN_PLACE) {
    // The wrapper's reference becomes the value's own.
    meta_ = (meta_ >> 32) | (meta_ & 0xFFFF'0100u);
    return;
  }
  Value v = payload_as<BoxData>().inner;
  *this = std::move(v);
}
inline Value Value::some(Value inner) { return wrap(ValueTag::Some, std::move(inner)); }
inline Value Value::ok(Value inner) { return wrap(ValueTag::Ok, std::move(inner)); }
inline Value Value::err(Value inner) { return wrap(ValueTag::Err, std::move(inner)); }
inline Value Value::inner() const noexcept {
  assert(tag() == ValueTag::Some || tag() == ValueTag::Ok || tag() == ValueTag::Err);
  if (meta_ & WRAPS_IN_PLACE) {
    Value v;
    v.bits_ = bits_;
    v.meta_ = (meta_ >> 32) | (meta_ & 0xFFFF'0100u);
    if (v.heap()) rc_retain(bits_.p);
    return v;
  }
  return payload_as<BoxData>().inner;
}
inline std::vector<Value>& Value::as_array() const noexcept {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) [[unlikely]]
    unpack_words(cell);
  if (cell.walkers) [[unlikely]]
    detach_walks(cell);
  cell.version = next_cell_version();
  cell.plain = false;
  return cell.items;
}
// Inline everywhere, the interpreter's loop included, which stores elements
// through it: its rare cases are out of line.
[[gnu::always_inline]] inline bool Value::array_store_plain(size_t i, const Value& v) const noexcept {
  assert(tag() == ValueTag::Array && !v.counted());
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) {
    if (i >= cell.words.size()) return false;
    if (v.tag() != cell.word_tag || cell.walkers) [[unlikely]]
      return store_plain_rare(*this, i, v);
    cell.version = next_cell_version();
    cell.words[i] = v.bits_.u;
    return true;
  }
  if (!cell.plain || i >= cell.items.size()) return false;
  if (cell.walkers) [[unlikely]]
    detach_walks(cell);
  cell.version = next_cell_version();
  Value& slot = cell.items[i];
  slot.bits_ = v.bits_;
  slot.meta_ = v.meta_;
  return true;
}
inline const std::vector<Value>& Value::array_items() const noexcept {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) [[unlikely]]
    unpack_words(cell);
  return cell.items;
}
inline size_t Value::array_length() const noexcept {
  assert(tag() == ValueTag::Array);
  const ArrayStore& cell = payload_as<ArrayStore>();
  return cell.in_words ? cell.words.size() : cell.items.size();
}
inline std::optional<ValueTag> Value::array_word_kind() const noexcept {
  assert(tag() == ValueTag::Array);
  const ArrayStore& cell = payload_as<ArrayStore>();
  if (!cell.in_words) return std::nullopt;
  return cell.word_tag;
}
inline Value Value::array_at(size_t i) const noexcept {
  assert(tag() == ValueTag::Array && i < array_length());
  const ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) return Value(cell.word_tag, Bits{.u = cell.words[i]});
  return cell.items[i];
}
inline void Value::array_push(Value v) const {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.walkers) [[unlikely]]
    detach_walks(cell);
  cell.version = next_cell_version();
  if (cell.in_words) {
    if (v.tag() == cell.word_tag || (cell.word_tag == ValueTag::Unit && word_kind(v.tag()))) {
      cell.word_tag = v.tag();
      cell.words.push_back(v.bits_.u);
      return;
    }
    unpack_words(cell);
  } else if (cell.items.size() == cell.items.capacity() && cell.items.size() >= WORD_ARRAY_MIN &&
             word_kind(v.tag()) && pack_words(cell, v.tag())) {
    // Grown as words rather than values: the old storage and the new,
    // held at once while the elements move, take half the room.
    cell.words.push_back(v.bits_.u);
    return;
  }
  if (v.counted()) cell.plain = false;
  // An array grown from empty by pushes starts with room for four.
  if (cell.items.capacity() == 0) cell.items.reserve(4);
  cell.items.push_back(std::move(v));
}
inline bool Value::array_pop(Value& out) const {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words ? cell.words.empty() : cell.items.empty()) return false;
  if (cell.walkers) [[unlikely]]
    detach_walks(cell);
  cell.version = next_cell_version();
  if (cell.in_words) {
    out = Value(cell.word_tag, Bits{.u = cell.words.back()});
    cell.words.pop_back();
    return true;
  }
  // Moved out first: letting go of `out`'s old value cannot reach the cell
  // mid-change.
  Value last = std::move(cell.items.back());
  cell.items.pop_back();
  out = std::move(last);
  return true;
}
inline Rc<ArrayStore> Value::array_cell() const noexcept {
  assert(tag() == ValueTag::Array);
  ArrayStore& cell = payload_as<ArrayStore>();
  if (cell.in_words) [[unlikely]]
    unpack_words(cell);
  if (cell.walkers) [[unlikely]]
    detach_walks(cell);
  cell.version = next_cell_version();
  cell.plain = false;
  return Rc<ArrayStore>::share(&cell);
}
inline std::vector<uint8_t>& Value::as_byte_buffer() const noexcept {
  assert(tag() == ValueTag::ByteBuffer);
  return payload_as<ByteBufferStore>().bytes;
}
inline const RecordData& Value::as_record() const noexcept {
  assert(tag() == ValueTag::Record);
  return payload_as<RecordData>();
}
inline Builtin Value::builtin_kind() const noexcept {
  assert(tag() == ValueTag::Builtin);
  return static_cast<Builtin>(aux());
}
inline const Value* Value::builtin_recv() const noexcept {
  assert(tag() == ValueTag::Builtin);
  return heap() ? &payload_as<BoxData>().inner : nullptr;
}
inline const PairData& Value::as_composed() const noexcept {
  assert(tag() == ValueTag::Composed);
  return payload_as<PairData>();
}
inline const RangeData& Value::as_range() const noexcept {
  assert(tag() == ValueTag::Range);
  return payload_as<RangeData>();
}
inline const EnumData& Value::as_enum() const noexcept {
  assert(tag() == ValueTag::Enum);
  return payload_as<EnumData>();
}
inline const NominalData& Value::as_nominal() const noexcept {
  assert(tag() == ValueTag::NominalRecord);
  return payload_as<NominalData>();
}
inline const NewtypeData& Value::as_newtype() const noexcept {
  assert(tag() == ValueTag::Newtype);
  return payload_as<NewtypeData>();
}
inline const Value* Value::nominal_field(std::string_view name) const noexcept {
  if (tag() != ValueTag::NominalRecord) return nullptr;
  const NominalData& n = payload_as<NominalData>();
  const uint32_t i = n.layout->index_of(name);
  return i == NominalLayout::NO_FIELD ? nullptr : &n.value(i);
}
inline const Value* Value::nominal_field_at(const NominalLayout* layout, uint32_t index) const noexcept {
  if (tag() != ValueTag::NominalRecord) return nullptr;
  const NominalData& n = payload_as<NominalData>();
  return n.layout.get() == layout && index < n.size() ? &n.value(index) : nullptr;
}
inline std::span<const uint8_t> Value::as_bytes() const noexcept {
  assert(tag() == ValueTag::Bytes);
  return quarn::value::as_bytes(payload_as<TextData>());
}
inline std::string_view Value::bytes_view() const noexcept {
  assert(tag() == ValueTag::Bytes);
  return payload_as<TextData>().view();
}
inline const MiniRegex& Value::as_regex() const noexcept {
  assert(tag() == ValueTag::Regex);
  return payload_as<MiniRegex>();
}
inline const RegexMatchData& Value::as_regex_match() const noexcept {
  assert(tag() == ValueTag::RegexMatch);
  return payload_as<RegexMatchData>();
}
inline const UrlData& Value::as_url() const noexcept {
  assert(tag() == ValueTag::Url);
  return payload_as<UrlData>();
}
inline const BigIntData& Value::as_big_int() const noexcept {
  assert(tag() == ValueTag::BigInt);
  return payload_as<BigIntBox>().data;
}
inline const DecimalData& Value::as_decimal() const noexcept {
  assert(tag() == ValueTag::Decimal);
  return payload_as<DecimalBox>().data;
}

}  // namespace quarn::value
