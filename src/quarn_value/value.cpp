// Constructors and nominal-identity accessors of runtime values.
#include "quarn_value/value.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "quarn_diag/utf8.h"

#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/tree_payloads.h"

namespace quarn::value {

Value Value::str(std::string_view text) { return Value(ValueTag::Str, TextData::create(text)); }

namespace {

constexpr char32_t SHARED_SCALARS = 0x800;  // the one- and two-byte scalars

// One slot per scalar below 0x800, 2048 values of 16 bytes. A slot starts as Unit, which marks a
// string not built yet.
struct SharedScalars {
  Value text[SHARED_SCALARS];
};

// Made at the first need on each thread (most runs split no text) and freed
// with the thread. Read through a plain pointer, which thread storage hands
// out at once; an object with a destructor would be reached through a guard.
thread_local SharedScalars* shared_scalars_here = nullptr;

// `owner` frees the table when the thread ends, while `shared_scalars_here` is only a borrowed
// pointer to it. The pointer is set after the allocation, so it stays null if that throws.
[[gnu::noinline]] SharedScalars& make_shared_scalars() {
  thread_local std::unique_ptr<SharedScalars> owner;
  owner = std::make_unique<SharedScalars>();
  shared_scalars_here = owner.get();
  return *owner;
}

SharedScalars& shared_scalars() {
  SharedScalars* shared = shared_scalars_here;
  return shared ? *shared : make_shared_scalars();
}

// Encodes the scalar as UTF-8 and allocates a new string for it; U+00E9, for example, gives the
// two bytes C3 A9.
Value fresh_scalar_str(char32_t cp) {
  std::string s;
  diag::append_utf8(s, cp);
  return Value::str(s);
}

// scalar_str's first string of a scalar on a thread, or a longer scalar's.
[[gnu::noinline]] Value first_scalar_str(char32_t cp) {
  // Must come before the table is indexed: U+20AC, for example, lies past its end and gets a new
  // string each time.
  if (cp >= SHARED_SCALARS) return fresh_scalar_str(cp);
  Value& v = shared_scalars().text[cp];
  // Fills the slot on the first request; the copy returned below shares its payload, as later
  // calls for the same scalar do.
  if (!v.is(ValueTag::Str)) v = fresh_scalar_str(cp);
  return v;
}

}  // namespace

// Kept to the shared string's copy, so that the common case needs no frame.
Value Value::scalar_str(char32_t cp) {
  // The range test guards the index, and the tag test tells a filled slot from one still Unit. A
  // missing table, a large scalar or an empty slot all fall through to first_scalar_str.
  if (const SharedScalars* shared = shared_scalars_here; shared && cp < SHARED_SCALARS) [[likely]]
    if (const Value& v = shared->text[cp]; v.is(ValueTag::Str)) [[likely]]
      return v;
  return first_scalar_str(cp);
}

Value Value::some_scalar_str(char32_t cp) { return some(scalar_str(cp)); }
Value Value::str_concat(std::string_view a, std::string_view b) {
  return Value(ValueTag::Str, TextData::create_concat(a, b));
}
// A caller that wants the append in place must move its string in: a copy left behind makes the
// count 2, and the text is then copied instead.
Value Value::str_append(Value lhs, std::string_view more) {
  assert(lhs.tag() == ValueTag::Str);
  auto* text = static_cast<TextData*>(lhs.bits_.p);
  const auto begin = reinterpret_cast<uintptr_t>(text->data());
  const auto at = reinterpret_cast<uintptr_t>(more.data());
  // Detects a `more` that lies inside the buffer of `lhs`, as when a string is appended to itself.
  // Growing could move that buffer while it is still being read. The addresses are compared as
  // integers because ordering pointers into unrelated objects is unspecified.
  const bool overlaps = at >= begin && at < begin + text->capacity();
  if (text->refs != 1 || text->type != PayloadType::Text || overlaps) return str_concat(lhs.as_str(), more);
  // The append may move the text, so the returned pointer replaces the old one directly. The
  // single reference carries over, and no retain or release belongs here.
  lhs.bits_.p = TextData::append_unshared(text, more);
  return lhs;
}

// An empty handle becomes the empty string, so a Str has a payload either way. Otherwise the
// retain gives the new value a reference of its own, apart from the one `text` holds.
Value Value::str(Text text) {
  if (!text.present()) return str(std::string_view());
  rc_retain(text.payload());
  return Value(ValueTag::Str, text.payload());
}

Value Value::array(std::vector<Value> items) { return Value(ValueTag::Array, new ArrayStore(std::move(items))); }
Value Value::new_map() { return Value(ValueTag::Map, new MapStore()); }
Value Value::new_map(OrderedMap map) { return Value(ValueTag::Map, new MapStore(std::move(map))); }
Value Value::new_set() { return Value(ValueTag::Set, new SetStore()); }
Value Value::new_set(OrderedSet set) { return Value(ValueTag::Set, new SetStore(std::move(set))); }

// Sorted names are what RecordData::find's binary search relies on. For `b: 1, a: 2, b: 3` the
// sort gives `a: 2, b: 1, b: 3`, and the second pass drops `b: 1`, leaving `a: 2, b: 3`.
Value Value::record(std::vector<Field> fields) {
  // Sort by name keeping the given order among equal names, then keep the
  // last of each run of equal names. Records have a handful of fields, which
  // an insertion sort orders in place; the library's stable sort would take
  // a buffer from the heap.
  auto before = [](const Field& a, const Field& b) { return name_less(a.name.view(), b.name.view()); };
  if (fields.size() <= 16) {
    for (size_t i = 1; i < fields.size(); ++i) {
      // A field already in order is left alone, equal names included, which keeps repeated names
      // in the order given.
      if (!before(fields[i], fields[i - 1])) continue;
      Field moving = std::move(fields[i]);
      size_t j = i;
      // Shifts larger names up one place until the gap fits. `before` is strict, so the loop stops
      // at an equal name and the later field stays behind the earlier one.
      for (; j > 0 && before(moving, fields[j - 1]); --j) fields[j] = std::move(fields[j - 1]);
      fields[j] = std::move(moving);
    }
  } else {
    std::stable_sort(fields.begin(), fields.end(), before);
  }
  // Keeps the last of each run of equal names, moving the survivors down in
  // the given list, which the record then takes over.
  size_t kept = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Equal names are neighbours after the sort, so a field is skipped exactly when the next one
    // repeats its name.
    if (i + 1 < fields.size() && same_text(fields[i + 1].name, fields[i].name)) continue;
    // `kept` never runs ahead of `i`, so a move overwrites only a field already handled; the test
    // avoids moving a field onto itself.
    if (kept != i) fields[kept] = std::move(fields[i]);
    ++kept;
  }
  fields.erase(fields.begin() + static_cast<ptrdiff_t>(kept), fields.end());
  auto* r = new RecordData();
  r->fields = std::move(fields);
  return Value(ValueTag::Record, r);
}

