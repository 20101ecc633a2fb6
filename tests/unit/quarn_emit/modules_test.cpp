// Units of several modules: the initialisation line of each imported module,
// import plans and their bindings, export records, the refusals of selected
// imports, and calls and reads of an imported module's members.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_emit/emit.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::emit {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Resolves and lowers a set of in-memory files. The entry must be called `main.qrn`; the other
// files are reached through its imports. With `checked` the unit is also type-checked and lowered
// with the types found. Cases that must be refused mostly pass false, so that the refusal comes
// from the emitter and not from an earlier type error.
hir::LoweredUnit lower_files(const Files& files, bool checked) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  // This lowering needs no types. It runs in both modes, and its result is replaced below when
  // `checked` is set.
  lower::Lowered lowered = lower::lower_resolved_compat(unit);
  if (checked) {
    check::CheckOutput typed = check::check_unit(unit, syntax::LangVersion::V5_11, true);
    // Expectations that end the function cannot be used here, since gtest's fatal assertions need
    // a void return type. The failure is recorded, with the entry's text if it is listed first,
    // and lowering goes on.
    EXPECT_FALSE(diag::has_errors(typed.diagnostics)) << files.front().second;
    lowered = lower::lower_checked(unit, typed);
  }
  // A lowering error marks the test as failed and hands back an empty unit, so the caller still
  // has something to emit and the remaining cases of its table run.
  if (const auto* error = std::get_if<lower::LowerError>(&lowered)) {
    ADD_FAILURE() << lower::display(*error);
    return {};
  }
  // The unit lies inside a local variant, and returning a reference into it would copy; the
  // explicit move avoids that for units of thousands of modules.
  return std::move(std::get<hir::LoweredUnit>(lowered));
}

// Last of the fixed lines that open `entry`. It has to match the emitter's text to the character,
// because outcome() cuts the body right after it.
constexpr std::string_view kBodyStart = "    let _ = (&__quarn_args, &__quarn_stdin);\n";

// The body of `entry` after its fixed lines, or the refusal with its span.
std::string outcome(const Emitted& e) {
  if (const auto* text = std::get_if<std::string>(&e)) {
    // The cut ends before the brace that closes `entry`, found by the `__quarn_exports` function
    // that follows it. The newline of the last statement stays in, which is why expected bodies
    // end in one.
    size_t from = text->find(kBodyStart) + kBodyStart.size();
    return text->substr(from, text->find("}\n\nasync fn __quarn_exports") - from);
  }
  // Refusals print as message, then `at file:lo..hi`: `at 1:7..16` is characters 7 up to 16 of
  // file 1. File 0 is the entry in the cases below.
  const Failure& f = std::get<Failure>(e);
  if (const auto* err = std::get_if<EmitError>(&f))
    return display(*err) + (err->span ? " at " + std::to_string(err->span->file.value) + ":" +
                                            std::to_string(err->span->lo) + ".." + std::to_string(err->span->hi)
                                      : std::string(" without span"));
  // A failure that is no EmitError has no span to print and is shown by its description alone.
  return describe(f);
}

// S(0, 17, 23) gives `Span::new(FileId(0), 17, 23)`. The file comes first, since a unit of several
// modules has spans in each of them.
std::string S(uint32_t file, uint32_t lo, uint32_t hi) {
  return "Span::new(FileId(" + std::to_string(file) + "), " + std::to_string(lo) + ", " + std::to_string(hi) + ")";
}

// The initialisation line of module `name` with `value` and `chain`.
std::string init(const std::string& record, const std::string& value, const std::string& name,
                 const std::string& chain) {
  // `value` runs inside an async block, so a `?` within it leaves only that block and the `match`
  // gets to see the error. The error is then returned from the enclosing function with its code
  // and span kept and the module and import chain added to its message. `Ok::<Value, RtError>`
  // spells out the error type, which Rust could not infer for such a block. The callers pass
  // `value` with its own indentation and newlines, as these are part of the compared text.
  return "    let " + record + " = match (async { Ok::<Value, RtError>(" + value +
         ") }).await { Ok(__v) => __v, Err(__e) => return Err(RtError { code: __e.code, message: format!(\"{} {}\", "
         "__e.message, \"(during initialization of module `" +
         name + "`; " + chain + ")\"), span: __e.span }), };\n";
}

