// Patterns inside other constructs, emitted over the place `__loop`: the
// tests, the binding statements and the names each kind gives, how
// temporaries are numbered, and the refusals with the spans they carry.
#include <string>

#include "emit_fixture.h"
#include "quarn_emit/type_ctx.h"

namespace quarn::emit {
namespace {

// The pattern of the program's last `let`, emitted over `__loop` with the
// counter starting at `counter`: "T: tests && ... | B: binds | N: names",
// or the refusal with its span.
std::string emit_pattern(const std::string& source, uint32_t counter = 0) {
  // Takes a one-file program through resolving and lowering in memory, so the pattern meets the
  // enums, newtypes and records written above it. The sources do not declare the value side, `v`,
  // which does no harm here: only the pattern is handed to the emitter.
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(unit);
  // std::get throws if lowering gave anything but a unit, so even a source meant to be refused has
  // to lower first. `lu`, `m` and `p` are references into `lowered`, which must stay alive until
  // the text is built.
  const auto& lu = std::get<hir::LoweredUnit>(lowered);
  const hir::LoweredModule& m = lu.modules.front();
  // Only the last item is read, and as a `let`. A case therefore puts its declarations first and
  // the pattern under test at the end.
  const syntax::Pattern& p = m.program.tree->items.back().kind.get<syntax::StmtKind::Let>().pattern;
  const TypeCtx types = build_type_ctx(lu.modules);
  const Aliases view = Aliases::collect(*m.program.tree, m.text, types, type_ctx_name(m));
  Arena arena;
  Emitter e(m, arena);
  // The emitter gets the address of `view`. Declaring `view` and `arena` ahead of it keeps both
  // alive for as long as the emitter exists.
  e.set_view(&view);
  Scope outer;
  std::vector<std::string> names;
  try {
    // The text S comes out wherever the generated code passes a span, as in `cmp_guard(e, S)`. The
    // call fills `names` and advances `counter`, so both are read only after it returns.
    Emitter::PatternParts parts = e.emit_subpattern_inner(p, "__loop", names, "S", counter, false, outer);
    std::string out = "T: " + arena.flatten(parts.tests) + " | B: " + arena.flatten(parts.binds) +
                      " | N: " + comma_list(names);
    // The counter ends at the number of the last temporary taken. Starting from 4, `Ok(Err(x))`
    // uses `__inner5` and `__inner6` and reports `next 6`.
    return out + " | next " + std::to_string(counter);
  } catch (const Stop& stop) {
    // A refusal arrives as a thrown Stop holding an EmitError; any other failure inside it makes
    // std::get throw and fails the test. An absent span is spelled out so that a case can insist
    // on its absence.
    const auto& err = std::get<EmitError>(stop.failure);
    return display(err) + (err.span ? " at " + std::to_string(err.span->lo) + ".." + std::to_string(err.span->hi)
                                    : std::string(" without span"));
  }
}

struct PatternCase {
  const char* name;
  std::string source;
  // Compared whole, so spacing counts: an empty part still leaves its two spaces, as in `T:  | B:
  // | N:  | next 0`.
  std::string want;
  // Temporaries the caller has already used; the first new one gets this value plus one.
  uint32_t counter = 0;
};

void run_patterns(const std::vector<PatternCase>& cases) {
  // EXPECT_EQ keeps the loop going after a mismatch, so one run reports all the cases that differ,
  // by name.
  for (const PatternCase& c : cases) EXPECT_EQ(emit_pattern(c.source, c.counter), c.want) << c.name;
}

// Bound names are spelled as `_q_` and the hex of their bytes: `x` is 0x78 and becomes `_q_78`.
// Inclusive and exclusive ranges differ only in the upper comparison, `<=` against `<`. In the
// enum case the name `Red` is looked up among the declared variants, which is why it binds
// nothing, while `x` does.
TEST(Subpattern, SimpleKinds) {
  run_patterns({
      {"wildcard: nothing", "let _ = v\n", "T:  | B:  | N:  | next 0"},
      {"name binds a clone of the place", "let x = v\n", "T:  | B: let _q_78 = __loop.clone(); | N: x | next 0"},
      {"literal compares through values_equal",
       "let 1 = v\n", "T: values_equal(&(Value::Int(1)), &__loop).map_err(|e| cmp_guard(e, S))? | B:  | N:  | next 0"},
      {"negative range endpoint, inclusive", "let -5 .. 5 = v\n",
       "T: matches!(&__loop, Value::Int(__v) if *__v >= -5 && *__v <= 5) | B:  | N:  | next 0"},
      {"exclusive range", "let 0 ..< 10 = v\n",
       "T: matches!(&__loop, Value::Int(__v) if *__v >= 0 && *__v < 10) | B:  | N:  | next 0"},
      {"typed name: the type test, then the binding", "let x: int = v\n",
       "T: matches!(&__loop, Value::Int(_)) | B: let _q_78 = __loop.clone(); | N: x | next 0"},
      {"nested, a variant's name tests a value of its enum and binds nothing", "enum Color { Red, Green }\nlet Red = v\n",
       "T: match &__loop { Value::Enum { enum_id, variant, .. } if [\"Color\"].contains(&enum_id.as_ref()) => "
       "variant.as_ref() == \"Red\", _ => true } | B:  | N:  | next 0"},
  });
}

// Payloads of `Some`, `Ok` and `Err` sit behind a pointer, hence the double dereference of the
// `__inner` temporaries. For an enum variant, a wrong payload count returns a GUARD_ARITY fault
// instead of counting as a mismatch, and this check must stand ahead of the bindings because they
// index `__epayloads1` directly. `Dot()` against the declared `Dot(int)` is thus still emitted,
// and the fault comes when the generated code runs.
TEST(Subpattern, Constructors) {
  run_patterns({
      {"Some takes an __inner temporary", "let Some(x) = v\n",
       "T: let Value::Some(__inner1) = &__loop | B: let _q_78 = (**__inner1).clone(); | N: x | next 1"},
      {"temporaries continue the caller's counter", "let Ok(Err(x)) = v\n",
       "T: let Value::Ok(__inner5) = &__loop && let Value::Err(__inner6) = &(**__inner5) | "
       "B: let _q_78 = (**__inner6).clone(); | N: x | next 6",
       4},
      {"None", "let None = v\n", "T: let Value::None = &__loop | B:  | N:  | next 0"},
      {"Some stays the built-in one though an enum declares it", "enum E { Some(int) }\nlet Some(_) = v\n",
       "T: let Value::Some(__inner1) = &__loop | B:  | N:  | next 1"},
      {"enum variant with payloads: arity block, then the payloads", "enum P { Pair(int, int) }\nlet Pair(a, b) = v\n",
       "T: (match &__loop { Value::Enum { enum_id, variant, payloads, .. } if [\"P\"].contains(&enum_id.as_ref()) && "
       "variant.as_ref() == \"Pair\" => { if payloads.len() != 2 { return Err(fault(codes::GUARD_ARITY, "
       "format!(\"enum variant `Pair` pattern takes {} subpattern{}\", payloads.len(), if payloads.len() == 1 { \"\" "
       "} else { \"s\" }), S)); } true }, _ => false }) && let Value::Enum { payloads: __epayloads1, .. } = &__loop | "
       "B: let _q_61 = __epayloads1[0].clone(); let _q_62 = __epayloads1[1].clone(); | N: a, b | next 1"},
      {"variant without sub-patterns: the test alone, no temporary", "enum P { Dot(int) }\nlet Dot() = v\n",
       "T: (match &__loop { Value::Enum { enum_id, variant, payloads, .. } if [\"P\"].contains(&enum_id.as_ref()) && "
       "variant.as_ref() == \"Dot\" => { if payloads.len() != 0 { return Err(fault(codes::GUARD_ARITY, "
       "format!(\"enum variant `Dot` pattern takes {} subpattern{}\", payloads.len(), if payloads.len() == 1 { \"\" "
       "} else { \"s\" }), S)); } true }, _ => false }) | B:  | N:  | next 0"},
      {"newtype: the identity test, then the inner value", "newtype Id = int\nlet Id(n) = v\n",
       "T: __loop.is_newtype(\"Id\") | B: let _q_6e = (*__loop.newtype_inner().unwrap()).clone(); | N: n | next 0"},
  });
}

// Length and key tests precede the tests and bindings that index, since `&&` stops at the first
// false one and an index out of range would panic. Elements after a rest are counted from the end:
// in `[a, .., b]` with five elements, `b` is at 5 - 1 + 0 = 4. `[x, ..ys]` needs one element, so
// the slice `1..len - 0` is at worst empty. `[..]` needs no length test but still uses up a
// number.
TEST(Subpattern, ListsAndRecords) {
  run_patterns({
      {"first and last around a rest", "let [a, .., b] = v\n",
       "T: let Value::Array(__arr1) = &__loop && __arr1.borrow().len() >= 2 | B: let _q_61 = "
       "__arr1.borrow()[0].clone(); let _q_62 = __arr1.borrow()[__arr1.borrow().len() - 1 + 0].clone(); | N: a, b "
       "| next 1"},
      {"a lone rest marker tests only the kind", "let [..] = v\n",
       "T: let Value::Array(__arr1) = &__loop | B:  | N:  | next 1"},
      {"exact length and a rest sub-pattern copied out", "let [x, ..ys] = v\n",
       "T: let Value::Array(__arr1) = &__loop && __arr1.borrow().len() >= 1 | B: let _q_78 = "
       "__arr1.borrow()[0].clone(); let _q_7973 = Value::array(__arr1.borrow()[1..__arr1.borrow().len() - "
       "0].to_vec()).clone(); | N: x, ys | next 1"},
      {"fixed length without a rest", "let [_, 2] = v\n",
       "T: let Value::Array(__arr1) = &__loop && __arr1.borrow().len() == 2 && values_equal(&(Value::Int(2)), "
       "&__arr1.borrow()[1]).map_err(|e| cmp_guard(e, S))? | B:  | N:  | next 1"},
      {"record: shorthand binds, a sub-pattern tests, in field order", "let {x, y: 1} = v\n",
       "T: let Value::Record(__rec1) = &__loop && __rec1.contains_key(\"x\") && __rec1.contains_key(\"y\") && "
       "values_equal(&(Value::Int(1)), &__rec1[\"y\"]).map_err(|e| cmp_guard(e, S))? | B: let _q_78 = "
       "__rec1[\"x\"].clone(); | N: x | next 1"},
      {"nominal record of a declared record", "record Point { x: int, y: int }\nlet Point { x } = v\n",
       "T: let __nrec1 = &__loop && __nrec1.is_nominal_record(\"Point\") && __nrec1.nominal_field(\"x\").is_some() | "
       "B: let _q_78 = (*__nrec1.nominal_field(\"x\").unwrap()).clone(); | N: x | next 1"},
      {"nominal record of an undeclared name uses the name", "let Ghost { x } = v\n",
       "T: let __nrec1 = &__loop && __nrec1.is_nominal_record(\"Ghost\") && __nrec1.nominal_field(\"x\").is_some() | "
       "B: let _q_78 = (*__nrec1.nominal_field(\"x\").unwrap()).clone(); | N: x | next 1"},
  });
}

// The alternatives become an if/else chain, so the first that matches wins. They all feed one
// tuple, so the slot of a name must not depend on the alternative: `{b, a}` binds `_q_62` first,
// yet hands out `(_q_61, _q_62)` like `{a, b}`. A single name needs the trailing comma to be a
// tuple. The caller's counter moves by one, for `__or1`, whatever the alternatives use inside.
TEST(Subpattern, OrPatterns) {
  run_patterns({
      {"alternatives number their own temporaries; the names leave through fresh locals",
       "let [x, _] | [_, x] = v\n",
       "T: let Some((__or1_0,)) = { if let Value::Array(__arr1) = &__loop && __arr1.borrow().len() == 2 { let _q_78 "
       "= __arr1.borrow()[0].clone(); Some((_q_78,)) } else if let Value::Array(__arr1) = &__loop && "
       "__arr1.borrow().len() == 2 { let _q_78 = __arr1.borrow()[1].clone(); Some((_q_78,)) } else { None } } | B: "
       "let _q_78 = __or1_0; | N: x | next 1"},
      {"names sorted bytewise, whatever order each alternative binds them",
       "let {b, a} | {a, b} = v\n",
       "T: let Some((__or1_0, __or1_1)) = { if let Value::Record(__rec1) = &__loop && __rec1.contains_key(\"b\") && "
       "__rec1.contains_key(\"a\") { let _q_62 = __rec1[\"b\"].clone(); let _q_61 = __rec1[\"a\"].clone(); "
       "Some((_q_61, _q_62)) } else if let Value::Record(__rec1) = &__loop && __rec1.contains_key(\"a\") && "
       "__rec1.contains_key(\"b\") { let _q_61 = __rec1[\"a\"].clone(); let _q_62 = __rec1[\"b\"].clone(); "
       "Some((_q_61, _q_62)) } else { None } } | B: let _q_61 = __or1_0; let _q_62 = __or1_1; | N: a, b | next 1"},
      {"wildcard and range alternatives; nothing bound gives ()", "let 1 .. 3 | _ = v\n",
       "T: let Some(()) = { if matches!(&__loop, Value::Int(__v) if *__v >= 1 && *__v <= 3) {  Some(()) } else if "
       "true {  Some(()) } else { None } } | B:  | N:  | next 1"},
  });
}

// A refusal of the outermost pattern has no span, while one raised in a nested pattern carries the
// span of that element. In `let [1.5 .. 2] = v` the element starts after the five bytes `let [`
// and is eight bytes long, giving 5..13. An undeclared constructor is refused, unlike the
// undeclared record name `Ghost` above, which is tested by name.
TEST(Subpattern, Refusals) {
  run_patterns({
      {"alternatives binding different names", "let [x] | [y] = v\n",
       "unsupported: or-pattern alternatives bind different names without span"},
      {"an alternative binding a name twice", "let [x, x] | [x, x] = v\n",
       "unsupported: same-scope redeclaration without span"},
      {"unary plus endpoint", "let +5 .. 9 = v\n", "unsupported: range pattern endpoint shape without span"},
      {"parenthesised endpoint", "let (5) .. 9 = v\n", "unsupported: range pattern endpoint shape without span"},
      {"float endpoint in an element carries the element's span", "let [1.5 .. 2] = v\n",
       "unsupported: range pattern endpoint shape at 5..13"},
      {"interpolated literal", "let x = 1\nlet \"a{x}\" = v\n",
       "unsupported: interpolation in pattern literal without span"},
      {"Some with two sub-patterns", "let Some(a, b) = v\n", "unsupported: constructor pattern shape without span"},
      {"None with a sub-pattern, nested", "let [None(x)] = v\n", "unsupported: constructor pattern shape at 5..12"},
      {"a constructor nothing declares", "let Nope(x) = v\n", "unsupported: constructor pattern without span"},
      {"a type without a run-time test, nested", "record Tree<T> { value: T, kids: Array<Tree<T>> }\nlet Some(f: Tree<int>) = v\n",
       "unsupported: typed subpattern type at 59..71"},
  });
}

TEST(Subpattern, ListNestingBound) {
  // rustc's time grows with about the cube of the depth of nested list
  // patterns: past the bound the innermost list crossing it is refused.
  auto nested = [](int depth) { return "let " + std::string(depth, '[') + "x" + std::string(depth, ']') + " = v\n"; };
  // At the bound of 128 lists the pattern is still emitted; 39 characters are enough to tell that
  // text from a refusal.
  EXPECT_EQ(emit_pattern(nested(128)).substr(0, 39), "T: let Value::Array(__arr1) = &__loop &");
  // The span is that of the 129th list: 4 bytes of `let ` and 128 brackets put it at 132, and
  // `[x]` ends at 135.
  EXPECT_EQ(emit_pattern(nested(129)), "unsupported: nesting deeper than the Rust compiler accepts at 132..135");
}

}  // namespace
}  // namespace quarn::emit
