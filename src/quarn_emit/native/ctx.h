// The vocabulary the native backend's emitters share: scalar types, how a
// native binding is held, native functions, and the context threaded
// through function, statement, expression and call emission. Refusals are
// thrown as the boxed emitter's `Stop` carrying a `NativeDeclined` error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn_emit/emit.h"
#include "quarn_hir/lowered.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit::native {

enum class NativeTy : uint8_t { I64, F64, Bool, Str, Unit };
inline constexpr NativeTy ALL_TYS[] = {NativeTy::I64, NativeTy::F64, NativeTy::Bool, NativeTy::Str, NativeTy::Unit};

std::string_view rust_type(NativeTy t);  // "i64", "String", "()"
std::string_view suffix(NativeTy t);     // "i64", "str", "unit"
// The boxed `Value` of a native expression of type `t`.
std::string box_expr(NativeTy t, std::string_view text);
void put_boxed(std::string& out, NativeTy t, std::string_view text);
// `name` mangled, and a number in decimal, appended to `out`.
void put_mangled(std::string& out, std::string_view name);
void put_decimal(std::string& out, uint64_t n);
// The typed-local class a scalar binding of `t` is confirmed with.
hir::MonoTy mono_of(NativeTy t);

enum class LocalKind : uint8_t { Scalar, ArrayBoundary, ByteHandle, ByteRecordParam, BoxedBoundary };

// How a parameter or local is held: a scalar or array element type, or the
// class of a byte handle.
struct Repr {
  LocalKind kind = LocalKind::Scalar;
  NativeTy ty = NativeTy::I64;
  hir::MonoTy byte_class = hir::MonoTy::BytesHandle;
  bool operator==(const Repr&) const = default;
};
hir::MonoTy confirm_class(const Repr& r);
std::string_view rust_param_type(const Repr& r);

struct NativeLocal {
  // A view of the module's text or of the function's parameter names, both
  // of which outlive the scope.
  std::string_view name;
  Repr repr;
  bool mutable_ = false;
};
using Scope = std::vector<NativeLocal>;
// The most recent local named `name`, or null.
const NativeLocal* find_local(const Scope& scope, std::string_view name);

struct NativeFn {
  std::vector<std::string> param_names;
  std::vector<const syntax::Expr*> param_defaults;  // null: no default
  std::vector<Repr> param_reprs;
  std::string rust_name;
  NativeTy ret = NativeTy::Unit;
};

// The typed unit's class of each local, found by the local's name and the
// span of its binding. Where the unit states one binding twice, the first
// statement holds.
class TypedLocals {
 public:
  TypedLocals() = default;
  explicit TypedLocals(const std::vector<hir::TypedLocal>& locals);
  std::optional<hir::MonoTy> find(std::string_view name, diag::Span span) const;

