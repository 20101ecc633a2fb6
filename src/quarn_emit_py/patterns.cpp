// Pattern conditions and bindings, guards, and the writing of bindings.
// Conditions are built as text by appending; a pattern nested deeper than
// Python reads brackets is declined before its text grows.
#include "quarn_emit_py/patterns.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_emit_py/statements.h"
#include "quarn_emit_py/type_specs.h"
#include "quarn_syntax/ast_queries.h"

namespace quarn::emit_py {

namespace {

using syntax::ExprKind;
using syntax::PatternKind;

// Does not return, so a caller may end a branch or a lookup with it and go on as if the test had
// passed. The span decides which part of the pattern the message points at.
[[noreturn]] void match_pattern(diag::Span span) { unsupported("match pattern", span); }

// The largest uint64_t has 20 digits, so the 24-byte buffer cannot run out and the error code of
// to_chars needs no check. to_chars writes no terminator, which is why the length is taken from
// the returned end.
void append_number(std::string& out, uint64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// The longest value, the lowest int64_t, takes 19 digits and a sign, which also fits in 24 bytes.
void append_signed(std::string& out, int64_t n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// "(" + parts joined by " and " + ")".
std::string all_of(const std::vector<std::string>& parts) {
  // No parts would give `()`, Python's empty tuple, which counts as false. The callers put at
  // least one test in first. The order of the parts is kept, and it matters: `and` stops at the
  // first false part, so a type test has to stand before the parts that index or read the value.
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(" and ");
    out.append(parts[i]);
  }
  out.push_back(')');
  return out;
}

// Whether a literal pattern's expression is one a pattern may hold.
bool literal_pattern_expr(const syntax::Expr& e) {
  using T = ExprKind::Tag;
  switch (e.kind.tag()) {
    case T::Int:
    case T::Float:
    case T::Bool:
    case T::Null:
    case T::Unit: return true;
    case T::String: return syntax::plain_string(e.kind.get<ExprKind::String>().value);
    // A sign may stand directly before a number and nothing else: `-3` passes, while `- -3` does
    // not, since its operand is itself a unary expression.
    case T::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      if (u.op == syntax::UnaryOp::Not) return false;
      return u.operand->kind.is<ExprKind::Int>() || u.operand->kind.is<ExprKind::Float>();
    }
    default: return false;
  }
}

// Walks a pattern tree and gives the Python condition that tests it, with the names it binds and
// the text of each name's value. `s` is the Python expression for the value at the current place;
// going down lengthens that text instead of storing the part in a variable. For `Some(x)` on `v`,
// with no enum declaring `x`, the condition is `(isinstance(v, Some) and True)` and `x` has the
// value `v.value`. Nothing is assigned here: the bindings are handed back for the caller to write.
struct PatternWriter {
  Ctx& ctx;
  // Counts the levels open at this moment, not the patterns seen so far, so a wide pattern does
  // not use it up.
  int depth = 0;

  // The one way down the tree: the methods below recurse through `(*this)(...)` and not through
  // `write`, since a direct call to `write` would skip the depth check.
  PatternCondition operator()(const std::string& s, const syntax::Pattern& p) {
    // Every level below adds a bracket to the condition or a binding's
    // value: past what Python reads, the pattern is declined here, before
    // its text grows with each level.
    if (depth >= kMaxPythonBrackets) unsupported(kTooDeep, p.span);
    ++depth;
    PatternCondition out = write(s, p);
    --depth;
    return out;
  }

  PatternCondition write(const std::string& s, const syntax::Pattern& p) {
    using T = PatternKind::Tag;
    switch (p.kind.tag()) {
      // A pattern that accepts everything still gives a condition, so callers can join it with
      // `and` or `or` without a special case for empty text.
      case T::Wildcard: return {"True", {}};
      case T::Literal: return literal(s, *p.kind.get<PatternKind::Literal>().value, p.span);
      case T::Range: return range(s, p);
      case T::Binding: return binding(s, ctx.text(p.kind.get<PatternKind::Binding>().value.span));
      // The name binds whenever the type matches. Unlike a bare name, it is not looked up among
      // the enum variants.
      case T::Typed: {
        const auto& t = p.kind.get<PatternKind::Typed>();
        std::string cond = "qrn_type_matches(" + s + ", " + emit_type_spec_for_pattern(t.ty, ctx) + ")";
        return {std::move(cond), {PatternBinding::always(std::string(ctx.text(t.name.span)), s)}};
      }
      case T::Constructor: return constructor(s, p);
      case T::List: return list(s, p.kind.get<PatternKind::List>().value);
      case T::Record: return record(s, p.kind.get<PatternKind::Record>().value);
      case T::NominalRecord: return nominal_record(s, p);
      case T::Or: return alternatives(s, p);
    }
    // Ends the function for a tag that has no case in the switch.
    match_pattern(p.span);
  }