// The pointer refers into this record and is valid only as long as the record lives. A missing
// name gives null.
const Value* RecordData::find(std::string_view name) const noexcept {
  // Most records have a few fields, which a scan compares quicker than a
  // binary search's calls into the library.
  if (fields.size() <= 8) {
    for (const Field& f : fields)
      if (same_bytes(f.name.view(), name)) return &f.value;
    return nullptr;
  }
  // Must use the same order as Value::record's sort, or present names could be missed.
  auto it = std::lower_bound(fields.begin(), fields.end(), name,
                             [](const Field& f, std::string_view n) { return name_less(f.name.view(), n); });
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name or the end, so both are checked.
  return it != fields.end() && same_bytes(it->name.view(), name) ? &it->value : nullptr;
}

// `release` hands the handle's reference to the value, so no count changes. The other factories
// that take an `Rc` do the same.
Value Value::closure(Rc<QrnCall> callable) { return Value(ValueTag::Closure, callable.release()); }
Value Value::tmpl(Rc<QrnTemplate> t) { return Value(ValueTag::Template, t.release()); }

// Builds a Str and changes only its tag, so the payload remains a plain text that as_str and
// text() can read.
Value Value::namespace_value(Text name) {
  Value v = str(std::move(name));
  v.set_tag(ValueTag::Namespace);
  return v;
}

// The kind lives in the spare bits of the tag word, so a free builtin allocates nothing. With no
// payload there is no receiver; bound_builtin stores the same kind but boxes one.
Value Value::builtin(Builtin kind) noexcept {
  Value v(ValueTag::Builtin, Bits{.i = 0});
  v.set_aux(static_cast<uint16_t>(kind));
  return v;
}

Value Value::bound_builtin(Builtin kind, Value recv) {
  Value v(ValueTag::Builtin, new BoxData(std::move(recv)));
  v.set_aux(static_cast<uint16_t>(kind));
  return v;
}

Value Value::composed(Value first, Value second) {
  return Value(ValueTag::Composed, new PairData(std::move(first), std::move(second)));
}

Value Value::range(int64_t lo, int64_t hi, bool inclusive, int64_t step) {
  return Value(ValueTag::Range, new RangeData(lo, hi, inclusive, step));
}

Value Value::json(data::JsonValue tree) { return Value(ValueTag::Json, new JsonBox(std::move(tree))); }
Value Value::toml(data::TomlValue tree) { return Value(ValueTag::Toml, new TomlBox(std::move(tree))); }

