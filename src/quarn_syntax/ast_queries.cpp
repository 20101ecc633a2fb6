// Placeholder and boundary-guard queries over the syntax tree.
//
// Both recurse along the tree's nesting; like every walk of the tree they rely
// on the toolchain's large-stack thread (see ast.h) rather than a work stack.
#include "quarn_syntax/ast_queries.h"

#include <optional>

namespace quarn::syntax {

namespace {

// Whether some expression `node` holds, outside types, patterns and blocks,
// contains the placeholder.
template <class N>
bool any_child_contains_placeholder(const N& node) {
  bool found = false;
  for_each_nearest<Expr, Type, Pattern, Block>(node, Overloaded{[&found](const Expr& e) {
                                                                   if (!found) found = contains_placeholder(e);
                                                                 },
                                                                 [](const auto&) {}});
  return found;
}

}  // namespace

bool contains_placeholder(const Expr& expr) {
  using K = ExprKind;
  const ExprKind& kind = expr.kind;
  switch (kind.tag()) {
    case K::Tag::Placeholder:
      return true;
    case K::Tag::Pipe:
      // The right-hand side of a nested pipe is a stage of its own.
      return contains_placeholder(*kind.get<K::Pipe>().lhs);
    case K::Tag::String:
    case K::Tag::Block:
    case K::Tag::If:
    case K::Tag::Match:
    case K::Tag::For:
    case K::Tag::Loop:
    case K::Tag::Concurrent:
      return false;
    default:
      // Operators, calls (explicit type arguments are types, never stages),
      // member and index access, collection and record literals,
      // comprehension clauses (their patterns bind names) and bodies, and
      // lambda bodies.
      return any_child_contains_placeholder(expr);
  }
}

bool call_args_contain_placeholder(std::span<const CallArg> args) {
  for (const CallArg& arg : args)
    if (any_child_contains_placeholder(arg)) return true;
  return false;
}

namespace {

// Every composite is a conjunction tested left to right, so stopping at the
// first name that cannot be read visits exactly what stopping at the first
// false does.
std::optional<bool> guardable(const Type& ty, const NameOf& name_of, std::span<const Ident> type_params) {
  using K = TypeKind;
  auto all = [&](const auto& items, auto type_of) -> std::optional<bool> {
    for (const auto& item : items) {
      std::optional<bool> answer = guardable(type_of(item), name_of, type_params);
      if (!answer || !*answer) return answer;
    }
    return true;
  };
  switch (ty.kind.tag()) {
    case K::Tag::Named: {
      const auto& named = ty.kind.get<K::Named>();
      std::optional<std::string_view> name = name_of(named.name);
      if (!name) return std::nullopt;
      // A type parameter spelled like a builtin shadows it.
      for (const Ident& param : type_params) {
        std::optional<std::string_view> param_name = name_of(param);
        if (!param_name) return std::nullopt;
        if (*param_name == *name) return false;
      }
      const List<Type>& args = named.args;
      if (args.empty() && (*name == "int" || *name == "float" || *name == "string" || *name == "bool"))
        return true;
      if (args.size() == 1 && (*name == "Option" || *name == "Array" || *name == "Set"))
        return guardable(args[0], name_of, type_params);
      if (args.size() == 2 && *name == "Result") return all(args, [](const Type& t) -> const Type& { return t; });
      return false;
    }
    case K::Tag::Record:
      return all(ty.kind.get<K::Record>().value, [](const FieldType& f) -> const Type& { return f.ty; });
    case K::Tag::Union:
      return all(ty.kind.get<K::Union>().value, [](const Type& t) -> const Type& { return t; });
    case K::Tag::Qualified:
    case K::Tag::Literal:
    case K::Tag::Function:
    case K::Tag::Unit:
      return false;
  }
  return false;
}

}  // namespace

bool boundary_guardable(const Type& ty, std::string_view src, std::span<const Ident> type_params) {
  // A name outside `src` might be anything, a type parameter included.
  NameOf name_of = [src](const Ident& ident) -> std::optional<std::string_view> {
    const diag::Span& span = ident.span;
    if (span.lo > span.hi || span.hi > src.size()) return std::nullopt;
    return src.substr(span.lo, span.hi - span.lo);
  };
  return guardable(ty, name_of, type_params).value_or(false);
}

std::optional<bool> boundary_guardable(const Type& ty, const NameOf& name_of, std::span<const Ident> type_params) {
  return guardable(ty, name_of, type_params);
}

std::vector<TopItem> top_items(const Program& program) {
  std::vector<TopItem> out;
  out.reserve(program.items.size());
  for (const Stmt& s : program.items) {
    if (const auto* e = s.kind.get_if<StmtKind::Export>()) out.push_back({e->value.get(), true});
    else out.push_back({&s, false});
  }
  return out;
}

}  // namespace quarn::syntax