  // Parentheses are dropped before the check, so `(3)` is treated as `3`. The check comes before
  // the literal is rendered, so a refused expression writes nothing. The literal is rendered under
  // its own span, while qrn_eq is given the span of the whole pattern.
  PatternCondition literal(const std::string& s, const syntax::Expr& value, diag::Span span) {
    const syntax::Expr& e = strip_parens(value);
    if (!literal_pattern_expr(e)) match_pattern(e.span);
    PyOut text;
    with_span(e.span, [&] { emit_expr_inner(e, ctx, text); });
    std::string cond = "qrn_eq(" + s + ", " + text.text() + ", " + span_text(span) + ")";
    return {std::move(cond), {}};
  }

  PatternCondition range(const std::string& s, const syntax::Pattern& p) {
    const auto& r = p.kind.get<PatternKind::Range>();
    const std::optional<int64_t> lo = range_pattern_endpoint(*r.lo, ctx);
    const std::optional<int64_t> hi = range_pattern_endpoint(*r.hi, ctx);
    if (!lo || !hi) unsupported("range pattern endpoint shape", p.span);
    // `type(...) is int` is used because isinstance would let booleans through: in Python `True`
    // is an int and would fall within 0 to 2. It also stands first, so a value that is not an int
    // is never compared with the ends. With ends 1 and 5, not inclusive, on `v` this gives
    // `(type(v) is int and v >= 1 and v < 5)`.
    std::string cond = "(type(" + s + ") is int and " + s + " >= ";
    append_signed(cond, *lo);
    cond.append(" and ").append(s).append(r.inclusive ? " <= " : " < ");
    append_signed(cond, *hi);
    cond.push_back(')');
    return {std::move(cond), {}};
  }

  // A bare name has two readings. If no enum declares it as a variant, it matches anything and
  // binds. If one does, the match is left to a runtime helper and the binding carries `binds_if`,
  // a Python condition that must hold before the name is assigned.
  PatternCondition binding(const std::string& s, std::string_view name) {
    const std::vector<std::string>& owners = enum_owner_names_declaring_variant(ctx, name);
    if (owners.empty()) return {"True", {PatternBinding::always(std::string(name), s)}};
    const std::string tuple = quoted_tuple(owners);
    std::string cond = "qrn_enum_bare_variant_matches(" + s + ", " + tuple + ", " + py_string(name) + ")";
    PatternBinding b{std::string(name), s, "qrn_enum_bare_variant_binds(" + s + ", " + tuple + ")"};
    return {std::move(cond), {std::move(b)}};
  }

  static std::string quoted_tuple(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& n : names) quoted.push_back(py_string(n));
    return py_tuple(quoted);
  }

  // `(isinstance(S, K) and C)` over the one sub-pattern at `S.value`.
  PatternCondition wrapped(const std::string& s, std::string_view test, const syntax::Pattern& sub) {
    // `test` arrives with an opening bracket that it does not close; the bracket appended below
    // closes it. The test has to come before the inner condition, because `.value` may be read
    // only once the class is known. The inner bindings pass through unchanged.
    PatternCondition inner = (*this)(s + ".value", sub);
    inner.condition = std::string(test) + " and " + inner.condition + ")";
    return inner;
  }