const data::JsonValue& Value::as_json() const noexcept {
  assert(tag() == ValueTag::Json);
  return payload_as<JsonBox>().tree;
}
const data::TomlValue& Value::as_toml() const noexcept {
  assert(tag() == ValueTag::Toml);
  return payload_as<TomlBox>().tree;
}

// The variant's name and index are stored as given, with no check that they agree.
Value Value::enum_value(Text enum_id, Text method_identity, Text variant, uint32_t variant_index,
                        std::vector<Value> payloads) {
  auto* e = new EnumData();
  e->enum_id = std::move(enum_id);
  e->method_identity = std::move(method_identity);
  e->variant = std::move(variant);
  e->variant_index = variant_index;
  e->payloads = std::move(payloads);
  return Value(ValueTag::Enum, e);
}

Value Value::nominal_record(Text record_id, std::vector<Field> fields) {
  return nominal_record_with_method_identity(std::move(record_id), Text(), std::move(fields));
}

namespace {

// The layouts of the last few record types built field by field on this
// thread: records decoded, thawed or built in a loop mostly share their type
// with one built shortly before, often with two or three types taking turns.
constexpr size_t RECENT_LAYOUTS = 4;
// Each slot holds a counted reference, so a layout stays alive here even after its last record is
// gone, until its slot is reused or the thread ends.
thread_local Rc<NominalLayout> recent_layouts[RECENT_LAYOUTS];
thread_local size_t next_recent_layout = 0;

// Names are compared position by position: a layout of `x, y` does not match fields given as `y,
// x`, because values are stored by position. The method identity must match as well, since records
// share it through the layout.
bool layout_matches(const NominalLayout& l, const Text& record_id, const Text& method_identity,
                    std::span<const Field> fields) {
  // Engines pass the names and ids they built the layout from, so their
  // payloads are mostly the layout's own.
  if (l.names.size() != fields.size() || !same_text(l.record_id, record_id) ||
      !same_optional_text(l.method_identity, method_identity))
    return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (!same_text(l.names[i], fields[i].name)) return false;
  return true;
}

}  // namespace

// Reusing a layout saves building the name list again and lets nominal_field_at, which resolves a
// field against a layout, serve records built separately.
Value Value::nominal_record_with_method_identity(Text record_id, Text method_identity, std::vector<Field> fields) {
  for (const Rc<NominalLayout>& layout : recent_layouts)
    if (layout && layout_matches(*layout, record_id, method_identity, fields))
      return Value(ValueTag::NominalRecord, NominalData::create(layout, std::span<Field>(fields)));
  std::vector<Text> names;
  names.reserve(fields.size());
  for (const Field& f : fields) names.push_back(f.name);
  // Slots are replaced in turn: after four misses fill slots 0 to 3, a fifth overwrites slot 0.
  // Records built over the replaced layout hold their own reference to it.
  Rc<NominalLayout>& slot = recent_layouts[next_recent_layout];
  next_recent_layout = (next_recent_layout + 1) % RECENT_LAYOUTS;
  slot = NominalLayout::make(std::move(record_id), std::move(method_identity), std::move(names));
  return Value(ValueTag::NominalRecord, NominalData::create(slot, std::span<Field>(fields)));
}

Value Value::nominal_record(Rc<NominalLayout> layout, std::span<Value> values) {
  return Value(ValueTag::NominalRecord, NominalData::create(std::move(layout), values));
}

// Header and values share one allocation, with the values directly behind the header; three fields
// add 48 bytes. The values are moved out, leaving Units in the caller's span.
NominalData* NominalData::create(Rc<NominalLayout> layout, std::span<Value> values) {
  // Names and values are matched by index alone, so the counts must agree.
  assert(layout && layout->names.size() == values.size());
  void* raw = ::operator new(sizeof(NominalData) + values.size() * sizeof(Value));
  auto* n = new (raw) NominalData(std::move(layout), static_cast<uint32_t>(values.size()));
  auto* slots = reinterpret_cast<Value*>(n + 1);
  for (size_t i = 0; i < values.size(); ++i) new (slots + i) Value(std::move(values[i]));
  return n;
}

// Stores only the values; the names in `fields` are dropped because the layout has them. The
// caller must pass the fields in the layout's order, which the assert on the count does not check.
NominalData* NominalData::create(Rc<NominalLayout> layout, std::span<Field> fields) {
  assert(layout && layout->names.size() == fields.size());
  void* raw = ::operator new(sizeof(NominalData) + fields.size() * sizeof(Value));
  auto* n = new (raw) NominalData(std::move(layout), static_cast<uint32_t>(fields.size()));
  auto* slots = reinterpret_cast<Value*>(n + 1);
  for (size_t i = 0; i < fields.size(); ++i) new (slots + i) Value(std::move(fields[i].value));
  return n;
}

