// The row field checks and their shared messages.
#include "quarn_kernel/row_checks.h"

#include "quarn_diag/str_cat.h"

namespace quarn::kernel {

namespace {

// Reads fields out of JSON rows, giving either the content or a message that says what is wrong.
// Each reader first requires an object, then finds the field, then tests its kind. The typed
// readers use one message for a missing field and for one of the wrong kind; only value_field
// reports a field as missing. unsigned_field leaves the judgement of digits and range to
// unsigned_spelling.
const std::string kNotObject = "canonical schema row must be an object";

std::string field_message(std::string_view name, std::string_view must) {
  return diag::str_cat({"schema field `", name, "` must be ", must});
}

// Writes keys as ["a", "b"], or [] when there are none. It is a template because exact_fields
// passes both a span and a vector.
template <class Keys>
void append_list(std::string& out, const Keys& keys) {
  out.push_back('[');
  bool first = true;
  for (const auto& key : keys) {
    if (!first) out += ", ";
    first = false;
    out.push_back('"');
    out += key;
    out.push_back('"');
  }
  out.push_back(']');
}

}  // namespace

Checked<std::span<const data::JsonMember>> object_fields(const JsonValue& row) {
  using R = Checked<std::span<const data::JsonMember>>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  return R::ok(row.members());
}

Check exact_fields(const JsonValue& row, std::span<const std::string_view> expected) {
  if (row.kind() != data::JsonKind::Object) return kNotObject;
  auto members = row.members();
  bool same = members.size() == expected.size();
  // Compares position by position, so the same names in another order count as a difference.
  // Unequal sizes clear the flag beforehand, which keeps the index within both lists.
  for (size_t i = 0; same && i < members.size(); ++i) same = members[i].key() == expected[i];
  if (same) return std::nullopt;
  std::string out = "schema fields differ: expected ";
  append_list(out, expected);
  out += ", found ";
  std::vector<std::string_view> found;
  found.reserve(members.size());
  for (const data::JsonMember& m : members) found.push_back(m.key());
  append_list(out, found);
  return out;
}

// Accepts a value of any kind, JSON null included, and returns a pointer to it, not a copy.
Checked<const JsonValue*> value_field(const JsonValue& row, std::string_view name) {
  using R = Checked<const JsonValue*>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  if (const JsonValue* v = row.find(name)) return R::ok(v);
  return R::err(diag::str_cat({"schema row is missing `", name, "`"}));
}

Checked<std::string_view> string_field(const JsonValue& row, std::string_view name) {
  using R = Checked<std::string_view>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  const JsonValue* v = row.find(name);
  if (!v || v->kind() != data::JsonKind::String) return R::err(field_message(name, "a string"));
  return R::ok(v->as_string());
}

Checked<bool> boolean_field(const JsonValue& row, std::string_view name) {
  using R = Checked<bool>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  const JsonValue* v = row.find(name);
  if (!v || v->kind() != data::JsonKind::Bool) return R::err(field_message(name, "a boolean"));
  return R::ok(v->as_bool());
}

// Signs, fractions and exponents are refused, so "-1", "1.0" and "1e3" give none. Leading zeros
// pass: "007" is 7.
std::optional<uint64_t> unsigned_spelling(std::string_view lexeme) {
  if (lexeme.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : lexeme) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit of 5 reaches exactly UINT64_MAX and passes, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Checked<uint64_t> unsigned_field(const JsonValue& row, std::string_view name) {
  using R = Checked<uint64_t>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  const JsonValue* v = row.find(name);
  if (!v || v->kind() != data::JsonKind::Number) return R::err(field_message(name, "an integer"));
  // A number such as -1 or 1.5 passes the kind test and fails here, with "unsigned" in its message
  // instead of "an integer".
  if (std::optional<uint64_t> n = unsigned_spelling(v->number_lexeme())) return R::ok(*n);
  return R::err(field_message(name, "unsigned"));
}

Checked<std::span<const JsonValue>> array_field(const JsonValue& row, std::string_view name) {
  using R = Checked<std::span<const JsonValue>>;
  if (row.kind() != data::JsonKind::Object) return R::err(kNotObject);
  const JsonValue* v = row.find(name);
  if (!v || v->kind() != data::JsonKind::Array) return R::err(field_message(name, "an array"));
  return R::ok(v->items());
}

Check validate_sha256(std::string_view text, std::string_view label) {
  if (!text.starts_with("sha256:")) return diag::str_cat({label, " must use a sha256: identity"});
  // The prefix takes 7 characters and the digits 64, which makes 71. A wrong length and a bad
  // digit share one message.
  bool hex = text.size() == 71;
  for (size_t i = 7; hex && i < text.size(); ++i) {
    char c = text[i];
    hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!hex) return diag::str_cat({label, " must contain exactly 64 hexadecimal digits"});
  return std::nullopt;
}

}  // namespace quarn::kernel