  // The order of the lookups decides what a name means: the built-in constructors first, then
  // newtypes, then enum variants. A built-in name with another number of arguments, such as `Some`
  // with two, is not refused at once but falls through to the later lookups, and is declined if
  // neither knows it.
  PatternCondition constructor(const std::string& s, const syntax::Pattern& p) {
    const auto& c = p.kind.get<PatternKind::Constructor>();
    const std::string_view name = ctx.text(c.name.span);
    const size_t n = c.args.size();
    if (name == "Some" && n == 1) return wrapped(s, "(isinstance(" + s + ", Some)", c.args[0]);
    // The empty option is Python's own `None`, so an identity test is enough and there is no
    // payload to go into.
    if (name == "None" && n == 0) return {s + " is None", {}};
    if (name == "Ok" && n == 1) return wrapped(s, "(isinstance(" + s + ", Ok)", c.args[0]);
    if (name == "Err" && n == 1) return wrapped(s, "(isinstance(" + s + ", Err)", c.args[0]);
    if (auto it = ctx.newtypes.find(name); it != ctx.newtypes.end()) {
      // A newtype has one payload. Another count is declined here, even if an enum declares a
      // variant of the same name.
      if (n != 1) match_pattern(p.span);
      return wrapped(s, "(qrn_is_newtype(" + s + ", " + py_string(it->second.name) + ")", c.args[0]);
    }
    if (enum_owner_names_declaring_variant(ctx, name).empty()) match_pattern(p.span);
    return enum_pattern(s, name, c.args, p.span);
  }

  PatternCondition enum_pattern(const std::string& s, std::string_view variant, const syntax::List<syntax::Pattern>& subs,
                                diag::Span span) {
    const std::vector<std::string>& owners = enum_owner_names_declaring_variant(ctx, variant);
    if (owners.empty()) match_pattern(span);
    // The helper gets the owners, the variant name and the number of sub-patterns, and its call is
    // the first part, so the payloads are indexed only after it has accepted the value. For a
    // variant with sub-patterns `_` and `x` on `v`, the count is 2, the sub-conditions are both
    // `True`, and `x` is read from `v.payloads[1]`. A variant written without arguments leaves the
    // helper call alone in the brackets.
    std::string head = "qrn_enum_pattern(" + s + ", " + quoted_tuple(owners) + ", " + py_string(variant) + ", ";
    append_number(head, subs.size());
    head.append(", ").append(span_text(span)).push_back(')');
    std::vector<std::string> conds{std::move(head)};
    std::vector<PatternBinding> bindings;
    for (size_t i = 0; i < subs.size(); ++i) {
      std::string at = s + ".payloads[";
      append_number(at, i);
      at.push_back(']');
      PatternCondition sub = (*this)(at, subs[i]);
      conds.push_back(std::move(sub.condition));
      for (PatternBinding& b : sub.bindings) bindings.push_back(std::move(b));
    }
    return {all_of(conds), std::move(bindings)};
  }

  PatternCondition list(const std::string& s, const syntax::List<syntax::ListPatternElem>& elems) {
    const size_t n = elems.size();
    std::optional<size_t> rest;
    for (size_t i = 0; i < n; ++i)
      if (elems[i].is<syntax::ListPatternElem::Rest>()) {
        rest = i;
        break;
      }
    // Has to stay first: the length test and the indexing after it would raise in Python on a
    // value that has no length.
    std::vector<std::string> conds{"isinstance(" + s + ", list)"};
    std::vector<PatternBinding> bindings;
    // Writes one element's pattern at the place `at`, adding its condition and its bindings
    // together so that both keep the same order.
    const auto element = [&](std::string at, const syntax::ListPatternElem& el) {
      PatternCondition sub = (*this)(at, el.get<syntax::ListPatternElem::Pattern>().value);
      conds.push_back(std::move(sub.condition));
      for (PatternBinding& b : sub.bindings) bindings.push_back(std::move(b));
    };
    const auto index = [&](size_t i) {
      std::string at = s + "[";
      append_number(at, i);
      at.push_back(']');
      return at;
    };
    std::string len = "len(" + s + ")";
    // Without a rest element the length must be exact. An empty list pattern therefore tests for
    // length 0 and matches only an empty list.
    if (!rest) {
      std::string c = len + " == ";
      append_number(c, n);
      conds.push_back(std::move(c));
      for (size_t i = 0; i < n; ++i) element(index(i), elems[i]);
      return {all_of(conds), std::move(bindings)};
    }
    // `r` elements stand before the rest and `k` after it. As `r` is below `n`, the subtraction
    // cannot wrap. The rest may take nothing, so the list needs at least `n - 1` elements.
    const size_t r = *rest, k = n - r - 1;
    std::string c = len + " >= ";
    append_number(c, n - 1);
    conds.push_back(std::move(c));
    for (size_t i = 0; i < r; ++i) element(index(i), elems[i]);
    // Elements after the rest are found from the end, since their index depends on the length at
    // run time. With one element before the rest and two after, `n` is 4, `r` is 1 and `k` is 2:
    // the length must be at least 3, and the last two are read at `v[len(v) - 2 + 0]` and
    // `v[len(v) - 2 + 1]`. For a list of five these are indexes 3 and 4.
    for (size_t j = 0; j < k; ++j) {
      std::string at = s + "[" + len + " - ";
      append_number(at, k);
      at.append(" + ");
      append_number(at, j);
      at.push_back(']');
      element(std::move(at), elems[r + 1 + j]);
    }
    // A rest without a sub-pattern tests and binds nothing. One with a sub-pattern is written
    // after the tail elements, so its condition runs last and its bindings stand last.
    if (const auto& sub = elems[r].get<syntax::ListPatternElem::Rest>().value) {
      std::string at = s + "[";
      append_number(at, r);
      at.push_back(':');
      // The end of the slice is written only when elements follow the rest. In the example above
      // the slice is `v[1:len(v) - 2]`; with `k` at 0 it is `v[1:]`. A Python slice of a list is a
      // new list, so the bound name does not share storage with the matched one.
      if (k > 0) {
        at.append(len).append(" - ");
        append_number(at, k);
      }
      at.push_back(']');
      PatternCondition inner = (*this)(at, *sub);
      conds.push_back(std::move(inner.condition));
      for (PatternBinding& b : inner.bindings) bindings.push_back(std::move(b));
    }
    return {all_of(conds), std::move(bindings)};
  }

