// Decoding of vector values and the strict comparison of results.
#include "vector_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_json.h"
#include "quarn_data/toml_reader.h"
#include "quarn_data/toml_writer.h"
#include "quarn_value/builtins.h"
#include "quarn_value/call.h"
#include "quarn_value/library_payloads.h"
#include "quarn_value/library_rows.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/render.h"
#include "quarn_value/url_natives.h"

namespace quarn::value::testing {
namespace {

using data::JsonKind;

// Reports a malformed vector by throwing VectorError, so a broken row stays distinct from a result
// that merely differs, which the comparisons below report as false. Being `[[noreturn]]`, it lets
// value-returning functions such as decode_value end in a call to it.
[[noreturn]] void bad(const std::string& what) { throw VectorError(what); }

// The reference points into `obj`, so it holds as long as the vector's JSON does. Optional members
// go through `find` directly instead, as optional_text and the enum's `payloads` do.
const Json& member(const Json& obj, std::string_view key) {
  const Json* m = obj.find(key);
  if (!m) bad("missing member `" + std::string(key) + "`");
  return *m;
}

// A number written without a fraction or an exponent is an int.
bool is_int_text(const Json& j) {
  // The test is on the lexeme, not on the value: `1` is an int, while `1.0` and `1e0` are floats
  // although they are whole numbers.
  return j.kind() == JsonKind::Number && j.number_lexeme().find_first_of(".eE") == std::string_view::npos;
}

int64_t as_int(const Json& j) {
  // A float spelling is refused even when it is whole, so `2.0` fails here. An integer lexeme can
  // still fail below, when number_int cannot hold it.
  if (!is_int_text(j)) bad("expected an integer");
  auto n = j.number_int();
  if (!n) bad("integer out of range: " + std::string(j.number_lexeme()));
  return *n;
}

bool as_bool(const Json& j) {
  if (j.kind() != JsonKind::Bool) bad("expected a boolean");
  return j.as_bool();
}

const Json& item(const Json& arr, size_t i) {
  // The kind is checked before `items()` is read. A short array is reported with the index that
  // was wanted, so a pair such as `[name, value]` needs no length check of its own; extra elements
  // are ignored.
  if (arr.kind() != JsonKind::Array || i >= arr.items().size()) bad("expected an array with an element " + std::to_string(i));
  return arr.items()[i];
}

std::span<const Json> items(const Json& arr) {
  if (arr.kind() != JsonKind::Array) bad("expected an array");
  return arr.items();
}

// A missing member and an explicit null both give the default `Text()`. For a method identity that
// means none was set, and a nominal record then dispatches by its own id.
Text optional_text(const Json& obj, std::string_view key) {
  const Json* m = obj.find(key);
  if (!m || m->is_null()) return Text();
  return Text(json_text(*m));
}

std::vector<uint8_t> from_hex(std::string_view hex) {
  // Two digits make one byte, so an odd length is refused up front; otherwise the last `substr`
  // would quietly read a single digit as a whole byte.
  if (hex.size() % 2) bad("odd hex length");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Reads `NaN`, `inf` and `-inf` by these exact spellings and hands the rest to strtod.
double parse_float_text(std::string_view text) {
  const std::string s(text);
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return std::numeric_limits<double>::infinity();
  if (s == "-inf") return -std::numeric_limits<double>::infinity();
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so `1.5x` leaves `end` before the end of
  // the text and is refused. Empty text needs its own test, because there `end` equals both the
  // start and the end.
  if (s.empty() || end != s.c_str() + s.size()) bad("bad float text " + s);
  return d;
}

// A JSON number is converted from its lexeme, so the digits reach strtod as written. The string
// form exists for values that JSON numbers cannot spell, such as NaN and the infinities.
double parse_float(const Json& j) {
  if (j.kind() == JsonKind::Number) return parse_float_text(j.number_lexeme());
  return parse_float_text(json_text(j));
}

// Decimal text to base-1e9 limbs, least significant first.
BigIntData parse_big(std::string_view s) {
  // The default value serves as zero: `0`, `-0`, `000` and empty text all return it before a limb
  // or a sign is set, so there is no negative zero.
  BigIntData n;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  if (s == "0" || s.empty()) return n;
  for (size_t end = s.size(); end > 0;) {
    // Cuts nine digits at a time from the right. `12345678901` gives the limb 345678901 first and
    // then 12; the last piece may be shorter than nine digits.
    size_t start = end >= 9 ? end - 9 : 0;
    n.limbs.push_back(static_cast<uint32_t>(std::stoul(std::string(s.substr(start, end - start)))));
    end = start;
  }
  n.sign = neg ? -1 : 1;
  return n;
}

// Drops the point and keeps the number of fraction digits as the scale. `-1.50` becomes digits
// `150` with scale 2, then `15` with scale 1, and ends as coefficient -15, scale 1. Leading zeros
// as in `0.05` are left for parse_big to remove, giving 5 with scale 2.
DecimalData parse_decimal(std::string_view s) {
  std::string digits;
  uint32_t scale = 0;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  size_t dot = s.find('.');
  if (dot != std::string_view::npos) scale = static_cast<uint32_t>(s.size() - dot - 1);
  for (char c : s)
    if (c != '.') digits += c;
  // The normal form: no trailing zero fraction digits, zero is (0, 0).
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    // Digit and scale go down together, which keeps the number the same. The loop stops at scale
    // 0, so the zeros of `100` stay.
    digits.pop_back();
    --scale;
  }
  DecimalData d;
  d.coeff = parse_big((neg ? "-" : "") + digits);
  // A zero may come out of the loop with scale left, as `.0` does because its one digit is kept.
  // Setting the scale to 0 here gives all zeros one form.
  d.scale = d.coeff.sign == 0 ? 0 : scale;
  return d;
}

// Joins plain strings and `[piece, n]` repeats, so a row can describe a long text briefly: `["ab",
// ["x", 3]]` gives `abxxx`. A count of zero or less adds nothing.
std::string build_text(const Json& parts) {
  std::string out;
  for (const Json& p : items(parts)) {
    if (p.kind() == JsonKind::String) {
      out += p.as_string();
    } else {
      std::string_view piece = json_text(item(p, 0));
      for (int64_t i = 0, n = as_int(item(p, 1)); i < n; ++i) out += piece;
    }
  }
  return out;
}

// Keeps the order and the repeats of the pairs as written. What becomes of them is up to the
// constructor: Value::record sorts by name and keeps the last of a repeated name, while a nominal
// record keeps the list as it is.
std::vector<Field> decode_fields(const Json& pairs, CellNames& names) {
  std::vector<Field> out;
  for (const Json& p : items(pairs)) out.push_back({Text(json_text(item(p, 0))), decode_value(item(p, 1), names)});
  return out;
}

// Decodes from left to right with one shared `names`, so a `def` in an earlier element can be used
// by a `ref` in a later one.
std::vector<Value> decode_all(const Json& arr, CellNames& names) {
  std::vector<Value> out;
  for (const Json& j : items(arr)) out.push_back(decode_value(j, names));
  return out;
}

// A closure standing in for an engine's function value.
class TestClosure : public QrnCall {
 public:
  // The name is all that tells two of these apart, since Walk::same compares closures by name; two
  // unnamed ones count as the same.
  explicit TestClosure(std::optional<std::string> name) : name_(std::move(name)) {}
  std::string debug_description() const override { return "TestClosure"; }
  std::optional<std::string_view> name() const override {
    if (name_) return std::string_view(*name_);
    return std::nullopt;
  }
  // Ignores its arguments and returns an already finished future holding unit, so no engine is
  // needed to call it.
  CallFuture call(RtCx, std::vector<Value>) const override { return CallFuture::ready(Value::unit()); }
  size_t arity() const override { return 0; }
  std::optional<std::string_view> param_name(size_t) const override { return std::nullopt; }