// The module's record and the local an import binds have different names: `__mod__q_7574696c`
// holds the exports, and `_q_7574696c` exists only where an import binds the name `util`.
const std::string kUtil = "__mod__q_7574696c";  // util

// Whole bodies and refusals.
struct Case {
  const char* name;
  Files files;
  std::string want;
  // A row that leaves this out is type-checked before it is emitted.
  bool checked = true;
};

// `run` is overloaded on the row type, and a bare brace list could fit either one, so the calls
// name the vector's type.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(emit_module(lower_files(c.files, c.checked))), c.want) << c.name;
}

// Pieces the body holds in this order, and one it must not hold.
struct Shape {
  const char* name;
  Files files;
  std::vector<std::string> pieces;
  // Empty when nothing has to be ruled out.
  std::string absent;
  bool checked = true;
};

void run(const std::vector<Shape>& cases) {
  for (const Shape& c : cases) {
    const std::string body = outcome(emit_module(lower_files(c.files, c.checked)));
    // Search position. It moves past each piece found, so the pieces must come in order and may
    // not overlap. A missing piece leaves it where it was, and the later ones are still looked
    // for.
    size_t at = 0;
    for (const std::string& piece : c.pieces) {
      const size_t found = body.find(piece, at);
      EXPECT_NE(found, std::string::npos) << c.name << "\nmissing: " << piece << "\nin:\n" << body;
      if (found != std::string::npos) at = found + piece.size();
    }
    // The empty string is found in any text at position 0, so without this test each row that
    // rules nothing out would fail.
    if (!c.absent.empty()) {
      EXPECT_EQ(body.find(c.absent), std::string::npos) << c.name << "\n" << body;
    }
  }
}

TEST(Modules, SelectedImportsBindValuesAndSkipTypes) {
  // `base as b` reads the member by its exported name and binds it under the alias, `_q_62`. The
  // read carries the span of the whole import statement, 0..29, so a failed read points at the
  // import. A namespace import clones the record into `_q_75` first, and `u.base` is then an
  // ordinary member read at 17..23. In both, the module's initialisation line comes before the
  // binding that needs its record.
  run(std::vector<Case>{
      {"aliased value, type-only name binds nothing",
       {{"main.qrn", "import util { base as b, Id }\nb\n"}, {"util.qrn", "export type Id = int\nexport let base = 3\n"}},
       init(kUtil,
            "{     let _q_62617365 = Value::Int(3);\nValue::record([(\"base\".to_string(), _q_62617365.clone())]) }",
            "util", "import chain: main -> util") +
           "    let _q_62 = member_value_required(&__mod__q_7574696c, \"base\", " + S(0, 0, 29) +
           ")?;\n    Ok(_q_62.clone())\n"},
      {"namespace import clones the record",
       {{"main.qrn", "import util as u\nu.base\n"}, {"util.qrn", "export let base = 3\n"}},
       init(kUtil,
            "{     let _q_62617365 = Value::Int(3);\nValue::record([(\"base\".to_string(), _q_62617365.clone())]) }",
            "util", "import chain: main -> util") +
           "    let _q_75 = __mod__q_7574696c.clone();\n    Ok(member_value_required(&(_q_75.clone()), \"base\", " +
           S(0, 17, 23) + ")?)\n"},
  });
}