// Undoes `create` in reverse: the values, then the header, then the raw memory. The header's own
// destructor knows nothing of the values behind it, so skipping the loop would leak their
// payloads. `count_` is read while the header is still alive.
void NominalData::destroy(NominalData* p) noexcept {
  auto* slots = reinterpret_cast<Value*>(p + 1);
  for (size_t i = 0; i < p->count_; ++i) slots[i].~Value();
  p->~NominalData();
  ::operator delete(static_cast<void*>(p));
}

// Builds a separate list, so changing its entries leaves the record as it was; the values in it
// still share their payloads.
std::vector<Field> NominalData::fields() const {
  std::vector<Field> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back({name(i), value(i)});
  return out;
}

// An empty method identity makes method_dispatch_id fall back to the newtype's own id.
Value Value::newtype(Text newtype_id, Value inner) {
  return newtype_with_method_identity(std::move(newtype_id), Text(), std::move(inner));
}

Value Value::newtype_with_method_identity(Text newtype_id, Text method_identity, Value inner) {
  auto* n = new NewtypeData();
  n->newtype_id = std::move(newtype_id);
  n->method_identity = std::move(method_identity);
  n->inner = std::move(inner);
  return Value(ValueTag::Newtype, n);
}

// Copies the bytes into a payload marked Bytes. The char view only fits the signature of `create`;
// the data need not be valid UTF-8.
Value Value::bytes(std::span<const uint8_t> data) {
  std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
  return Value(ValueTag::Bytes, TextData::create(raw, PayloadType::Bytes));
}
Value Value::bytes(Rc<TextData> shared) {
  assert(shared && shared->type == PayloadType::Bytes);
  return Value(ValueTag::Bytes, shared.release());
}

Value Value::byte_buffer(std::vector<uint8_t> data) {
  return Value(ValueTag::ByteBuffer, new ByteBufferStore(std::move(data)));
}

// Nothing is normalized here; the caller must pass a text that already is. Like namespace_value,
// this is a Str with another tag.
Value Value::path(Text normalized) {
  Value v = str(std::move(normalized));
  v.set_tag(ValueTag::Path);
  return v;
}

Value Value::regex(Rc<MiniRegex> re) { return Value(ValueTag::Regex, re.release()); }
Value Value::regex_match(Rc<RegexMatchData> m) { return Value(ValueTag::RegexMatch, m.release()); }
Value Value::url(Rc<UrlData> u) { return Value(ValueTag::Url, u.release()); }
// Moves the number into a new box, while the overload taking an `Rc` shares an existing one;
// decimals work the same way.
Value Value::big_int(BigIntData n) { return Value(ValueTag::BigInt, new BigIntBox(std::move(n))); }
Value Value::big_int(Rc<BigIntBox> shared) { return Value(ValueTag::BigInt, shared.release()); }
Value Value::decimal(DecimalData d) { return Value(ValueTag::Decimal, new DecimalBox(std::move(d))); }
Value Value::decimal(Rc<DecimalBox> shared) { return Value(ValueTag::Decimal, shared.release()); }

// The tag is tested first because as_nominal requires it; a value of another kind is simply false.
bool Value::is_nominal_record(std::string_view id) const noexcept {
  return tag() == ValueTag::NominalRecord && as_nominal().record_id.view() == id;
}

// The view points into the value's payload and must not outlive it.
std::optional<std::string_view> Value::nominal_id() const noexcept {
  switch (tag()) {
    case ValueTag::NominalRecord: return as_nominal().record_id.view();
    case ValueTag::Enum: return as_enum().enum_id.view();
    case ValueTag::Newtype: return as_newtype().newtype_id.view();
    default: return std::nullopt;
  }
}

// Points at the identity instead of copying the handle, so no count changes and the returned view
// refers to the payload's own text.
std::optional<std::string_view> Value::method_dispatch_id() const noexcept {
  const Text* identity = nullptr;
  switch (tag()) {
    case ValueTag::NominalRecord: identity = &as_nominal().method_identity; break;
    case ValueTag::Enum: identity = &as_enum().method_identity; break;
    case ValueTag::Newtype: identity = &as_newtype().method_identity; break;
    default: return std::nullopt;
  }
  if (identity->present()) return identity->view();
  return nominal_id();
}

bool Value::is_newtype(std::string_view id) const noexcept {
  return tag() == ValueTag::Newtype && as_newtype().newtype_id.view() == id;
}

// Returns a borrowed pointer into the payload, or null for any other kind, so a caller can test
// and read in one step.
const Value* Value::newtype_inner() const noexcept {
  return tag() == ValueTag::Newtype ? &as_newtype().inner : nullptr;
}

}  // namespace quarn::value
