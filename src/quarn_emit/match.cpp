// `match`: one Rust block that evaluates the scrutinee once into `__scrut`
// and tries the arms in source order as one `if` / `else if` chain, ending in
// the no-match fault unless an arm always matches. The simple pattern kinds
// test `__scrut` directly; the structured ones (constructors, lists, records)
// run their tests and bindings in a block of their own, from which only the
// bound names leave, as a tuple.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using namespace std::string_view_literals;

using syntax::Pattern;
using syntax::PatternKind;

namespace {

constexpr std::string_view kScrut = "__scrut";

bool is_builtin_constructor(std::string_view name) {
  return name == "Some" || name == "None" || name == "Ok" || name == "Err";
}

}  // namespace

// Whether a list element (or a rest's sub-pattern) is `_` or a name that
// binds: a variant's bare name tests the variant, so it takes the general
// path.
bool Emitter::short_list_element(const Pattern& p) {
  if (p.kind.is<PatternKind::Wildcard>()) return true;
  const auto* b = p.kind.get_if<PatternKind::Binding>();
  return b && variant_enums(text(b->value.span)).empty();
}

Rope Emitter::case_arm_value(const syntax::CaseArmBody& body, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  if (const auto* x = body.get_if<syntax::CaseArmBody::Expr>()) return expr(x->value, scope, in_loop);
  const auto& r = body.get<syntax::CaseArmBody::Return>();
  Rope v = r.value ? expr(*r.value, scope, in_loop) : o.text("Value::Unit");
  const std::string drain = flow_.drain_from(flow_.body_defer_base);
  if (drain.empty()) return o.cat("return Ok(", v, ")");
  return o.cat("{ let __ret_v = ", v, "; ", drain, "return Ok(__ret_v) }");
}

