// Literals: the values of number, string and tagged-template literals, built
// once per literal node and kept in the module's side table, and the literal
// reading of patterns. A literal that cannot be read faults only when it is
// evaluated.
#include <charconv>
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/machine.h"
#include "quarn_value/constructors.h"
#include "quarn_value/render.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::codes::GUARD_TYPE;
using value::fault;
using value::unexpected;

namespace {

// An optional sign, then one or more ASCII digits, within 64 signed bits.
std::optional<int64_t> read_int(std::string_view t) {
  std::string_view digits = t;
  // The sign is set aside only for the digit test, so a lone `-` or an empty text is refused and
  // `t[0]` below can be read.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // `std::from_chars` accepts a leading minus but not a plus, so `+7` has to reach it as `7`.
  if (t[0] == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // A number past 64 signed bits, such as 9223372036854775808, sets `ec` and yields nothing rather
  // than a wrapped value.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Digits, an optional fraction and an optional exponent, read to the nearest
// double.
std::optional<double> read_float(std::string_view t) {
  if (t.empty()) return std::nullopt;
  // `std::from_chars` would also read words such as `inf` and `nan`; the character test refuses
  // them first.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: in `1.2.3` the reading ends at the second point, so the
  // literal is refused. An exponent out of range, as in `1e999`, is refused through `ec`.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

// A failure is returned as data, an empty value paired with its fault, so that the outcome can be
// stored like a good literal. The second member is empty exactly when the value is usable.
ModuleCode::Literal Machine::build_literal(const Expr& e) {
  std::string_view t = text(e.span);
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
      if (auto v = read_int(t)) return {Value::from_int(*v), std::nullopt};
      return {Value(), fault(GUARD_TYPE, str_cat({"integer literal `", t, "` overflows `int`"}), e.span)};
    case ExprKind::Tag::Float:
      if (auto v = read_float(t)) return {Value::from_float(*v), std::nullopt};
      return {Value(), fault(GUARD_TYPE, str_cat({"malformed float literal `", t, "`"}), e.span)};
    case ExprKind::Tag::String: {
      const StringLit& lit = e.kind.get<ExprKind::String>().value;
      const syntax::LiteralLayout layout = layout_of(lit);
      std::string out;
      for (size_t i = 0; i < lit.parts.size(); ++i) {
        // Each part is taken as text without a test, so a string with interpolations must not come
        // here; `continue_interp` and `continue_template` handle those.
        Span s = lit.parts[i].get<StringPart::Text>().value;
        if (auto r = value::decode_literal_run(layout, text(s), i == 0, out, s); !r)
          return {Value(), std::move(r).error()};
      }
      return {Value::str(out), std::nullopt};
    }
    default: return {Value(), fault(GUARD_TYPE, "pattern literals must be literal expressions", e.span)};
  }
}

// Unlike `build_literal`, this also accepts booleans, null, unit and a negated number, and it
// hands a fault straight back to the caller.
Expected<Value, RtError> Machine::literal_value(const Expr& e) {
  std::string_view t = text(e.span);
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
      if (auto v = read_int(t)) return Value::from_int(*v);
      return unexpected(fault(GUARD_TYPE, "malformed integer literal", e.span));
    case ExprKind::Tag::Float:
      if (auto v = read_float(t)) return Value::from_float(*v);
      return unexpected(fault(GUARD_TYPE, "malformed float literal", e.span));
    case ExprKind::Tag::Bool: return Value::from_bool(e.kind.get<ExprKind::Bool>().value);
    case ExprKind::Tag::Null: return Value::null();
    case ExprKind::Tag::Unit: return Value::unit();
    case ExprKind::Tag::String: {
      const StringLit& lit = e.kind.get<ExprKind::String>().value;
      // A tagged string is no pattern literal: leaving the switch reaches the general fault at the
      // end.
      if (lit.tag) break;
      const syntax::LiteralLayout layout = layout_of(lit);
      std::string out;
      for (size_t i = 0; i < lit.parts.size(); ++i) {
        if (lit.parts[i].is<StringPart::Interpolation>())
          return unexpected(fault(GUARD_TYPE, "interpolation is not allowed in pattern literals", e.span));
        Span s = lit.parts[i].get<StringPart::Text>().value;
        if (auto r = value::decode_literal_run(layout, text(s), i == 0, out, s); !r)
          return unexpected(std::move(r).error());
      }
      return Value::str(out);
    }
    case ExprKind::Tag::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      if (u.op != UnaryOp::Minus) break;
      auto inner = literal_value(*u.operand);  // bounded: a minus over one literal
      if (!inner) return inner;
      if (inner->is(value::ValueTag::Int)) {
        // INT64_MIN has no positive counterpart in 64 bits, so negating it would be signed
        // overflow, which is undefined.
        if (inner->as_int() == INT64_MIN) return unexpected(fault(GUARD_TYPE, "malformed integer literal", e.span));
        return Value::from_int(-inner->as_int());
      }
      if (inner->is(value::ValueTag::Float)) return Value::from_float(-inner->as_float());
      return unexpected(fault(GUARD_TYPE, "malformed literal", e.span));
    }
    default: break;
  }
  return unexpected(fault(GUARD_TYPE, "pattern literals must be literal expressions", e.span));
}

// Builds the string from `part` onwards, stopping at each interpolation. With the parts text `a`,
// expression `x`, text `b`, a call at part 0 decodes `a`, leaves a frame holding index 2 and "a",
// and schedules `x`; a call at part 2 appends `b` and pushes the finished string.
Step Machine::continue_interp(const StringLit& lit, uint32_t part, std::string so_far) {
  const syntax::LiteralLayout layout = layout_of(lit);
  for (uint32_t i = part; i < lit.parts.size(); ++i) {
    const StringPart& p = lit.parts[i];
    if (const auto* t = p.get_if<StringPart::Text>()) {
      // `i == 0` marks the literal's own first part, not the first one after a resumption, so a
      // call that starts at part 2 passes false.
      if (auto r = value::decode_literal_run(layout, text(t->value), i == 0, so_far, t->value); !r)
        return unexpected(std::move(r).error());
      continue;
    }
    Frame& next = push(FrameKind::KInterp, &lit, lit.span);
    // The index points past the interpolation; storing `i` would evaluate the same expression
    // again.
    next.index = i + 1;
    next.value = Value::str(so_far);
    return eval_next(p.get<StringPart::Interpolation>().value);
  }
  values_.push_back(Value::str(so_far));
  return {};
}

// `state` carries the values so far in `items`, the finished text parts as
// an array of strings in `value`, and the current text as the last part.
Step Machine::continue_template(const StringLit& lit, uint32_t part, Frame state) {
  // The finished texts travel between resumptions as an array value in the frame and are unpacked
  // into plain strings here.
  std::vector<std::string> parts;
  for (const Value& v : state.value.array_items()) parts.emplace_back(v.as_str());
  const syntax::LiteralLayout layout = layout_of(lit);
  std::string current;
  for (uint32_t i = part; i < lit.parts.size(); ++i) {
    const StringPart& p = lit.parts[i];
    if (const auto* t = p.get_if<StringPart::Text>()) {
      if (auto r = value::decode_literal_run(layout, text(t->value), i == 0, current, t->value); !r)
        return unexpected(std::move(r).error());
      continue;
    }
    // The text before an interpolation is stored even when empty, which keeps texts and values
    // aligned. Two adjacent interpolations with no text around them give three empty texts, the
    // last added after the loop.
    parts.push_back(std::move(current));
    std::vector<Value> texts;
    for (const std::string& s : parts) texts.push_back(Value::str(s));
    Frame next{FrameKind::KTemplate, false, 0, i + 1, &lit, state.span, Value::array(std::move(texts)),
               std::move(state.items), {}, {}, {}};
    // The frame goes on the stack before the expression is scheduled, so it lies beneath that work
    // and resumes after it.
    frames_.push_back(std::move(next));
    return eval_next(p.get<StringPart::Interpolation>().value);
  }
  parts.push_back(std::move(current));
  // The tag is dereferenced unchecked, so only a tagged literal may be passed to this method.
  values_.push_back(value::make_template(std::string(text(*lit.tag)), std::move(parts), std::move(state.items)));
  return {};
}

}  // namespace quarn::interp
