// The JSON encoding of runtime values: one depth-first walk writing into one
// growing buffer. The walk keeps no path while it succeeds: a failure records
// its message and each level adds its own step on the way back out, so the
// place of the failure costs nothing until there is one. The recursion is
// bounded by JSON_MAX_DEPTH, which also ends cycles.
#include "quarn_value/json_encode.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "quarn_data/json_writer.h"
#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/tree_payloads.h"
#include "quarn_value/value_path.h"

namespace quarn::value {

namespace {

using data::JSON_MAX_DEPTH;

// Bytes a JSON string literal holds unchanged: everything but controls, `"`
// and `\`.
constexpr auto kPlainByte = [] {
  struct Table {
    bool at[256] = {};
  } t;
  for (int c = 0x20; c < 256; ++c) t.at[c] = c != '"' && c != '\\';
  return t;
}();

// The output text. Room is made once per piece and the piece is written
// through a pointer, so no byte pays for a capacity check of its own. The
// buffer is never zero-filled.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::string_view view() const { return {data_.get(), used_}; }
  size_t capacity() const { return cap_; }
  void clear() { used_ = 0; }
  void release() {
    data_.reset();
    cap_ = used_ = 0;
  }

  char* room(size_t n) {
    if (cap_ - used_ < n) grow(n);
    return data_.get() + used_;
  }
  void commit(char* end) { used_ = static_cast<size_t>(end - data_.get()); }
  void put(char c) {
    char* p = room(1);
    *p = c;
    commit(p + 1);
  }
  void put(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    commit(p + s.size());
  }
  void put_int(int64_t n) {
    char* p = room(24);
    commit(std::to_chars(p, p + 24, n).ptr);
  }
  // A JSON string literal: `"`, `\`, LF, CR and TAB get two-character
  // escapes, other controls `\u00xx` in lower case, all else is unchanged.
  void put_string(std::string_view s) {
    size_t plain = 0;
    while (plain < s.size() && kPlainByte.at[static_cast<unsigned char>(s[plain])]) ++plain;
    // Room for the quotes, the plain prefix and one escape.
    char* p = room(s.size() + 8);
    *p++ = '"';
    std::memcpy(p, s.data(), plain);
    p += plain;
    for (size_t i = plain; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (kPlainByte.at[c]) {
        *p++ = static_cast<char>(c);
        continue;
      }
      // An escape writes at most six bytes where one was counted.
      commit(p);
      p = room(s.size() - i + 8);
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          std::memcpy(p, "u00", 3);
          p[3] = kHex[c >> 4];
          p[4] = kHex[c & 15];
          p += 5;
        }
      }
    }
    *p++ = '"';
    commit(p);
  }
 private:
  void grow(size_t n) {
    size_t cap = std::max(cap_ * 2, used_ + n + 256);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (used_) std::memcpy(bigger.get(), data_.get(), used_);
    data_ = std::move(bigger);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
  size_t used_ = 0;
};

// One step from a value to a child, kept only for a failure: `.name`, or
// `{prefix}[index]`.
struct Step {
  std::string text;
  bool indexed;
  size_t index;
};

class Encoder {
 public:
  explicit Encoder(Sink& out) : out_(out) {}

  bool value(const Value& value, uint32_t depth);

  // `{head}{root}{steps}{tail}`: the message of the failure.
  std::string message(std::string_view root) const {
    std::string path(root);
    for (size_t i = steps_.size(); i-- > 0;) {
      if (steps_[i].indexed)
        detail::push_index(path, steps_[i].text, steps_[i].index);
      else
        path.append(".").append(steps_[i].text);
    }
    return detail::cat(head_, path, tail_);
  }

 private:
  bool fail(std::string_view head, std::string tail) {
    head_ = head;
    tail_ = std::move(tail);
    return false;
  }
  bool unsupported(std::string_view kind) {
    return fail("JSON_UNSUPPORTED: ", detail::cat(": `", kind, "` is not JSON-encodable"));
  }

  // One named member: `"name":` then the value at `.name`.
  bool member(std::string_view name, const Value& v, uint32_t depth) {
    out_.put_string(name);
    out_.put(':');
    if (value(v, depth + 1)) return true;
    steps_.push_back({std::string(name), false, 0});
    return false;
  }

  // Item i sits at `{prefix}[i]`.
  bool items(std::span<const Value> items, uint32_t depth, std::string_view prefix) {
    out_.put('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_.put(',');
      if (!value(items[i], depth + 1)) {
        steps_.push_back({std::string(prefix), true, i});
        return false;
      }
    }
    out_.put(']');
    return true;
  }

  bool fields(std::span<const Field> fields, bool sorted, uint32_t depth);
  bool map(const OrderedMap& map, uint32_t depth);
  bool regex_match(const RegexMatchData& m, uint32_t depth);

  Sink& out_;
  std::string_view head_;
  std::string tail_;
  std::vector<Step> steps_;  // innermost first
};

// Fields written in ascending byte order of their names. Structural records
// hold theirs sorted already; nominal records keep declaration order and are
// sorted here, in a small buffer when they are few.
bool Encoder::fields(std::span<const Field> fields, bool sorted, uint32_t depth) {
  constexpr size_t kInline = 32;
  const Field* inline_order[kInline];
  std::vector<const Field*> heap_order;
  const Field** order = inline_order;
  if (!sorted) {
    if (fields.size() > kInline) {
      heap_order.resize(fields.size());
      order = heap_order.data();
    }
    // Stable insertion sort: records have few fields.
    for (size_t i = 0; i < fields.size(); ++i) {
      size_t j = i;
      while (j > 0 && fields[i].name.view() < order[j - 1]->name.view()) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = &fields[i];
    }
  }
  out_.put('{');
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out_.put(',');
    const Field& f = sorted ? fields[i] : *order[i];
    if (!member(f.name.view(), f.value, depth)) return false;
  }
  out_.put('}');
  return true;
}