// An imported record's defaults are read through its module's record: a
// closure building one carries that record, each enclosing closure too,
// whether the default is a read of the module's `let` or runs as code.
TEST(Modules, ClosuresBuildingImportedRecordsCarryTheirModule) {
  // `y` defaults to a read of a `let` and `z` to a call. The cases each leave out just one of the
  // two, so each kind of default is tried on its own.
  const std::string shapes = "export let base = 9\nfunction seed() -> int { 3 }\n"
                             "export record Point { x: int, y: int = base, z: int = seed() }\n";
  // The line a closure uses to take its own clone of the module's record; `736861706573` is
  // `shapes` in hex.
  const std::string carry = "let __cap___mod__q_736861706573 = __mod__q_736861706573.clone(); ";
  struct Case {
    const char* name;
    std::string main;
    // How many closures must carry the record, counted over the whole body.
    size_t closures;
  };
  // In the first case both lambdas of `g` need the record, as the inner one can only clone what
  // the outer one holds; `a` builds no Point and must not carry it, which makes 2 and not 3. In
  // the second case `h` is the only closure, and the count is 1.
  const Case cases[] = {
      {"the let's default, innermost of two lambdas",
       "import shapes { Point }\nlet a = () => 1\nlet g = () => () => Point { x: 1, z: 0 }\n", 2},
      {"the default run as code, in a function",
       "import shapes { Point }\nfunction h(n: int) -> int {\n  let p = Point { x: n, y: 0 }\n  n\n}\n", 1},
  };
  for (const Case& c : cases) {
    const std::string body = outcome(emit_module(lower_files({{"main.qrn", c.main}, {"shapes.qrn", shapes}}, true)));
    size_t n = 0;
    // Each search starts one character after the last hit, until none is left. Counting, rather
    // than just finding, shows both a closure that lacks the clone and one that has it without
    // need.
    for (size_t at = body.find(carry); at != std::string::npos; at = body.find(carry, at + 1)) ++n;
    EXPECT_EQ(n, c.closures) << c.name << "\n" << body;
  }
}

