// Why two values cannot be compared, ordered or used as a key. Call sites
// turn it into the QRN5007 stop with `cmp_guard` at their own span.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::value {

struct CmpError {
  enum class Kind : uint8_t { NotComparable, RecordShape, Fuel };
  Kind kind;
  std::string_view text;  // the kind text of NotComparable; empty otherwise

  static constexpr CmpError not_comparable(std::string_view kind_text) {
    return {Kind::NotComparable, kind_text};
  }
  static constexpr CmpError record_shape() { return {Kind::RecordShape, {}}; }
  static constexpr CmpError fuel() { return {Kind::Fuel, {}}; }
  friend constexpr bool operator==(const CmpError& a, const CmpError& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

}  // namespace quarn::value
