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

std::optional<std::string_view> text_of(const Ident& ident, std::string_view src) {
  const diag::Span& span = ident.span;
  if (span.lo > span.hi || span.hi > src.size()) return std::nullopt;
  return src.substr(span.lo, span.hi - span.lo);
}

bool guardable(const Type& ty, std::string_view src, std::span<const Ident> type_params) {
  using K = TypeKind;
  switch (ty.kind.tag()) {
    case K::Tag::Named: {
      const auto& named = ty.kind.get<K::Named>();
      std::optional<std::string_view> name = text_of(named.name, src);
      if (!name) return false;
      for (const Ident& param : type_params) {
        // A parameter whose text cannot be read might be this very name.
        std::optional<std::string_view> param_name = text_of(param, src);
        if (!param_name || *param_name == *name) return false;
      }
      const List<Type>& args = named.args;
      if (args.empty() && (*name == "int" || *name == "float" || *name == "string" || *name == "bool"))
        return true;
      if (args.size() == 1 && (*name == "Option" || *name == "Array" || *name == "Set"))
        return guardable(args[0], src, type_params);
      if (args.size() == 2 && *name == "Result")
        return guardable(args[0], src, type_params) && guardable(args[1], src, type_params);
      return false;
    }
    case K::Tag::Record:
      for (const FieldType& field : ty.kind.get<K::Record>().value)
        if (!guardable(field.ty, src, type_params)) return false;
      return true;
    case K::Tag::Union:
      for (const Type& member : ty.kind.get<K::Union>().value)
        if (!guardable(member, src, type_params)) return false;
      return true;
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
  return guardable(ty, src, type_params);
}

}  // namespace quarn::syntax