bool Encoder::map(const OrderedMap& map, uint32_t depth) {
  // Every key is checked before any value is written.
  for (const MapEntry& e : map.entries()) {
    if (e.key.tag() != KeyTag::Str)
      return fail("JSON_NON_STRING_KEY: ", detail::cat(": a Map key has type `", key_to_value(e.key).kind(),
                                                       "`; only string keys encode to JSON"));
  }
  std::vector<const MapEntry*> entries;
  entries.reserve(map.len());
  for (const MapEntry& e : map.entries()) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const MapEntry* a, const MapEntry* b) { return a->key.text_view() < b->key.text_view(); });
  out_.put('{');
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out_.put(',');
    if (!member(entries[i]->key.text_view(), entries[i]->value, depth)) return false;
  }
  out_.put('}');
  return true;
}

bool Encoder::regex_match(const RegexMatchData& m, uint32_t depth) {
  std::vector<Value> groups;
  groups.reserve(m.group_count());
  for (size_t i = 0; i < m.group_count(); ++i) {
    const auto g = m.group(i);
    groups.push_back(g ? Value::str(*g) : Value::null());
  }
  OrderedMap named;
  for (size_t i = 0; i < m.named_count(); ++i) {
    const auto [name, text] = m.named(i);
    named.insert(*canonical_key(Value::str(name)), Value::str(text));
  }
  const Value members[] = {Value::from_int(m.end), Value::array(std::move(groups)), Value::new_map(std::move(named)),
                           Value::from_int(m.start), Value::str(m.text())};
  constexpr std::string_view names[] = {"end", "groups", "named", "start", "text"};
  out_.put('{');
  for (size_t i = 0; i < 5; ++i) {
    if (i) out_.put(',');
    if (!member(names[i], members[i], depth)) return false;
  }
  out_.put('}');
  return true;
}

bool Encoder::value(const Value& value, uint32_t depth) {
  // Options and newtypes keep their wrapper's path and depth: unwrap them
  // here, so a long chain costs no native recursion.
  const Value* v = &value;
  Value unwrapped;  // the value inside a `Some` last taken off
  while (v->is(ValueTag::Some) || v->is(ValueTag::Newtype)) {
    if (v->is(ValueTag::Some)) {
      unwrapped = v->inner();
      v = &unwrapped;
    } else {
      v = &v->as_newtype().inner;
    }
  }
  if (depth > JSON_MAX_DEPTH) return fail("JSON_LIMIT: ", ": structure exceeds the JSON.stringify depth limit");
  switch (v->tag()) {
    case ValueTag::Int: out_.put_int(v->as_int()); return true;
    case ValueTag::Bool: out_.put(v->as_bool() ? std::string_view("true") : std::string_view("false")); return true;
    case ValueTag::Unit:
    case ValueTag::None:
    case ValueTag::Null: out_.put("null"); return true;
    case ValueTag::Str: out_.put_string(v->as_str()); return true;
    // Encoding runs no program code, so nothing can change an array while
    // it is written: the live elements are the snapshot.
    case ValueTag::Array: return items(v->array_items(), depth, "");
    case ValueTag::Record: return fields(v->as_record().fields, true, depth);
    case ValueTag::NominalRecord: return fields(v->as_nominal().fields(), false, depth);
    case ValueTag::Map: return map(v->as_map(), depth);
    case ValueTag::Enum: {
      const EnumData& e = v->as_enum();
      if (e.enum_id.view() == "RoundingMode") return unsupported("RoundingMode");
      out_.put("{\"tag\":");
      out_.put_string(e.variant.view());
      if (!e.payloads.empty()) {
        out_.put(",\"values\":");
        if (!items(e.payloads, depth, ".values")) return false;
      }
      out_.put('}');
      return true;
    }
    case ValueTag::Json: {
      std::string text;
      data::write_json_node(text, v->as_json());
      out_.put(text);
      return true;
    }
    case ValueTag::RegexMatch: return regex_match(v->as_regex_match(), depth);
    case ValueTag::Float:
      return fail("JSON_UNSUPPORTED: ", std::string(": float is not supported by JSON.stringify v1"));
    default: return unsupported(v->kind());
  }
}

}  // namespace

std::optional<std::string> encode_json(const Value& value, std::string& out, std::string& path, uint32_t depth) {
  Sink sink;
  Encoder encoder(sink);
  const bool ok = encoder.value(value, depth);
  out += sink.view();
  if (ok) return std::nullopt;
  return encoder.message(path);
}

JsonText json_stringify(const Value& value) {
  std::string out;
  std::string path = "$";
  if (auto e = encode_json(value, out, path, 0)) return {false, std::move(*e)};
  return {true, std::move(out)};
}

Value builtin_json_stringify(const Value& value) {
  // The text is written into a buffer kept from one call to the next, so a
  // program writing many documents grows it once rather than per document;
  // the result is one copy of it. Encoding runs no program code, so no call
  // can begin while another is writing on the same thread; each thread has
  // its own buffer. A very large buffer is let go.
  thread_local Sink scratch;
  constexpr size_t kKeep = size_t{16} << 20;
  scratch.clear();
  Encoder encoder(scratch);
  Value result =
      encoder.value(value, 0) ? Value::ok(Value::str(scratch.view())) : Value::err(Value::str(encoder.message("$")));
  if (scratch.capacity() > kKeep) scratch.release();
  return result;
}

}  // namespace quarn::value
