// Patterns inside other constructs: a sub-pattern of a `match` arm, one
// alternative of an or-pattern, the pattern of a destructuring loop or `let`.
// Each becomes tests over a place (joined into one `if` condition, where a
// later test may use what an earlier `let` clause bound) and binding
// statements for the block the condition guards. Temporaries carry numbers
// from one counter per pattern, so nested places never clash.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_emit/rust_text.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {

using syntax::Pattern;
using syntax::PatternKind;

// The separator depends on the text so far, not on the index, so an empty item at the front leaves
// no comma behind: "", "a", "b" gives `a, b`.
std::string comma_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// One name gives `(a,)`, because Rust reads `(a)` as a parenthesised value and not as a tuple; no
// names give `()`.
void put_tuple(Arena& o, Rope& out, std::span<const std::string> names) {
  o.put(out, "(");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) o.put(out, ", ");
    o.put(out, Mangled{names[i]});
  }
  o.put(out, names.size() == 1 ? ",)" : ")");
}

// The separator goes by index here, so an empty piece still gets its separators, unlike in
// `comma_list`.
Rope join_ropes(Arena& o, const std::vector<Rope>& pieces, std::string_view separator) {
  Rope out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) o.append(out, separator);
    o.append(out, pieces[i]);
  }
  return out;
}

// Writes one `let` statement to one of two places: the rope of `parts`, or the plain string
// `bind_text` when the caller set one, as `or_chain` does to hold statements back until the test
// is written. `spelt` means the name goes out as given; otherwise it is mangled.
void Emitter::put_bind(PatternParts& parts, std::string_view name, bool spelt, std::string_view value,
                       std::string_view end) {
  if (!parts.bind_text) {
    Rope& r = parts.bind(arena_);
    if (spelt) arena_.put(r, "let ", name, " = ", value, end);
    else arena_.put(r, "let ", Mangled{name}, " = ", value, end);
    return;
  }
  std::string& t = *parts.bind_text;
  // The space depends on the count in these `parts` and not on `t` being empty, since `t` may
  // already hold the statements of an enclosing alternative.
  if (parts.bind_count++) t += ' ';
  t += "let ";
  if (spelt) {
    t += name;
  } else {
    const size_t at = t.size();
    // The string is grown first and the name mangled straight into it, so `mangled_size` must give
    // exactly the number of bytes `mangle_into` writes.
    t.resize(at + mangled_size(name));
    mangle_into(t.data() + at, name);
  }
  t.append(" = ").append(value).append(end);
}

// Writes the tuple as one block and returns a view of the text where it lies in the rope, which
// lets `or_chain` repeat it for later alternatives without mangling the names again.
std::string_view put_names_tuple(Arena& o, Rope& out, std::span<const std::string_view> names) {
  // Brackets take two bytes, a single name's trailing comma a third, and each name after the first
  // two more for ", ". Names mangled to `a` and `b` give 2 + 1 + (1 + 2) = 6, the length of `(a,
  // b)`. The writes below must fill exactly this size.
  size_t size = names.size() == 1 ? 3 : 2;
  for (size_t i = 0; i < names.size(); ++i) size += mangled_size(names[i]) + (i ? 2 : 0);
  char* const start = o.write_at_end(out, size);
  char* at = start;
  *at++ = '(';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) *at++ = ',', *at++ = ' ';
    mangle_into(at, names[i]);
    at += mangled_size(names[i]);
  }
  if (names.size() == 1) *at++ = ',';
  *at = ')';
  return std::string_view(start, size);
}

