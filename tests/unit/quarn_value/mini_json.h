// A small JSON reader for the leaf-vector runner only (test code). It keeps
// object members in their written order and reads integers exactly as signed
// 64-bit numbers. To be replaced by the toolchain's JSON library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::value::testing {

struct Json {
  enum class Kind { Null, Bool, Int, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;  // Number: written with a fraction or an exponent
  std::string text;   // String
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  bool is(Kind k) const { return kind == k; }
  const Json* get(std::string_view key) const {
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
};

// Parses one JSON text; on failure returns false and sets `error`.
bool parse_json(std::string_view text, Json& out, std::string& error);

}  // namespace quarn::value::testing