 private:
  std::optional<std::string> name_;
};

// The only member of a tagged value.
const data::JsonMember& tagged(const Json& obj) {
  // With two members the tag would be ambiguous, and with none there would be nothing to decode,
  // so both are refused rather than guessed at.
  if (obj.kind() != JsonKind::Object || obj.members().size() != 1) bad("a tagged value has exactly one member");
  return obj.members()[0];
}

// Fills a cell named by "def" after registering it, so that references to
// the name inside its own contents make a cycle.
Value decode_def(const Json& pair, CellNames& names) {
  const std::string name(json_text(item(pair, 0)));
  const Json& body = item(pair, 1);
  if (body.kind() == JsonKind::Array) {
    Value cell = Value::array({});
    // Registering comes before decoding: in `["a", [1, {"ref": "a"}]]` the inner `ref` finds this
    // still empty cell. `names` holds a reference to the same payload, not a separate array.
    names[name] = cell;
    // Fills the existing cell in place. Assigning a new array value to `cell` instead would leave
    // the references taken during decoding pointing at the empty one.
    cell.as_array() = decode_all(body, names);
    return cell;
  }
  if (body.kind() == JsonKind::Object && body.members().size() == 1 && tagged(body).key() == "map") {
    Value cell = Value::new_map();
    names[name] = cell;
    for (const Json& p : items(tagged(body).value())) {
      // The key is decoded in a statement of its own, so a name defined inside it is known by the
      // time the value is decoded.
      Value k = decode_value(item(p, 0), names);
      auto r = cell.as_map().insert_value(k, decode_value(item(p, 1), names));
      if (!r) bad("unkeyable map key in def");
    }
    return cell;
  }
  // Other bodies are decoded before the name is registered, so they cannot refer to themselves:
  // such a `ref` is unknown, or finds an earlier value of the same name. Here `def` serves to
  // share a value, not to build a cycle.
  Value v = decode_value(body, names);
  names[name] = v;
  return v;
}

// {"bytes_build": [piece, ...]}: the pieces' bytes in order. A piece is hex
// text, {"fill": [byte, n]}, {"count": [first, n]} (bytes counting up from
// `first`, wrapping after 255), {"cycle": [hex, n]} (n bytes repeating the
// hex pattern) or {"utf8": text}.
std::vector<uint8_t> build_bytes(const Json& pieces) {
  std::vector<uint8_t> out;
  for (const Json& p : items(pieces)) {
    if (p.kind() == JsonKind::String) {
      auto b = from_hex(p.as_string());
      out.insert(out.end(), b.begin(), b.end());
      continue;
    }
    const data::JsonMember& m = tagged(p);
    const std::string_view tag = m.key();
    const Json& a = m.value();
    // Handled before the count is read, because this piece carries a plain string, and `item`
    // would refuse it as not being an array.
    if (tag == "utf8") {
      auto t = json_text(a);
      out.insert(out.end(), t.begin(), t.end());
      continue;
    }
    // The remaining pieces all keep their count in second place, so it is read and checked once
    // for the three of them.
    const int64_t n = as_int(item(a, 1));
    // Without this check the cast to size_t in `fill` would turn -1 into an enormous length.
    if (n < 0) bad("a negative byte count");
    if (tag == "fill") {
      out.insert(out.end(), static_cast<size_t>(n), static_cast<uint8_t>(as_int(item(a, 0))));
    } else if (tag == "count") {
      const int64_t first = as_int(item(a, 0));
      // The narrowing cast does the wrapping: `[254, 4]` gives 254, 255, 0, 1.
      for (int64_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(first + i));
    } else if (tag == "cycle") {
      auto pattern = from_hex(json_text(item(a, 0)));
      // An empty pattern would make the next line take a remainder by zero.
      if (pattern.empty()) bad("an empty cycle pattern");
      // Counts bytes, not repeats of the pattern, so the last round may be cut short: `["0102",
      // 5]` gives 01 02 01 02 01.
      for (int64_t i = 0; i < n; ++i) out.push_back(pattern[static_cast<size_t>(i) % pattern.size()]);
    } else {
      bad("unknown bytes piece `" + std::string(tag) + "`");
    }
  }
  return out;
}

// Sends the text through the JSON parser at decode time, whereas the `json` tag takes the subtree
// of the vector file as it was already parsed.
Value decode_json_text(const Json& j) {
  auto tree = data::json_parse(json_text(j));
  if (!tree) bad("bad JSON text: " + data::debug_text(tree.error()));
  return Value::json(std::move(tree).value());
}

// Converts a JSON subtree to TOML, so it can fail on a tree that has no TOML form. The `toml_text`
// tag goes through the TOML reader instead.
Value decode_toml(const Json& j) {
  auto tree = data::json_to_toml_value(j);
  if (!tree) bad("no TOML form: " + tree.error());
  return Value::toml(std::move(tree).value());
}

Value decode_toml_text(const Json& j) {
  auto tree = data::toml_parse_text(json_text(j));
  if (!tree) bad("bad TOML text: " + tree.error());
  return Value::toml(std::move(tree).value());
}

}  // namespace

// The view points into `j`, so it must not outlive the JSON tree.
std::string_view json_text(const Json& j) {
  if (j.kind() != JsonKind::String) bad("expected a string");
  return j.as_string();
}

// Plain JSON stands for the matching value, and all other kinds are an object with one member
// whose key is the tag. The function calls itself for nested values, passing `names` along, so a
// `def` must be decoded before the `ref` that uses it.
Value decode_value(const Json& j, CellNames& names) {
  switch (j.kind()) {
    case JsonKind::Null: return Value::null();
    case JsonKind::Bool: return Value::from_bool(j.as_bool());
    case JsonKind::Number: return is_int_text(j) ? Value::from_int(as_int(j)) : Value::from_float(parse_float(j));
    case JsonKind::String: return Value::str(j.as_string());
    case JsonKind::Array: return Value::array(decode_all(j, names));
    case JsonKind::Object: break;
  }
  const data::JsonMember& m = tagged(j);
  const std::string_view tag = m.key();
  const Json& a = m.value();
  // Makes a float of a number that would otherwise decode as an int, as in `{"float": 1}`.
  if (tag == "float") return Value::from_float(parse_float(a));
  // Takes the bit pattern in hex, which can state a particular NaN or negative zero exactly.
  // encode_answer writes floats in this form, so they come back bit for bit.
  if (tag == "float_bits")
    return Value::from_float(std::bit_cast<double>(std::stoull(std::string(json_text(a)), nullptr, 16)));
  if (tag == "unit") return Value::unit();
  if (tag == "none") return Value::none();
  if (tag == "some") return Value::some(decode_value(a, names));
  if (tag == "ok") return Value::ok(decode_value(a, names));
  if (tag == "err") return Value::err(decode_value(a, names));
  if (tag == "text") return Value::str(build_text(a));
  if (tag == "map") {
    Value map = Value::new_map();
    for (const Json& p : items(a)) {
      auto r = map.as_map().insert_value(decode_value(item(p, 0), names), decode_value(item(p, 1), names));
      if (!r) bad("unkeyable map key");
    }
    return map;
  }
  if (tag == "set") {
    Value set = Value::new_set();
    for (const Json& x : items(a))
      if (!set.as_set().add_value(decode_value(x, names))) bad("unkeyable set element");
    return set;
  }
  if (tag == "record") return Value::record(decode_fields(a, names));
  if (tag == "enum") {
    const Json* payloads = a.find("payloads");
    return Value::enum_value(Text(json_text(member(a, "id"))), optional_text(a, "method_identity"),
                             Text(json_text(member(a, "variant"))), static_cast<uint32_t>(as_int(member(a, "index"))),
                             payloads ? decode_all(*payloads, names) : std::vector<Value>{});
  }
  if (tag == "nominal")
    return Value::nominal_record_with_method_identity(Text(json_text(member(a, "id"))), optional_text(a, "method_identity"),
                                                      decode_fields(member(a, "fields"), names));
  if (tag == "newtype")
    return Value::newtype_with_method_identity(Text(json_text(member(a, "id"))), optional_text(a, "method_identity"),
                                               decode_value(member(a, "inner"), names));
  if (tag == "bytes") return Value::bytes(from_hex(json_text(a)));
  if (tag == "bytes_build") return Value::bytes(build_bytes(a));
  if (tag == "byte_buffer") return Value::byte_buffer(from_hex(json_text(a)));
  if (tag == "path") return Value::path(Text(json_text(a)));
  if (tag == "date") return Value::date(as_int(a));
  if (tag == "url") {
    auto u = url_value(json_text(a));
    // Insists on the canonical spelling, because the comparison and encode_answer both work on the
    // canonical text. A row written otherwise would show a text that differs from the one being
    // compared.
    if (!u || u->as_url().canonical.view() != json_text(a)) bad("not a canonical URL text: " + std::string(json_text(a)));
    return std::move(*u);
  }
  if (tag == "bigint") return Value::big_int(parse_big(json_text(a)));
  if (tag == "decimal") return Value::decimal(parse_decimal(json_text(a)));
  if (tag == "range")
    return Value::range(as_int(member(a, "lo")), as_int(member(a, "hi")), as_bool(member(a, "inclusive")),
                        as_int(member(a, "step")));
  if (tag == "namespace") return Value::namespace_value(Text(json_text(a)));
  if (tag == "builtin") {
    auto k = builtin_from_name(json_text(a));
    if (!k) bad("unknown builtin " + std::string(json_text(a)));
    return Value::builtin(*k);
  }
  if (tag == "bound_builtin") {
    auto k = builtin_from_name(json_text(member(a, "kind")));
    if (!k) bad("unknown builtin");
    return Value::bound_builtin(*k, decode_value(member(a, "recv"), names));
  }
  if (tag == "closure")
    return Value::closure(
        Rc<TestClosure>::make(a.is_null() ? std::nullopt : std::optional(std::string(json_text(a)))));
  if (tag == "composed") return Value::composed(decode_value(item(a, 0), names), decode_value(item(a, 1), names));
  if (tag == "template") {
    std::vector<std::string> parts;
    for (const Json& p : items(member(a, "parts"))) parts.emplace_back(json_text(p));
    return make_template(std::string(json_text(member(a, "tag"))), std::move(parts), decode_all(member(a, "values"), names));
  }
  if (tag == "resource") return Value::resource(ResourceId{static_cast<uint64_t>(as_int(a))});
  if (tag == "regex") {
    auto re = regex_value(json_text(a));
    if (!re) bad("the pattern does not compile: " + re.error());
    return std::move(*re);
  }
  if (tag == "match") {
    std::vector<std::optional<std::string_view>> groups;
    // A null group stands for one without a text and is kept in its place, so the later groups
    // keep their numbers.
    for (const Json& g : items(member(a, "groups")))
      groups.push_back(g.is_null() ? std::nullopt : std::optional<std::string_view>(json_text(g)));
    std::vector<RegexMatchData::Piece> named;
    for (const Json& p : items(member(a, "named"))) named.push_back({json_text(item(p, 0)), json_text(item(p, 1))});
    return Value::regex_match(Rc<RegexMatchData>::adopt(RegexMatchData::create(
        as_int(member(a, "start")), as_int(member(a, "end")), json_text(member(a, "text")), groups, named)));
  }
  if (tag == "json") return Value::json(a);
  if (tag == "json_text") return decode_json_text(a);
  if (tag == "toml") return decode_toml(a);
  if (tag == "toml_text") return decode_toml_text(a);
  if (tag == "rounding_mode") {
    auto mode = rounding_mode_variant(json_text(a));
    if (!mode) bad("unknown rounding mode");
    return rounding_mode_value(*mode);
  }
  if (tag == "def") return decode_def(a, names);
  if (tag == "ref") {
    auto it = names.find(std::string(json_text(a)));
    if (it == names.end()) bad("unknown ref " + std::string(json_text(a)));
    // Returns a copy of the Value, which shares the payload. For an array or a map this is the
    // same cell that `def` made, so a change through one is seen through the other.
    return it->second;
  }
  if (tag == "repeat") {
    std::vector<Value> out;
    // Decodes the element anew in each round, so `{"repeat": [[1], 3]}` holds three separate
    // arrays rather than one shared three times. To share a single cell, the element has to be a
    // `ref`.
    for (int64_t i = 0, n = as_int(item(a, 1)); i < n; ++i) out.push_back(decode_value(item(a, 0), names));
    return Value::array(std::move(out));
  }
  if (tag == "iota") {
    std::vector<Value> out;
    // `[5, 3]` gives 5, 6, 7: the second number is a count, not an upper bound.
    for (int64_t i = 0, lo = as_int(item(a, 0)), n = as_int(item(a, 1)); i < n; ++i) out.push_back(Value::from_int(lo + i));
    return Value::array(std::move(out));
  }
  if (tag == "nest") {
    const std::string_view wrap = json_text(member(a, "wrap"));
    Value v = decode_value(member(a, "inner"), names);
    // Wraps from the inside out in a loop, so a depth of 2 with `some` around 1 gives
    // Some(Some(1)). The vector file stays flat and this decoder does not recurse once per level,
    // which allows very deep values.
    for (int64_t i = 0, n = as_int(member(a, "depth")); i < n; ++i) {
      if (wrap == "some") v = Value::some(std::move(v));
      else if (wrap == "ok") v = Value::ok(std::move(v));
      else if (wrap == "err") v = Value::err(std::move(v));
      else if (wrap == "array") v = Value::array({std::move(v)});
      else if (wrap == "newtype") v = Value::newtype(Text(json_text(member(a, "id"))), std::move(v));
      else bad("unknown nest wrap " + std::string(wrap));
    }
    return v;
  }
  bad("unknown value tag `" + std::string(tag) + "`");
}

namespace {

// The canonical text holds every number's lexeme, so equal texts are equal
// trees.
std::string json_form(const data::JsonValue& tree) {
  std::string out;
  data::write_json_node(out, tree);
  return out;
}

// Same kinds all the way down; a float is its text.
bool same_toml(const data::TomlValue& a, const data::TomlValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case data::TomlKind::Bool: return a.as_bool() == b.as_bool();
    case data::TomlKind::String: return a.as_string() == b.as_string();
    case data::TomlKind::Integer: return a.as_integer() == b.as_integer();
    case data::TomlKind::Float: return a.as_float_text() == b.as_float_text();
    case data::TomlKind::Array:
      return std::ranges::equal(a.items(), b.items(), [](const auto& x, const auto& y) { return same_toml(x, y); });
    case data::TomlKind::Table:
      // Entries are compared by position, so two tables with the same entries in another order are
      // different.
      return std::ranges::equal(a.entries(), b.entries(), [](const auto& x, const auto& y) {
        return x.first == y.first && same_toml(x.second, y.second);
      });
  }
  return false;
}

// Strict comparison for test results: kinds, bits and order all have to match. One budget of
// visited pairs covers the whole walk, which also bounds wide values that the depth limit alone
// would not stop.
struct Walk {
  size_t budget = 2'000'000;
  bool same(const Value& a, const Value& b, int depth);
  bool same_text(const Text& a, const Text& b) { return same_optional_text(a, b); }
  // Checks the lengths first, so `b[i]` stays in range, then compares position by position and
  // stops at the first difference.
  template <class T, class F>
  bool all(const std::vector<T>& a, const std::vector<T>& b, F f) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!f(a[i], b[i])) return false;
    return true;
  }
  bool fields(const std::vector<Field>& a, const std::vector<Field>& b, int depth) {
    return all(a, b, [&](const Field& x, const Field& y) {
      return x.name.view() == y.name.view() && same(x.value, y.value, depth + 1);
    });
  }
};