// Gives the quoted, comma-separated names of the enums declaring `variant`, ready to stand inside
// a Rust array: if `Shape` and `Area` both declare it, `"Area", "Shape"`. An empty result means
// that the name is no variant, and callers choose between testing and binding on that. The index
// is built once per combination of enum table, type context and module, then looked up.
std::string_view Emitter::variant_enums(std::string_view variant) {
  const Aliases& v = view();
  VariantIndex* index = nullptr;
  for (const std::unique_ptr<VariantIndex>& x : variant_indexes_)
    if (x->enums.get() == v.enums.get() && x->type_ctx == v.type_ctx && x->module_name == v.module_name) {
      index = x.get();
      break;
    }
  if (!index) {
    // Each index sits behind its own pointer, so it stays where it is when another is added, and
    // views of its lists handed out earlier still hold.
    index = variant_indexes_.emplace_back(std::make_unique<VariantIndex>()).get();
    index->enums = v.enums;
    index->type_ctx = v.type_ctx;
    index->module_name = v.module_name;
    // The declaring enums' names by variant, sorted and each once, as the
    // scan of every enum gave them. Gathered per variant in lists rather
    // than a tree node per pair: a unit may declare hundreds of enums, and
    // their names come in order already unless an import's come after.
    std::unordered_map<std::string_view, std::vector<std::string_view>> names;
    auto add = [&](const NameMap<EnumDef>& enums) {
      for (const auto& [key, def] : enums)
        for (const auto& [name, shape] : def.variants) names[name].push_back(def.name);
    };
    add(*v.enums);
    // A value of another module's enum may reach this module without the
    // enum being imported (a function's result, a field, a payload): the
    // bare names of every enum of the unit test their variants.
    if (v.type_ctx)
      for (const auto& [path, mod] : v.type_ctx->modules) add(mod.enums);
    index->lists.reserve(names.size());
    for (auto& [name, enums] : names) {
      if (!std::is_sorted(enums.begin(), enums.end())) std::sort(enums.begin(), enums.end());
      // `unique` drops equal neighbours only, so the list has to be sorted by now. Repeats do
      // occur: an enum found both in the view and in its module, or two modules with enums of the
      // same name.
      enums.erase(std::unique(enums.begin(), enums.end()), enums.end());
      std::string list;
      for (const std::string_view e : enums) {
        if (!list.empty()) list += ", ";
        append_quoted(list, e);
      }
      index->lists.emplace(name, std::move(list));
    }
  }
  auto it = index->lists.find(variant);
  return it == index->lists.end() ? std::string_view() : std::string_view(it->second);
}

// Places a long list in the arena once and hands out the same text afterwards; nothing is returned
// for a short one, which the caller then copies.
std::optional<SharedText> Emitter::shared_variant_enums(std::string_view ids) {
  // Shorter lists cost less copied than placed.
  constexpr size_t kShared = 256;
  if (ids.size() < kShared) return std::nullopt;
  // The key is the address of the list and not its text. That works because `ids` is a view of a
  // string kept in a variant index; an equal text at another address would be placed a second
  // time.
  auto [it, fresh] = shared_variant_enums_.try_emplace(ids.data());
  if (fresh) it->second = arena_.share(arena_.text(ids));
  return it->second;
}