 private:
  struct Row {
    uint64_t at;  // the file above the start
    uint32_t hi;
    std::string_view name;
    hir::MonoTy mono;
    bool operator<(const Row& o) const {
      if (at != o.at) return at < o.at;
      if (hi != o.hi) return hi < o.hi;
      return name < o.name;
    }
  };
  std::vector<Row> rows_;  // in order, equal keys as the unit lists them
  // Where the last lookup ended: emission asks in nearly source order, so
  // the next answer is usually a few rows on.
  mutable size_t hint_ = 0;
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Ctx {
  const hir::emission::LoweredText* text = nullptr;
  const TypedLocals* typed_locals = nullptr;
  std::string items;
  std::vector<std::string> math_aliases;
  bool in_function = false;
  diag::Span function_span;
  std::unordered_map<std::string, NativeFn, NameHash, std::equal_to<>> functions;
  std::map<std::string, const syntax::FunctionDecl*, std::less<>> generic_templates;
  std::map<std::pair<std::string, std::vector<NativeTy>>, NativeFn> specializations;
  bool skip_loop_checkpoint = true;
  bool hybrid = false;
  // Expressions whose native emission declined: the boxed boundary gives
  // them their boxed form without trying native emission again.
  std::unordered_set<const syntax::Expr*> native_declined;

  std::string_view text_of(diag::Span span) const;
};

[[noreturn]] void decline(std::string_view phrase, std::optional<diag::Span> span = std::nullopt);
// Runs `f`; a refusal it throws without a span gets `span`.
template <class F>
auto spanned(diag::Span span, F&& f) -> decltype(f());

std::string span_lit(diag::Span span);

// A piece of text; a character array is a literal, its length known
// without a scan.
template <class P>
std::string_view piece(const P& p) {
  if constexpr (std::is_array_v<P>) return std::string_view(p, std::extent_v<P> - 1);
  else return std::string_view(p);
}
// Appends the pieces to `out` with at most one reallocation.
template <class... P>
void put(std::string& out, const P&... parts) {
  const std::string_view views[] = {piece(parts)...};
  size_t n = out.size();
  for (std::string_view v : views) n += v.size();
  if (n > out.capacity()) out.reserve(std::max(n, 2 * out.capacity()));
  for (std::string_view v : views) out.append(v);
}
// The pieces as one string, sized once.
template <class... P>
std::string cat(const P&... parts) {
  std::string out;
  put(out, parts...);
  return out;
}

std::optional<NativeTy> scalar_of_type(const syntax::Type& ty, const Ctx& ctx);
void confirm_local(const Ctx& ctx, std::string_view name, diag::Span span, hir::MonoTy cls);

struct Typed {
  std::string text;
  NativeTy ty;
};

// Expressions. `emit_expr_to` appends the text to `out`; a refusal leaves
// `out` longer than it was, and a caller that carries on cuts it back.
NativeTy emit_expr_to(std::string& out, const syntax::Expr& e, Ctx& ctx, const Scope& scope);
Typed emit_expr(const syntax::Expr& e, Ctx& ctx, const Scope& scope);
Typed lower_binary(syntax::BinaryOp op, const Typed& left, const Typed& right, diag::Span span);

// How a binary operator over two operands of one scalar type is written: a
// head, the left operand, a middle, the right operand and a tail.
struct BinaryForm {
  enum Shape : uint8_t { IntLeaf, Leaf, Infix, Concat };
  static constexpr size_t HEAD_MAX = 48;
  Shape shape;
  syntax::BinaryOp op;
  // The head, or for a leaf taking the operator its text up to the name.
  std::string_view lead;
  NativeTy result;
  // Writes the head at `buf` (HEAD_MAX bytes) and gives its length.
  size_t head(char* buf) const;
  void put_mid(std::string& out) const;
  void put_tail(std::string& out, diag::Span span) const;
};
// The form of `op` over two operands of `t`, or nothing when native code
// has none.
std::optional<BinaryForm> binary_form(syntax::BinaryOp op, NativeTy t);

// Statements.
void emit_stmt(const syntax::Stmt& s, Ctx& ctx, Scope& scope, std::string& out, bool in_loop);
Typed emit_block(const syntax::Block& b, Ctx& ctx, const Scope& scope);
NativeTy emit_block_to(std::string& out, const syntax::Block& b, Ctx& ctx, const Scope& scope);
void emit_assign(const syntax::StmtKind::Assign& a, diag::Span stmt_span, Ctx& ctx, const Scope& scope,
                 std::string& out);

// Calls.
NativeTy emit_call_to(std::string& out, const syntax::Expr& callee, const syntax::List<syntax::CallArg>& args,
                      Ctx& ctx, const Scope& scope, diag::Span span);

// Math and byte-handle calls: the call's native form, or nothing when the
// family has none and dispatch goes on.
std::optional<Typed> emit_math_call(const syntax::ExprKind::Member& callee, const syntax::List<syntax::CallArg>& args,
                                    Ctx& ctx, const Scope& scope);
std::optional<Typed> emit_byte_call(const syntax::ExprKind::Member& callee, const syntax::List<syntax::CallArg>& args,
                                    Ctx& ctx, const Scope& scope, diag::Span span);
// The name an import binds to the standard math namespace, or nothing.
std::optional<std::string> std_math_namespace_alias(const syntax::ImportItem& item, const Ctx& ctx);

// Functions and the entry.
void emit_fn(const syntax::FunctionDecl& f, Ctx& ctx);
std::string emit_entry(const syntax::Program& program, Ctx& ctx);

}  // namespace quarn::emit::native

#include "quarn_emit/emitter.h"

template <class F>
auto quarn::emit::native::spanned(diag::Span span, F&& f) -> decltype(f()) {
  return with_span(span, std::forward<F>(f));
}