bool Walk::same(const Value& a, const Value& b, int depth) {
  // Running out of budget or depth counts as a difference, so two cyclic values end here as not
  // the same, even a value compared with itself. The counter wraps past zero, but that has no
  // effect: each caller passes the false straight up without another visit.
  if (budget-- == 0 || depth > 1000) return false;
  // There is no conversion between kinds: Int 1 and Float 1.0 differ. It also lets the cases below
  // use the accessor of `a`'s kind on `b`.
  if (a.tag() != b.tag()) return false;
  auto vals = [&](const Value& x, const Value& y) { return same(x, y, depth + 1); };
  switch (a.tag()) {
    case ValueTag::Int: return a.as_int() == b.as_int();
    // Comparing bits makes a NaN the same as an identical NaN, and tells 0.0 from -0.0. The `==`
    // of doubles would do the opposite in both cases.
    case ValueTag::Float: return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case ValueTag::Str:
    case ValueTag::Path:
    case ValueTag::Namespace: return a.as_str() == b.as_str();
    case ValueTag::Bool: return a.as_bool() == b.as_bool();
    case ValueTag::Unit:
    case ValueTag::Null:
    case ValueTag::None: return true;
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err: return same(a.inner(), b.inner(), depth + 1);
    case ValueTag::Array: return all(a.as_array(), b.as_array(), vals);
    // Pairs are matched by position, so insertion order is part of the result: maps with equal
    // entries in another order differ. The set case below works the same way.
    case ValueTag::Map: return all(a.as_map().pairs(), b.as_map().pairs(), [&](const auto& x, const auto& y) {
        return same(x.first, y.first, depth + 1) && same(x.second, y.second, depth + 1);
      });
    case ValueTag::Set: return all(a.as_set().items(), b.as_set().items(), vals);
    case ValueTag::Record: return fields(a.as_record().fields, b.as_record().fields, depth);
    case ValueTag::Resource: return a.resource_id() == b.resource_id();
    case ValueTag::Closure: return a.as_callable().name() == b.as_callable().name();
    case ValueTag::Template: return render(a) == render(b);
    case ValueTag::Builtin: {
      if (a.builtin_kind() != b.builtin_kind()) return false;
      const Value* ra = a.builtin_recv();
      const Value* rb = b.builtin_recv();
      // Either both are free or both are bound to receivers that are the same by this walk; a free
      // builtin differs from a bound one of the same kind.
      return (!ra && !rb) || (ra && rb && same(*ra, *rb, depth + 1));
    }
    case ValueTag::Composed:
      return same(a.as_composed().first, b.as_composed().first, depth + 1) &&
             same(a.as_composed().second, b.as_composed().second, depth + 1);
    case ValueTag::Range: {
      const RangeData& x = a.as_range();
      const RangeData& y = b.as_range();
      return x.lo == y.lo && x.hi == y.hi && x.inclusive == y.inclusive && x.step == y.step;
    }
    case ValueTag::Json: return json_form(a.as_json()) == json_form(b.as_json());
    case ValueTag::Toml: return same_toml(a.as_toml(), b.as_toml());
    case ValueTag::Enum: {
      const EnumData& x = a.as_enum();
      const EnumData& y = b.as_enum();
      return x.enum_id.view() == y.enum_id.view() && same_text(x.method_identity, y.method_identity) &&
             x.variant.view() == y.variant.view() && x.variant_index == y.variant_index &&
             all(x.payloads, y.payloads, vals);
    }
    case ValueTag::NominalRecord: {
      const NominalData& x = a.as_nominal();
      const NominalData& y = b.as_nominal();
      // `fields` compares names as well as values, in order, so two records with the same id but
      // different field names are told apart.
      return x.record_id.view() == y.record_id.view() && same_text(x.method_identity, y.method_identity) &&
             fields(x.fields(), y.fields(), depth);
    }
    case ValueTag::Newtype: {
      const NewtypeData& x = a.as_newtype();
      const NewtypeData& y = b.as_newtype();
      return x.newtype_id.view() == y.newtype_id.view() && same_text(x.method_identity, y.method_identity) &&
             same(x.inner, y.inner, depth + 1);
    }
    case ValueTag::Bytes: return a.bytes_view() == b.bytes_view();
    case ValueTag::ByteBuffer: return a.as_byte_buffer() == b.as_byte_buffer();
    case ValueTag::Regex: return a.as_regex().pattern.view() == b.as_regex().pattern.view();
    case ValueTag::RegexMatch: return render(a) == render(b);
    case ValueTag::Url: return a.as_url().canonical.view() == b.as_url().canonical.view();
    case ValueTag::Date: return a.date_days() == b.date_days();
    case ValueTag::BigInt: return a.as_big_int() == b.as_big_int();
    case ValueTag::Decimal: return a.as_decimal() == b.as_decimal();
  }
  return false;
}