TEST(Modules, PlansOrderAndRecords) {
  // Binding order differs by module. The entry binds `c` before `b`, as its unit has them, while
  // `mid` writes zeta before alpha and binds alpha first. Selected names bind in the order of the
  // import list, though the export record keeps source order: `{ mid, alpha, T }` binds mid, then
  // alpha, from a record listing zeta, alpha, mid. A function goes into the record through
  // `top_cell_value`, values as clones, and types not at all. A module's `push` is read and called
  // as a plain member, not as a receiver method.
  run(std::vector<Shape>{
      {"a non-entry module binds its imports by path, the entry in unit order",
       {{"main.qrn", "import c\nimport b\nb.v\n"},
        {"b.qrn", "import c\nexport let v = c.w\n"},
        {"c.qrn", "export let w = 1\n"}},
       {"let __mod__q_63 = ", "import chain: main -> c", "let __mod__q_62 = match",
        "    let _q_63 = __mod__q_63.clone();\n    let _q_76 = member_value_required(&(_q_63.clone())",
        "    let _q_63 = __mod__q_63.clone();\n    let _q_62 = __mod__q_62.clone();\n"},
       ""},
      {"two imports in a module bind in ascending path order",
       {{"main.qrn", "import mid\nmid.s\n"},
        {"mid.qrn", "import zeta\nimport alpha\nexport let s = alpha.v + zeta.v\n"},
        {"alpha.qrn", "export let v = 1\n"},
        {"zeta.qrn", "export let v = 2\n"}},
       {"(during initialization of module `alpha`; import chain: main -> mid -> alpha)",
        "    let _q_616c706861 = __mod__q_616c706861.clone();\n    let _q_7a657461 = __mod__q_7a657461.clone();\n"},
       ""},
      {"of two imports of one path the later takes effect",
       {{"main.qrn", "import util { base }\nimport util\nutil.base\n"}, {"util.qrn", "export let base = 3\n"}},
       {"    let _q_7574696c = __mod__q_7574696c.clone();\n"},
       "member_value_required(&__mod__q_7574696c",
       false},
      {"export record: a function is read from its cell, a constant and a typed let cloned",
       {{"main.qrn", "import util\n"},
        {"util.qrn", "export const k = 2\nexport function f() -> int { k }\nexport let n: int = 1\n"}},
       {"{     let _q_6b = Value::Int(2);\n    let _q_66 = top_cell_of(&cx);\n",
        "Value::record([(\"k\".to_string(), _q_6b.clone()), (\"f\".to_string(), top_cell_value(&_q_66)), "
        "(\"n\".to_string(), _q_6e.clone())]) })"},
       ""},
      {"export record: names outside ASCII, quoted as they are, each read as its binding is",
       {{"main.qrn", "import util\n"},
        {"util.qrn", "export let caf\u00e9 = 1\nexport function na\u00efve() -> int { 1 }\nexport let x = 2\n"}},
       {"    let _q_6e61c3af7665 = top_cell_of(&cx);\n",
        "Value::record([(\"caf\u00e9\".to_string(), _q_636166c3a9.clone()), "
        "(\"na\u00efve\".to_string(), top_cell_value(&_q_6e61c3af7665)), (\"x\".to_string(), _q_78.clone())]) })"},
       ""},
      {"export record: a module exporting every kind of type among its values lists the values alone, in order",
       {{"main.qrn", "import util\n"},
        {"util.qrn",
         "export record R { a: int }\nexport let b = 1\nexport enum E { X }\nexport function f() -> int { 2 }\n"
         "export newtype N = int\nexport type T = int\nexport const c = 3\n"}},
       {"Value::record([(\"b\".to_string(), _q_62.clone()), (\"f\".to_string(), top_cell_value(&_q_66)), "
        "(\"c\".to_string(), _q_63.clone())]) })"},
       ""},
      {"names selected out of source order from a module exporting values and a type; the type binds nothing",
       {{"main.qrn", "import util { mid, alpha, T }\nalpha + mid\n"},
        {"util.qrn", "export let zeta = 1\nexport let alpha = 2\nexport type T = int\nexport let mid = 3\n"}},
       {"Value::record([(\"zeta\".to_string(), _q_7a657461.clone()), (\"alpha\".to_string(), _q_616c706861.clone()), "
        "(\"mid\".to_string(), _q_6d6964.clone())]) })",
        "    let _q_6d6964 = member_value_required(&__mod__q_7574696c, \"mid\", ",
        "    let _q_616c706861 = member_value_required(&__mod__q_7574696c, \"alpha\", "},
       "let _q_54 ="},
      {"a module's member named like a receiver method is read from its record",
       {{"main.qrn", "import util\nlet p = util.push\n"}, {"util.qrn", "export function push(x: int) -> int { x }\n"}},
       {"    let _q_70 = member_value_required(&(_q_7574696c.clone()), \"push\", " + S(0, 20, 29) + ")?;\n"},
       ""},
      {"a module's member called with positional and named arguments, even one named like a mutator",
       {{"main.qrn", "import util\nutil.f(1)\nutil.push(x: 2)\n"},
        {"util.qrn", "export function f(x: int) -> int { x }\nexport function push(x: int) -> int { x }\n"}},
       {"call_value(member_value_required(&(_q_7574696c.clone()), \"f\", " + S(0, 12, 18) +
            ")?, vec![Value::Int(1)], cx.clone(), " + S(0, 12, 21) + ").await?",
        "call_value_named(member_value_required(&(_q_7574696c.clone()), \"push\", " + S(0, 22, 31) + ")?, vec![], "
        "vec![(\"x\".to_string(), Value::Int(2))], cx.clone(), " + S(0, 22, 37) + ").await?"},
       ""},
  });
}

