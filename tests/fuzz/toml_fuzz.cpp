// libFuzzer harness for the TOML reader and writers. Properties: no crash;
// every message names its line; a parsed tree converts to JSON text that the
// JSON reader accepts; stringify of a parsed tree reads back to the same tree.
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
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::data;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = toml_parse_text(text);
  if (!parsed) {
    check(parsed.error().starts_with("TOML.parse: line "));
    return 0;
  }
  std::string json;
  write_json_node(json, toml_to_json_value(parsed.value()));
  check(json_parse(json).is_ok());

  std::string inline_form;
  write_toml_inline(inline_form, parsed.value());

  auto document = toml_stringify(parsed.value());
  check(document.is_ok());  // a parsed tree is a table and holds only readable floats
  auto read = toml_parse_text(document.value());
  check(read.is_ok());
  std::string again;
  write_json_node(again, toml_to_json_value(read.value()));
  check(json == again);
  return 0;
}