namespace {

constexpr std::string_view kQuotedMiss = "\"no `case` matched and no catch-all exists (§5)\"";

// Takes the names an arm added to `names` away again when it ends: a
// nested `match` in a value or guard adds its own after them.
struct NamesFrom {
  std::vector<std::string_view>& names;
  size_t from;
  ~NamesFrom() { names.resize(from); }
};

// Whether some name occurs twice.
bool has_repeat(std::span<const std::string_view> names) {
  // An arm binds a few names: comparing each pair costs less than sorting.
  if (names.size() <= 8) {
    for (size_t i = 1; i < names.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (names[i] == names[j]) return true;
    return false;
  }
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

}  // namespace

Rope Emitter::emit_match(const syntax::Expr& e, const syntax::ExprKind::Match& m, Scope& scope, bool in_loop) {
  Arena& o = arena_;
  // The block, and inside it the arm's block and the value's.
  Nest block(*this, e.span), arm_block(*this, e.span), value_block(*this, e.span);
  // Written in output order: the scrutinee, then each arm as it is emitted.
  Rope out = o.text("{ let __scrut = ");
  o.put(out, expr(*m.scrutinee, scope, in_loop));
  o.put(out, "; ");
  const SpanText S(e.span);
  // An arm's value is emitted before its guard, though the guard comes
  // first in the text: what precedes the value is written before it is
  // emitted, so an unguarded arm's value joins the text's run; a guarded
  // one's is kept aside while the guard is written in place.
  auto guard = [&](Rope& r, const syntax::CaseClause& c) {
    o.put(r, "case_guard_bool(&(");
    o.put(r, expr(*c.guard, scope, in_loop));
    o.put(r, "), ", S, ")?");
  };
  auto value = [&](const syntax::CaseClause& c) { o.put(out, case_arm_value(c.body, scope, in_loop)); };
  // The arm of a structured pattern: its tests and bindings in a block of
  // their own, the bound names handed out as a tuple. Its names are known
  // before its pattern is walked, so the arm is written in output order:
  // the tuple, `head`, then the tests as the walk meets them. The binding
  // statements wait in `arm_binds_` from `binds_from` on until the tests
  // are written. The arm's names are `arm_names_[names_from..]`.
  struct Arm {
    std::string_view tuple;
    size_t names_from, binds_from;
    PatternParts parts;
  };
  auto open_arm = [&](const syntax::CaseClause& c, size_t names_from, std::string_view head) {
    Arm arm;
    arm.names_from = names_from;
    o.put(out, "if let Some(");
    arm.tuple = put_names_tuple(o, out, std::span(arm_names_).subspan(names_from));
    o.put(out, c.guard ? ") = { let __m = if " : ") = { if ", head);
    arm.parts.into = &out;
    arm.parts.bind_text = &arm_binds_;
    arm.parts.test_count = !head.empty();
    arm.binds_from = arm_binds_.size();
    return arm;
  };
  // The walk bound its names after the foreseen ones: they must agree.
  auto walked = [&](size_t walk_from, const Arm& arm) {
    const auto names = arm_names_.begin();
    if (!std::equal(names + static_cast<std::ptrdiff_t>(arm.names_from), names + static_cast<std::ptrdiff_t>(walk_from),
                    names + static_cast<std::ptrdiff_t>(walk_from), arm_names_.end()))
      internal_error("a pattern bound other names than foreseen");
    arm_names_.resize(walk_from);
  };
  auto scoped_arm = [&](const syntax::CaseClause& c, const Arm& arm) {
    const std::string_view T = arm.tuple;
    const size_t names_end = arm_names_.size();
    auto names = [&] { return std::span(arm_names_).subspan(arm.names_from, names_end - arm.names_from); };
    Scope::Level level(scope);
    for (const std::string_view name : names()) scope.push(name, Bind::Plain);
    o.put(out, " { ", std::string_view(arm_binds_).substr(arm.binds_from), " Some(", T,
          c.guard ? ") } else { None }; if let Some(" : ") } else { None } } { ");
    arm_binds_.resize(arm.binds_from);
    if (!c.guard) {
      value(c);
      if (has_repeat(names())) refuse("same-scope redeclaration");
      o.put(out, " } else ");
      return;
    }
    o.put(out, T, ") = __m { if ");
    Rope v = case_arm_value(c.body, scope, in_loop);
    guard(out, c);
    if (has_repeat(names())) refuse("same-scope redeclaration");
    o.put(out, " { Some(", T, ") } else { None } } else { None } } { ", v, " } else ");
  };
  // Tests and bindings of a sub-pattern of a structured arm.
  auto sub = [&](const Pattern& p, std::string_view place, uint32_t& counter, PatternParts& parts) {
    with_span(p.span, [&] { subpattern(p, place, arm_names_, S, counter, in_loop, scope, parts); });
  };

  bool terminated = false;
  for (const syntax::CaseClause& c : m.cases) {
    const Pattern& p = c.pattern;
    switch (p.kind.tag()) {
      case PatternKind::Tag::Wildcard: {
        if (!c.guard) {
          o.put(out, "{ ");
          value(c);
          o.put(out, " }");
          terminated = true;
          break;
        }
        o.put(out, "if ");
        Rope v = case_arm_value(c.body, scope, in_loop);
        guard(out, c);
        o.put(out, " { ", v, " } else ");
        break;
      }
      case PatternKind::Tag::Literal:
      case PatternKind::Tag::Range: {
        o.put(out, "if ");
        with_span(p.span, [&] {
          if (const auto* r = p.kind.get_if<PatternKind::Range>()) return range_test(out, *r, kScrut);
          literal_test(out, p, kScrut, S, scope, in_loop);
        });
        if (!c.guard) {
          o.put(out, " { ");
          value(c);
          o.put(out, " } else ");
          break;
        }
        Rope v = case_arm_value(c.body, scope, in_loop);
        o.put(out, " && ");
        guard(out, c);
        o.put(out, " { ", v, " } else ");
        break;
      }
      case PatternKind::Tag::Binding: {
        const std::string_view name = text(p.kind.get<PatternKind::Binding>().value.span);
        auto let = [&] { o.put(out, "let ", Mangled{name}, " = __scrut.clone(); "); };
        const std::string_view ids = variant_enums(name);
        auto bound = [&](auto&& f) {
          Scope::Level level(scope);
          scope.push(name, Bind::Plain);
          return f();
        };
        if (ids.empty()) {
          if (!c.guard) {
            o.put(out, "{ ");
            let();
            bound([&] { value(c); });
            o.put(out, " }");
            terminated = true;
            break;
          }
          o.put(out, "if { ");
          let();
          Rope v = bound([&] { return case_arm_value(c.body, scope, in_loop); });
          bound([&] { guard(out, c); });
          o.put(out, " } { ");
          let();
          o.put(out, v, " } else ");
          break;
        }
        // A variant of one of those enums: that variant only; any value that
        // is not of those enums binds the name; another variant falls through.
        const std::optional<SharedText> shared_ids = shared_variant_enums(ids);
        auto ids_list = [&] {
          if (shared_ids) o.put(out, *shared_ids);
          else o.put(out, ids);
        };
        auto is_variant = [&] {
          o.put(out, "matches!(&__scrut, Value::Enum { enum_id, variant, .. } if [");
          ids_list();
          o.put(out, "].contains(&enum_id.as_ref()) && variant.as_ref() == ");
          o.put(out, quoted_variant(name), ")");
        };
        auto is_enum = [&] {
          o.put(out, "matches!(&__scrut, Value::Enum { enum_id, .. } if [");
          ids_list();
          o.put(out, "].contains(&enum_id.as_ref()))");
        };
        o.put(out, "if (");
        is_variant();
        if (!c.guard) {
          o.put(out, ") { ");
          value(c);
          o.put(out, " } else if !(");
          is_enum();
          o.put(out, ") { ");
          let();
          bound([&] { value(c); });
          o.put(out, " } else ");
          break;
        }
        o.put(out, ") && ");
        Rope v1 = case_arm_value(c.body, scope, in_loop);
        Rope v2 = bound([&] { return case_arm_value(c.body, scope, in_loop); });
        guard(out, c);
        o.put(out, " { ", v1, " } else if (!(");
        is_enum();
        o.put(out, ")) && { ");
        let();
        bound([&] { guard(out, c); });
        o.put(out, " } { ");
        let();
        o.put(out, v2, " } else ");
        break;
      }
      case PatternKind::Tag::Typed: {
        const auto& t = p.kind.get<PatternKind::Typed>();
        uint32_t type_counter = 0;
        std::optional<std::string> test = type_test(t.ty, "&__scrut", type_counter, *this, &scope);
        if (!test) refuse("typed pattern type", p.span);
        const std::string_view name = text(t.name.span);
        auto let = [&] { o.put(out, "let ", Mangled{name}, " = __scrut.clone(); "); };
        Scope::Level level(scope);
        scope.push(name, Bind::Plain);
        if (!c.guard) {
          o.put(out, "if ", *test, " { ");
          let();
          value(c);
          o.put(out, " } else ");
          break;
        }
        o.put(out, "if ", *test, " && { ");
        let();
        Rope v = case_arm_value(c.body, scope, in_loop);
        guard(out, c);
        o.put(out, " } { ");
        let();
        o.put(out, v, " } else ");
        break;
      }
      case PatternKind::Tag::Or: {
        // The names of the first alternative, sorted, make the tuple, and
        // the alternatives follow it in place.
        const auto& alts = p.kind.get<PatternKind::Or>().value;
        const NamesFrom arm_names{arm_names_, arm_names_.size()};
        if (!alts.empty()) pattern_names(alts[0], arm_names_);
        std::sort(arm_names_.begin() + static_cast<std::ptrdiff_t>(arm_names.from), arm_names_.end());
        o.put(out, "if let Some(");
        const std::string_view T = put_names_tuple(o, out, std::span(arm_names_).subspan(arm_names.from));
        o.put(out, c.guard ? ") = { let __m = " : ") = { ");
        or_chain(out, alts, kScrut, S, scope, in_loop, arm_names_, arm_names.from, T, p.span);
        Scope::Level level(scope);
        for (size_t i = arm_names.from; i < arm_names_.size(); ++i) scope.push(arm_names_[i], Bind::Plain);
        if (!c.guard) {
          o.put(out, " } { ");
          value(c);
          o.put(out, " } else ");
          break;
        }
        o.put(out, "; if let Some(", T, ") = __m { if ");
        Rope v = case_arm_value(c.body, scope, in_loop);
        guard(out, c);
        o.put(out, " { Some(", T, ") } else { None } } else { None } } { ", v, " } else ");
        break;
      }
      case PatternKind::Tag::Constructor: {
        const auto& ctor = p.kind.get<PatternKind::Constructor>();
        const std::string_view name = text(ctor.name.span);
        const NamesFrom arm_names{arm_names_, arm_names_.size()};
        for (const Pattern& arg : ctor.args) pattern_names(arg, arm_names_);
        Arm arm = open_arm(c, arm_names.from, {});
        PatternParts& parts = arm.parts;
        const size_t walk_from = arm_names_.size();
        uint32_t counter = 0;
        with_span(p.span, [&] {
          std::string_view ids;
          if (!is_builtin_constructor(name)) ids = variant_enums(name);
          if (!ids.empty())
            return enum_subpatterns(kScrut, ids, name, ctor.args, arm_names_, S, counter, in_loop, scope, parts);
          if (const NewtypeDef* nt = view().find_newtype(name); !is_builtin_constructor(name) && nt) {
            if (ctor.args.size() != 1) refuse("constructor pattern shape");
            o.put(parts.test(o), "__scrut.is_newtype(", quote(nt->name), ")");
            return sub(ctor.args[0], "(*__scrut.newtype_inner().unwrap())", counter, parts);
          }
          if (name == "None") {
            if (!ctor.args.empty()) refuse("constructor pattern shape");
            o.put(parts.test(o), "let Value::None = &__scrut");
            return;
          }
          if (!is_builtin_constructor(name)) refuse("constructor pattern");
          if (ctor.args.size() != 1) refuse("constructor pattern shape");
          o.put(parts.test(o), "let Value::", name, "(__inner) = &__scrut");
          sub(ctor.args[0], "(**__inner)", counter, parts);
        });
        walked(walk_from, arm);
        scoped_arm(c, arm);
        break;
      }
      case PatternKind::Tag::List: {
        const auto& elems = p.kind.get<PatternKind::List>().value;
        const size_t count = elems.size();
        size_t rest = count, rests = 0;
        bool simple = true;
        for (size_t i = 0; i < count; ++i) {
          if (const auto* r = elems[i].get_if<syntax::ListPatternElem::Rest>()) {
            rest = i, ++rests;
            simple = simple && (!r->value || short_list_element(*r->value));
          } else {
            simple = simple && short_list_element(elems[i].get<syntax::ListPatternElem::Pattern>().value);
          }
        }
        if (rests > 1) refuse("list pattern shape", p.span);
        auto element = [&](size_t k) -> const Pattern& {
          return elems[k].get<syntax::ListPatternElem::Pattern>().value;
        };
        const size_t before = rest == count ? count : rest;
        const size_t after = rest == count ? 0 : count - rest - 1;
        const NamesFrom arm_names{arm_names_, arm_names_.size()};
        auto number = [](char* at, size_t n) { return std::string_view(at, std::to_chars(at, at + 24, n).ptr - at); };
        char digits[24];
        if (simple) {
          // Nothing of the arm reaches the arena before its head: its
          // statements and names are all known before the test is written.
          std::string& binds = arm_binds_;
          const size_t binds_from = binds.size();
          binds += "let __i = __items.borrow(); let __n = __i.len(); let _ = __n; "sv;
          char tail_digits[24];
          const std::string_view tail = number(tail_digits, after);
          auto contribute = [&](const Pattern& el, auto&& place) {
            if (std::optional<std::string_view> n = list_elem_bind(el)) {
              binds += "let "sv;
              const size_t at = binds.size();
              binds.resize(at + mangled_size(*n));
              mangle_into(binds.data() + at, *n);
              binds += " = "sv;
              place();
              binds += "; "sv;
              arm_names_.push_back(*n);
            }
          };
          for (size_t k = 0; k < before; ++k)
            contribute(element(k), [&] { binds.append("__i["sv).append(number(digits, k)).append("].clone()"sv); });
          for (size_t j = 0; j < after; ++j)
            contribute(element(rest + 1 + j), [&] {
              binds.append("__i[__n - "sv).append(tail).append(" + "sv).append(number(digits, j)).append("].clone()"sv);
            });
          if (rest != count)
            if (const auto& r = elems[rest].get<syntax::ListPatternElem::Rest>().value)
              contribute(*r, [&] {
                binds.append("Value::array(__i["sv).append(number(digits, before)).append("..__n - "sv).append(tail);
                binds.append("].to_vec())"sv);
              });
          std::string_view head = rest == count
                                      ? "let Value::Array(__items) = &__scrut && __items.borrow().len() == "
                                      : "let Value::Array(__items) = &__scrut && __items.borrow().len() >= ";
          char text[96];
          std::memcpy(text, head.data(), head.size());
          const size_t length = rest == count ? count : before + after;
          head = std::string_view(text, head.size() + number(text + head.size(), length).size());
          Arm arm = open_arm(c, arm_names.from, head);
          arm.binds_from = binds_from;
          scoped_arm(c, arm);
          break;
        }
        pattern_names(p, arm_names_);
        Arm arm = open_arm(c, arm_names.from, "let Value::Array(__items) = &__scrut");
        PatternParts& parts = arm.parts;
        const size_t walk_from = arm_names_.size();
        uint32_t counter = 0;
        if (rest == count) o.put(parts.test(o), "__items.borrow().len() == ", number(digits, count));
        else if (count - 1 != 0) o.put(parts.test(o), "__items.borrow().len() >= ", number(digits, count - 1));
        for (size_t k = 0; k < before; ++k) sub(element(k), "__items.borrow()[" + std::to_string(k) + "]", counter, parts);
        for (size_t j = 0; j < after; ++j)
          sub(element(rest + 1 + j),
              "__items.borrow()[__items.borrow().len() - " + std::to_string(after) + " + " + std::to_string(j) + "]",
              counter, parts);
        if (rest != count)
          if (const auto& r = elems[rest].get<syntax::ListPatternElem::Rest>().value)
            sub(*r,
                "Value::array(__items.borrow()[" + std::to_string(before) + "..__items.borrow().len() - " +
                    std::to_string(after) + "].to_vec())",
                counter, parts);
        walked(walk_from, arm);
        scoped_arm(c, arm);
        break;
      }
      case PatternKind::Tag::Record:
      case PatternKind::Tag::NominalRecord: {
        const bool nominal = p.kind.is<PatternKind::NominalRecord>();
        const auto& fields =
            nominal ? p.kind.get<PatternKind::NominalRecord>().fields : p.kind.get<PatternKind::Record>().value;
        const NamesFrom arm_names{arm_names_, arm_names_.size()};
        pattern_names(p, arm_names_);
        Arm arm = open_arm(c, arm_names.from, nominal ? "" : "let Value::Record(__map) = &__scrut");
        PatternParts& parts = arm.parts;
        const size_t walk_from = arm_names_.size();
        uint32_t counter = 0;
        if (nominal) {
          const std::string_view name = text(p.kind.get<PatternKind::NominalRecord>().name.span);
          const RecordDef* def = view().find_record(name);
          o.put(parts.test(o), "__scrut.is_nominal_record(", quote(def ? std::string_view(def->name) : name), ")");
        }
        for (const syntax::RecordPatternField& f : fields) {
          const std::string q = quote(text(f.name.span));
          std::string at;
          if (nominal) {
            o.put(parts.test(o), "__scrut.nominal_field(", q, ").is_some()");
            at = "(*__scrut.nominal_field(" + q + ").unwrap())";
          } else {
            o.put(parts.test(o), "__map.contains_key(", q, ")");
            at = "__map[" + q + "]";
          }
          if (f.pattern) {
            sub(*f.pattern, at, counter, parts);
          } else {
            const std::string_view field = text(f.name.span);
            put_bind(parts, field, false, at, ".clone();");
            arm_names_.push_back(field);
          }
        }
        walked(walk_from, arm);
        scoped_arm(c, arm);
        break;
      }
    }
    if (terminated) break;
  }
  if (!terminated) o.put(out, "{ return Err(fault(codes::FAULT_MATCH_MISS, ", kQuotedMiss, ", ", S, ")); }");
  o.put(out, " }");
  return out;
}

}  // namespace quarn::emit