TEST(Modules, Refusals) {
  // Export shapes are checked for all modules before any code is emitted, the entry's first: `b`'s
  // pattern is reported at 2:11..17 although `a` would be refused for its `print`. A constant that
  // repeats an import is reported differently by place: in an imported module over the whole
  // statement, 21..35, and in the entry over the name alone, 27..31. The name `b` sorts between
  // the exported a, c and d, so a lookup that settles for the nearest name would wrongly accept
  // it.
  run(std::vector<Case>{
      {"selecting a name the module does not export",
       {{"main.qrn", "import util { hidden }\n"}, {"util.qrn", "let hidden = 1\nexport let shown = 2\n"}},
       "unsupported: selected import of a non-exported name at 0:0..22",
       false},
      {"selecting a name that sorts between exported ones",
       {{"main.qrn", "import util { c, b }\n"}, {"util.qrn", "export let d = 1\nlet b = 2\nexport let c = 3\nexport let a = 4\n"}},
       "unsupported: selected import of a non-exported name at 0:0..20",
       false},
      {"an exported wildcard in an imported module",
       {{"main.qrn", "import util\n"}, {"util.qrn", "export let _ = 1\n"}},
       "unsupported: export shape at 1:7..16",
       false},
      {"an exported destructuring in an imported module",
       {{"main.qrn", "import util\n"}, {"util.qrn", "export let [a, b] = [1, 2]\n"}},
       "unsupported: binding pattern at 1:11..17",
       false},
      {"a later module's export shape, before an earlier module's code",
       {{"main.qrn", "import a\nimport b\n"},
        {"a.qrn", "export function print() -> int { 1 }\n"},
        {"b.qrn", "export let [x, y] = [1, 2]\n"}},
       "unsupported: binding pattern at 2:11..17",
       false},
      {"the entry's export shape, before an imported module's",
       {{"main.qrn", "import a\nexport let _ = 2\n"}, {"a.qrn", "export let _ = 1\n"}},
       "unsupported: export shape at 0:16..25",
       false},
      {"an imported module's function named like the prelude",
       {{"main.qrn", "import util\n"}, {"util.qrn", "export function print() -> int { 1 }\n"}},
       "unsupported: top-level function shadows a prelude name at 1:16..21",
       false},
      {"an imported module's constant repeats an import, at the statement",
       {{"main.qrn", "import mid\n"},
        {"mid.qrn", "import util { base }\nconst base = 1\n"},
        {"util.qrn", "export let base = 3\n"}},
       "unsupported: same-scope redeclaration at 1:21..35",
       false},
      {"the entry's constant repeats an import, at its name",
       {{"main.qrn", "import util { base }\nconst base = 1\n"}, {"util.qrn", "export let base = 3\n"}},
       "unsupported: same-scope redeclaration at 0:27..31",
       false},
  });
}

TEST(Modules, SelectingFromAModuleInitialisedLaterIsRefused) {
  hir::LoweredUnit unit = lower_files({{"main.qrn", "import b\n"},
                                       {"b.qrn", "import c { w }\nexport let v = w\n"},
                                       {"c.qrn", "export let w = 1\n"}},
                                      true);
  // These two checks are fatal because the swap below indexes the vector and relies on `c` being
  // first; the next comparison would mean nothing otherwise.
  ASSERT_EQ(unit.modules.size(), 3u);
  ASSERT_EQ(unit.modules[0].name, "c");
  // Lowering puts a module ahead of its importers, so the wrong order has to be made by hand. With
  // `c` moved behind, `b` selects `w` from a record not yet built. File numbers do not follow the
  // vector, so the refusal still names file 1, the import statement in `b`.
  std::swap(unit.modules[0], unit.modules[1]);
  EXPECT_EQ(outcome(emit_module(unit)), "unsupported: selected import of a module built after the importer at 1:0..14");
}