void dump(const Value& v, std::string& out, int depth) {
  // The depth limit ends a value that contains itself, and the size limit keeps a failure message
  // short. Size is tested on entry, so one long string can still carry the text past 4000 bytes.
  if (depth > 40 || out.size() > 4000) {
    out += "…";
    return;
  }
  auto list = [&](const std::vector<Value>& xs) {
    out += '[';
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i) out += ", ";
      dump(xs[i], out, depth + 1);
    }
    out += ']';
  };
  switch (v.tag()) {
    case ValueTag::Int: out += "Int(" + std::to_string(v.as_int()) + ")"; return;
    case ValueTag::Float: {
      char buf[32];
      // Adds the raw bits as 16 hex digits, since two floats that Walk::same tells apart can
      // render alike, as NaNs with different payloads may. 1.5 shows as 3ff8000000000000.
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v.as_float())));
      out += "Float(" + render_float(v.as_float()) + " bits " + buf + ")";
      return;
    }
    case ValueTag::Str: out += "Str(\"" + std::string(v.as_str()) + "\")"; return;
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err:
      out += std::string(v.is(ValueTag::Some) ? "Some" : v.is(ValueTag::Ok) ? "Ok" : "Err") + "(";
      dump(v.inner(), out, depth + 1);
      out += ")";
      return;
    case ValueTag::Array: out += "Array"; list(v.as_array()); return;
    case ValueTag::Set: out += "Set"; list(v.as_set().items()); return;
    case ValueTag::Map: {
      out += "Map{";
      bool first = true;
      for (const auto& [k, x] : v.as_map().pairs()) {
        if (!first) out += ", ";
        first = false;
        dump(k, out, depth + 1);
        out += ": ";
        dump(x, out, depth + 1);
      }
      out += "}";
      return;
    }
    // The remaining kinds show their kind name and at most 200 bytes of their rendering.
    default: out += std::string(v.kind()) + "<" + render(v).substr(0, 200) + ">"; return;
  }
}

}  // namespace

