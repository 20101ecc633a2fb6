// The one reference text of every runtime value (string interpolation, `join`,
// assertion messages, `Show`, `p` templates), the float rendering rule with its
// pinned vectors, and the tagged-template value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_value/call.h"
#include "quarn_value/value.h"

namespace quarn::value {

// A value's text within a fresh structural budget; a walk that runs out of
// budget ends with one "..." and no closing brackets.
std::string render(const Value& value);
// Appends the value's text with a fresh budget of its own, as string
// interpolation and `join` do for each value; strings are appended as they are.
void render_append(std::string& out, const Value& value);
// The string an interpolation builds: texts[0], the text of values[0],
// texts[1], and so on (one more text than values), each value rendered as by
// `render_append`. The only allocation is the result's, at its final length.
Value render_interpolation(std::span<const std::string> texts, std::span<const Value> values);
// Appends the value's text at `depth` with a shared fuel counter; false when
// the budget ran out (the text then ends with "...").
bool render_into(const Value& value, std::string& out, uint32_t& fuel, uint32_t depth);

// Integral values below 1e15 in magnitude get ".0" ("-0.0" included); every
// other finite value is the shortest round-trip digits in positional form,
// never with an exponent; every NaN is "NaN", infinities "inf" and "-inf".
std::string render_float(double x);
void append_float(std::string& out, double x);

struct FloatRenderGolden {
  std::string_view name;
  uint64_t bits;
  std::string_view render;
};
extern const std::array<FloatRenderGolden, 25> FLOAT_RENDER_GOLDENS;

// The payload of a tagged-template value. Only the tag "p" assembles a text
// (its parts and rendered values, backslashes turned into slashes); every
// other tag renders a fixed description and never shows its values.
class TemplateData : public QrnTemplate {
 public:
  std::string tag;
  std::vector<std::string> parts;  // n + 1 decoded literal runs around n values
  std::vector<Value> values;
  std::string normalized;  // the assembled text for "p", else empty

  std::string debug_description() const override;
  void render_into(std::string& out) const override;
};

Value make_template(std::string tag, std::vector<std::string> parts, std::vector<Value> values);

}  // namespace quarn::value
