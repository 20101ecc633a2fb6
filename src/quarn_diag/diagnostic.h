// Diagnostics as plain values: every pass returns a list of them and renderers
// read them without feeding anything back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"

namespace quarn::diag {

enum class Severity : uint8_t { Error, Warning };
std::string_view as_str(Severity s);

struct Label {
  Span span;
  std::string message;
  friend bool operator==(const Label&, const Label&) = default;
};

// A stable code such as "QRN2001". Producers define their codes as constants;
// the format is checked by is_well_formed, not enforced on construction.
struct Code {
  std::string_view text;
  constexpr std::string_view as_str() const { return text; }
  // Seven bytes: "QRN" and four ASCII digits.
  constexpr bool is_well_formed() const {
    if (text.size() != 7 || text.substr(0, 3) != "QRN") return false;
    for (size_t i = 3; i < 7; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  }
  friend constexpr bool operator==(Code a, Code b) { return a.text == b.text; }
};

struct Diagnostic {
  Code code;
  Severity severity = Severity::Error;
  std::string message;
  Label primary;
  std::vector<Label> secondary;
  std::vector<std::string> notes;

  static Diagnostic error(Code code, std::string message, Label primary) {
    return Diagnostic{code, Severity::Error, std::move(message), std::move(primary), {}, {}};
  }
  static Diagnostic warning(Code code, std::string message, Label primary) {
    return Diagnostic{code, Severity::Warning, std::move(message), std::move(primary), {}, {}};
  }
  Diagnostic with_secondary(Span span, std::string message) && {
    secondary.push_back(Label{span, std::move(message)});
    return std::move(*this);
  }
  Diagnostic with_note(std::string note) && {
    notes.push_back(std::move(note));
    return std::move(*this);
  }
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

using Diagnostics = std::vector<Diagnostic>;

// The one admission rule: a stream fails when it holds at least one error.
bool has_errors(const std::vector<Diagnostic>& diags);

// Static-semantics guard codes, raised by the checker at compile time and by
// both engines at run time.
namespace guard_codes {
#define QUARN_CODE_guard QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_guard
}  // namespace guard_codes

// Extern-function codes shared by the resolver, the driver and the checker.
namespace extern_codes {
#define QUARN_CODE_externs QUARN_DEFINE_CODE
#include "quarn_diag/codes.def"
#undef QUARN_CODE_externs
}  // namespace extern_codes

}  // namespace quarn::diag