  PatternCondition record(const std::string& s, const syntax::List<syntax::RecordPatternField>& fields) {
    // Both tests read the attribute through getattr with a default, so a value of another kind
    // gives false and does not raise. The second turns away records that carry a string id.
    std::vector<std::string> conds{"isinstance(getattr(" + s + ", \"__quarn_record_fields__\", None), tuple)",
                                   "not isinstance(getattr(" + s + ", \"__quarn_record_id__\", None), str)"};
    std::vector<PatternBinding> bindings;
    for (const syntax::RecordPatternField& f : fields) {
      const std::string_view name = ctx.text(f.name.span);
      const std::string pyq = py_string(mangle(name)), q = py_string(name);
      // The Python name and the source name must be found together in one entry. The number of
      // fields is not compared, so a record with more fields than the pattern names still matches.
      // This test goes in before the field's own sub-condition, which reads the field.
      conds.push_back("any(_py == " + pyq + " and _source == " + q + " for _py, _source in " + s +
                      ".__quarn_record_fields__)");
      std::string value = "qrn_record_field(" + s + ", " + pyq + ", " + q + ", " + span_text(f.span) + ")";
      field(std::move(value), name, f, conds, bindings);
    }
    return {all_of(conds), std::move(bindings)};
  }

  void field(std::string value, std::string_view name, const syntax::RecordPatternField& f,
             std::vector<std::string>& conds, std::vector<PatternBinding>& bindings) {
    // A field without a pattern binds its own name, even if an enum declares a variant so named.
    // With a pattern, only the names inside that pattern are bound, not the field's.
    if (!f.pattern) {
      bindings.push_back(PatternBinding::always(std::string(name), std::move(value)));
      return;
    }
    PatternCondition sub = (*this)(value, *f.pattern);
    conds.push_back(std::move(sub.condition));
    for (PatternBinding& b : sub.bindings) bindings.push_back(std::move(b));
  }

  PatternCondition nominal_record(const std::string& s, const syntax::Pattern& p) {
    const auto& r = p.kind.get<PatternKind::NominalRecord>();
    auto it = ctx.nominal_records.find(ctx.text(r.name.span));
    if (it == ctx.nominal_records.end()) match_pattern(r.name.span);
    const NominalRecordDef& def = it->second;
    std::vector<std::string> conds{"isinstance(" + s + ", " + def.class_name + ")"};
    std::vector<PatternBinding> bindings;
    for (const syntax::RecordPatternField& f : r.fields) {
      const std::string_view name = ctx.text(f.name.span);
      // Declared fields are known while the code is written, so an unknown one is declined here
      // and the condition needs no runtime test for it. After the isinstance test the field can be
      // read as a plain attribute.
      const bool declared = std::any_of(def.fields.begin(), def.fields.end(),
                                        [&](const NominalRecordField& d) { return d.name == name; });
      if (!declared) match_pattern(f.span);
      field(s + "." + mangle(name), name, f, conds, bindings);
    }
    // Happens when no field has a sub-pattern. The lone isinstance call needs no brackets around
    // it.
    if (conds.size() == 1) return {std::move(conds[0]), std::move(bindings)};
    return {all_of(conds), std::move(bindings)};
  }

