// The `TOML` natives over the TOML reader, writer and conversions of the
// data-format library.
#include "quarn_value/toml_natives.h"

#include "quarn_data/toml_json.h"
#include "quarn_data/toml_reader.h"
#include "quarn_data/toml_writer.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// `toml_arg`: the tree of a `TOMLValue` argument.
Expected<const data::TomlValue*, RtError> toml_arg(const Value& v, std::string_view name, Span span) {
  // The pointer is borrowed from `v`, so it may be used only while the caller's value is alive.
  if (v.is(ValueTag::Toml)) return &v.as_toml();
  return unexpected(detail::type_guard(span, "`TOML.", name, "` takes `TOMLValue`, found `", v.kind(), "`"));
}

// Shared by parse and fromJson: a library failure becomes an `Err` value the program can handle,
// so it never ends the run.
Value toml_or_err(data::Result<data::TomlValue, std::string> r) {
  if (!r) return Value::err(Value::str(r.error()));
  return Value::ok(Value::toml(std::move(r).value()));
}

}  // namespace

// Two kinds of failure leave by different ways: a `text` of the wrong kind is returned as a stop,
// malformed TOML as an ordinary `Err` value.
Result builtin_toml_parse(const Value& text, Span span) {
  auto s = stdlib_string_arg(text, "TOML", "parse", "text", span);
  if (!s) return unexpected(std::move(s).error());
  return toml_or_err(data::toml_parse_text(*s));
}

Result builtin_toml_stringify(const Value& value, Span span) {
  auto tree = toml_arg(value, "stringify", span);
  if (!tree) return unexpected(std::move(tree).error());
  auto text = data::toml_stringify(**tree);
  // The tree had the right kind, so a failure here is about its content and is answered as a
  // value, not a stop.
  if (!text) return Value::err(Value::str(text.error()));
  return Value::ok(Value::str(text.value()));
}

Result builtin_toml_to_json(const Value& value, Span span) {
  auto tree = toml_arg(value, "toJson", span);
  if (!tree) return unexpected(std::move(tree).error());
  return Value::json(data::toml_to_json_value(**tree));
}

Result builtin_toml_from_json(const Value& value, Span span) {
  // Tests the tag itself, since `toml_arg` accepts only `Toml` values.
  if (!value.is(ValueTag::Json))
    return unexpected(detail::type_guard(span, "`TOML.fromJson` takes `JSONValue`, found `", value.kind(), "`"));
  return toml_or_err(data::json_to_toml_value(value.as_json()));
}

}  // namespace quarn::value
