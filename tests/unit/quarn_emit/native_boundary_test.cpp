// The boxed boundary of the native backend: the `Value` text native code
// writes where it meets run-time values, the declines that send a unit back
// to the boxed emitter, and the leaves it shares with the boxed emitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emit_fixture.h"
#include "cpu_clock.h"
#include "quarn_emit/native/boundary.h"
#include "quarn_emit/native/native.h"

namespace quarn::emit {
namespace {

// `native_entry` skips exactly this text to reach the body, so a change to the emitted signature
// or to the `let _ = &cx;` line has to be repeated here.
constexpr std::string_view kEntryStart = "async fn entry(cx: RtCx) -> Result<Value, RtError> {\n    let _ = &cx;\n";

// The whole-unit attempt for a checked one-file program: the body of
// `entry`, or the decline with its span.
std::string native_entry(const std::string& source) {
  // The unit below is a pointer into `lowered`, which therefore stays alive for the whole
  // function.
  lower::Lowered lowered = lower_source(source, true);
  const auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  // A program that fails to lower is returned as a short text, so the comparison in the calling
  // test fails and prints it.
  if (!unit) return "not lowered";
  const Emitted e = emit_native_checked(*unit);
  if (const auto* text = std::get_if<std::string>(&e)) {
    const size_t from = text->find(kEntryStart) + kEntryStart.size();
    // The final 2 bytes are the closing brace of `entry` and its newline; this counts on `entry`
    // being the last thing in the module. What remains ends in the newline after `Ok(...)`.
    return text->substr(from, text->size() - 2 - from);
  }
  // A decline becomes `what at lo..hi`, the form in which the tables write it, and one that has no
  // span says so. Failures other than `EmitError` are left to `describe`.
  const Failure& f = std::get<Failure>(e);
  if (const auto* err = std::get_if<EmitError>(&f))
    return std::string(err->what) + (err->span ? " at " + std::to_string(err->span->lo) + ".." +
                                                     std::to_string(err->span->hi)
                                               : std::string(" without span"));
  return describe(f);
}

// The value of the last line of `body` as the entry writes it.
std::string tail_of(const std::string& entry) {
  // Looking from the back skips any earlier line of the body with the same beginning.
  const size_t at = entry.rfind("    Ok(");
  // Declines have no `Ok(` line and pass through unchanged, so a single table can hold emitted
  // values and declines. The length is tested second: once the 7-byte prefix was found, there are
  // at least two bytes to compare.
  if (at == std::string::npos || entry.substr(entry.size() - 2) != ")\n") return entry;
  // The 9 is the 7 bytes of the prefix plus the closing parenthesis and newline. For `
  // Ok(Value::None)` and its newline, 20 bytes in all, this leaves the 11 bytes of `Value::None`.
  return entry.substr(at + 7, entry.size() - at - 9);
}

// `want` is either the boxed text of the last line or the decline with its span, depending on the
// row.
struct Row {
  const char* name;
  std::string source;
  std::string want;
};

// Compares only the value of the last line. Tests that care about a statement before it call
// `native_entry` and search the body themselves.
void run_tails(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(tail_of(native_entry(r.source)), r.want) << r.name << "\n" << r.source;
}

TEST(NativeBoundary, EntryTailIsTheBoxedValue) {
  // `n` is computed and stored as a plain `i64`. It is boxed as `Value::Int(_q_6e)` at the point
  // where `render` needs a run-time value, and not at its `let`.
  EXPECT_EQ(native_entry("let n = 41 + 1\n\"answer {n}\"\n"),
            "    let _q_6e = int_add(41i64, 1i64, " + S(8, 14) +
                ")?;\n    Ok({ let mut __s = String::new(); grow_push_str(&mut __s, \"answer \")?; "
                "grow_push_str(&mut __s, &render(&(Value::Int(_q_6e))))?; Value::str(__s) })\n");
}

TEST(NativeBoundary, ExpressionForms) {
  // `r` and `xs` are boxed boundary locals; `n` and `s` scalar locals.
  const std::string locals = "let n = 1\nlet s = \"t\"\nlet r = { a: 1, f: true }\nlet xs = [1]\nlet o = Some(1)\n";
  // The expression under test is appended directly after the locals, so its first byte is at this
  // offset. Spans written as `at + k` stay right when a local is added or changed.
  const uint32_t at = static_cast<uint32_t>(locals.size());
  // An operand that can be computed natively is computed that way and boxed once: `n + 1` is one
  // `int_add` inside `Value::Int`, and the conditions of `if` use `int_cmp` on raw integers. Boxed
  // locals are cloned at each use. In the record update the base is checked first, then the fields
  // are bound to `__f0` and `__f1`, and the merge comes last, so faults appear in source order.
  const std::vector<Row> rows = {
      {"native tail stays native and is boxed", locals + "n + 1",
       "Value::Int(int_add(_q_6e, 1i64, " + S(at, at + 5) + ")?)"},
      {"boxed local is cloned", locals + "xs", "_q_7873.clone()"},
      {"free None", locals + "None", "Value::None"},
      {"null", locals + "null", "Value::Null"},
      {"interpolation pieces in part order", locals + "\"a{xs}b\"",
       "{ let mut __s = String::new(); grow_push_str(&mut __s, \"a\")?; grow_push_str(&mut __s, &render(&(_q_7873.clone())))?; "
       "grow_push_str(&mut __s, \"b\")?; Value::str(__s) }"},
      {"escapes are decoded", locals + "\"\\t{xs}\"",
       "{ let mut __s = String::new(); grow_push_str(&mut __s, \"\\t\")?; grow_push_str(&mut __s, &render(&(_q_7873.clone())))?; "
       "Value::str(__s) }"},
      {"member read", locals + "r.a", "member_value_required(&(_q_72.clone()), \"a\", " + S(at, at + 3) + ")?"},
      {"index read", locals + "xs[n]", "index_value(_q_7873.clone(), Value::Int(_q_6e), " + S(at, at + 5) + ")?"},
      {"coalesce evaluates the right side only in its arm", locals + "o ?? 2",
       "{ let __lhs = _q_6f.clone(); match short_circuit_lhs(__lhs, BinaryOp::Coalesce, " + S(at, at + 6) +
           ")? { Some(__v) => __v, None => Value::Int(2i64), } }"},
      {"and over a value", locals + "r.f && true",
       "{ let __lhs = member_value_required(&(_q_72.clone()), \"f\", " + S(at, at + 3) +
           ")?; match short_circuit_lhs(__lhs, BinaryOp::And, " + S(at, at + 11) +
           ")? { Some(__v) => __v, None => Value::Bool(true), } }"},
      {"record literal", locals + "{ a: n, b: s }",
       "Value::record([(\"a\".to_string(), Value::Int(_q_6e)), (\"b\".to_string(), Value::str(_q_73.clone()))])"},
      {"record update binds fields in order", locals + "r { a: 2, f: false }",
       "{ let __base = record_update_base(_q_72.clone(), " + S(at, at + 20) +
           ")?; let __f0: Value = Value::Int(2i64); let __f1: Value = Value::Bool(false); "
           "record_update_merge(__base, vec![(\"a\".to_string(), __f0), (\"f\".to_string(), __f1)], " +
           S(at, at + 20) + ")? }"},
      {"array with a spread", locals + "[1, ...xs, 2]",
       "{ let mut __items: Vec<Value> = Vec::new(); grow_push(&mut __items, Value::Int(1i64))?; "
       "array_spread_extend(&mut __items, _q_7873.clone(), " +
           S(at, at + 13) + ")?; grow_push(&mut __items, Value::Int(2i64))?; Value::array(__items) }"},
      {"empty array", locals + "[]", "Value::array(vec![])"},
      {"if without else", locals + "if n > 0 { xs }",
       "if condition_bool(&(Value::Bool(int_cmp(BinaryOp::Gt, _q_6e, 0i64))), \"if\", " + S(at, at + 15) +
           ")? { _q_7873.clone() } else { Value::Unit }"},
      {"else if chains without braces of its own", locals + "if n > 0 { xs } else if n < 0 { r } else { null }",
       "if condition_bool(&(Value::Bool(int_cmp(BinaryOp::Gt, _q_6e, 0i64))), \"if\", " + S(at, at + 49) +
           ")? { _q_7873.clone() } else if condition_bool(&(Value::Bool(int_cmp(BinaryOp::Lt, _q_6e, 0i64))), "
           "\"if\", " +
           S(at + 21, at + 49) + ")? { _q_72.clone() } else { Value::Null }"},
      {"parens", locals + "((xs))", "_q_7873.clone()"},
  };
  run_tails(rows);
}

// A template hands over its text runs and its values as two lists, with one run more than there
// are values. For `a{xs}` that means the runs `a` and an empty string around one value. Plain
// interpolation has no such need and writes nothing for an empty piece.
TEST(NativeBoundary, TemplatesKeepATrailingRun) {
  const std::string locals = "let xs = [1]\n";
  run_tails({
      {"tagged with a trailing empty run", locals + "sql\"a{xs}\"",
       "make_template(\"sql\".to_string(), vec![\"a\".to_string(), \"\".to_string()], vec![_q_7873.clone()])"},
  });
}

TEST(NativeBoundary, Declines) {
  const std::string locals = "let n = 1\nlet xs = [1]\n";
  // The block row uses this offset too: `if n > 0 ` is 9 bytes, so its block starts at `at + 9`
  // and the span covers the braces.
  const uint32_t at = static_cast<uint32_t>(locals.size());
  // In `[[1, n + xs[0]]]` the sum starts 5 bytes in and is 9 long. The arrays around it must pass
  // the decline on without putting their own span on it, hence 5..14. The last row stands without
  // the locals, and its span is the entire `let` statement.
  const std::vector<Row> rows = {
      {"arithmetic over a value", locals + "n + xs[0]",
       "a boxed boundary expression at " + std::to_string(at) + ".." + std::to_string(at + 9)},
      {"block with statements", locals + "if n > 0 {\n    let y = 1\n    y\n} else { 0 }",
       "a boxed boundary block with statements at " + std::to_string(at + 9) + ".." + std::to_string(at + 32)},
      {"innermost span is kept", locals + "[[1, n + xs[0]]]",
       "a boxed boundary expression at " + std::to_string(at + 5) + ".." + std::to_string(at + 14)},
      {"a lambda", locals + "[(k: int) => k]",
       "a boxed boundary expression at " + std::to_string(at + 1) + ".." + std::to_string(at + 14)},
      {"mutable boxed local", "let mut ys = [1]\n", "a mutable boxed boundary local at 0..16"},
  };
  run_tails(rows);
}

TEST(NativeBoundary, ScalarArrays) {
  // An array literal in a `for` takes its element type from the elements. An empty one has none to
  // offer, and for `[1, 2.0]` the span 13..16 points at the element that disagrees with the first.
  // A declared element type makes `xs[1]` a native float read from the boxed array, which is boxed
  // again only as the entry's result.
  const std::vector<Row> rows = {
      {"declared element", "let xs: Array<float> = [1.0, 2.5]\nxs[1]",
       "Value::Float(native_index_float(&_q_7873, 1i64, " + S(34, 39) + ")?)"},
      {"spread in a declared array", "let ys: Array<int> = [1]\nlet xs: Array<int> = [1, ...ys]\n",
       "a spread in an array boundary initializer at 46..56"},
      {"for over a literal infers float", "let mut t = 0.0\nfor x in [1.0, 2.0] { t = t + x }\nt",
       "Value::Float(_q_74)"},
      {"for over an empty literal", "for x in [] { }\n0\n", "an empty native `for` array at 9..11"},
      {"for over mixed elements", "for x in [1, 2.0] { }\n0\n", "mixed element types in a native `for` array at 13..16"},
  };
  run_tails(rows);
  // The array itself is boxed even though the loop variable is native: `for_items` yields boxed
  // items and each is unboxed before the body runs. The span is the whole loop, 26 bytes from
  // offset 14.
  const std::string loop = native_entry("let mut t = 0\nfor x in [1, 2] { t += x }\nt\n");
  EXPECT_NE(loop.find("for __native_item in for_items(&(Value::array(vec![Value::Int(1i64), Value::Int(2i64)])), " +
                      S(14, 40) + ")? { let _q_78 = native_unbox_int(&__native_item, "),
            std::string::npos)
      << loop;
}

TEST(NativeBoundary, ArrayArguments) {
  // Two calls with array arguments, one to a function with a declared element type and one to a
  // generic function whose element type follows from the call.
  const std::string entry = native_entry(
      "function sum(xs: Array<int>) -> int { xs[0] }\nfunction first<T>(xs: Array<T>) -> T { xs[0] }\n"
      "sum([1, 2]) + first([3])\n");
  // Only the binding is searched for, since the code around the two calls is not the subject here.
  EXPECT_NE(entry.find("let __arg_0 = Value::array(vec![Value::Int(1i64), Value::Int(2i64)]);"), std::string::npos)
      << entry;
  // The generic callee is named after its instance: the hex of `first`, then a suffix for the type
  // that `T` stands for in `first([3])`, here `i64`. The argument is boxed just as for the
  // non-generic function.
  EXPECT_NE(entry.find("let __arg_0 = Value::array(vec![Value::Int(3i64)]); Box::pin(_q_6669727374__qrn_mono_i64("),
            std::string::npos)
      << entry;
}

TEST(NativeBoundary, LibraryCalls) {
  const std::string locals = "let d = 2\nlet m = 1\nlet y = 2024\nlet xs = [1]\nlet v = { k: 1 }\n";
  const uint32_t at = static_cast<uint32_t>(locals.size());
  // Makes the span of an expression that starts at `at` from its length alone. The nested
  // `utf8Encode` call starts later and is written out with `S`.
  auto span = [&](uint32_t len) { return S(at, at + len); };
  // Binding follows the boxed emitter's rule: temporaries appear when the written order differs
  // from parameter order. The literals look different, because a native string or integer is made
  // first and then boxed, as in `Value::str("12".to_string())`. In the last row the decline is 13
  // bytes long from `at + 8`: it comes from the lambda in the `let`, before the call `f(1)` is
  // looked at.
  const std::vector<Row> rows = {
      {"named arguments run in source order into temporaries", locals + "Date.fromYmd(day: d, month: m, year: y)",
       "{ let __arg0 = Value::Int(_q_64); let __arg1 = Value::Int(_q_6d); let __arg2 = Value::Int(_q_79); "
       "builtin_date_from_ymd(__arg2, __arg1, __arg0, " +
           span(39) + ")? }"},
      {"arguments in parameter order need no temporaries", locals + "Date.fromYmd(y, month: m, day: d)",
       "builtin_date_from_ymd(Value::Int(_q_79), Value::Int(_q_6d), Value::Int(_q_64), " + span(33) + ")?"},
      {"a leaf without parameters gets the span alone", locals + "Bytes.empty()", "builtin_bytes_empty(" + span(13) + ")?"},
      {"zstd level defaults to three", locals + "Codec.zstdCompress(Encoding.utf8Encode(\"x\"))",
       "builtin_codec_zstd_compress(builtin_bytes_encode_utf8(Value::str(\"x\".to_string()), " + S(at + 19, at + 43) +
           ")?, Value::Int(3), " + span(44) + ")?"},
      {"json stringify", locals + "JSON.stringify(v)", "builtin_json_stringify(_q_76.clone(), " + span(17) + ")?"},
      {"map new", locals + "Map.new()", "builtin_map_new()"},
      {"array of", locals + "Array.of(1, d)", "Value::array(vec![Value::Int(1i64), Value::Int(_q_64)])"},
      {"set of with a spread", locals + "Set.of(1, ...xs)",
       "{ let mut __items: Vec<Value> = Vec::new(); grow_push(&mut __items, Value::Int(1i64))?; call_spread_extend(&mut __items, "
       "_q_7873.clone(), " +
           span(16) + ")?; builtin_set_of(__items, " + span(16) + ")? }"},
      {"constructor", locals + "Some(d)", "Value::Some(Rc::new(Value::Int(_q_64)))"},
      {"conversion", locals + "toInt(\"12\")", "builtin_to_int(Value::str(\"12\".to_string()), " + span(11) + ")?"},
      {"a namespace the boundary does not call is a receiver", locals + "FS.readText(\"p\")",
       "a boxed boundary member call at " + std::to_string(at) + ".." + std::to_string(at + 16)},
      {"a call of a local function value", locals + "let f = (k: int) => k\n[f(1)]",
       "a boxed boundary expression at " + std::to_string(at + 8) + ".." + std::to_string(at + 21)},
  };
  run_tails(rows);
}

TEST(NativeBoundary, ReceiverCalls) {
  const std::string locals = "let s = \" a \"\nlet xs = [1]\nlet o = Some(\"b\")\n";
  const uint32_t at = static_cast<uint32_t>(locals.size());
  // `s.trim` is 6 bytes and `s.trim()` is 8. `m` is used for looking the member up and `c` for
  // making the call, so the two faults point at different text.
  const std::string m = S(at, at + 6), c = S(at, at + 8);
  // The receiver is evaluated once into `__recv`. A member value by that name is called if there
  // is one; otherwise the builtin method is checked and called. With `?.` the value inside `Some`
  // is called the same way and its result goes through `wrap_optional`, while any other value is
  // called directly. Methods that change the receiver or take a callback are not listed and
  // decline.
  const std::vector<Row> rows = {
      {"a listed method looks for a member value first", locals + "s.trim()",
       "{ let __recv = Value::str(_q_73.clone()); match member_value(&__recv, \"trim\", " + m +
           ")? { Some(__f) => call_value(__f, vec![], cx.clone(), " + c +
           ").await?, None => { check_member_method(&__recv, \"trim\", " + m + ")?; call_method(__recv, \"trim\", vec![], " +
           m + ", " + c + ")? }, } }"},
      {"a mutator is not listed", locals + "[1].push(2)",
       "a boxed boundary member call at " + std::to_string(at) + ".." + std::to_string(at + 11)},
      {"a callback method is not listed", locals + "xs.map((k: int) => k)",
       "a boxed boundary member call at " + std::to_string(at) + ".." + std::to_string(at + 21)},
      {"optional receiver passes None and null through",
       locals + "o?.trim()",
       "{ let __obj = _q_6f.clone(); match __obj { Value::None => Value::None, Value::Null => Value::Null, "
       "Value::Some(ref __inner) => wrap_optional({ let __recv = (**__inner).clone(); match member_value(&__recv, \"trim\", " +
           S(at, at + 7) + ")? { Some(__f) => call_value(__f, vec![], cx.clone(), " + S(at, at + 9) +
           ").await?, None => { check_member_method(&__recv, \"trim\", " + S(at, at + 7) +
           ")?; call_method(__recv, \"trim\", vec![], " + S(at, at + 7) + ", " + S(at, at + 9) +
           ")? }, } }), __other => { let __recv = __other; match member_value(&__recv, \"trim\", " + S(at, at + 7) +
           ")? { Some(__f) => call_value(__f, vec![], cx.clone(), " + S(at, at + 9) +
           ").await?, None => { check_member_method(&__recv, \"trim\", " + S(at, at + 7) +
           ")?; call_method(__recv, \"trim\", vec![], " + S(at, at + 7) + ", " + S(at, at + 9) + ")? }, } }, } }"},
  };
  run_tails(rows);
}

// A common shape for rows of three tables. In rows from the builtin registry `leaf` does not name
// a leaf but holds the form, such as `Static` or `Method`.
struct CallRow {
  std::string owner, member, params, leaf;
};

// Both forms of one library call name the same leaf with the same
// parameters, and those are the builtin registry's.
TEST(NativeBoundary, LibraryRowsMatchTheBoxedEmitterAndTheRegistry) {
  std::vector<CallRow> boundary, boxed, registry;
// Each table is read by defining its row macro and including the `.def` file, so this test follows
// the tables without keeping copies of their rows.
#define QUARN_BOUNDARY_CALL(owner, member, params, leaf, form) boundary.push_back({owner, member, params, leaf});
#include "quarn_emit/native/boundary_calls.def"
#define QUARN_NS_CALL(kind, owner, member, params, leaf, form) boxed.push_back({owner, member, params, leaf});
#include "quarn_emit/namespace_calls.def"
// `#form` goes into the `leaf` field here; the checks on `Static` and `Method` below depend on it.
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  registry.push_back({owner, spelling, params, #form});
#include "quarn_value/builtins.def"
  // Matches on owner and member together, since different owners may spell a member alike. The
  // pointer refers into the vector passed in, and none of the three grows after this.
  auto find = [](const std::vector<CallRow>& rows, const CallRow& r) -> const CallRow* {
    for (const CallRow& x : rows)
      if (x.owner == r.owner && x.member == r.member) return &x;
    return nullptr;
  };
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(boundary.empty());
  // The comparison goes one way: each boundary row needs a boxed row and a registry row. The
  // boundary may list fewer calls; `FS.readText`, for one, has a leaf in the boxed emitter and
  // declines here.
  for (const CallRow& r : boundary) {
    const CallRow* b = find(boxed, r);
    // The pointer is read on the next lines, so a missing row has to end the test and not merely
    // be noted.
    ASSERT_NE(b, nullptr) << r.owner << "." << r.member;
    EXPECT_EQ(r.params, b->params) << r.owner << "." << r.member;
    // Rows may leave the leaf empty, and then there is no name to compare. When both tables give
    // one, they must agree.
    if (!r.leaf.empty() && !b->leaf.empty()) {
      EXPECT_EQ(r.leaf, b->leaf) << r.owner << "." << r.member;
    }
    const CallRow* g = find(registry, r);
    ASSERT_NE(g, nullptr) << r.owner << "." << r.member;
    // For the registry row this reads the form: a library call has to be a `Static` builtin, not a
    // method or a free function.
    EXPECT_EQ(g->leaf, "Static") << r.owner << "." << r.member;
    EXPECT_EQ(r.params, g->params) << r.owner << "." << r.member;
  }
  // Every receiver name is a builtin method of some receiver kind.
  std::vector<std::string> receivers;
#define QUARN_BOUNDARY_RECEIVER(name) receivers.push_back(name);
#include "quarn_emit/native/boundary_receivers.def"
  // Receivers are listed by name without an owner, so a name counts as known when some owner in
  // the registry has a method spelled that way.
  for (const std::string& name : receivers) {
    bool method = false;
    for (const CallRow& g : registry) method = method || (g.member == name && g.leaf == "Method");
    EXPECT_TRUE(method) << name;
  }
}

// The boundary's text for the last line of `source`, lowered without
// checking (so shapes the checker refuses reach it), in a scope holding
// `xs` (a boxed value), `b` (a `Bytes` handle), `buf` (a `ByteBuffer`
// handle), `i` (an int), `f` (a float) and `Math` (a boxed value).
// `patch`, when given, replaces the text the lowering recorded for one span.
std::string direct(const std::string& source, std::optional<std::pair<diag::Span, std::string>> patch = {}) {
  lower::Lowered lowered = lower_source(source, false);
  // The pointer is not const because a patch changes the module's recorded text below.
  auto* unit = std::get_if<hir::LoweredUnit>(&lowered);
  if (!unit) return "not lowered";
  hir::LoweredModule* entry = nullptr;
  // A unit can hold several modules; the source under test is in the one marked as entry.
  for (hir::LoweredModule& m : unit->modules)
    if (m.is_entry) entry = &m;
  if (patch) entry->text.insert(patch->first, patch->second);
  // The last item is read as an expression statement further down, so the final line of `source`
  // has to be an expression and not a `let`.
  const syntax::Stmt& last = entry->program.tree->items.back();
  native::Ctx ctx;
  // Names and literals are read from the text through this pointer, so it has to be set before
  // emitting and refers to the patched text if there is a patch.
  ctx.text = &entry->text;
  using native::LocalKind;
  // The scope is built by hand, so an expression can use these names without declaring them. Spans
  // then start at 0. The entry for `Math` is there to hide the namespace of that name.
  const native::Scope scope = {
      {"xs", {LocalKind::BoxedBoundary}, false},
      {"b", {LocalKind::ByteHandle, native::NativeTy::I64, hir::MonoTy::BytesHandle}, false},
      {"buf", {LocalKind::ByteHandle, native::NativeTy::I64, hir::MonoTy::ByteBufferHandle}, false},
      {"i", {LocalKind::Scalar, native::NativeTy::I64}, false},
      {"f", {LocalKind::Scalar, native::NativeTy::F64}, false},
      {"Math", {LocalKind::BoxedBoundary}, false},
  };
  try {
    // Calls the boundary directly, without the whole-unit attempt that `native_entry` makes, so
    // the result is the bare expression with no `Ok(...)` around it.
    return native::emit_boxed_boundary_expr(last.kind.get<syntax::StmtKind::Expr>().value, ctx, scope);
  } catch (const Stop& stop) {
    // A decline arrives as an exception here. It is put in the same form that `native_entry` uses,
    // so both kinds of table read alike.
    const auto& err = std::get<EmitError>(stop.failure);
    return std::string(err.what) + (err.span ? " at " + std::to_string(err.span->lo) + ".." +
                                                    std::to_string(err.span->hi)
                                              : std::string(" without span"));
  }
}

TEST(NativeBoundary, ArgumentShapes) {
  // For a method call the name is looked up before the receiver is emitted: `nobody.frobnicate()`
  // declines as a member call, `nobody.trim()` at the unknown receiver. Parameter names belong to
  // the member, so `text` fits `Encoding.hexDecode` but not `Bytes.fromHex`. The byte leaves take
  // raw `i64` arguments, each bound to a typed temporary, and a reference to the handle; a float
  // argument declines at the argument's own span.
  const std::vector<Row> rows = {
      {"positional into a slot a name filled", "Date.fromYmd(2024, month: 1, 2)",
       "a boxed boundary argument shape at 0..31"},
      {"too many", "Date.fromYmd(1, 2, 3, 4)", "a boxed boundary argument count at 0..24"},
      {"unknown name", "Date.fromYmd(1, 2, week: 3)", "a boxed boundary argument name at 0..27"},
      {"twice", "Date.fromYmd(1, 2, month: 3)", "a boxed boundary duplicate argument at 0..28"},
      {"spread to a leaf", "Hash.sha256(...xs)", "a boxed boundary spread argument at 0..18"},
      {"the other namespace's parameter name", "Bytes.fromHex(text: \"00\")",
       "a boxed boundary argument name at 0..25"},
      {"unlisted namespace member", "Path.nope(1)", "a boxed boundary Path static call at 0..12"},
      {"Map.new with an argument", "Map.new(1)", "a boxed boundary Map.new argument shape at 0..10"},
      {"named collection argument", "Array.of(x: 1)", "a boxed boundary collection constructor argument shape at 0..14"},
      {"constructor without argument", "Some()", "a boxed boundary constructor call shape at 0..6"},
      {"constructor with a spread", "Some(...xs)", "a boxed boundary constructor call shape at 0..11"},
      {"unknown free function", "frob(1)", "a boxed boundary non-constructor call at 0..7"},
      {"zstd level named first", "Codec.zstdCompress(level: 5, b)",
       "{ let __arg0 = Value::Int(5i64); let __arg1 = _q_62.clone(); builtin_codec_zstd_compress(__arg1, __arg0, " +
           S(0, 31) + ")? }"},
      {"zstd in parameter order", "Codec.zstdCompress(bytes: b, level: 5)",
       "builtin_codec_zstd_compress(_q_62.clone(), Value::Int(5i64), " + S(0, 38) + ")?"},
      {"zstd without bytes", "Codec.zstdCompress(level: 5)", "a boxed boundary missing argument at 0..28"},
      {"zstd with three", "Codec.zstdCompress(b, 1, 2)", "a boxed boundary argument count at 0..27"},
      {"method positional after named", "xs.slice(end: 2, 0)", "a boxed boundary method argument shape at 0..19"},
      {"method spread", "xs.join(...xs)", "a boxed boundary method spread at 0..14"},
      {"unlisted optional method", "xs?.push(1)", "a boxed boundary optional member call at 0..11"},
      {"a local shadows the namespace", "Math.sqrt(f)", "a boxed boundary member call at 0..12"},
      {"method checked before the receiver", "nobody.frobnicate()", "a boxed boundary member call at 0..19"},
      {"receiver of a listed method", "nobody.trim()", "a boxed boundary free identifier at 0..6"},
      {"named arguments reach a builtin method only as a fault", "xs.slice(0, end: 2)",
       "{ let __recv = _q_7873.clone(); match member_value(&__recv, \"slice\", " + S(0, 8) +
           ")? { Some(__f) => call_value_named(__f, vec![Value::Int(0i64)], vec![(\"end\".to_string(), "
           "Value::Int(2i64))], cx.clone(), " +
           S(0, 19) + ").await?, None => { check_member_method(&__recv, \"slice\", " + S(0, 8) +
           ")?; return Err(fault(codes::GUARD_ARITY, \"named arguments require a first-class method\", " + S(0, 19) +
           ")); }, } }"},
      {"byte get binds its argument", "b.get(i)",
       "{ let __byte_arg_0: i64 = _q_69; builtin_bytes_get_i64(&_q_62, __byte_arg_0, " + S(0, 8) + ")? }"},
      {"byte slice", "b.slice(i, 2)",
       "{ let __byte_arg_0: i64 = _q_69; let __byte_arg_1: i64 = 2i64; builtin_bytes_slice_i64(&_q_62, __byte_arg_0, "
       "__byte_arg_1, " +
           S(0, 13) + ")? }"},
      {"byte get with a float", "b.get(f)", "a non-integer byte leaf argument at 6..7"},
      {"byte get with two", "b.get(1, 2)", "a byte leaf argument shape at 0..11"},
      {"buffer to bytes", "buf.toBytes()", "builtin_byte_buffer_to_bytes_ref(&_q_627566, " + S(0, 13) + ")?"},
      {"buffer to bytes with an argument", "buf.toBytes(1)", "a boxed boundary member call at 0..14"},
  };
  // The newline ends the expression statement and lies outside each span, so it does not shift the
  // expected offsets.
  for (const Row& r : rows) EXPECT_EQ(direct(r.source + "\n"), r.want) << r.name;
}

TEST(NativeBoundary, AnEscapeTheLexerWouldRefuseIsAMalformedLiteral) {
  // Only a tree that bypassed the lexer can hold one: the run `a` of
  // `"a{xs}"` is made to read `\q`.
  diag::Span run{};
  // In `"a{xs}"` the quote is byte 0 and the run `a` is byte 1, giving the span 1..2 under which
  // its text is looked up.
  run.lo = 1;
  run.hi = 2;
  // The decline covers the whole literal, 7 bytes with its quotes, and not just the run that holds
  // the escape.
  EXPECT_EQ(direct("\"a{xs}\"\n", std::make_pair(run, std::string("\\q"))), "string escape at 0..7");
  // The same source without the patch is emitted normally, which shows that the replaced run alone
  // causes the decline above.
  EXPECT_EQ(direct("\"a{xs}\"\n"), "{ let mut __s = String::new(); grow_push_str(&mut __s, \"a\")?; "
                                      "grow_push_str(&mut __s, &render(&(_q_7873.clone())))?; Value::str(__s) }");
}

TEST(NativeBoundary, WideAndDeepInput) {
  std::string fields = "{ ";
  // The fields are `a0: 0`, `a1: 1` and so on up to `a9999`, each followed by a comma, so one more
  // field must come after the loop to close the record.
  for (int i = 0; i < 10000; ++i) fields += "a" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  fields += "z: xs }";
  std::string chain = "xs";
  for (int i = 0; i < 10000; ++i) chain = "(xs ?? " + chain + ")";
  std::string ifs = "xs";
  for (int i = 0; i < 2000; ++i) ifs = "if i > 0 { xs } else " + ifs;
  ifs = "if i > 0 { xs } else { " + ifs + " }";
  for (const std::string& e : {fields, chain, ifs}) {
    // The clock is read after the sources have been built, so lowering and emitting are measured
    // and the string building above is not.
    const double start = quarn::test::thread_cpu_seconds();
    const std::string got = direct(e + "\n");
    EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 5.0) << e.substr(0, 40);
    EXPECT_EQ(got.find(" at "), std::string::npos) << got.substr(0, 200);
  }
}

TEST(NativeBoundary, DeepExpressionsAreLinear) {
  // Each level's native attempt declines at the innermost array; the
  // boundary must not try the same levels again on the way down.
  for (const char* open_close : {"()", "[]"}) {
    // `null` has no native scalar form, so the native attempt fails at the very bottom of the
    // nesting, the worst place for code that starts over at each level.
    std::string e = "[null]";
    // Wraps the text in one more pair per step, parentheses in one round and arrays in the other.
    // Retrying at each of 10000 levels would visit 10000 + 9999 + ... + 1, about 50 million
    // levels, where one pass visits 10000.
    for (int i = 0; i < 10000; ++i) e = open_close[0] + e + open_close[1];
    const double start = quarn::test::thread_cpu_seconds();
    const std::string got = native_entry("let xs = " + e + "\n");
    EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 5.0) << open_close;
    // Either emitted text or a decline is accepted, because this test is about the time taken and
    // not about the form of the result.
    EXPECT_FALSE(got.empty());
  }
}

}  // namespace
}  // namespace quarn::emit