  PatternCondition alternatives(const std::string& s, const syntax::Pattern& p) {
    const auto& alts = p.kind.get<PatternKind::Or>().value;
    // The alternatives are all kept before anything is joined, since their conditions are used
    // twice: in the joined condition, and again in the value of each bound name.
    std::vector<PatternCondition> written;
    written.reserve(alts.size());
    for (const syntax::Pattern& alt : alts) written.push_back((*this)(s, alt));
    // A bare variant name binds only a value of no enum declaring it, which
    // no checked arm reads: the alternatives agree on the other names.
    const auto sorted_names = [&](const PatternCondition& alt) {
      // Sorted, so that alternatives may bind the same names in different orders. The views point
      // into the strings held by `written`, which must stay unchanged while names are compared. A
      // name bound twice without a condition within one alternative is declined.
      std::vector<std::string_view> names;
      for (const PatternBinding& b : alt.bindings)
        if (!b.binds_if) names.push_back(b.name);
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end()) match_pattern(p.span);
      return names;
    };
    std::vector<std::string_view> first;
    for (size_t i = 0; i < written.size(); ++i) {
      std::vector<std::string_view> names = sorted_names(written[i]);
      if (i == 0)
        first = std::move(names);
      else if (names != first)
        match_pattern(p.span);
    }
    std::string cond;
    // No alternatives match nothing, and brackets with nothing inside would be an empty tuple.
    if (written.empty()) {
      cond = "False";
    } else {
      cond = "(";
      for (size_t i = 0; i < written.size(); ++i) {
        if (i) cond.append(" or ");
        cond.append(written[i].condition);
      }
      cond.push_back(')');
    }
    std::vector<PatternBinding> bindings;
    // The first alternative supplies the list of names and their order, which the check above has
    // shown to be enough for the rest. Names with a `binds_if` are dropped from the result.
    if (!written.empty())
      for (const PatternBinding& named : written[0].bindings) {
        if (named.binds_if) continue;
        // `(V1 if C1 else (V2 if C2 else ... qrn_impossible_match(S, SPAN)))`,
        // written front to back with the closing brackets last.
        std::string value;
        // The alternatives are tried in the same order as in the condition, so the value comes
        // from the first one that matches. For `Ok(x)` or `Err(x)` on `v`, `x` becomes `(v.value
        // if (isinstance(v, Ok) and True) else (v.value if (isinstance(v, Err) and True) else
        // qrn_impossible_match(v, SPAN)))`.
        for (const PatternCondition& alt : written) {
          // The search cannot come up empty, because the names were compared above; the
          // dereference below relies on that.
          const auto b = std::find_if(alt.bindings.begin(), alt.bindings.end(),
                                      [&](const PatternBinding& x) { return x.name == named.name && !x.binds_if; });
          value.append("(").append(b->value).append(" if ").append(alt.condition).append(" else ");
        }
        value.append("qrn_impossible_match(").append(s).append(", ").append(span_text(p.span)).append(")");
        value.append(written.size(), ')');
        bindings.push_back(PatternBinding::always(named.name, std::move(value)));
      }
    return {std::move(cond), std::move(bindings)};
  }
};

}  // namespace

namespace {

// A bare name that some enum declares as a variant matches that variant, and
// binds only a value of no such enum, so one pattern may name it at several
// places (`{ l: R, r: R }`). The name is bound once: by the first place that
// binds it.
void merge_conditional_bindings(std::vector<PatternBinding>& bindings) {
  std::vector<PatternBinding> merged;
  merged.reserve(bindings.size());
  for (PatternBinding& b : bindings) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const PatternBinding& m) { return m.name == b.name; });
    // Two entries are joined only if both are conditional. A name bound without a condition keeps
    // its own entry, so a repeated one stays repeated.
    if (same == merged.end() || !same->binds_if || !b.binds_if) {
      merged.push_back(std::move(b));
      continue;
    }
    // The value has to be rebuilt before the condition, as it uses the old `binds_if`. With values
    // A and B under conditions CA and CB, the result is `(A if CA else B)` under `(CA or CB)`. In
    // the other order A would also be chosen when only CB holds. The value means something only
    // where the joined condition is true, since its else part does not test CB.
    same->value = "(" + same->value + " if " + *same->binds_if + " else " + b.value + ")";
    same->binds_if = "(" + *same->binds_if + " or " + *b.binds_if + ")";
  }
  bindings = std::move(merged);
}

}  // namespace

