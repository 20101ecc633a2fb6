// Rules that look at the written form of expressions: the constant integer
// of a range step, duplicate constant keys of a `map { … }` literal, types
// refused as Map keys and Set elements, and the constant shape required of
// parameter defaults and `const` initializers.
#include <unordered_set>
#include <vector>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/gates.h"
#include "quarn_syntax/int_ops.h"

namespace quarn::check {

namespace {

using syntax::ExprKind;

// The statically known value of a map-literal key: its variant (0 int,
// 1 bool, 2 string) and its value as text. String keys keep their escapes
// as written.
struct ConstKey {
  uint8_t variant;
  std::string value;
  bool operator==(const ConstKey&) const = default;
};
struct ConstKeyHash {
  size_t operator()(const ConstKey& k) const { return std::hash<std::string>{}(k.value) * 3 + k.variant; }
};

std::optional<ConstKey> const_key(const syntax::Expr& key, std::string_view source) {
  const syntax::Expr* e = &key;
  while (const auto* p = e->kind.get_if<ExprKind::Paren>()) e = p->value.get();
  switch (e->kind.tag()) {
    case ExprKind::Tag::String: {
      std::string raw;
      for (const syntax::StringPart& part : e->kind.get<ExprKind::String>().value.parts) {
        const auto* text = part.get_if<syntax::StringPart::Text>();
        if (!text) return std::nullopt;
        raw += source.substr(text->value.lo, text->value.hi - text->value.lo);
      }
      return ConstKey{2, std::move(raw)};
    }
    case ExprKind::Tag::Bool: return ConstKey{1, e->kind.get<ExprKind::Bool>().value ? "true" : "false"};
    case ExprKind::Tag::Int: {
      // Separators are not removed: `1_000` has no static key.
      auto v = read_decimal_i64(source.substr(e->span.lo, e->span.hi - e->span.lo));
      if (!v) return std::nullopt;
      return ConstKey{0, std::to_string(*v)};
    }
    default: return std::nullopt;
  }
}

bool const_shape(const syntax::Expr& e) {
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
    case ExprKind::Tag::Ident: return true;
    case ExprKind::Tag::String: {
      const syntax::StringLit& s = e.kind.get<ExprKind::String>().value;
      if (s.tag) return false;
      for (const syntax::StringPart& part : s.parts)
        if (!part.is<syntax::StringPart::Text>()) return false;
      return true;
    }
    case ExprKind::Tag::Paren: return const_shape(*e.kind.get<ExprKind::Paren>().value);
    case ExprKind::Tag::Unary: return const_shape(*e.kind.get<ExprKind::Unary>().operand);
    case ExprKind::Tag::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      using B = syntax::BinaryOp;
      if (b.op == B::And || b.op == B::Or || b.op == B::Coalesce) return false;
      return const_shape(*b.lhs) && const_shape(*b.rhs);
    }
    default: return false;
  }
}

// The names a constant-shaped expression reads, in evaluation order.
void const_names(const syntax::Expr& e, std::vector<const syntax::Expr*>& out) {
  switch (e.kind.tag()) {
    case ExprKind::Tag::Ident: out.push_back(&e); return;
    case ExprKind::Tag::Paren: const_names(*e.kind.get<ExprKind::Paren>().value, out); return;
    case ExprKind::Tag::Unary: const_names(*e.kind.get<ExprKind::Unary>().operand, out); return;
    case ExprKind::Tag::Binary: {
      const auto& b = e.kind.get<ExprKind::Binary>();
      const_names(*b.lhs, out);
      const_names(*b.rhs, out);
      return;
    }
    default: return;
  }
}

// `name: T = None` for a parameter of type `t`: the default to write instead
// of one the engines cannot evaluate.
std::string optional_parameter(std::string_view name, Type t) {
  std::string shown = t.is_ctor(CtorKind::Option) || t.has_unknown() ? display(t) : "Option<" + display(t) + ">";
  return "`" + std::string(name) + ": " + shown + " = None` and compute the value in the body when `" +
         std::string(name) + "` is `None`";
}

}  // namespace

// A decimal signed 64-bit integer written exactly as `text` (an optional
// sign, digits only).
std::optional<int64_t> read_decimal_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool neg = text[0] == '-';
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

bool function_default_const_shape(const syntax::Expr& e) { return const_shape(e); }

std::optional<int64_t> ExprChecker::const_int(const syntax::Expr& e) const {
  switch (e.kind.tag()) {
    case ExprKind::Tag::Int: {
      std::string digits;
      for (char c : former.text(e.span))
        if (c != '_') digits += c;
      return read_decimal_i64(digits);
    }
    case ExprKind::Tag::Paren: return const_int(*e.kind.get<ExprKind::Paren>().value);
    case ExprKind::Tag::Unary: {
      const auto& u = e.kind.get<ExprKind::Unary>();
      if (u.op == syntax::UnaryOp::Not) return std::nullopt;
      auto v = const_int(*u.operand);
      if (!v || u.op == syntax::UnaryOp::Plus) return v;
      int64_t out = 0;
      if (syntax::int_neg_checked(*v, out) != syntax::IntFault::None) return std::nullopt;
      return out;
    }
    default: return std::nullopt;
  }
}

