// Literals as the runtime reads them: integers in canonical decimal, floats
// as their exact bit pattern (never a Python float literal, whose reading
// could differ), strings as Python string literals of the text after
// Quarn's own escapes are decoded.
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_syntax/literal_layout.h"
#include "quarn_value/constructors.h"

namespace quarn::emit_py {

namespace {

std::string without_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '_') out.push_back(c);
  return out;
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits, an optional fraction and an optional exponent, after an optional
// sign: the text of a float literal.
bool is_float_text(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!is_digits(s.substr(i))) return false;
    return true;
  }
  return i == s.size();
}

// Decodes one raw text run of a literal, laid out as the literal's kind
// asks (a multiline literal sheds its leading line break and closing
// indent); false on an escape the language does not know.
bool decode_run(const syntax::LiteralLayout& layout, const syntax::StringLit& lit, size_t part, const Ctx& ctx,
                std::string& out) {
  const diag::Span run = lit.parts[part].get<syntax::StringPart::Text>().value;
  return value::decode_literal_run(layout, ctx.text(run), part == 0, out, run).has_value();
}

syntax::LiteralLayout layout_of(const syntax::StringLit& lit, const Ctx& ctx) {
  return syntax::literal_layout(lit, [&ctx](diag::Span s) { return ctx.text(s); });
}

}  // namespace

void emit_int_literal(std::string_view text, PyOut& out) {
  const std::string t = without_separators(text);
  std::string_view d = t;
  bool negative = false;
  if (!d.empty() && (d.front() == '+' || d.front() == '-')) {
    negative = d.front() == '-';
    d.remove_prefix(1);
  }
  if (!is_digits(d)) malformed("integer");
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), magnitude);
  if (ec != std::errc() || end != d.data() + d.size()) malformed("integer");
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) malformed("integer");
  if (negative && magnitude != 0) out.plain("-");
  out.number(magnitude);
}

void emit_float_literal(std::string_view text, diag::Span span, PyOut& out) {
  std::string t = without_separators(text);
  if (!is_float_text(t)) malformed("float", span);
  const bool negative = t.front() == '-';
  std::string_view digits = t;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (end != digits.data() + digits.size()) malformed("float", span);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: infinity, or zero for a tiny magnitude.
    const std::string copy(digits);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    malformed("float", span);
  }
  if (negative) v = -v;
  char buf[40];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  out.code("qrn_f64_from_bits(");
  out.plain(buf);
  out.code(")");
}

bool decode_string_run(const syntax::StringLit& lit, size_t part, const Ctx& ctx, std::string& out) {
  return decode_run(layout_of(lit, ctx), lit, part, ctx, out);
}

std::string decode_string_parts(const syntax::StringLit& lit, const Ctx& ctx) {
  const syntax::LiteralLayout layout = layout_of(lit, ctx);
  std::string decoded;
  for (size_t i = 0; i < lit.parts.size(); ++i) {
    if (const auto* interp = lit.parts[i].get_if<syntax::StringPart::Interpolation>())
      unsupported("interpolation in constant decoder", interp->value.span);
    if (!decode_run(layout, lit, i, ctx, decoded)) malformed("string escape");
  }
  return decoded;
}

void emit_string_literal(const syntax::StringLit& lit, Ctx& ctx, PyOut& out) {
  bool interpolated = false;
  for (const syntax::StringPart& part : lit.parts) interpolated = interpolated || part.is<syntax::StringPart::Interpolation>();
  if (!interpolated) {
    out.string_literal(decode_string_parts(lit, ctx));
    return;
  }
  const syntax::LiteralLayout layout = layout_of(lit, ctx);
  out.code("''.join([");
  for (size_t i = 0; i < lit.parts.size(); ++i) {
    if (i) out.plain(", ");
    if (const auto* interp = lit.parts[i].get_if<syntax::StringPart::Interpolation>()) {
      out.code("qrn_render(");
      emit_expr(interp->value, ctx, out);
      out.code(")");
      continue;
    }
    std::string decoded;
    if (!decode_run(layout, lit, i, ctx, decoded)) malformed("string escape");
    out.string_literal(decoded);
  }
  out.code("])");
}

// The template's strings are written before its values, while the parts are
// read in order: an escape that fails to decode is reported after the
// values of the interpolations before it have rendered (one of them may
// fail first), so runs are decoded ahead and the text written only when all
// of them decode.
void emit_template_expr(const syntax::StringLit& lit, Ctx& ctx, PyOut& out) {
  const syntax::LiteralLayout layout = layout_of(lit, ctx);
  std::vector<std::string> strings(1);
  for (size_t i = 0; i < lit.parts.size(); ++i) {
    if (lit.parts[i].is<syntax::StringPart::Interpolation>()) {
      strings.emplace_back();
      continue;
    }
    if (decode_run(layout, lit, i, ctx, strings.back())) continue;
    for (size_t j = 0; j < i; ++j)
      if (const auto* interp = lit.parts[j].get_if<syntax::StringPart::Interpolation>())
        emit_expr(interp->value, ctx, out);
    malformed("string escape");
  }
  out.code("qrn_make_template(");
  out.string_literal(ctx.text(*lit.tag));
  out.code(", [");
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i) out.plain(", ");
    out.string_literal(strings[i]);
  }
  out.code("], [");
  bool first = true;
  for (const syntax::StringPart& part : lit.parts) {
    const auto* interp = part.get_if<syntax::StringPart::Interpolation>();
    if (!interp) continue;
    if (!first) out.plain(", ");
    first = false;
    emit_expr(interp->value, ctx, out);
  }
  out.code("])");
}

}  // namespace quarn::emit_py