// The scrutinee's text is copied into the tests and the binding values, so Python may evaluate it
// many times: pass a name or other text that can be repeated without side effects. Merging waits
// until the whole tree is written, because places that share a name can lie in different branches.
PatternCondition emit_pattern_condition(std::string_view scrutinee, const syntax::Pattern& pattern, Ctx& ctx) {
  PatternCondition pc = PatternWriter{ctx}(std::string(scrutinee), pattern);
  merge_conditional_bindings(pc.bindings);
  return pc;
}

// Reads an endpoint from its source text and gives nothing for a form it does not take. An
// endpoint is plain decimal digits with an optional minus before them, so `10` and `-10` are read,
// while `0x10` and `1_000` are not. The caller turns an empty result into a refusal of the whole
// range.
std::optional<int64_t> range_pattern_endpoint(const syntax::Expr& e, const Ctx& ctx) {
  const auto decimal = [&](const syntax::Expr& lit) -> std::optional<uint64_t> {
    if (!lit.kind.is<ExprKind::Int>()) return std::nullopt;
    const std::string_view digits = ctx.text(lit.span);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    // Digits beyond the range of uint64_t come back as an error from from_chars and give no
    // endpoint, not a wrapped number.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
  };
  if (const auto* u = e.kind.get_if<ExprKind::Unary>(); u && u->op == syntax::UnaryOp::Minus) {
    const std::optional<uint64_t> v = decimal(*u->operand);
    // The limit on the magnitude keeps both the cast and the negation within int64_t, so the
    // lowest endpoint read is -9223372036854775807.
    if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return -static_cast<int64_t>(*v);
  }
  const std::optional<uint64_t> v = decimal(e);
  if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*v);
}

const std::vector<std::string>& enum_owner_names_declaring_variant(const Ctx& ctx, std::string_view variant) {
  return ctx.enum_owners_of(variant);
}

// Adds the guard after the condition, so it runs only once the pattern has matched. At that point
// the arm's names are not yet assigned, so their values are passed to a lambda. With condition C,
// guard G and a name `p` of value V, the result is `(C and (lambda p: qrn_case_guard(G,
// SPAN))(V))`.
std::string emit_case_condition_with_guard(std::string condition, const std::vector<PatternBinding>& bindings,
                                           const syntax::Expr* guard, Ctx& ctx) {
  if (!guard) return condition;
  const std::string gspan = span_text(guard->span);
  PyOut g;
  // With no names to pass there is no lambda, so a `yield from` in the guard stays in the
  // surrounding function and needs no special form.
  if (bindings.empty()) {
    with_span(guard->span, [&] { emit_expr_inner(*guard, ctx, g); });
    return "(" + condition + " and qrn_case_guard(" + g.text() + ", " + gspan + "))";
  }
  // The guard reads the arm's names as the lambda's parameters, whatever an
  // outer binding of one of those names is called in Python.
  {
    CtxCopy copy(ctx);
    ctx.push_scope();
    for (const PatternBinding& b : bindings) {
      ctx.register_binding(b.name);
      // Must be the same name that is written as the lambda's parameter below; otherwise the guard
      // would read a name the lambda does not define.
      ctx.set_binding_py_name(b.name, mangle(b.name));
    }
    with_span(guard->span, [&] { emit_expr_inner(*guard, ctx, g); });
  }
  // In cooperative code a guard holding `yield from` would make the lambda
  // a generator, always true as a condition: the lambda is then made a
  // generator whatever the guard holds (by an empty `yield from`) and driven
  // here for the guard's value.
  const bool driven = contains_yield_from_outside_strings(g.text());
  std::string out = "(" + condition + (driven ? " and (yield from (lambda " : " and (lambda ");
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (i) out.append(", ");
    append_mangled(out, bindings[i].name);
  }
  // The driven form is `(C and (yield from (lambda p: ((yield from ()), qrn_case_guard(G,
  // SPAN))[1])(V)))`. The pair exists to hold the empty `yield from`, and `[1]` picks the guard's
  // result out of it.
  out.append(driven ? ": ((yield from ()), qrn_case_guard(" : ": qrn_case_guard(");
  out.append(g.text()).append(", ").append(gspan);
  out.append(driven ? "))[1])(" : "))(");
  // The values are positional arguments, so they must follow the same order as the parameters
  // above.
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (i) out.append(", ");
    out.append(bindings[i].value);
  }
  out.append(driven ? ")))" : "))");
  return out;
}

