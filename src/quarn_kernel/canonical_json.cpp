// The canonical JSON reader and row writer.
#include "quarn_kernel/canonical_json.h"

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_diag/utf8.h"

namespace quarn::kernel {

namespace {

// "0" is matched before the sign is removed, so "-0" falls through to the first-digit test and
// fails, as do "-", "007" and "1.0". Length is not limited.
bool shortest_integer(std::string_view text) {
  if (text == "0") return true;
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// An empty list gives an empty string, which `validate` refuses because it has no final line feed.
std::string encode_jsonl(const std::vector<JsonValue>& rows) {
  std::string out;
  for (const JsonValue& row : rows) {
    data::write_json_node(out, row);
    out.push_back('\n');
  }
  return out;
}

std::optional<std::string> validate_numbers(const JsonValue& root) {
  // An explicit stack: the reader bounds nesting, but callers may hand in
  // trees they built themselves.
  std::vector<const JsonValue*> work{&root};
  while (!work.empty()) {
    const JsonValue* v = work.back();
    work.pop_back();
    switch (v->kind()) {
      case data::JsonKind::Number:
        if (!shortest_integer(v->number_lexeme())) return "canonical JSON numbers must be shortest integers";
        break;
      case data::JsonKind::Array: {
        auto items = v->items();
        // Pushed last to first, so that elements are popped in document order.
        for (size_t i = items.size(); i-- > 0;) work.push_back(&items[i]);
        break;
      }
      case data::JsonKind::Object: {
        auto members = v->members();
        // Only member values are queued; keys hold no numbers to check.
        for (size_t i = members.size(); i-- > 0;) work.push_back(&members[i].value());
        break;
      }
      default: break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate_each(std::string_view bytes, bool rows,
                                         const std::function<void(const JsonValue&)>& each) {
  if (!diag::is_valid_utf8(bytes)) return "canonical JSON is not UTF-8";
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) return "canonical JSON must not start with a BOM";
  // The emptiness test must come first, since back() on an empty view is undefined.
  if (bytes.empty() || bytes.find('\r') != std::string_view::npos || bytes.back() != '\n')
    return "canonical JSON requires LF lines and one final LF";
  // Only one line feed is dropped, so in a row file "1\n\n" leaves "1\n", whose last byte reveals
  // the empty row.
  std::string_view body = bytes.substr(0, bytes.size() - 1);
  // Every line is checked for emptiness before any is parsed, so an empty
  // row is reported whatever comes before it.
  if (body.empty() || (rows && (body.front() == '\n' || body.back() == '\n' ||
                                body.find("\n\n") != std::string_view::npos)))
    return "canonical JSON contains an empty row";
  std::string again;
  size_t start = 0;
  for (;;) {
    size_t lf = rows ? body.find('\n', start) : std::string_view::npos;
    std::string_view line = body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    auto parsed = data::json_parse(line);
    if (!parsed) {
      const data::JsonParseError& e = parsed.error();
      return "invalid JSON at line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " +
             e.message;
    }
    // Tested before the bytes are compared, so a bad number gets its own message.
    if (std::optional<std::string> bad = validate_numbers(parsed.value())) return bad;
    // The writer appends, so without this the second row would be compared with both rows joined.
    again.clear();
    data::write_json_node(again, parsed.value());
    // This catches whatever parses but is spelled differently: "[1, 2]" is written back as "[1,2]"
    // and refused.
    if (again != line) return "JSON bytes are not canonical";
    // Earlier rows have already been handed over when a later one fails, so a caller must be ready
    // to discard what it gathered.
    each(parsed.value());
    if (lf == std::string_view::npos) return std::nullopt;
    // For the body "1\n22" the first line feed is at 1, so the next row starts at 2 and, with none
    // after it, is the last.
    start = lf + 1;
  }
}

data::Result<std::vector<JsonValue>, std::string> validate(std::string_view bytes, bool rows) {
  using R = data::Result<std::vector<JsonValue>, std::string>;
  std::vector<JsonValue> values;
  // Values gathered before a failure are dropped with the vector; the caller gets only the
  // message.
  if (std::optional<std::string> bad = validate_each(bytes, rows, [&](const JsonValue& v) { values.push_back(v); }))
    return R::err(std::move(*bad));
  return R::ok(std::move(values));
}

JsonValue json_unsigned(uint64_t value) { return JsonValue::number(std::to_string(value)); }

}  // namespace quarn::kernel
