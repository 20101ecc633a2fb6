// CSV natives: argument checks and the conversion between the reader's rows
// and program values.
#include "quarn_value/csv_natives.h"

#include "quarn_data/csv.h"
#include "quarn_value/key.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/message.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// Rows keep their own lengths; nothing is padded here, unlike in `builtin_csv_parse_with_header`.
Value csv_rows_value(data::CsvRows& rows) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<Value> fields;
    fields.reserve(row.size());
    for (const std::string& f : row) fields.push_back(Value::str(f));
    out.push_back(Value::array(std::move(fields)));
  }
  return Value::array(std::move(out));
}

// The strings of an `Array` of strings; anything else stops naming the
// argument's kind, or the first element that is not a string.
Expected<std::vector<std::string_view>, RtError> array_of_strings_arg(const Value& v, std::string_view name, Span span) {
  // Serves both the argument itself and its elements: an `Int` argument and an `Int` inside the
  // array give the same message.
  auto refuse = [&](const Value& found) {
    return unexpected(detail::type_guard(span, "`CSV.", name, "` takes `Array<string>`, found `", found.kind(), "`"));
  };
  if (!v.is(ValueTag::Array)) return refuse(v);
  std::vector<std::string_view> out;
  out.reserve(v.array_items().size());
  for (const Value& x : v.array_items()) {
    if (!x.is(ValueTag::Str)) return refuse(x);
    // The view borrows the text held by the element, so the result must not be used after the
    // array `v` is gone or changed.
    out.push_back(x.as_str());
  }
  return out;
}

// Checks every row and every field before returning, and its views borrow from `v` in the same way
// as those of `array_of_strings_arg`.
Expected<std::vector<std::vector<std::string_view>>, RtError> array_of_string_arrays_arg(const Value& v,
                                                                                     std::string_view name, Span span) {
  if (!v.is(ValueTag::Array))
    return unexpected(
        detail::type_guard(span, "`CSV.", name, "` takes `Array<Array<string>>`, found `", v.kind(), "`"));
  std::vector<std::vector<std::string_view>> rows;
  rows.reserve(v.array_items().size());
  for (const Value& row : v.array_items()) {
    auto fields = array_of_strings_arg(row, name, span);
    // A bad row or field is reported by the inner check, so the message then says `Array<string>`
    // rather than the nested type.
    if (!fields) return unexpected(std::move(fields).error());
    rows.push_back(std::move(*fields));
  }
  return rows;
}

// Writes one row without a line break; the callers place the breaks between rows.
void append_row(std::string& out, const std::vector<std::string_view>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    data::csv_append_field(out, fields[i]);
  }
}

}  // namespace

Result builtin_csv_parse(const Value& text, Span span) {
  auto t = stdlib_string_arg(text, "CSV", "parse", "text", span);
  if (!t) return unexpected(std::move(t).error());
  auto rows = data::csv_parse_text(*t);
  // The reader's failure becomes an `Err` value the program can handle, while a wrong argument
  // kind above stops the run.
  if (!rows) return Value::err(Value::str(rows.error()));
  return Value::ok(csv_rows_value(rows.value()));
}

Result builtin_csv_parse_with_header(const Value& text, Span span) {
  auto t = stdlib_string_arg(text, "CSV", "parseWithHeader", "text", span);
  if (!t) return unexpected(std::move(t).error());
  auto parsed = data::csv_parse_text(*t);
  if (!parsed) return Value::err(Value::str(parsed.error()));
  const data::CsvRows& rows = parsed.value();
  std::vector<Value> maps;
  // Text without rows is an `Ok` of an empty array. Leaving here also protects `rows[0]` and
  // `rows.size() - 1` below, which would wrap around at zero.
  if (rows.empty()) return Value::ok(Value::array(std::move(maps)));
  std::vector<Key> header;
  header.reserve(rows[0].size());
  // The header's keys are made once and reused for each row. The unchecked dereference relies on a
  // string having a canonical key. With header `a,b,a`, the row `1,2,3` gives `a` = `3` and `b` =
  // `2`.
  for (const std::string& name : rows[0]) header.push_back(*canonical_key(Value::str(name)));
  maps.reserve(rows.size() - 1);
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // Long and short rows differ: under header `a,b` the row `1,2,3` turns the whole result into
    // an `Err`, while the row `1` gets an empty string for `b`.
    if (row.size() > header.size())
      return Value::err(Value::str("CSV.parseWithHeader: row has more fields than the header"));
    Value map = Value::new_map();
    // A repeated name keeps its first position and its last value.
    for (size_t i = 0; i < header.size(); ++i)
      map.as_map().insert(header[i], Value::str(i < row.size() ? std::string_view(row[i]) : std::string_view()));
    maps.push_back(std::move(map));
  }
  return Value::ok(Value::array(std::move(maps)));
}

Result builtin_csv_stringify(const Value& rows, Span span) {
  auto checked = array_of_string_arrays_arg(rows, "stringify", span);
  if (!checked) return unexpected(std::move(checked).error());
  std::string out;
  for (size_t r = 0; r < checked->size(); ++r) {
    // The break goes between rows, so the text has no trailing line break and an empty array gives
    // an empty string.
    if (r) out += '\n';
    append_row(out, (*checked)[r]);
  }
  return Value::str(out);
}

Result builtin_csv_stringify_with_header(const Value& rows, const Value& columns, Span span) {
  auto names = array_of_strings_arg(columns, "stringifyWithHeader", span);
  if (!names) return unexpected(std::move(names).error());
  if (!rows.is(ValueTag::Array))
    return unexpected(detail::type_guard(span, "`CSV.stringifyWithHeader` takes `Array<Map<string,string>>`, found `",
                                         rows.kind(), "`"));
  std::vector<Key> keys;
  keys.reserve(names->size());
  // `keys[i]`, `names[i]` and `fields[i]` describe the same column, so the three must keep one
  // order and length.
  for (std::string_view n : *names) keys.push_back(*canonical_key(Value::str(n)));
  std::string out;
  append_row(out, *names);
  // One buffer serves all rows. The loop below assigns each slot, with an empty view for a missing
  // key, so no field carries over from the row before.
  std::vector<std::string_view> fields(keys.size());
  for (const Value& row : rows.array_items()) {
    if (!row.is(ValueTag::Map))
      return unexpected(detail::type_guard(span, "`CSV.stringifyWithHeader` takes `Array<Map<string,string>>`"));
    const OrderedMap& m = row.as_map();
    for (size_t i = 0; i < keys.size(); ++i) {
      // Lookup goes by column, so map entries whose key is not among `columns` are left out
      // without a fault.
      const Value* v = m.find(keys[i]);
      if (v && !v->is(ValueTag::Str))
        return unexpected(
            detail::type_guard(span, "`CSV.stringifyWithHeader` map values must be string, found `", v->kind(), "`"));
      fields[i] = v ? v->as_str() : std::string_view();
    }
    // The header line is already in `out`, so each row starts with the break; with no rows the
    // result is the header line alone.
    out += '\n';
    append_row(out, fields);
  }
  return Value::str(out);
}

}  // namespace quarn::value