// Gives the name of a pattern that is nothing but a name, with or without a type. It does not ask
// whether an enum declares that name, so a caller cannot take the result as proof that the name
// binds.
std::optional<std::string> direct_binding_pattern_name(const syntax::Pattern& pattern, const Ctx& ctx) {
  if (const auto* b = pattern.kind.get_if<PatternKind::Binding>()) return std::string(ctx.text(b->value.span));
  if (const auto* t = pattern.kind.get_if<PatternKind::Typed>()) return std::string(ctx.text(t->name.span));
  return std::nullopt;
}

// Recognises `m.get(k)` matched against `Some(f)` and passes on what the context knows of the
// callable stored in `m` under `k`, paired with the name `f`. Each step that does not fit this
// shape gives no hint, which leaves the binding to be registered in the ordinary way.
CallableHint map_get_pattern_callable_params(const syntax::Expr& scrutinee, const syntax::Pattern& pattern,
                                             const Ctx& ctx) {
  const auto* c = pattern.kind.get_if<PatternKind::Constructor>();
  if (!c || ctx.text(c->name.span) != "Some" || c->args.size() != 1) return std::nullopt;
  std::optional<std::string> name = direct_binding_pattern_name(c->args[0], ctx);
  if (!name) return std::nullopt;
  const auto* call = strip_parens(scrutinee).kind.get_if<ExprKind::Call>();
  if (!call || call->args.size() != 1 || !call->args[0].is<syntax::CallArg::Positional>()) return std::nullopt;
  const auto* member = strip_parens(*call->callee).kind.get_if<ExprKind::Member>();
  if (!member || ctx.text(member->field.span) != "get") return std::nullopt;
  std::optional<ParamList> params =
      ctx.map_callable_params_for_key(*member->object, call->args[0].get<syntax::CallArg::Positional>().value);
  if (!params) return std::nullopt;
  return std::make_pair(std::move(*name), std::move(*params));
}

std::string register_pattern_binding_with_callable_params(const PatternBinding& binding, const CallableHint& hint,
                                                          Ctx& ctx, bool local) {
  std::string py = local ? ctx.new_local_py_name(binding.name) : ctx.new_binding_py_name(binding.name);
  ctx.register_binding(binding.name);
  if (hint && hint->first == binding.name) {
    // The lookup is not checked, so it depends on register_binding having just put the name into
    // the innermost scope. Keep that call before this block.
    BindingInfo& b = ctx.scopes.back().find(binding.name)->second;
    b.declared_callable_params = hint->second;
    b.callable_params = hint->second;
    b.has_callable_params = true;
  }
  ctx.set_binding_py_name(binding.name, py);
  return py;
}

void emit_pattern_bindings_with_callable_params(const std::vector<PatternBinding>& bindings, const CallableHint& hint,
                                                Ctx& ctx, int indent, PyOut& out) {
  // Each name is registered and then assigned before the next one is taken up. The registrations
  // stay in the current scope afterwards, so code emitted next can refer to the names.
  for (const PatternBinding& b : bindings) {
    const std::string py = register_pattern_binding_with_callable_params(b, hint, ctx, true);
    write_pattern_binding_assignment(out, indent, py, b);
  }
}

void write_pattern_binding_assignment(PyOut& out, int indent, std::string_view py_name,
                                      const PatternBinding& binding) {
  // A conditional binding becomes an `if` with the assignment four columns deeper. When its
  // condition is false, this statement leaves the name unassigned. `indent` is a copy, so the
  // caller's level does not change.
  if (binding.binds_if) {
    out.indent(indent);
    out.plain("if ");
    out.code(*binding.binds_if);
    out.plain(":\n");
    indent += 4;
  }
  out.indent(indent);
  out.code(py_name);
  out.plain(" = ");
  out.code(binding.value);
  write_source_comment(out, binding.name);
  out.plain("\n");
}

}  // namespace quarn::emit_py