void ExprChecker::check_static_dup_map_keys(std::span<const syntax::MapEntry> entries) {
  std::unordered_set<ConstKey, ConstKeyHash> seen;
  for (const syntax::MapEntry& entry : entries) {
    std::optional<ConstKey> key = const_key(entry.key, former.source);
    if (!key) continue;
    if (!seen.insert(std::move(*key)).second)
      former.error(codes::DUPLICATE_MAP_KEY, "duplicate key in `map { \u2026 }` literal", entry.key.span);
  }
}

void ExprChecker::gate_collection_key(Type t, diag::Span span) {
  if (std::optional<KeyRefusal> r = key_refusal_noting(t))
    former.error(codes::COMPARE,
                 r->subject + " is not a valid Map/Set key (" + r->key_kind + " keys are not supported yet)", span);
}

void ExprChecker::check_function_default_const_expr(const syntax::Expr& e) {
  if (const_shape(e))
    const_fold(e);
  else
    former.error(codes::TYPE, "`const` initializers must be constant expressions (§4)", e.span);
}

// What the engines evaluate for a default is what a constant evaluates, in
// the scope that declares the function, each time a call leaves the
// argument out: literals, and names bound there, under operators. The
// function's own parameters are not bound there, and neither are the
// builtins (`None` excepted).
void ExprChecker::check_parameter_default(const syntax::Param& p, Type t, std::span<const syntax::Param> params) {
  const syntax::Expr& e = *p.default_;
  const std::string_view name = former.text(p.name.span);
  if (!const_shape(e)) {
    check_expr(e, t);
    std::string what = "a parameter default must be a constant expression (literals and names, under arithmetic "
                       "and comparison operators): write " + optional_parameter(name, t);
    if (const auto* m = e.kind.get_if<ExprKind::Member>(); m && m->object->kind.is<ExprKind::Ident>() &&
                                                             namespaces.count(former.text(m->object->span)) &&
                                                             !lookup(former.text(m->object->span)))
      what = "a parameter default cannot read `" + text(e.span) + "` through a namespace: import `" +
             text(m->field.span) + "` by name and write `" + text(m->field.span) + "`";
    former.error(codes::TYPE, what, e.span);
    return;
  }
  std::vector<const syntax::Expr*> names;
  const_names(e, names);
  for (const syntax::Expr* n : names) {
    std::string_view read = former.text(n->span);
    for (const syntax::Param& q : params) {
      if (former.text(q.name.span) != read) continue;
      former.error(codes::TYPE,
                   "a parameter default cannot read the parameter `" + std::string(read) +
                       "`: defaults are evaluated where the function is declared, before any parameter is bound; "
                       "write " + optional_parameter(name, t),
                   n->span);
      return;
    }
  }
  check_expr(e, t);
  for (const syntax::Expr* n : names) {
    std::string_view read = former.text(n->span);
    if (read == "None" || lookup(read) || (!free_function(read) && !constant(read))) continue;
    former.error(codes::TYPE,
                 "a parameter default cannot name the builtin `" + std::string(read) + "`: bind it to a name first (`let " +
                     std::string(read) + "Fn = " + std::string(read) + "`) and name that",
                 n->span);
    return;
  }
  const_fold(e);
}

// A module's constants are evaluated before any of its statements runs, so
// their initializers read earlier constants (their own or imported ones)
// and nothing else a statement binds.
void ExprChecker::check_module_const_names(const syntax::Expr& e) {
  if (!top_level_ || !const_shape(e)) return;
  std::vector<const syntax::Expr*> names;
  const_names(e, names);
  for (const syntax::Expr* n : names) {
    std::string_view read = former.text(n->span);
    if (read == "None") continue;
    std::string what;
    const std::optional<TopLevel::Declared> d = top_level_->find(read);
    if (d && d->kind == TopLevel::Kind::Variable) what = "a `let` binding";
    else if (d && d->kind == TopLevel::Kind::Function) what = "a function";
    else if (!d && lookup(read) && imported_constants_.count(read) && !imported_constants_.find(read)->second)
      what = "an imported value that is not a `const`";
    else if (!d && !lookup(read) && (free_function(read) || constant(read)))
      what = "a builtin";
    if (what.empty()) continue;
    former.error(codes::TYPE,
                 "a `const` initializer cannot read `" + std::string(read) + "`, " + what +
                     ": a module's constants are evaluated before its statements run; read only constants here, or "
                     "bind the value with `let`",
                 n->span);
    return;
  }
}

}  // namespace quarn::check
