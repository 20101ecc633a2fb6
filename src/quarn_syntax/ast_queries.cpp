// Placeholder and boundary-guard queries over the syntax tree.
//
// Both recurse along the tree's nesting; like every walk of the tree they rely
// on the toolchain's large-stack thread (see ast.h) rather than a work stack.
#include "quarn_syntax/ast_queries.h"

#include <optional>

namespace quarn::syntax {

namespace {

bool any_field_value(const List<FieldInit>& fields) {
  for (const FieldInit& field : fields)
    if (contains_placeholder(field.value)) return true;
  return false;
}

}  // namespace

bool contains_placeholder(const Expr& expr) {
  using K = ExprKind;
  const ExprKind& kind = expr.kind;
  switch (kind.tag()) {
    case K::Tag::Placeholder:
      return true;
    case K::Tag::Paren:
      return contains_placeholder(*kind.get<K::Paren>().value);
    case K::Tag::Try:
      return contains_placeholder(*kind.get<K::Try>().value);
    case K::Tag::Unary:
      return contains_placeholder(*kind.get<K::Unary>().operand);
    case K::Tag::Binary: {
      const auto& binary = kind.get<K::Binary>();
      return contains_placeholder(*binary.lhs) || contains_placeholder(*binary.rhs);
    }
    case K::Tag::Compose: {
      const auto& compose = kind.get<K::Compose>();
      return contains_placeholder(*compose.lhs) || contains_placeholder(*compose.rhs);
    }
    case K::Tag::Range: {
      const auto& range = kind.get<K::Range>();
      return contains_placeholder(*range.lo) || contains_placeholder(*range.hi) ||
             (range.step && contains_placeholder(**range.step));
    }
    case K::Tag::Call: {
      // Explicit type arguments are types, never stages of a pipe.
      const auto& call = kind.get<K::Call>();
      return contains_placeholder(*call.callee) || call_args_contain_placeholder(call.args);
    }
    case K::Tag::Member:
      return contains_placeholder(*kind.get<K::Member>().object);
    case K::Tag::OptionalAccess:
      return contains_placeholder(*kind.get<K::OptionalAccess>().object);
    case K::Tag::Index: {
      const auto& index = kind.get<K::Index>();
      return contains_placeholder(*index.object) || contains_placeholder(*index.index);
    }
    case K::Tag::RecordLiteral:
      return any_field_value(kind.get<K::RecordLiteral>().fields);
    case K::Tag::RecordUpdate: {
      const auto& update = kind.get<K::RecordUpdate>();
      return contains_placeholder(*update.base) || (update.spread && contains_placeholder(**update.spread)) ||
             any_field_value(update.fields);
    }
    case K::Tag::Array:
      for (const ArrayElement& element : kind.get<K::Array>().value) {
        const Expr& inner = element.is<ArrayElement::Expr>() ? element.get<ArrayElement::Expr>().value
                                                             : element.get<ArrayElement::Spread>().value;
        if (contains_placeholder(inner)) return true;
      }
      return false;
    case K::Tag::SetLiteral:
      for (const Expr& element : kind.get<K::SetLiteral>().value)
        if (contains_placeholder(element)) return true;
      return false;
    case K::Tag::MapLiteral:
      for (const MapEntry& entry : kind.get<K::MapLiteral>().value)
        if (contains_placeholder(entry.key) || contains_placeholder(entry.value)) return true;
      return false;
    case K::Tag::Comprehension: {
      // Clause patterns bind names; they hold no expression of this stage.
      const auto& comp = kind.get<K::Comprehension>();
      for (const CompClause& clause : comp.clauses) {
        const Expr& inner = clause.is<CompClause::For>() ? *clause.get<CompClause::For>().iter
                                                         : *clause.get<CompClause::If>().value;
        if (contains_placeholder(inner)) return true;
      }
      if (const auto* elem = comp.body.get_if<CompBody::Elem>()) return contains_placeholder(*elem->value);
      const auto& entry = comp.body.get<CompBody::Entry>();
      return contains_placeholder(*entry.key) || contains_placeholder(*entry.value);
    }
    case K::Tag::Lambda:
      return contains_placeholder(*kind.get<K::Lambda>().body);
    case K::Tag::Pipe:
      // The right-hand side of a nested pipe is a stage of its own.
      return contains_placeholder(*kind.get<K::Pipe>().lhs);
    case K::Tag::Int:
    case K::Tag::Float:
    case K::Tag::Duration:
    case K::Tag::Bool:
    case K::Tag::Null:
    case K::Tag::Unit:
    case K::Tag::String:
    case K::Tag::Ident:
    case K::Tag::Block:
    case K::Tag::If:
    case K::Tag::Match:
    case K::Tag::For:
    case K::Tag::Loop:
    case K::Tag::Concurrent:
      return false;
  }
  return false;
}

bool call_args_contain_placeholder(std::span<const CallArg> args) {
  for (const CallArg& arg : args) {
    const Expr* inner = nullptr;
    if (const auto* positional = arg.get_if<CallArg::Positional>())
      inner = &positional->value;
    else if (const auto* spread = arg.get_if<CallArg::Spread>())
      inner = &spread->value;
    else
      inner = &arg.get<CallArg::Named>().value;
    if (contains_placeholder(*inner)) return true;
  }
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
