// Unary and binary operators of the syntax tree: X(name, symbol, row). Their
// variant names are also the operator names that runtime type-error messages
// print; `row` is the name syntax-tree rows give them.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::syntax {

// The enum and the name tables below all expand from this one list, so a row added here reaches
// each of them at the same index.
#define QUARN_UNARY_OPS(X)        \
  X(Plus, "+", "plus")            \
  X(Minus, "-", "minus")          \
  X(Not, "!", "not")

#define QUARN_BINARY_OPS(X)       \
  X(Pow, "**", "power")           \
  X(Mul, "*", "multiply")         \
  X(Div, "/", "divide")           \
  X(Rem, "%", "remainder")        \
  X(Add, "+", "add")              \
  X(Sub, "-", "subtract")         \
  X(Lt, "<", "less-than")         \
  X(Le, "<=", "less-or-equal")    \
  X(Gt, ">", "greater-than")      \
  X(Ge, ">=", "greater-or-equal") \
  X(Eq, "==", "equal")            \
  X(Ne, "!=", "not-equal")        \
  X(In, "in", "in")               \
  X(And, "&&", "and")             \
  X(Or, "||", "or")               \
  X(Coalesce, "?\?", "coalesce")

enum class UnaryOp : uint8_t {
#define X(name, symbol, row) name,
  QUARN_UNARY_OPS(X)
#undef X
};

// Values follow the row order, from Pow at 0 to Coalesce at 15; moving a row changes the values of
// the operators it passes.
enum class BinaryOp : uint8_t {
#define X(name, symbol, row) name,
  QUARN_BINARY_OPS(X)
#undef X
};

constexpr std::string_view variant_name(UnaryOp op) {
  // `#name` turns the enumerator itself into text, so renaming a row also changes what is printed
  // for it.
  constexpr std::string_view names[] = {
#define X(name, symbol, row) #name,
      QUARN_UNARY_OPS(X)
#undef X
  };
  return names[static_cast<size_t>(op)];
}

constexpr std::string_view variant_name(BinaryOp op) {
  constexpr std::string_view names[] = {
#define X(name, symbol, row) #name,
      QUARN_BINARY_OPS(X)
#undef X
  };
  return names[static_cast<size_t>(op)];
}

// A symbol alone does not identify an operator: "-" is both the unary Minus and the binary Sub,
// and "+" both Plus and Add.
constexpr std::string_view symbol(UnaryOp op) {
  constexpr std::string_view symbols[] = {
#define X(name, symbol, row) symbol,
      QUARN_UNARY_OPS(X)
#undef X
  };
  return symbols[static_cast<size_t>(op)];
}

constexpr std::string_view symbol(BinaryOp op) {
  constexpr std::string_view symbols[] = {
#define X(name, symbol, row) symbol,
      QUARN_BINARY_OPS(X)
#undef X
  };
  // The cast value is used without a bounds check, so `op` must be a declared enumerator.
  return symbols[static_cast<size_t>(op)];
}

// The names syntax-tree rows give the operators.
constexpr std::string_view row_name(UnaryOp op) {
  constexpr std::string_view rows[] = {
#define X(name, symbol, row) row,
      QUARN_UNARY_OPS(X)
#undef X
  };
  return rows[static_cast<size_t>(op)];
}

// Rem has the value 3 and so yields the fourth row name, "remainder".
constexpr std::string_view row_name(BinaryOp op) {
  constexpr std::string_view rows[] = {
#define X(name, symbol, row) row,
      QUARN_BINARY_OPS(X)
#undef X
  };
  return rows[static_cast<size_t>(op)];
}

// Coalesce is the last row, so a match here shows that enum and table agree up to their end.
static_assert(variant_name(BinaryOp::Coalesce) == "Coalesce");
// The list writes this symbol with an escaped question mark, which keeps two bare ones, the start
// of a trigraph, from standing together; the check confirms that the text is still two characters.
static_assert(symbol(BinaryOp::Coalesce) == "??");

}  // namespace quarn::syntax