// Starts a new Walk, so each comparison has the full budget.
bool same_value(const Value& a, const Value& b) { return Walk{}.same(a, b, 0); }

namespace {

// The matcher {"bytes_digest": {"length": n, "sha256": hex}} of a large
// result, possibly inside `some`, `ok`, `err` or an array.
bool has_digest(const Json& j) {
  // Looks through arrays and the three wrappers alone. A digest placed elsewhere, say in a map, is
  // not found here, and decode_value then refuses `bytes_digest` as an unknown tag.
  if (j.kind() == JsonKind::Array) return std::ranges::any_of(j.items(), has_digest);
  if (j.kind() != JsonKind::Object || j.members().size() != 1) return false;
  const std::string_view tag = j.members()[0].key();
  if (tag == "bytes_digest") return true;
  return (tag == "some" || tag == "ok" || tag == "err") && has_digest(j.members()[0].value());
}

}  // namespace

bool matches_expectation(const Json& expect, const Value& have, CellNames& names) {
  // Without a digest the expectation is an ordinary value: it is decoded, which may add names, and
  // compared strictly. The code below walks the expectation's JSON instead, because a digest has
  // no value to decode into.
  if (!has_digest(expect)) return same_value(decode_value(expect, names), have);
  if (expect.kind() == JsonKind::Array) {
    if (!have.is(ValueTag::Array) || have.as_array().size() != expect.items().size()) return false;
    for (size_t i = 0; i < expect.items().size(); ++i)
      if (!matches_expectation(expect.items()[i], have.as_array()[i], names)) return false;
    return true;
  }
  // Reading the first member is sound here: has_digest was true and this is no array, so it is an
  // object with exactly one member.
  const data::JsonMember& m = expect.members()[0];
  const std::string_view tag = m.key();
  if (tag == "bytes_digest") {
    if (!have.is(ValueTag::Bytes)) return false;
    std::string digest;
    data::bytes_to_hex_into(digest, data::sha256(have.as_bytes()));
    // The length is compared as well as the hash of the bytes, so a row states the size of the
    // result along with its digest.
    return static_cast<int64_t>(have.as_bytes().size()) == as_int(member(m.value(), "length")) &&
           digest == json_text(member(m.value(), "sha256"));
  }
  // has_digest let through no other tag than these three, so the last branch can only mean `err`.
  const ValueTag want = tag == "some" ? ValueTag::Some : tag == "ok" ? ValueTag::Ok : ValueTag::Err;
  return have.is(want) && matches_expectation(m.value(), have.inner(), names);
}