// Large inputs emit in time proportional to their text: a chain of 2,000
// imports (each initialisation line names its chain) and 10,000 exports
// selected at once.
// A variant name in a pattern tests for every enum that declares it: the
// module's own, those a namespace import brings and those selected under
// another name, by declared name, sorted and each once, in every pattern form.
TEST(Modules, VariantPatternsListEveryDeclaringEnum) {
  // `Red` is declared by Zed without a payload and by Alpha with one, and the patterns use it bare
  // and with an argument. `Blue` occurs only inside `Some`, the nested form. Zed is declared
  // before Alpha, so a list in source order would differ from the sorted one expected.
  const std::string match =
      "enum Zed { Red, Blue }\nenum Alpha { Red(int) }\nlet v = Zed.Red\nlet a = match v {\n  case Red => 1\n"
      "  case Some(Blue) => 2\n  case Red(x) => x\n  case _ => 0\n}\n";
  // `Other` is imported too, but no pattern names `Green`, so it must leave no trace in the
  // output.
  const std::string pal = "export enum Mid { Blue, Red }\nexport enum Other { Green }\n";
  // For the ids `"Zed"` and the variant Blue this gives `["Zed"].contains(&enum_id.as_ref()) &&
  // variant.as_ref() == "Blue"`. The ids are passed with their quotes and commas already in place.
  auto test = [](const std::string& ids, const std::string& variant) {
    return "[" + ids + "].contains(&enum_id.as_ref()) && variant.as_ref() == \"" + variant + "\"";
  };
  // Nested, a value of no declaring enum matches as a name would.
  auto nested = [](const std::string& place, const std::string& ids, const std::string& variant) {
    return "match &" + place + " { Value::Enum { enum_id, variant, .. } if [" + ids +
           "].contains(&enum_id.as_ref()) => variant.as_ref() == \"" + variant + "\", _ => true }";
  };
  // Alpha has no Blue, so the two lists differ; an emitter that listed all known enums for each
  // name would fail on the second.
  const std::string all = "\"Alpha\", \"Mid\", \"Zed\"", blue = "\"Mid\", \"Zed\"";
  std::vector<Shape> cases;
  // The second round brings Mid in twice, through the namespace and as `Hue`. The expected text is
  // the same in both rounds: the enum is listed once, and under its declared name.
  for (const char* imports : {"import pal as p\n", "import pal as p\nimport pal { Mid as Hue }\n"}) {
    cases.push_back({"imports and local enums", {{"main.qrn", imports + match}, {"pal.qrn", pal}},
                     {"if (matches!(&__scrut, Value::Enum { enum_id, variant, .. } if " + test(all, "Red") + "))",
                      nested("(**__inner)", blue, "Blue"),
                      "if " + test(all, "Red") + " => { if payloads.len() != 1"},
                     "Green", false});
  }
  // Without the import only the module's own enums declare the names.
  cases.push_back({"own enums only", {{"main.qrn", match}},
                   {"if " + test("\"Alpha\", \"Zed\"", "Red") + "))", nested("(**__inner)", "\"Zed\"", "Blue")},
                   "Mid", false});
  run(cases);
}

TEST(Modules, LongChainsAndWideExportsEmit) {
  // `main` imports only m1, m1 imports m2, and so on, so the last module's chain names all 2,000
  // before it is complete.
  Files chain{{"main.qrn", "import m1\nm1.v\n"}};
  for (int i = 1; i <= 2000; ++i) {
    // The last module imports nothing, which ends the chain.
    std::string text = i < 2000 ? "import m" + std::to_string(i + 1) + "\n" : std::string();
    chain.emplace_back("m" + std::to_string(i) + ".qrn", text + "export let v = " + std::to_string(i) + "\n");
  }
  const Emitted chained = emit_module(lower_files(chain, false));
  // Fatal, since the text is taken out of the variant next; on failure the refusal is printed.
  ASSERT_TRUE(std::holds_alternative<std::string>(chained)) << outcome(chained);
  const std::string& text = std::get<std::string>(chained);
  // Start and end of the deepest chain are looked for separately, which avoids building the whole
  // expected line.
  EXPECT_NE(text.find("(during initialization of module `m2000`; import chain: main -> m1 -> m2 -> m3"),
            std::string::npos);
  EXPECT_NE(text.find("m1999 -> m2000)"), std::string::npos);

  std::string lib, entry = "import lib { ";
  for (int i = 0; i < 10000; ++i) {
    lib += "export let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // The first name goes without a comma, giving `v0, v1, v2` up to v9999.
    entry += (i ? ", v" : "v") + std::to_string(i);
  }
  const Emitted wide = emit_module(lower_files({{"main.qrn", entry + " }\nv9999\n"}, {"lib.qrn", lib}}, false));
  ASSERT_TRUE(std::holds_alternative<std::string>(wide)) << outcome(wide);
  // The last of the 10,000 bindings stands for the rest; `7639393939` is `v9999` in hex.
  EXPECT_NE(std::get<std::string>(wide).find("    let _q_7639393939 = member_value_required(&__mod__q_6c6962, "
                                             "\"v9999\""),
            std::string::npos);
}

