// URL natives: the parser's parts held in a shared `UrlData`, and the
// accessors reading them back.
#include "quarn_value/url_natives.h"

#include "quarn_data/url.h"
#include "quarn_value/key.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/library_payloads.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// `url_arg`: the record of a `URL` receiver.
Expected<const UrlData*, RtError> url_arg(const Value& v, std::string_view name, Span span) {
  // Borrows the payload without taking a count, so the pointer holds only while `v` keeps its URL.
  // The accessors below finish with it before they return.
  if (v.is(ValueTag::Url)) return &v.as_url();
  return unexpected(detail::type_guard(span, "`URL.", name, "` takes `URL`, found `", v.kind(), "`"));
}

// A part the parser did not find becomes an empty handle, which optional_value later reads back as
// `None`.
Text optional_text(const std::optional<std::string>& s) { return s ? Text(*s) : Text(); }

Value optional_value(const Text& t) { return t.present() ? Value::some(Value::str(t)) : Value::none(); }

}  // namespace

Expected<Value, std::string> url_value(std::string_view text) {
  auto parsed = data::parse_url_text(text);
  if (!parsed) return unexpected(std::move(parsed).error());
  data::UrlParts& p = parsed.value();
  auto u = Rc<UrlData>::make();
  u->canonical = Text(p.canonical);
  u->scheme = Text(p.scheme);
  u->authority = optional_text(p.authority);
  u->host = optional_text(p.host);
  u->path = Text(p.path);
  u->query.reserve(p.query.size());
  // The pairs stay a flat list in the parser's order, repeated keys included; builtin_url_query
  // groups them on demand.
  for (auto& [k, v] : p.query) u->query.emplace_back(Text(k), Text(v));
  u->fragment = optional_text(p.fragment);
  return Value::url(std::move(u));
}

// Failures leave here in two ways: an argument of the wrong kind comes back as an RtError through
// `unexpected`, while a text that does not parse is a normal result, an `Err` holding the parser's
// message.
Result builtin_url_parse(const Value& text, Span span) {
  auto t = stdlib_string_arg(text, "URL", "parse", "text", span);
  if (!t) return unexpected(std::move(t).error());
  auto u = url_value(*t);
  if (!u) return Value::err(Value::str(u.error()));
  return Value::ok(std::move(*u));
}

Result builtin_url_scheme(const Value& recv, Span span) {
  auto u = url_arg(recv, "scheme", span);
  if (!u) return unexpected(std::move(u).error());
  return Value::str((*u)->scheme);
}

Result builtin_url_host(const Value& recv, Span span) {
  auto u = url_arg(recv, "host", span);
  if (!u) return unexpected(std::move(u).error());
  return optional_value((*u)->host);
}

Result builtin_url_path(const Value& recv, Span span) {
  auto u = url_arg(recv, "path", span);
  if (!u) return unexpected(std::move(u).error());
  return Value::str((*u)->path);
}

// Groups the flat pairs in one pass. For the pairs a=1, b=2, a=3 the first two insert `a: [1]` and
// `b: [2]`, and the third finds `a` and makes its array `[1, 3]`.
Result builtin_url_query(const Value& recv, Span span) {
  auto u = url_arg(recv, "query", span);
  if (!u) return unexpected(std::move(u).error());
  Value map = Value::new_map();
  // `m` refers into the cell that `map` holds, so filling it fills the value returned at the end.
  OrderedMap& m = map.as_map();
  for (const auto& [k, v] : (*u)->query) {
    Key key = *canonical_key(Value::str(k));
    // `values` points at the array stored in the map, so pushing through it needs no second
    // insert.
    if (Value* values = m.find(key)) {
      values->as_array().push_back(Value::str(v));  // an array this call made, seen nowhere else yet
    } else {
      m.insert(std::move(key), Value::array({Value::str(v)}));
    }
  }
  return map;
}

Result builtin_url_fragment(const Value& recv, Span span) {
  auto u = url_arg(recv, "fragment", span);
  if (!u) return unexpected(std::move(u).error());
  return optional_value((*u)->fragment);
}

Result builtin_url_to_string(const Value& recv, Span span) {
  auto u = url_arg(recv, "toString", span);
  if (!u) return unexpected(std::move(u).error());
  return Value::str((*u)->canonical);
}

}  // namespace quarn::value