std::string debug_text(const Value& v) {
  std::string out;
  dump(v, out, 0);
  return out;
}

namespace {

// Builds the one-member object that the reading overload of the same name takes apart.
Json tagged(std::string_view tag, Json v) { return Json::object({{tag, std::move(v)}}); }

Json encode_list(const std::vector<Value>& items) {
  std::vector<Json> out;
  for (const Value& item : items) out.push_back(encode_answer(item));
  return Json::array(std::move(out));
}

// Writes the members that the `match` tag of decode_value reads. A group without a text becomes
// null, so the positions of the others are kept.
Json encode_match(const RegexMatchData& m) {
  std::vector<Json> groups, named;
  for (size_t i = 0; i < m.group_count(); ++i) {
    auto g = m.group(i);
    groups.push_back(g ? Json::string(*g) : Json::null());
  }
  for (size_t i = 0; i < m.named_count(); ++i)
    named.push_back(Json::array({Json::string(m.named(i).name), Json::string(m.named(i).text)}));
  return tagged("match", Json::object({{"end", Json::integer(m.end)},
                                       {"groups", Json::array(std::move(groups))},
                                       {"named", Json::array(std::move(named))},
                                       {"start", Json::integer(m.start)},
                                       {"text", Json::string(m.text())}}));
}

}  // namespace

