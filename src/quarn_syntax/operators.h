// Unary and binary operators of the syntax tree. Their variant names are also
// the operator names that runtime type-error messages print.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::syntax {

#define QUARN_UNARY_OPS(X) \
  X(Plus, "+")             \
  X(Minus, "-")            \
  X(Not, "!")

#define QUARN_BINARY_OPS(X) \
  X(Pow, "**")              \
  X(Mul, "*")               \
  X(Div, "/")               \
  X(Rem, "%")               \
  X(Add, "+")               \
  X(Sub, "-")               \
  X(Lt, "<")                \
  X(Le, "<=")               \
  X(Gt, ">")                \
  X(Ge, ">=")               \
  X(Eq, "==")               \
  X(Ne, "!=")               \
  X(In, "in")               \
  X(And, "&&")              \
  X(Or, "||")               \
  X(Coalesce, "?\?")

enum class UnaryOp : uint8_t {
#define X(name, symbol) name,
  QUARN_UNARY_OPS(X)
#undef X
};

enum class BinaryOp : uint8_t {
#define X(name, symbol) name,
  QUARN_BINARY_OPS(X)
#undef X
};

constexpr std::string_view variant_name(UnaryOp op) {
  constexpr std::string_view names[] = {
#define X(name, symbol) #name,
      QUARN_UNARY_OPS(X)
#undef X
  };
  return names[static_cast<size_t>(op)];
}

constexpr std::string_view variant_name(BinaryOp op) {
  constexpr std::string_view names[] = {
#define X(name, symbol) #name,
      QUARN_BINARY_OPS(X)
#undef X
  };
  return names[static_cast<size_t>(op)];
}

constexpr std::string_view symbol(UnaryOp op) {
  constexpr std::string_view symbols[] = {
#define X(name, symbol) symbol,
      QUARN_UNARY_OPS(X)
#undef X
  };
  return symbols[static_cast<size_t>(op)];
}

constexpr std::string_view symbol(BinaryOp op) {
  constexpr std::string_view symbols[] = {
#define X(name, symbol) symbol,
      QUARN_BINARY_OPS(X)
#undef X
  };
  return symbols[static_cast<size_t>(op)];
}

static_assert(variant_name(BinaryOp::Coalesce) == "Coalesce");
static_assert(symbol(BinaryOp::Coalesce) == "??");

}  // namespace quarn::syntax
