// `Math` calls and the methods of byte-handle locals in native code: the text
// each becomes, the refusals that send the unit or function back to the
// boxed emitter, and the table rows held to the builtin registry and the
// boxed emitter's namespace table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emit_fixture.h"
#include "quarn_emit/native/ctx.h"
#include "quarn_emit/native/native.h"

namespace quarn::emit {
namespace {

// The whole-unit attempt on a checked one-file program: the body of
// `entry`, or "declined: <phrase> @lo..hi" (no span: "@-").
std::string whole(const std::string& source) {
  lower::Lowered lowered = lower_source(source);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return "not lowered";
  Emitted e = emit_native_checked(*unit);
  if (const auto* text = std::get_if<std::string>(&e)) {
    constexpr std::string_view head = "async fn entry(cx: RtCx) -> Result<Value, RtError> {\n    let _ = &cx;\n";
    const size_t at = text->find(head);
    if (at == std::string::npos) return "no entry";
    return text->substr(at + head.size(), text->size() - at - head.size() - 2);
  }
  const auto* err = std::get_if<EmitError>(&std::get<Failure>(e));
  if (!err) return "failed: " + describe(std::get<Failure>(e));
  const std::string where =
      err->span ? std::to_string(err->span->lo) + ".." + std::to_string(err->span->hi) : std::string("-");
  return (err->kind == EmitError::Kind::NativeDeclined ? "declined: " : "error: ") + std::string(err->what) + " @" +
         where;
}

// The tail value of a whole-unit entry `source`, unboxed from its `Ok(...)`.
std::string tail(const std::string& source) {
  const std::string body = whole(source);
  const size_t at = body.rfind("    Ok(");
  if (at == std::string::npos) return body;
  return body.substr(at + 7, body.size() - at - 9);
}

// One expression, the last statement of `source` (lowered unchecked, so
// shapes the checker refuses reach the emitter), emitted natively with the
// locals `b` (a byte buffer), `raw` (bytes), `n` (an int) and `x` (a float)
// in scope, and `extra_local` (a float) when given: its text, or the refusal as `whole` writes it.
std::string direct(const std::string& source, const char* extra_local = nullptr) {
  lower::Lowered lowered = lower_source(source, false);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return "not lowered";
  const hir::LoweredModule* entry = nullptr;
  for (const hir::LoweredModule& m : unit->modules)
    if (m.is_entry) entry = &m;
  if (!entry) return "no entry";
  const hir::LoweredModule& m = *entry;
  const native::TypedLocals typed;
  native::Ctx ctx;
  ctx.text = &m.text;
  ctx.typed_locals = &typed;
  using native::LocalKind;
  native::Scope scope = {
      {"b", {LocalKind::ByteHandle, native::NativeTy::I64, hir::MonoTy::ByteBufferHandle}, true},
      {"raw", {LocalKind::ByteHandle, native::NativeTy::I64, hir::MonoTy::BytesHandle}, false},
      {"n", {LocalKind::Scalar, native::NativeTy::I64}, false},
      {"x", {LocalKind::Scalar, native::NativeTy::F64}, false}};
  if (extra_local) scope.push_back({extra_local, {LocalKind::Scalar, native::NativeTy::F64}, false});
  const syntax::Expr* last = nullptr;
  for (const syntax::Stmt& s : m.program.tree->items) {
    if (const auto* im = s.kind.get_if<syntax::StmtKind::Import>())
      if (auto alias = native::std_math_namespace_alias(im->value, ctx)) ctx.math_aliases.push_back(*alias);
    if (const auto* e = s.kind.get_if<syntax::StmtKind::Expr>()) last = &e->value;
  }
  if (!last) return "no expression";
  try {
    return native::emit_expr(*last, ctx, scope).text;
  } catch (Stop& stop) {
    const auto* err = std::get_if<EmitError>(&stop.failure);
    if (!err) return "failed";
    const std::string where =
        err->span ? std::to_string(err->span->lo) + ".." + std::to_string(err->span->hi) : std::string("-");
    return "declined: " + std::string(err->what) + " @" + where;
  }
}

struct Row {
  const char* name;
  std::string source;
  std::string want;
};

constexpr const char* MAX_TEXT =
    "{ let __a = __math_arg_0; let __b = __math_arg_1; if float_cmp(BinaryOp::Gt, __a, __b) { __a } else { __b } }";

TEST(NativeMath, Texts) {
  const std::vector<Row> rows = {
      {"one parameter", "Math.abs(2.5)\n", "Value::Float({ let __math_arg_0 = 2.5f64; (__math_arg_0).abs() })"},
      {"two parameters", "Math.max(1.0, 2.0)\n",
       "Value::Float({ let __math_arg_0 = 1.0f64; let __math_arg_1 = 2.0f64; " + std::string(MAX_TEXT) + " })"},
      // Source order for evaluation, parameter order for the comparison.
      {"named in reverse", "Math.min(b: 1.0, a: 2.0)\n",
       "Value::Float({ let __math_arg_0 = 1.0f64; let __math_arg_1 = 2.0f64; { let __a = __math_arg_1; let __b = "
       "__math_arg_0; if float_cmp(BinaryOp::Lt, __a, __b) { __a } else { __b } } })"},
      {"bool answer", "Math.isNaN(0.5)\n", "Value::Bool({ let __math_arg_0 = 0.5f64; (__math_arg_0).is_nan() })"},
      {"nested", "Math.floor(Math.ceil(1.5))\n",
       "Value::Float({ let __math_arg_0 = { let __math_arg_0 = 1.5f64; (__math_arg_0).ceil() }; "
       "(__math_arg_0).floor() })"},
      {"aliased import", "import std.math as m\nlet x = 2.5\nm.round(x)\n",
       "Value::Float({ let __math_arg_0 = _q_78; (__math_arg_0).round() })"},
      {"plain import", "import std.math\nmath.sin(0.0)\n",
       "Value::Float({ let __math_arg_0 = 0.0f64; (__math_arg_0).sin() })"},
  };
  for (const Row& r : rows) EXPECT_EQ(tail(r.source), r.want) << r.name;
}

TEST(NativeMath, DeepNestingStaysNative) {
  // Each level binds the level below once: the text grows by a fixed
  // amount per level.
  auto text = [](int depth) {
    std::string e = "x";
    for (int i = 0; i < depth; ++i) e = "Math.max(x, " + e + ")";
    return tail("let x = 0.5\n" + e + "\n");
  };
  const std::string small = text(100), big = text(1000);
  ASSERT_EQ(small.rfind("Value::Float({ let __math_arg_0 = _q_78; let __math_arg_1 = { ", 0), 0u) << small;
  EXPECT_EQ(big.size() - small.size(), 9 * (small.size() - text(0).size())) << "per-level growth";
}

TEST(NativeMath, Refusals) {
  const std::vector<Row> rows = {
      {"int argument", "Math.abs(3)\n", "declined: a non-float Math argument @9..10"},
      {"int second argument", "Math.max(x, n)\n", "declined: a non-float Math argument @12..13"},
      // Refused before the argument, whose own refusal would differ.
      {"sqrt", "Math.sqrt(\"{1}\")\n", "declined: a Result-returning Math call @0..16"},
      {"parseFloat", "Math.parseFloat(\"1.5\")\n", "declined: a Result-returning Math call @0..22"},
      {"too few", "Math.max(x)\n", "declined: a Math call with a mismatched argument count @0..11"},
      {"too many", "Math.abs(x, x)\n", "declined: a Math call with a mismatched argument count @0..14"},
      {"positional after named", "Math.min(a: 1.0, 2.0)\n",
       "declined: a positional Math argument after a named argument @17..20"},
      {"named twice", "Math.min(a: 1.0, a: 2.0)\n", "declined: a Math argument supplied twice @17..18"},
      {"unknown name", "Math.min(a: 1.0, c: 2.0)\n", "declined: a named Math argument with no parameter @17..18"},
      {"spread", "Math.abs(...x)\n", "declined: a spread Math argument @12..13"},
      {"the argument's own refusal", "Math.abs(\"{1}\")\n", "declined: an interpolated native string @9..14"},
      // An unknown member has no native form: an ordinary member call.
      {"unknown member", "Math.hypot(x)\n", "declined: a non-direct call @0..13"},
      // Only `std.math` binds a name.
      {"other import", "import std.text as m\nm.abs(x)\n", "declined: a non-direct call @21..29"},
      {"aliased", "import std.math as m\nm.abs(x)\n",
       "{ let __math_arg_0 = _q_78; (__math_arg_0).abs() }"},
  };
  for (const Row& r : rows) EXPECT_EQ(direct(r.source), r.want) << r.name;
  // A local named `Math`, or named as the import's alias, shadows the
  // namespace.
  EXPECT_EQ(direct("Math.floor(x)\n", "Math"), "declined: a non-direct call @0..13");
  EXPECT_EQ(direct("import std.math as m\nm.abs(x)\n", "m"), "declined: a non-direct call @21..29");
}

// The first native function `f` a program's hybrid or whole-unit emission
// writes, from its signature to its end.
std::string fn_text(const std::string& source) {
  lower::Lowered lowered = lower_source(source);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return "not lowered";
  auto r = emit_native_or_hybrid(*unit);
  const auto* e = std::get_if<NativeEmitted>(&r);
  if (!e) return "failed";
  for (const NativeFunctionDecision& d : e->decision.functions)
    if (d.decline_detail) return "declined: " + *d.decline_detail;
  const size_t at = e->text.find("async fn __quarn_hybrid_");
  if (at == std::string::npos) return "no hybrid function";
  const size_t body = e->text.find("    let _ = &cx;\n", at) + 17;
  return e->text.substr(body, e->text.find("\n}\n", body) - body);
}

// A hybrid function over a byte buffer `buf`, a bytes value `raw` and an int
// `n`, whose body is `body`; the entry calls it so the unit stays boxed.
std::string byte_fn(const std::string& body, const std::string& ret = "int") {
  return fn_text("function f(buf: ByteBuffer, raw: Bytes, n: int) -> " + ret + " {\n    let mut b = buf\n" + body +
                 "\n}\nf(ByteBuffer.allocate(4), Bytes.empty(), 1)\n");
}

TEST(NativeBytes, Texts) {
  // Offsets count from the body's first line, after a 77-byte prologue.
  constexpr uint32_t at = 77;
  const std::vector<Row> rows = {
      {"get", "    b.get(n)",
       "    Ok({ let __byte_arg_0: i64 = _q_6e; builtin_byte_buffer_get_raw_i64(&_q_62, __byte_arg_0, " +
           S(at + 4, at + 12) + ")? })"},
      {"set", "    b.set(n, 300)\n    0",
       "    let _ = { let __byte_arg_0: i64 = _q_6e; let __byte_arg_1: i64 = 300i64; "
       "builtin_byte_buffer_set_i64(&_q_62, __byte_arg_0, __byte_arg_1, " + S(at + 4, at + 17) + ")?; () };\n    Ok(0i64)"},
      {"fill", "    b.fill(0, n, 7)\n    0",
       "    let _ = { let __byte_arg_0: i64 = 0i64; let __byte_arg_1: i64 = _q_6e; let __byte_arg_2: i64 = 7i64; "
       "builtin_byte_buffer_fill_i64(&_q_62, __byte_arg_0, __byte_arg_1, __byte_arg_2, " + S(at + 4, at + 19) +
           ")?; () };\n    Ok(0i64)"},
      {"copy onto itself", "    b.copy(b, 0, 1, n)\n    0",
       "    let _ = { let __byte_source: Value = _q_62.clone(); let __byte_arg_1: i64 = 0i64; let __byte_arg_2: i64 = "
       "1i64; let __byte_arg_3: i64 = _q_6e; builtin_byte_buffer_copy_i64(&_q_62, &__byte_source, __byte_arg_1, "
       "__byte_arg_2, __byte_arg_3, " + S(at + 4, at + 22) + ")?; () };\n    Ok(0i64)"},
      {"buffer length", "    buf.length()", "    Ok(builtin_byte_buffer_length_i64(&_q_627566, " + S(at + 4, at + 16) + ")?)"},
      {"bytes length", "    raw.length()", "    Ok(builtin_bytes_length_i64(&_q_726177, " + S(at + 4, at + 16) + ")?)"},
  };
  for (const Row& r : rows) {
    const std::string text = byte_fn(r.source);
    EXPECT_EQ(text.substr(text.find('\n', text.find("let mut _q_62")) + 1), r.want) << r.name;
  }
  // The handle local shares the parameter's handle.
  EXPECT_NE(byte_fn("    0").find("    let mut _q_62 = _q_627566.clone();\n"), std::string::npos);
}

TEST(NativeBytes, Refusals) {
  const std::vector<Row> rows = {
      {"bytes get has no native form", "raw.get(0)\n", "declined: a non-direct call @0..10"},
      {"length with an argument", "raw.length(1)\n", "declined: a non-direct call @0..13"},
      {"set on bytes", "raw.set(0, 1)\n", "declined: a non-direct call @0..13"},
      {"too few arguments", "b.set(0)\n", "declined: a byte leaf argument shape @0..8"},
      {"named argument", "b.get(index: 0)\n", "declined: a byte leaf argument shape @0..15"},
      {"float argument", "b.get(1.5)\n", "declined: a non-integer byte leaf argument @6..9"},
      {"copy from bytes", "b.copy(raw, 0, 0, n)\n", "declined: a non-ByteBuffer copy source @7..10"},
      {"copy from an int", "b.copy(n, 0, 0, n)\n", "declined: a non-ByteBuffer copy source @7..8"},
      {"copy from an unknown name", "b.copy(c, 0, 0, n)\n", "declined: an unknown ByteBuffer copy source @7..8"},
      {"copy from a call", "b.copy(f(), 0, 0, n)\n", "declined: a non-direct ByteBuffer copy source @7..10"},
      {"copy with a float", "b.copy(b, 0, 0.5, n)\n", "declined: a non-integer byte leaf argument @13..16"},
      {"copy with three arguments", "b.copy(b, 0, 0)\n", "declined: a byte leaf argument shape @0..15"},
  };
  for (const Row& r : rows) EXPECT_EQ(direct(r.source), r.want) << r.name;
  // In a hybrid function a byte method is native before the rule against
  // member calls applies.
  EXPECT_EQ(byte_fn("    raw.get(0)\n    0"), "declined: a non-direct hybrid call");
}

TEST(NativeBytes, HandleLocals) {
  // A byte-handle local made of another handle shares it; its methods are
  // the class's own.
  const std::string text = byte_fn("    let r = raw\n    let c = (b)\n    r.length() + c.length()");
  EXPECT_NE(text.find("    let _q_72 = _q_726177.clone();\n    let _q_63 = _q_62.clone();\n"), std::string::npos);
  EXPECT_NE(text.find("builtin_bytes_length_i64(&_q_72, "), std::string::npos);
  EXPECT_NE(text.find("builtin_byte_buffer_length_i64(&_q_63, "), std::string::npos);
  // A byte field of a record parameter is read by the shared member leaf.
  const std::string fields = fn_text(
      "record P { head: Bytes }\nfunction f(p: P) -> int {\n    let h = p.head\n    h.length()\n}\n"
      "print(\"{f(P { head: ByteBuffer.allocate(2).toBytes() })}\")\n");
  EXPECT_EQ(fields, "    let _q_68 = member_value_required(&(_q_70.clone()), \"head\", " + S(63, 69) +
                        ")?;\n    Ok(builtin_bytes_length_i64(&_q_68, " + S(74, 84) + ")?)");
  // The boundary has no row for the library call that makes a fresh handle.
  EXPECT_EQ(byte_fn("    let c = ByteBuffer.allocate(2)\n    0"), "declined: a boxed boundary member call");
}

// The rows of the native table, the builtin registry and the boxed
// emitter's namespace table.
struct Member {
  std::string kind, owner, member, params;
};

std::vector<Member> registry() {
  return {
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) {#kind, owner, spelling, params},
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
  };
}

const Member* find(const std::vector<Member>& rows, const std::string& kind) {
  for (const Member& m : rows)
    if (m.kind == kind) return &m;
  return nullptr;
}

TEST(NativeMath, TableNamesTheRegistrysMembers) {
  const std::vector<Member> builtins = registry();
  const std::vector<Member> boxed = {
#define QUARN_NS_CALL(kind, owner, member, params, leaf, form) {#kind, owner, member, params},
#include "quarn_emit/namespace_calls.def"
#undef QUARN_NS_CALL
  };
  const std::vector<Member> native = {
#define QUARN_NATIVE_MATH(kind, member, params, text, result) {#kind, "Math", member, params},
#define QUARN_NATIVE_MATH_REFUSED(kind, member) {#kind, "Math", member, "?"},
#include "quarn_emit/native/math_bytes.def"
  };
  for (const Member& n : native) {
    for (const std::vector<Member>* table : {&builtins, &boxed}) {
      const Member* b = find(*table, n.kind);
      ASSERT_NE(b, nullptr) << n.kind;
      EXPECT_EQ(b->owner, n.owner) << n.kind;
      EXPECT_EQ(b->member, n.member) << n.kind;
      if (n.params != "?") {
        EXPECT_EQ(b->params, n.params) << n.kind;
      }
    }
  }
  // Every `Math` member the boxed emitter calls is native or refused here.
  for (const Member& b : boxed)
    if (b.owner == "Math") {
      EXPECT_NE(find(native, b.kind), nullptr) << b.kind;
    }
}

TEST(NativeBytes, TableNamesTheRegistrysMethods) {
  const std::vector<Member> builtins = registry();
  struct Leaf {
    Member m;
    std::string leaf;
  };
  const std::vector<Leaf> native = {
#define QUARN_NATIVE_BYTE(kind, receiver, method, params, leaf, result, form) \
  {{#kind, #receiver, method, params}, leaf},
#include "quarn_emit/native/math_bytes.def"
  };
  for (const Leaf& n : native) {
    const Member* b = find(builtins, n.m.kind);
    ASSERT_NE(b, nullptr) << n.m.kind;
    EXPECT_EQ(b->owner + "Handle", n.m.owner) << n.m.kind;
    EXPECT_EQ(b->member, n.m.member) << n.m.kind;
    EXPECT_EQ(b->params, n.m.params) << n.m.kind;
    // The lane of the boxed leaf the method's value form calls:
    // builtin_<snake owner>_<method>.
    std::string owner = b->owner == "ByteBuffer" ? "byte_buffer" : "bytes";
    EXPECT_EQ(n.leaf.rfind("builtin_" + owner + "_" + b->member + "_", 0), 0u) << n.leaf;
  }
}

}  // namespace
}  // namespace quarn::emit