// The reverse of decode_value for the kinds with a case here: plain JSON where it says enough,
// otherwise a tagged object. Nested values go through the same function.
Json encode_answer(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Null: return Json::null();
    case ValueTag::Bool: return Json::boolean(v.as_bool());
    case ValueTag::Int: return Json::integer(v.as_int());
    case ValueTag::Str: return Json::string(v.as_str());
    case ValueTag::Float: {
      // Room for 16 hex digits and the terminating zero. Bits are written instead of a decimal
      // text so that nothing is lost to rounding.
      char bits[17];
      std::snprintf(bits, sizeof bits, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(v.as_float())));
      return tagged("float_bits", Json::string(bits));
    }
    case ValueTag::Unit: return tagged("unit", Json::null());
    case ValueTag::None: return tagged("none", Json::null());
    case ValueTag::Some: return tagged("some", encode_answer(v.inner()));
    case ValueTag::Ok: return tagged("ok", encode_answer(v.inner()));
    case ValueTag::Err: return tagged("err", encode_answer(v.inner()));
    case ValueTag::Array: return encode_list(v.as_array());
    case ValueTag::Map: {
      std::vector<Json> pairs;
      for (auto& [k, x] : v.as_map().pairs()) pairs.push_back(Json::array({encode_answer(k), encode_answer(x)}));
      return tagged("map", Json::array(std::move(pairs)));
    }
    case ValueTag::Set: return tagged("set", encode_list(v.as_set().items()));
    case ValueTag::Record: {
      std::vector<Json> fields;
      for (const auto& f : v.as_record().fields)
        fields.push_back(Json::array({Json::string(f.name.view()), encode_answer(f.value)}));
      return tagged("record", Json::array(std::move(fields)));
    }
    case ValueTag::Bytes: return tagged("bytes", Json::string(data::bytes_to_hex(v.as_bytes())));
    case ValueTag::ByteBuffer: return tagged("byte_buffer", Json::string(data::bytes_to_hex(v.as_byte_buffer())));
    case ValueTag::Path: return tagged("path", Json::string(v.as_str()));
    case ValueTag::Date: return tagged("date", Json::integer(v.date_days()));
    case ValueTag::Url: return tagged("url", Json::string(v.as_url().canonical.view()));
    case ValueTag::Regex: return tagged("regex", Json::string(v.as_regex().pattern.view()));
    case ValueTag::RegexMatch: return encode_match(v.as_regex_match());
    case ValueTag::BigInt: {
      std::string text;
      detail::append_big_int_decimal(text, v.as_big_int());
      return tagged("bigint", Json::string(text));
    }
    case ValueTag::Decimal: {
      std::string text;
      detail::append_decimal_text(text, v.as_decimal());
      return tagged("decimal", Json::string(text));
    }
    case ValueTag::Json: {
      // The tree is written out as a string under `json_text`, so the answer holds its number
      // lexemes as text, and decoding parses them again.
      std::string text;
      data::write_json_node(text, v.as_json());
      return tagged("json_text", Json::string(text));
    }
    default: break;
  }
  // Kinds without a case above, such as ranges, enums and nominal records, are given as kind and
  // rendering. decode_value has no `rendered` tag, so these answers can be read or compared as
  // text but not decoded.
  return tagged("rendered", Json::array({Json::string(v.kind()), Json::string(render(v))}));
}

}  // namespace quarn::value::testing