// The view returned is of one member buffer that the next call clears, so it has to be written out
// before a nested pattern is emitted. `enum_subpatterns` does this by finishing its test before it
// walks the arguments.
std::string_view Emitter::quoted_variant(std::string_view variant) {
  std::string& q = quoted_variant_;
  q.clear();
  // A name of printable ASCII without quote or backslash is its own
  // spelling, which is what the general quoting gives it.
  if (std::all_of(variant.begin(), variant.end(),
                  [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
    q.reserve(variant.size() + 2);
    q += '"';
    q += variant;
    q += '"';
  } else {
    append_quoted(q, variant);
  }
  return q;
}

// Reads an integer literal or a minus directly before one, so `-5` is parsed as 5 and then
// negated. Any other expression gives no value, which `range_test` turns into a refusal.
std::optional<int64_t> Emitter::range_endpoint(const syntax::Expr& e) const {
  if (e.kind.is<syntax::ExprKind::Int>()) return parse_int_literal(text(e.span));
  const auto* u = e.kind.get_if<syntax::ExprKind::Unary>();
  if (!u || u->op != syntax::UnaryOp::Minus || !u->operand->kind.is<syntax::ExprKind::Int>()) return std::nullopt;
  std::optional<int64_t> v = parse_int_literal(text(u->operand->span));
  // Negating INT64_MIN overflows, which is undefined for signed integers, so that value gives no
  // endpoint.
  if (!v || *v == INT64_MIN) return std::nullopt;
  return -*v;
}

// A wildcard gives nothing and a name gives its text; any other shape is refused. The name is not
// looked up among the variants here, whereas `subpattern` does so.
std::optional<std::string_view> Emitter::list_elem_bind(const Pattern& p) const {
  if (p.kind.is<PatternKind::Wildcard>()) return std::nullopt;
  if (const auto* b = p.kind.get_if<PatternKind::Binding>()) return text(b->value.span);
  refuse("list element pattern shape", p.span);
}

// A value that is not an integer fails the test without a fault. For `1..10` without its end, the
// guard is `*__v >= 1 && *__v < 10`; the inclusive form has `<=` in the second half.
void Emitter::range_test(Rope& out, const PatternKind::Range& r, std::string_view place) {
  std::optional<int64_t> lo = range_endpoint(*r.lo), hi = range_endpoint(*r.hi);
  if (!lo || !hi) refuse("range pattern endpoint shape");
  // Two buffers, because the texts of both endpoints are in use in the same `put`. The longest
  // 64-bit number takes 20 characters with its sign, and `to_chars` adds no terminator, so the
  // length comes from the end it returns.
  char digits[2][24];
  const auto number = [&](int i, int64_t v) {
    return std::string_view(digits[i], static_cast<size_t>(std::to_chars(digits[i], digits[i] + 24, v).ptr - digits[i]));
  };
  arena_.put(out, "matches!(&", place, ", Value::Int(__v) if *__v >= ", number(0, *lo),
             r.inclusive ? " && *__v <= " : " && *__v < ", number(1, *hi), ")");
}

// The test compares through `values_equal`, and a failed comparison leaves the generated function
// by `?` with a fault at `site`, rather than counting as no match. The literal is emitted in the
// outer scope, not in one holding the names this pattern binds.
void Emitter::literal_test(Rope& out, const Pattern& p, std::string_view place, std::string_view site, Scope& outer,
                           bool in_loop) {
  const syntax::Expr& lit = *p.kind.get<PatternKind::Literal>().value;
  if (const auto* s = lit.kind.get_if<syntax::ExprKind::String>())
    for (const syntax::StringPart& part : s->value.parts)
      if (part.is<syntax::StringPart::Interpolation>()) refuse("interpolation in pattern literal");
  // The literal ends up inside a call and a borrow, so two levels of nesting are held open while
  // it is emitted.
  Nest call(*this, p.span), borrow(*this, p.span);
  arena_.put(out, "values_equal(&(");
  arena_.put(out, expr(lit, outer, in_loop));
  arena_.put(out, "), &", place, ").map_err(|e| cmp_guard(e, ", site, "))?");
}

// The walk collects views of the names; they are copied into the caller's strings at the end,
// after what `bound` already held. `counter` belongs to the caller, so several sub-patterns of one
// pattern go on numbering where the last stopped.
Emitter::PatternParts Emitter::emit_subpattern_inner(const Pattern& p, std::string_view place,
                                                     std::vector<std::string>& bound, std::string_view site,
                                                     uint32_t& counter, bool in_loop, Scope& outer) {
  PatternParts out;
  std::vector<std::string_view> names;
  subpattern(p, place, names, site, counter, in_loop, outer, out);
  bound.insert(bound.end(), names.begin(), names.end());
  return out;
}

Emitter::PatternParts Emitter::emit_subpattern(const Pattern& p, std::string_view place,
                                               std::vector<std::string>& bound, std::string_view site,
                                               uint32_t& counter, bool in_loop, Scope& outer) {
  return with_span(p.span, [&] { return emit_subpattern_inner(p, place, bound, site, counter, in_loop, outer); });
}

// Foretells, without writing anything, the names `subpattern` will bind and their order. An
// or-pattern needs them before its alternatives are emitted, and `or_chain` raises an internal
// error if the first alternative binds others. A change to what either function binds must be made
// in both.
void Emitter::pattern_names(const Pattern& p, std::vector<std::string_view>& names) {
  switch (p.kind.tag()) {
    case PatternKind::Tag::Wildcard:
    case PatternKind::Tag::Literal:
    case PatternKind::Tag::Range: return;
    case PatternKind::Tag::Binding: {
      // A variant's name tests the variant and binds nothing.
      const std::string_view name = text(p.kind.get<PatternKind::Binding>().value.span);
      if (variant_enums(name).empty()) names.push_back(name);
      return;
    }
    // A typed name is bound even if a variant shares it, since the `Typed` case of `subpattern`
    // binds without a lookup.
    case PatternKind::Tag::Typed: names.push_back(text(p.kind.get<PatternKind::Typed>().name.span)); return;
    case PatternKind::Tag::Constructor:
      for (const Pattern& arg : p.kind.get<PatternKind::Constructor>().args) pattern_names(arg, names);
      return;
    case PatternKind::Tag::List: {
      // The elements before the rest, those after it, then the rest.
      const auto& elems = p.kind.get<PatternKind::List>().value;
      // An index equal to the size stands for a list without a rest element.
      size_t rest = elems.size();
      for (size_t i = 0; i < elems.size(); ++i)
        if (elems[i].is<syntax::ListPatternElem::Rest>()) rest = i;
      for (size_t i = 0; i < elems.size(); ++i)
        if (i != rest) pattern_names(elems[i].get<syntax::ListPatternElem::Pattern>().value, names);
      if (rest != elems.size())
        if (const auto& sub = elems[rest].get<syntax::ListPatternElem::Rest>().value) pattern_names(*sub, names);
      return;
    }
    case PatternKind::Tag::Record:
    case PatternKind::Tag::NominalRecord: {
      const auto& fields = p.kind.is<PatternKind::NominalRecord>() ? p.kind.get<PatternKind::NominalRecord>().fields
                                                                    : p.kind.get<PatternKind::Record>().value;
      for (const syntax::RecordPatternField& f : fields) {
        if (f.pattern) pattern_names(*f.pattern, names);
        else names.push_back(text(f.name.span));
      }
      return;
    }
    case PatternKind::Tag::Or: {
      // Those of the first alternative, sorted.
      const auto& alts = p.kind.get<PatternKind::Or>().value;
      const size_t from = names.size();
      if (!alts.empty()) pattern_names(alts[0], names);
      // Sorting starts at `from`, so names collected earlier keep their places: with `z` already
      // there and an alternative binding `b` then `a`, the result is `z`, `a`, `b`.
      std::sort(names.begin() + static_cast<std::ptrdiff_t>(from), names.end());
      return;
    }
  }
}

// Writes `if test1 { binds Some((a, b)) } else if test2 { ... } else { None }`, so that whichever
// alternative matches hands out the same tuple. On entry, `bound` from `first_names` to its end
// must hold the expected names in sorted order; on return it has its entry size again. A caller
// may supply the tuple's text; if it is empty, the first alternative writes it and the later ones
// reuse it.
void Emitter::or_chain(Rope& out, std::span<const Pattern> alts, std::string_view place, std::string_view site,
                       Scope& outer, bool in_loop, std::vector<std::string_view>& bound, size_t first_names,
                       std::string_view tuple, std::optional<diag::Span> refusal_span) {
  Arena& o = arena_;
  const size_t first_end = bound.size();
  // The iterators are made afresh at each use because `bound` grows while an alternative is
  // walked, and growth may move its storage.
  auto first = [&] { return bound.begin() + static_cast<std::ptrdiff_t>(first_names); };
  auto first_stop = [&] { return bound.begin() + static_cast<std::ptrdiff_t>(first_end); };
  // The refusal of the first alternative found wanting, made once all are
  // written: a refusal inside a later alternative comes before it.
  enum class Wanting : uint8_t { No, Repeats, Differs, Unforeseen } wanting = Wanting::No;
  for (size_t i = 0; i < alts.size(); ++i) {
    const Pattern& alt = alts[i];
    // Both `bound` and `arm_binds_` work as stacks: an alternative, and any or-pattern nested in
    // it, adds above these marks and is cut back to them afterwards.
    const size_t from = bound.size(), binds_from = arm_binds_.size();
    o.put(out, "if ");
    with_span(alt.span, [&] {
      if (alt.kind.is<PatternKind::Wildcard>()) return o.put(out, "true");
      if (const auto* r = alt.kind.get_if<PatternKind::Range>()) return range_test(out, *r, place);
      // Tests in place; binding statements aside until the test is written.
      PatternParts parts;
      parts.into = &out;
      parts.bind_text = &arm_binds_;
      // Temporaries belong to the alternative's own condition and block, so numbering can start
      // over: two alternatives may each have an `__inner1`.
      uint32_t counter = 0;
      subpattern(alt, place, bound, site, counter, in_loop, outer, parts);
      // A plain name binds without testing, and an `if` with no condition would not be valid Rust.
      if (!parts.test_count) o.put(out, "true");
    });
    // The held-back statements come first in the block, since the tuple after `Some(` reads the
    // names they bind.
    o.put(out, " { ", std::string_view(arm_binds_).substr(binds_from), " Some(");
    arm_binds_.resize(binds_from);
    if (tuple.empty()) tuple = put_names_tuple(o, out, std::span(bound).subspan(first_names, first_end - first_names));
    else o.put(out, tuple);
    o.put(out, ") } else ");
    const auto own = bound.begin() + static_cast<std::ptrdiff_t>(from);
    // After sorting, a name bound twice lies next to itself, and alternatives binding the same
    // names in another order compare equal: `A(x, y)` and `B(y, x)` both give `x`, `y`.
    std::sort(own, bound.end());
    if (wanting == Wanting::No) {
      // Only the first problem is kept. The first alternative is compared with the foretold names,
      // so a difference there is an internal error and not a mistake in the program.
      if (std::adjacent_find(own, bound.end()) != bound.end()) wanting = Wanting::Repeats;
      else if (!std::equal(own, bound.end(), first(), first_stop())) wanting = i ? Wanting::Differs : Wanting::Unforeseen;
    }
    bound.resize(from);
  }
  o.put(out, "{ None }");
  // An alternative binding a name twice would hand out a tuple repeating
  // it, which Rust refuses.
  if (wanting == Wanting::Repeats) refuse("same-scope redeclaration", refusal_span);
  if (wanting == Wanting::Differs) refuse("or-pattern alternatives bind different names", refusal_span);
  if (wanting == Wanting::Unforeseen) internal_error("an or-pattern bound other names than foreseen");
}

// Walks one pattern over `place`, the text of a Rust expression for the value being matched. Tests
// are added to `out` in the order they must run, since a later one may use a temporary bound by an
// earlier one or index what an earlier one measured. Names go to `bound` in the order that
// `pattern_names` foretells.
void Emitter::subpattern(const Pattern& p, std::string_view place, std::vector<std::string_view>& bound,
                         std::string_view site, uint32_t& counter, bool in_loop, Scope& outer, PatternParts& out) {
  Arena& o = arena_;
  // Each nested pattern is one more step of this walk (and of the generated
  // test for or-patterns): bounded like every other nesting.
  Nest nest(*this, p.span);
  // A nested pattern's own refusal carries its span.
  auto nested = [&](const Pattern& sub, std::string_view sub_place) {
    with_span(sub.span, [&] { subpattern(sub, sub_place, bound, site, counter, in_loop, outer, out); });
  };
  auto bind = [&](std::string_view name) {
    // The clone gives the name a value of its own, while the place is mostly reached through a
    // borrow.
    put_bind(out, name, false, place, ".clone();");
    bound.emplace_back(name);
  };
  switch (p.kind.tag()) {
    case PatternKind::Tag::Wildcard: return;
    case PatternKind::Tag::Literal: return literal_test(out.test(o), p, place, site, outer, in_loop);
    case PatternKind::Tag::Range: return range_test(out.test(o), p.kind.get<PatternKind::Range>(), place);
    case PatternKind::Tag::Binding: {
      const std::string_view name = text(p.kind.get<PatternKind::Binding>().value.span);
      // Nested, a variant's name tests the variant of a value of an enum
      // declaring it, and binds nothing; any other value matches, as a
      // name would (the checker gives the body no such name to read).
      const std::string_view ids = variant_enums(name);
      if (ids.empty()) return bind(name);
      Rope& test = out.test(o);
      o.put(test, "match &", place, " { Value::Enum { enum_id, variant, .. } if [");
      if (const std::optional<SharedText> shared = shared_variant_enums(ids)) o.put(test, *shared);
      else o.put(test, ids);
      // For a variant `Red` of `Color`, the arm asks whether the variant is `Red` if the value is
      // a `Color`. The fallback is `true` here, whereas a constructor pattern falls back to
      // `false`.
      o.put(test, "].contains(&enum_id.as_ref()) => variant.as_ref() == ", quoted_variant(name), ", _ => true }");
      return;
    }
    case PatternKind::Tag::Typed: {
      const auto& t = p.kind.get<PatternKind::Typed>();
      uint32_t type_counter = 0;
      std::optional<std::string> test = type_test(t.ty, std::string("&").append(place), type_counter, *this, &outer);
      if (!test) refuse("typed subpattern type");
      o.put(out.test(o), *test);
      return bind(text(t.name.span));
    }
    case PatternKind::Tag::Constructor: {
      const auto& c = p.kind.get<PatternKind::Constructor>();
      const std::string_view name = text(c.name.span);
      // These four names are settled before enums and newtypes are looked up, and an enum's
      // variant comes before a newtype of the same name.
      const bool builtin = name == "Some" || name == "None" || name == "Ok" || name == "Err";
      if (!builtin) {
        const std::string_view ids = variant_enums(name);
        if (!ids.empty()) return enum_subpatterns(place, ids, name, c.args, bound, site, counter, in_loop, outer, out);
        const NewtypeDef* nt = view().find_newtype(name);
        if (!nt) refuse("constructor pattern");
        if (c.args.size() != 1) refuse("constructor pattern shape");
        // The later tests unwrap the inner value, which is sound because this one stands before
        // them in the same condition.
        o.put(out.test(o), place, ".is_newtype(", quote(nt->name), ")");
        const std::string inner = std::string("(*").append(place).append(".newtype_inner().unwrap())");
        return with_span(c.args[0].span,
                         [&] { subpattern(c.args[0], inner, bound, site, counter, in_loop, outer, out); });
      }
      if (name == "None") {
        if (!c.args.empty()) refuse("constructor pattern shape");
        o.put(out.test(o), "let Value::None = &", place);
        return;
      }
      if (c.args.size() != 1) refuse("constructor pattern shape");
      // For `Some(Ok(x))` over `v`, this gives `let Value::Some(__inner1) = &v`, then `let
      // Value::Ok(__inner2) = &(**__inner1)`, and `x` is bound to `(**__inner2).clone()`.
      const std::string I = "__inner" + std::to_string(++counter);
      o.put(out.test(o), "let Value::", name, "(", I, ") = &", place);
      return nested(c.args[0], "(**" + I + ")");
    }
    case PatternKind::Tag::List: {
      const auto& elems = p.kind.get<PatternKind::List>().value;
      size_t rest = elems.size(), rests = 0;
      for (size_t i = 0; i < elems.size(); ++i)
        if (elems[i].is<syntax::ListPatternElem::Rest>()) rest = i, ++rests;
      if (rests > 1) refuse("constructor subpattern shape");
      if (list_patterns_ >= MAX_LIST_PATTERN_NESTING) refuse("nesting deeper than the Rust compiler accepts");
      // Counts the list patterns open around this point, not those seen so far: `Close` takes the
      // level back on every way out of the case, so lists side by side do not add up.
      ++list_patterns_;
      struct Close {
        uint32_t& open;
        ~Close() { --open; }
      } close{list_patterns_};
      const std::string A = "__arr" + std::to_string(++counter);
      const size_t c = elems.size();
      o.put(out.test(o), "let Value::Array(", A, ") = &", place);
      auto element = [&](size_t k) -> const Pattern& { return elems[k].get<syntax::ListPatternElem::Pattern>().value; };
      if (rest == c) {
        // The length test has to precede the elements, because indexing past the end of an array
        // panics in Rust. Without a rest element the length must match exactly.
        o.put(out.test(o), A, ".borrow().len() == ", std::to_string(c));
        for (size_t k = 0; k < c; ++k) nested(element(k), A + ".borrow()[" + std::to_string(k) + "]");
        return;
      }
      // The number of elements after the rest. For `[a, ..r, b, c]`, `c` is 4, `rest` is 1 and `s`
      // is 2: the length must be at least 3, `a` is at 0, `b` at `len - 2 + 0`, the last at `len -
      // 2 + 1`, and `r` covers `1..len - 2`, which is empty at length 3.
      const size_t s = c - rest - 1;
      // A lone rest element accepts an array of any length, so no test is written.
      if (c - 1 != 0) o.put(out.test(o), A, ".borrow().len() >= ", std::to_string(c - 1));
      for (size_t k = 0; k < rest; ++k) nested(element(k), A + ".borrow()[" + std::to_string(k) + "]");
      for (size_t j = 0; j < s; ++j)
        nested(element(rest + 1 + j),
               A + ".borrow()[" + A + ".borrow().len() - " + std::to_string(s) + " + " + std::to_string(j) + "]");
      if (const auto& sub = elems[rest].get<syntax::ListPatternElem::Rest>().value) {
        // The middle is copied into a new array, and this whole expression is the place, so each
        // use of it in the generated code builds the array again. It comes after the trailing
        // elements to keep the order of `pattern_names`.
        const std::string middle = "Value::array(" + A + ".borrow()[" + std::to_string(rest) + ".." + A +
                                   ".borrow().len() - " + std::to_string(s) + "].to_vec())";
        nested(*sub, middle);
      }
      return;
    }
    case PatternKind::Tag::Record:
    case PatternKind::Tag::NominalRecord: {
      const bool nominal = p.kind.is<PatternKind::NominalRecord>();
      const auto& fields = nominal ? p.kind.get<PatternKind::NominalRecord>().fields : p.kind.get<PatternKind::Record>().value;
      const std::string n = std::to_string(++counter);
      const std::string R = (nominal ? "__nrec" : "__rec") + n;
      if (nominal) {
        const std::string_view name = text(p.kind.get<PatternKind::NominalRecord>().name.span);
        const RecordDef* def = view().find_record(name);
        o.put(out.test(o), "let ", R, " = &", place);
        o.put(out.test(o), R, ".is_nominal_record(", quote(def ? std::string_view(def->name) : name), ")");
      } else {
        o.put(out.test(o), "let Value::Record(", R, ") = &", place);
      }
      for (const syntax::RecordPatternField& f : fields) {
        const std::string_view field = text(f.name.span);
        const std::string q = quote(field);
        std::string at;
        if (nominal) {
          // The presence test must come before the place is used, as the place unwraps the field:
          // a record without it then fails to match instead of panicking. The same holds for
          // `contains_key` and indexing below.
          o.put(out.test(o), R, ".nominal_field(", q, ").is_some()");
          at = "(*" + R + ".nominal_field(" + q + ").unwrap())";
        } else {
          o.put(out.test(o), R, ".contains_key(", q, ")");
          at = R + "[" + q + "]";
        }
        if (f.pattern) {
          nested(*f.pattern, at);
        } else {
          // A field without a sub-pattern binds its own name, with no lookup among the variants,
          // as `pattern_names` assumes.
          put_bind(out, field, false, at, ".clone();");
          bound.emplace_back(field);
        }
      }
      return;
    }
    case PatternKind::Tag::Or: {
      // The alternatives hand out the names in fresh variables, which the
      // binding statements then name; the names, sorted, join `bound`.
      const auto& alts = p.kind.get<PatternKind::Or>().value;
      const size_t first = bound.size();
      // The foretold names are added to `bound` for good: `or_chain` cuts back what the
      // alternatives add, but leaves these.
      pattern_names(p, bound);
      const size_t count = bound.size() - first;
      // "__or{n}_{i}": the prefix, then each index.
      char fresh[48] = "__or";
      char* const index = std::to_chars(fresh + 4, fresh + 24, ++counter).ptr;
      *index = '_';
      // Each call overwrites the index in the one buffer, so a name must be used before the next
      // is asked for.
      auto fresh_name = [&](size_t i) {
        return std::string_view(fresh, static_cast<size_t>(std::to_chars(index + 1, fresh + 48, i).ptr - fresh));
      };
      Rope& test = out.test(o);
      // With two names the test reads `let Some((__or1_0, __or1_1)) = { if ... else { None } }`;
      // when no alternative matches, the `None` makes the whole condition fail.
      o.put(test, "let Some(");
      o.put(test, "(");
      for (size_t i = 0; i < count; ++i) o.put(test, i ? ", " : "", fresh_name(i));
      o.put(test, count == 1 ? ",)" : ")", ") = { ");
      or_chain(test, alts, place, site, outer, in_loop, bound, first, {}, std::nullopt);
      o.put(test, " }");
      // Sorted order ties variable i to name i. No clone is needed, since the alternative already
      // handed out values of its own.
      for (size_t i = 0; i < count; ++i) put_bind(out, bound[first + i], false, fresh_name(i), ";");
      return;
    }
  }
  internal_error("a pattern of no known kind");
}

// Tests for the variant and its payload count first, then walks each argument over its payload.
// Unlike a bare variant name, a value of some other enum or kind does not match.
void Emitter::enum_subpatterns(std::string_view place, std::string_view ids, std::string_view variant,
                               std::span<const Pattern> args, std::vector<std::string_view>& bound, std::string_view site,
                               uint32_t& counter, bool in_loop, Scope& outer, PatternParts& out) {
  Arena& o = arena_;
  const std::string_view quoted = quoted_variant(variant);
  char count[24];
  const std::string_view arity(count, static_cast<size_t>(std::to_chars(count, count + 24, args.size()).ptr - count));
  // The payload count is checked where the variant is recognised, so a
  // pattern of the wrong arity stops the program as `quarn run` does. The
  // test is one piece of known length, measured, then copied in; or two
  // around a long list of the enums, placed as a shared text.
  const std::optional<SharedText> shared = shared_variant_enums(ids);
  const std::string_view pieces[] = {
      "(match &", place, " { Value::Enum { enum_id, variant, payloads, .. } if [", shared ? std::string_view() : ids,
      "].contains(&enum_id.as_ref()) && variant.as_ref() == ", quoted, " => { if payloads.len() != ", arity,
      " { return Err(fault(codes::GUARD_ARITY, format!(\"enum variant `", variant,
      "` pattern takes {} subpattern{}\", payloads.len(), if payloads.len() == 1 { \"\" } else { \"s\" }), ", site,
      ")); } true }, _ => false })"};
  Rope& test = out.test(o);
  auto write = [&](std::span<const std::string_view> parts) {
    size_t size = 0;
    for (const std::string_view piece : parts) size += piece.size();
    char* at = o.write_at_end(test, size);
    for (const std::string_view piece : parts) {
      // An empty view may have a null pointer, which `memcpy` must not be given even for zero
      // bytes.
      if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
  };
  const std::span<const std::string_view> all(pieces);
  if (!shared) {
    write(all);
  } else {
    // The first four pieces end with the slot for the enum list, left empty when the list is
    // shared, so the shared text goes in right after them. Adding a piece before that slot means
    // changing both fours.
    write(all.first(4));
    o.put(test, *shared);
    write(all.subspan(4));
  }
  // Without arguments the variant and count test says it all, and no temporary number is used up.
  if (args.empty()) return;
  // "__epayloadsN[K]": the payloads' name, then each payload's place.
  char payload[64] = "__epayloads";
  char* const number = payload + 11;
  char* const name_end = std::to_chars(number, payload + 32, ++counter).ptr;
  const std::string_view payloads(payload, static_cast<size_t>(name_end - payload));
  o.put(out.test(o), "let Value::Enum { payloads: ", payloads, ", .. } = &", place);
  *name_end = '[';
  for (size_t k = 0; k < args.size(); ++k) {
    char* const end = std::to_chars(name_end + 1, payload + 63, k).ptr;
    *end = ']';
    // The buffer is rewritten for each payload: with number 3 the second one is `__epayloads3[1]`.
    // The view serves as the place until its sub-pattern is fully written. The index is in range
    // because the count was tested earlier in the condition.
    const std::string_view element(payload, static_cast<size_t>(end + 1 - payload));
    with_span(args[k].span, [&] { subpattern(args[k], element, bound, site, counter, in_loop, outer, out); });
  }
}

}  // namespace quarn::emit
