// Helpers for the parser's tests: parsing a text on a line, a compact
// rendering of diagnostics (code, span, message), and a compact "sketch" of a
// tree that shows its structure with names and literals by their source text
// and leaves spans out (spans are checked by tests of their own).
//
// Sketch notation, by example:
//   expressions  a  1  "s"  ()  _  Paren(a)  Unary(Minus, a)  Binary(Add, a, b)
//                Range(a, b)  Range(a, b, excl, by s)  Compose(f, g)  Pipe(x, f)
//                Pipe(x, .len)  Call(f, [a, n: 1, ...r])  Call(f<int>, [x])
//                Member(a, b)  OptionalAccess(a, b)  Index(a, i)  Try(e)
//                Lambda([x, y: int], body)  Record{x: 1}  Update(p, {x: 1})
//                Update(User, ...u, {age: 3})  [1, ...xs]  Set{a}  Map{k: v}
//                Comp(Array, [for x in xs, if c], e)  Comp(Map, [...], k: v)
//                Block[s1; s2; tail=e]  If(c, Block[..], else)
//                Match(x; case P if g => e; case _ => return e)
//                For(P, iter, Block[..])  Loop('l, Block[..])
//                Concurrent(timeout=3s; a: e; else=Block[..])  Duration(3s)
//   patterns     _  x  Typed(x, int)  Some(x)  None()  Lit(1)  Range(1..10)
//                Range(0..<n)  Or(a | b)  [a, .., ..rest]  {x, y: 0}  Point{x}
//   types        int  Array<int>  json.Value<int>  Lit(1)  {a: int}  ()
//                Fn(int, ...int) -> bool  Union(int | string)
//   statements   an expression statement is its expression; Let(P = v),
//                Let(mut x : int = v), Const(N : int = v), Assign(x += 1),
//                Return, Return(e), Defer(e), Using(f = e, Block[..]),
//                While(c, Block[..]), Break, Break('l, v), Continue('l),
//                Import(a.b as c), Import(a {x, y as z}), Export(stmt),
//                Function(f<T: Show + Eq>(x: int = 1, ...ys: int) -> int, Block[..]),
//                TypeAlias(T<A> = ty), Enum(E<T> derives Eq {A, B(int)}),
//                Record(R<T> derives Eq {x: int, y: int = 0}),
//                Newtype(N<T> = ty), Impl(Show<User> {export Function(..)}),
//                Protocol(P<T> {Function(..)})
//   programs     the items joined by "; "
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_parser/parser.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::parser::testing {

using syntax::LangVersion;

inline constexpr LangVersion V51 = LangVersion::V5_1;
inline constexpr LangVersion V52 = LangVersion::V5_2;
inline constexpr LangVersion V53 = LangVersion::V5_3;
inline constexpr LangVersion V54 = LangVersion::V5_4;
inline constexpr LangVersion V511 = LangVersion::V5_11;

// parse_with_options on FileId 0.
ParseOutput parse_at(std::string_view src, LangVersion version);

// "QRN2001 3..4 expected `)`", one per diagnostic, in order.
std::vector<std::string> diag_lines(const diag::Diagnostics& diags);
std::string diag_line(const diag::Diagnostic& d);

std::string sketch(const syntax::Program& program, std::string_view src);
std::string sketch(const syntax::Stmt& stmt, std::string_view src);
std::string sketch(const syntax::Expr& expr, std::string_view src);
std::string sketch(const syntax::Pattern& pattern, std::string_view src);
std::string sketch(const syntax::Type& type, std::string_view src);

// The sketch of the program of `src` on `version`, and its diagnostics.
struct Sketched {
  std::string tree;
  std::vector<std::string> diags;
};
Sketched sketch_of(std::string_view src, LangVersion version);

// One row of a table test: a source on a line, the sketch of its program and
// its diagnostic lines.
struct Case {
  std::string_view src;
  LangVersion version;
  std::string_view tree;
  std::vector<std::string> diags = {};
};
void expect_cases(const std::vector<Case>& cases);

// The source text under a span.
std::string_view text_of(std::string_view src, diag::Span span);

}  // namespace quarn::parser::testing