// The module as `quarn emit` writes it: pieces that, joined in order, are
// the flat module, as long as `size` says, none empty, and still readable
// once the lowered unit they came from is gone. Each case puts a text in
// both bodies in its own way: the statements written once and placed twice,
// the statements written again (a loop numbers a label), and the imported
// modules' initialisation placed in front of both.
TEST(Modules, PiecesJoinIntoTheFlatModule) {
  struct PieceCase {
    const char* name;
    Files files;
    std::string_view twice;  // a line each body holds
  };
  const std::vector<PieceCase> cases = {
      {"statements placed in both bodies", {{"main.qrn", "let x = 1 + 2\nx * 3\n"}}, "let _q_78 = "},
      {"statements written again", {{"main.qrn", "let n = loop { break 4 }\nn\n"}}, "let _q_6e = "},
      {"imports begin both bodies",
       {{"main.qrn", "import util\nimport b\nutil.base + b.v\n"},
        {"util.qrn", "export let base = 3\n"},
        {"b.qrn", "import util\nexport let v = util.base\n"}},
       "(during initialization of module `b`"},
  };
  for (const PieceCase& c : cases) {
    std::string flat;
    // Declared outside the block and filled inside it, so that the pieces outlive the unit.
    std::optional<EmittedText> text;
    {
      // The unit ends with this block, before the pieces are read. A piece that only pointed into
      // the unit's strings would be left dangling, so ModuleText has to own or keep alive whatever
      // it refers to.
      const hir::LoweredUnit unit = lower_files(c.files, true);
      const Emitted whole = emit_module(unit);
      ASSERT_TRUE(std::holds_alternative<std::string>(whole)) << c.name;
      flat = std::get<std::string>(whole);
      text.emplace(emit_module_text(unit));
    }
    ASSERT_TRUE(std::holds_alternative<ModuleText>(*text)) << c.name;
    const ModuleText& pieces = std::get<ModuleText>(*text);
    std::string joined;
    size_t empty = 0;
    pieces.for_each_piece([&](std::string_view piece) {
      joined += piece;
      // Adds 1 for each empty piece, as the bool converts to a number.
      empty += piece.empty();
    });
    EXPECT_EQ(joined, flat) << c.name;
    // The size is compared on its own because it is reported without joining the pieces and could
    // drift from the text they give.
    EXPECT_EQ(pieces.size(), flat.size()) << c.name;
    EXPECT_EQ(pieces.flatten(), flat) << c.name;
    EXPECT_EQ(empty, 0u) << c.name;
    // The first hit must lie before the exports function and a second one after its start, which
    // shows that both bodies hold the line. If the line is missing altogether, `first` is the
    // largest size_t and the comparison fails too.
    const size_t first = flat.find(c.twice), exports = flat.find("async fn __quarn_exports");
    EXPECT_LT(first, exports) << c.name;
    EXPECT_NE(flat.find(c.twice, exports), std::string::npos) << c.name;
  }
  // Statements written again number their loop anew; placed twice, alike.
  const hir::LoweredUnit looped = lower_files(cases[1].files, true);
  const std::string again = std::get<ModuleText>(emit_module_text(looped)).flatten();
  const size_t exports = again.find("async fn __quarn_exports");
  EXPECT_NE(again.find("'l0", 0), std::string::npos);
  // Looked for only from the exports function on: the label count runs on from the first body,
  // where the loop was `'l0`. Had the first body's text been reused, the second would say `'l0`
  // again and this search would fail.
  EXPECT_NE(again.find("'l1", exports), std::string::npos);
}

}  // namespace
}  // namespace quarn::emit
