// `JSON.parse`.
#include "quarn_value/json_natives.h"

#include "quarn_data/json_parser.h"
#include "quarn_value/message.h"

namespace quarn::value {

// Hands a string to data::json_parse and wraps either outcome as a value, so bad JSON is ordinary
// data to the running program.
Expected<Value, RtError> builtin_json_parse(const Value& text, Span span) {
  // This check has to precede as_str, which is meant for Str values only.
  if (!text.is(ValueTag::Str))
    return unexpected(detail::type_guard(span, "`JSON.parse` takes a string; got `", text.kind(), "` (§22)"));
  auto tree = data::json_parse(text.as_str());
  if (tree) return Value::ok(Value::json(std::move(tree).value()));
  const data::JsonParseError& e = tree.error();
  return Value::err(Value::record({{"column", Value::from_int(e.column)},
                                   {"line", Value::from_int(e.line)},
                                   {"message", Value::str(e.message)}}));
}

}  // namespace quarn::value
