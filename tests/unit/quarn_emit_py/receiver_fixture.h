// What the tests of builtin method calls share: a program whose last
// expression is the call, a context where the names the cases use are bound
// (each its own Python name, so texts read as written), static shapes given
// to those names by a fixed table, and each route's outcome as one line:
// the Python text, "declined", or the error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "emit_py_fixture.h"
#include "quarn_emit_py/bound_args.h"
#include "quarn_emit_py/receiver_calls.h"

namespace quarn::emit_py {

// The receivers the cases use and their static shapes: s a String, xs and
// ys Arrays, m a Map, j a JSON value, b Bytes, bb a ByteBuffer, opt an
// Option, r a Result, ao both an Array and an Option, t a template; u, rx
// and every other name have no shape.
inline const std::map<std::string, std::vector<ReceiverShape>, std::less<>>& test_shapes() {
  using S = ReceiverShape;
  static const std::map<std::string, std::vector<ReceiverShape>, std::less<>> shapes = {
      {"s", {S::String}},    {"xs", {S::Array}},     {"ys", {S::Array}},  {"m", {S::Map}},
      {"j", {S::JSONValue}}, {"b", {S::Bytes}},      {"bb", {S::ByteBuffer}}, {"opt", {S::Option}},
      {"r", {S::Result}},    {"ao", {S::Array, S::Option}}, {"t", {S::Template}},
  };
  return shapes;
}

struct ReceiverFixture : Fixture {
  explicit ReceiverFixture(const std::string& source, bool cooperative = false) : Fixture(source) {
    for (const char* name : {"s", "xs", "ys", "m", "j", "b", "bb", "opt", "r", "ao", "t", "u", "rx", "g", "h", "k",
                             "v", "e", "d", "x", "a", "f", "n", "gs", "items", "rest", "arr", "o"}) {
      ctx.register_binding(name);
      ctx.set_binding_py_name(name, name);
    }
    ctx.cooperative_yields = cooperative;
  }

  ShapeQuery shapes() const {
    const Ctx* c = &ctx;
    return [c](const syntax::Expr& e, ReceiverShape shape) {
      const auto it = test_shapes().find(c->text(strip_parens(e).span));
      if (it == test_shapes().end()) return false;
      for (ReceiverShape s : it->second)
        if (s == shape) return true;
      return false;
    };
  }

  const syntax::ExprKind::Call& call() const { return last().kind.get<syntax::ExprKind::Call>(); }
  const syntax::ExprKind::Member& member() const {
    return call().callee->kind.get<syntax::ExprKind::Member>();
  }
  std::string_view method() const { return ctx.text(member().field.span); }

  // Runs `route` on the call; its text, "declined" or the error.
  template <class Route>
  std::string outcome(Route&& route) {
    PyOut out;
    try {
      if (!route(out)) return "declined";
    } catch (Stop& stop) {
      return describe(stop.error);
    }
    return out.take();
  }
};

// A callback writer that shows what it was asked: a name becomes the
// adapter of the asked arity, as the writer of function values makes it;
// anything else renders as itself. It answers "may be cooperative" in
// cooperative code.
inline bool adapter_callback(const syntax::Expr& arg, size_t arity, Ctx& ctx, PyOut& out) {
  if (!arg.kind.is<syntax::ExprKind::Ident>()) {
    emit_expr(arg, ctx, out);
    return ctx.cooperative_yields;
  }
  std::string params;
  for (size_t i = 0; i < arity; ++i) params += (i ? ", __qrn_cb_" : "__qrn_cb_") + std::to_string(i);
  out.code("(lambda " + params + ": " + std::string(ctx.text(arg.span)) + "(" + params + "))");
  return ctx.cooperative_yields;
}

// Bound arguments as the binder would hand them over: the texts in
// parameter order and the slots in source order.
inline BoundStaticArgs bound_texts(const std::vector<std::string>& texts, const std::vector<size_t>& order) {
  BoundStaticArgs b;
  b.values.resize(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) b.values[i].code(texts[i]);
  b.flags.assign(texts.size(), 0);
  b.source_order = order;
  return b;
}

// "(0, lo, hi)".
inline std::string S(uint32_t lo, uint32_t hi) {
  return "(0, " + std::to_string(lo) + ", " + std::to_string(hi) + ")";
}

}  // namespace quarn::emit_py
