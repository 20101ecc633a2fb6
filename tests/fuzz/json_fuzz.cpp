// libFuzzer harness for the JSON reader and writer. Properties: no crash; a
// parsed tree writes canonical text that parses back to the same text; error
// positions are 1-based; numbers keep their text and exact integers agree
// with it; a tree that converts to TOML stringifies to a document that reads;
// a part of a document outlives the document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_json.h"
#include "quarn_data/toml_reader.h"
#include "quarn_data/toml_writer.h"

namespace {

using namespace quarn::data;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_numbers(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Number: {
      auto exact = v.number_int();
      std::string_view lexeme = v.number_lexeme();
      if (exact && lexeme.find_first_of(".eE") == std::string_view::npos)
        check(std::to_string(*exact) == lexeme || (lexeme == "-0" && *exact == 0));
      break;
    }
    case JsonKind::Array:
      for (const JsonValue& item : v.items()) check_numbers(item);
      break;
    case JsonKind::Object:
      for (const JsonMember& m : v.members()) check_numbers(m.value());
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json_parse(text);
  if (!parsed) {
    check(parsed.error().line >= 1 && parsed.error().column >= 1);
    check(!debug_text(parsed.error()).empty());
    return 0;
  }
  check_numbers(parsed.value());
  std::string once;
  write_json_node(once, parsed.value());
  auto again = json_parse(once);
  check(again.is_ok());
  std::string twice;
  write_json_node(twice, again.value());
  check(once == twice);

  auto toml = json_to_toml_value(parsed.value());
  if (toml) {
    auto document = toml_stringify(toml.value());
    if (document) {
      auto read = toml_parse_text(document.value());
      check(read.is_ok());
      std::string before, after;
      write_json_node(before, toml_to_json_value(toml.value()));
      write_json_node(after, toml_to_json_value(read.value()));
      check(before == after);
    }
  }

  // The last part of the root, kept after the document is dropped, still
  // writes as it did.
  JsonValue part;
  std::string part_before;
  {
    auto reread = json_parse(text);
    check(reread.is_ok());
    const JsonValue& root = reread.value();
    if (!root.items().empty()) part = root.items().back();
    if (!root.members().empty()) part = root.members().back().value();
    write_json_node(part_before, part);
  }
  std::string part_after;
  write_json_node(part_after, part);
  check(part_before == part_after);
  return 0;
}
