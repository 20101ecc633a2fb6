// Patterns, guards, runtime type specifications, comprehensions and `match`
// expressions; and the copy of the context they render in.
#include "emit_py_fixture.h"

#include "quarn_check/type.h"
#include "quarn_emit_py/patterns.h"
#include "quarn_emit_py/type_specs.h"

namespace quarn::emit_py {
namespace {

// The pattern of the first case of the program's last `match`.
const syntax::Pattern& first_case_pattern(const Fixture& f) {
  // The caller must have a `match` with at least one case as the program's last expression,
  // because `cases[0]` is read without a check. The reference points into the syntax tree behind
  // the fixture, so it must not outlive `f`.
  return f.last().kind.get<syntax::ExprKind::Match>().cases[0].pattern;
}

// "CONDITION | name=VALUE [if BINDS_IF] ..." of `match v { case P => 1 }`'s
// pattern over the scrutinee `v`, or the error.
std::string condition_of(Fixture& f) {
  // The order of the two tests matters: an empty program has no last expression to ask for its
  // cases. A source that yields no case then shows up as "no pattern" in the comparison instead of
  // as an out-of-range read.
  if (f.program().items.empty() || f.last().kind.get<syntax::ExprKind::Match>().cases.empty()) return "no pattern";
  try {
    // The scrutinee is handed over as Python text, so every test and bound value in the result is
    // spelled in terms of `v`. A pattern with no Python form leaves by throwing Stop, which
    // becomes the text that the refusal cases compare.
    PatternCondition pc = emit_pattern_condition("v", first_case_pattern(f), f.ctx);
    std::string out = pc.condition;
    for (const PatternBinding& b : pc.bindings) {
      out += " | " + b.name + "=" + b.value;
      // A binding with `binds_if` takes effect only when that further Python test holds at run
      // time. The suffix keeps it apart from a binding that follows from the match alone.
      if (b.binds_if) out += " if " + *b.binds_if;
    }
    return out;
  } catch (Stop& stop) {
    return describe(stop.error);
  }
}

// The pattern starts at byte 19.
std::string pattern_source(const std::string& pattern) { return "match v {\n    case " + pattern + " => 1\n}"; }

// `enum Color { Red, Green }` as the module's own, and `Shade` of an
// imported namespace `paint` declaring `Red` too.
void add_enums(Ctx& ctx) {
  // The variants have no payload types, and their numbers follow declaration order: 0 for Red and
  // 1 for Green. Both enums declare Red on purpose, so a bare Red has two possible owners while
  // Green has one.
  EnumDef color{"Color", {}, {}, std::nullopt};
  color.variants.emplace("Red", EnumVariantDef{{}, 0});
  color.variants.emplace("Green", EnumVariantDef{{}, 1});
  ctx.enums.emplace("Color", color);
  EnumDef shade{"Shade", {}, {}, std::nullopt};
  shade.variants.emplace("Red", EnumVariantDef{{}, 0});
  ctx.namespace_exports["paint"] =
      std::make_shared<const ExportMap>(ExportMap{{"Shade", ModuleRuntimeExport{ModuleRuntimeExport::Enum{shade, {}}}}});
}

// A part that cannot fail is written as `True`, so nested patterns join with `and` without special
// cases. Ranges ask for `type(v) is int`, which turns away Python's bools although bool is a
// subclass of int. For `[a, ..m, z]` and a list of five, a is v[0], z is v[4] and m is v[1:4].
// Alternatives repeat their conditions inside the bound value to learn which side matched: for
// `[x, 0] | [0, x]`, the list [0, 7] fails the left test because v[1] is 7, so x is read from
// v[1].
TEST(PyPatterns, Conditions) {
  struct {
    const char* name;
    // `want` holds either the condition with its bindings or a refusal. Spans are counted in the
    // whole source: in `[x, 0] | [0, x]` the first 0 is the fifth byte of a pattern that starts at
    // 19, hence 23..24.
    std::string pattern, want;
  } cases[] = {
      {"wildcard", "_", "True"},
      {"a name", "x", "True | x=v"},
      {"integer literal", "3", "qrn_eq(v, 3, (0, 19, 20))"},
      {"string literal", "\"a(b\"", "qrn_eq(v, \"a(b\", (0, 19, 24))"},
      {"float literal", "2.5", "qrn_eq(v, qrn_f64_from_bits(0x4004000000000000), (0, 19, 22))"},
      {"literals of the other kinds", "true", "qrn_eq(v, True, (0, 19, 23))"},
      {"interpolated string", "\"a{x}\"", "QRN6PY0001: unsupported match pattern at 19..25"},
      {"inclusive range", "1..10", "(type(v) is int and v >= 1 and v <= 10)"},
      {"exclusive range", "0..<9223372036854775807", "(type(v) is int and v >= 0 and v < 9223372036854775807)"},
      {"range with a float", "1.5..2", "QRN6PY0001: unsupported range pattern endpoint shape at 19..25"},
      {"negative range", "-3..<0", "(type(v) is int and v >= -3 and v < 0)"},
      {"range with a parenthesis", "(1)..2", "QRN6PY0001: unsupported range pattern endpoint shape at 19..25"},
      {"typed", "n: int", "qrn_type_matches(v, \"int\") | n=v"},
      {"Some(None)", "Some(None)", "(isinstance(v, Some) and v.value is None)"},
      {"Ok and Err", "Ok(Err(e))", "(isinstance(v, Ok) and (isinstance(v.value, Err) and True)) | e=v.value.value"},
      {"Some of two is no option", "Some(x, y)", "QRN6PY0001: unsupported match pattern at 19..29"},
      {"an unknown constructor", "Nope(x)", "QRN6PY0001: unsupported match pattern at 19..26"},
      {"empty list", "[]", "(isinstance(v, list) and len(v) == 0)"},
      {"any list", "[..]", "(isinstance(v, list) and len(v) >= 0)"},
      {"two elements", "[a, b]", "(isinstance(v, list) and len(v) == 2 and True and True) | a=v[0] | b=v[1]"},
      {"head and tail", "[h, ..t]", "(isinstance(v, list) and len(v) >= 1 and True and True) | h=v[0] | t=v[1:]"},
      {"first and last", "[a, .., z]",
       "(isinstance(v, list) and len(v) >= 2 and True and True) | a=v[0] | z=v[len(v) - 1 + 0]"},
      {"the rest comes last", "[a, ..m, z]",
       "(isinstance(v, list) and len(v) >= 2 and True and True and True) | a=v[0] | z=v[len(v) - 1 + 0] | "
       "m=v[1:len(v) - 1]"},
      {"structural record",
       "{ x, y: 0 }",
       "(isinstance(getattr(v, \"__quarn_record_fields__\", None), tuple) and not isinstance(getattr(v, "
       "\"__quarn_record_id__\", None), str) and any(_py == \"_q_78\" and _source == \"x\" for _py, _source in "
       "v.__quarn_record_fields__) and any(_py == \"_q_79\" and _source == \"y\" for _py, _source in "
       "v.__quarn_record_fields__) and qrn_eq(qrn_record_field(v, \"_q_79\", \"y\", (0, 24, 28)), 0, (0, 27, 28))) | "
       "x=qrn_record_field(v, \"_q_78\", \"x\", (0, 21, 22))"},
      {"alternatives binding one name",
       "[x, 0] | [0, x]",
       "((isinstance(v, list) and len(v) == 2 and True and qrn_eq(v[1], 0, (0, 23, 24))) or (isinstance(v, list) and "
       "len(v) == 2 and qrn_eq(v[0], 0, (0, 29, 30)) and True)) | x=(v[0] if (isinstance(v, list) and len(v) == 2 "
       "and True and qrn_eq(v[1], 0, (0, 23, 24))) else (v[1] if (isinstance(v, list) and len(v) == 2 and qrn_eq(v[0], "
       "0, (0, 29, 30)) and True) else qrn_impossible_match(v, (0, 19, 34))))"},
      {"alternatives binding other names", "Some(x) | None", "QRN6PY0001: unsupported match pattern at 19..33"},
      {"a name bound twice", "[x, x] | [x, x]", "QRN6PY0001: unsupported match pattern at 19..34"},
  };
  for (const auto& c : cases) {
    // Each case gets a context of its own, so names and temporaries drawn by one pattern cannot
    // change the text of the next.
    Fixture f(pattern_source(c.pattern));
    EXPECT_EQ(condition_of(f), c.want) << c.name;
  }
}

// The owners of a variant come from an index the context keeps: enums that
// arrive after a lookup (a later import binding) are owners too, and a
// table changed in place counts once it says so.
TEST(PyPatterns, VariantOwnersFollowTheEnumTables) {
  using Names = std::vector<std::string>;
  // One fixture serves the whole test, because the point is how the same context answers before
  // and after its tables change. A fresh fixture per step would build the index anew and prove
  // nothing.
  Fixture f(pattern_source("Red"));
  add_enums(f.ctx);
  // This first lookup comes before the later additions on purpose, so that an answer already
  // exists when Tint arrives. Enums of the module and of the imported namespace are both listed,
  // by plain name without the `paint` prefix.
  EXPECT_EQ(enum_owner_names_declaring_variant(f.ctx, "Red"), (Names{"Color", "Shade"}));
  // A variant that nobody declares gives an empty list. Asking now also checks that this empty
  // answer does not stick: Blue gains owners further down.
  EXPECT_EQ(enum_owner_names_declaring_variant(f.ctx, "Blue"), Names{});
  EnumDef tint{"Tint", {}, {}, std::nullopt};
  tint.variants.emplace("Red", EnumVariantDef{{}, 0});
  tint.variants.emplace("Blue", EnumVariantDef{{}, 1});
  // `emplace` stores a copy of `tint`, so the local stays free to be edited and put back later in
  // the test.
  f.ctx.enums.emplace("Tint", tint);
  EXPECT_EQ(enum_owner_names_declaring_variant(f.ctx, "Red"), (Names{"Color", "Shade", "Tint"}));
  EnumDef hue{"Hue", {}, {}, std::nullopt};
  hue.variants.emplace("Blue", EnumVariantDef{{}, 0});
  f.ctx.namespace_exports["dye"] =
      std::make_shared<const ExportMap>(ExportMap{{"Hue", ModuleRuntimeExport{ModuleRuntimeExport::Enum{hue, {}}}}});
  // Tint was added before Hue, yet Hue comes first: the owners are ordered by name, not by arrival
  // or by where they were declared. The emitted tuples depend on this for stable text.
  EXPECT_EQ(enum_owner_names_declaring_variant(f.ctx, "Blue"), (Names{"Hue", "Tint"}));
  tint.variants.erase("Red");
  // Replacing an entry leaves the table with as many enums as before. The notice on the next line
  // is what makes the context drop Tint as an owner of Red.
  f.ctx.enums.insert_or_assign("Tint", tint);
  f.ctx.enums_changed();
  EXPECT_EQ(enum_owner_names_declaring_variant(f.ctx, "Red"), (Names{"Color", "Shade"}));
  // A bare `Red` can be a variant or a plain new name, and the scrutinee's value decides at run
  // time. So the condition asks one helper whether the arm matches, and the name Red is bound only
  // if a second helper says so. The owners listed are those left after Tint lost the variant.
  EXPECT_EQ(condition_of(f), "qrn_enum_bare_variant_matches(v, (\"Color\", \"Shade\"), \"Red\") | Red=v if "
                             "qrn_enum_bare_variant_binds(v, (\"Color\", \"Shade\"))");
}

TEST(PyPatterns, DeclaredTypesInPatterns) {
  // The emitted checks take the class name from the record's definition and do not work it out
  // from the record's name. The wanted texts below therefore repeat this string as it stands.
  const std::string nominal_class = "_qnr_50";
  // The fixture and its tables are built anew for each pattern, and the result is returned as a
  // string, so nothing refers to the fixture after the lambda ends.
  const auto with_tables = [&](const std::string& pattern) {
    Fixture f(pattern_source(pattern));
    add_enums(f.ctx);
    // The conditions tested here need only the field names and the class, so the field types stay
    // null. The same goes for the base type of Meters below.
    NominalRecordDef point{"Point", nominal_class, {}, {{"x", nullptr, std::nullopt}, {"y", nullptr, std::nullopt}}, {}};
    f.ctx.nominal_records.emplace("Point", point);
    f.ctx.newtypes.emplace("Meters", NewtypeDef{"Meters", {}, nullptr, std::nullopt});
    f.ctx.register_binding("paint");
    f.ctx.scopes.back()["paint"].namespace_binding = true;
    return condition_of(f);
  };
  EXPECT_EQ(with_tables("Red"),
            "qrn_enum_bare_variant_matches(v, (\"Color\", \"Shade\"), \"Red\") | Red=v if "
            "qrn_enum_bare_variant_binds(v, (\"Color\", \"Shade\"))");
  // Only Color declares Green, so the owner tuple has one entry and needs Python's trailing comma.
  // The 0 after the variant name is the number of payload patterns between the parentheses.
  EXPECT_EQ(with_tables("Green()"), "(qrn_enum_pattern(v, (\"Color\",), \"Green\", 0, (0, 19, 26)))");
  EXPECT_EQ(with_tables("Meters(m)"), "(qrn_is_newtype(v, \"Meters\") and True) | m=v.value");
  // A newtype wraps exactly one value, which `Meters(m)` reads as `v.value`. With two arguments
  // the whole pattern is refused, 12 bytes from 19 to 31.
  EXPECT_EQ(with_tables("Meters(a, b)"), "QRN6PY0001: unsupported match pattern at 19..31");
  // A field that only binds a name adds no test, so the class check stands alone. Fields of a
  // declared record are read as plain attributes, unlike those of a structural record, which go
  // through `qrn_record_field`.
  EXPECT_EQ(with_tables("Point { x }"), "isinstance(v, _qnr_50) | x=v._q_78");
  EXPECT_EQ(with_tables("Point { x: 1, y }"), "(isinstance(v, _qnr_50) and qrn_eq(v._q_78, 1, (0, 30, 31))) | y=v._q_79");
  // An undeclared field is reported at the field itself: `Point { ` is 8 bytes, so z sits at 27.
  // An undeclared record, as in the next check, is reported at its name.
  EXPECT_EQ(with_tables("Point { z }"), "QRN6PY0001: unsupported match pattern at 27..28");
  EXPECT_EQ(with_tables("Line { a }"), "QRN6PY0001: unsupported match pattern at 19..23");
}

TEST(PyPatterns, NestingPastWhatPythonReadsIsDeclined) {
  std::string deep = "x";
  // Each round wraps the text once more, giving a thousand nested `Some(...)` around x. The
  // emitted condition would nest its parentheses just as deeply, so the emitter has to refuse it.
  for (int i = 0; i < 1000; ++i) deep = "Some(" + deep + ")";
  Fixture f(pattern_source(deep));
  // `rfind` with start position 0 can only match at the beginning, which makes this a starts-with
  // test. The span at the end of the message is left out of the comparison.
  EXPECT_EQ(condition_of(f).rfind("QRN6PY0001: unsupported nesting deeper than Python allows", 0), 0u);
}

// "CONDITION" of the first case's guard folded in, over the scrutinee `v`.
std::string guarded(Fixture& f) {
  // The clause stays a reference into the fixture's tree, so the guard pointer passed on below
  // remains valid for the call.
  const syntax::CaseClause& c = f.last().kind.get<syntax::ExprKind::Match>().cases[0];
  PatternCondition pc = emit_pattern_condition("v", c.pattern, f.ctx);
  // A case without a guard passes null. The bindings go along with the condition because the guard
  // may read names that no statement has assigned yet.
  return emit_case_condition_with_guard(pc.condition, pc.bindings, c.guard ? &*c.guard : nullptr, f.ctx);
}

// The condition must stay one expression, so the names a guard reads become parameters of a lambda
// that is called with the bound values. The `and` keeps the order: `v.value` is read only after
// `isinstance(v, Some)` held. With nothing bound, as in `1 if ok`, no lambda is needed. Two
// bindings give two parameters, with the arguments in the same order.
TEST(PyPatterns, GuardsFoldIntoTheCondition) {
  Fixture some("match v {\n  case Some(x) if x > 0 => 1\n}");
  EXPECT_EQ(guarded(some),
            "((isinstance(v, Some) and True) and (lambda _q_78: qrn_case_guard(qrn_gt(_q_78, 0, (0, 28, 33)), "
            "(0, 28, 33)))(v.value))");
  Fixture bare("match v {\n  case 1 if ok => 1\n}");
  EXPECT_EQ(guarded(bare), "(qrn_eq(v, 1, (0, 17, 18)) and qrn_case_guard(_q_6f6b, (0, 22, 24)))");
  Fixture two("match v {\n  case [x, y] if x < y => 1\n}");
  EXPECT_EQ(guarded(two),
            "((isinstance(v, list) and len(v) == 2 and True and True) and (lambda _q_78, _q_79: "
            "qrn_case_guard(qrn_lt(_q_78, _q_79, (0, 27, 32)), (0, 27, 32)))(v[0], v[1]))");
  // An outer `x` with a Python name of its own: the guard still reads the
  // arm's value, and the guard leaves no trace in the context.
  Fixture shadow("match v {\n  case x if x > 0 => 1\n}");
  // The outer x gets a Python name different from the one the arm uses. If the guard were rendered
  // with the outer binding still in force, it would read `_q_78__s1` and test the wrong value.
  shadow.ctx.push_scope();
  shadow.ctx.register_binding("x");
  shadow.ctx.set_binding_py_name("x", "_q_78__s1");
  EXPECT_EQ(guarded(shadow),
            "(True and (lambda _q_78: qrn_case_guard(qrn_gt(_q_78, 0, (0, 22, 27)), (0, 22, 27)))(v))");
  // The outer name and the number of scopes, the first one plus the one pushed above, must be as
  // before. A scope left open by the guard would shift the names of whatever is emitted next.
  EXPECT_EQ(shadow.ctx.binding_py_name("x"), "_q_78__s1");
  EXPECT_EQ(shadow.ctx.scopes.size(), 2u);
}

TEST(PyPatterns, BindingsAreRegisteredAndWritten) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  // x is registered in the first scope and bound again two scopes further in. The inner one
  // therefore needs a Python name of its own, `_q_78__s2`, or writing it would overwrite the outer
  // variable. Red has no outer namesake and takes no suffix.
  ctx.register_binding("x");
  ctx.push_scope();
  ctx.push_scope();
  PyOut out;
  // The 4 is the indentation of the statements. The conditional binding becomes an `if`, so its
  // assignment moves in to 8 columns and Red stays unassigned when the test fails.
  emit_pattern_bindings_with_callable_params(
      {PatternBinding::always("x", "v.value"), PatternBinding{"Red", "v", "qrn_enum_bare_variant_binds(v, (\"C\",))"}},
      std::nullopt, ctx, 4, out);
  EXPECT_EQ(out.text(),
            "    _q_78__s2 = v.value  # x\n"
            "    if qrn_enum_bare_variant_binds(v, (\"C\",)):\n        _q_526564 = v  # Red\n");
  EXPECT_EQ(ctx.binding_py_name("x"), "_q_78__s2");
}

// A hint exists only if the argument of `Some` binds the whole value to one name, with or without
// a type. A wildcard binds nothing, and a list pattern binds parts of the value, so both give no
// name.
TEST(PyPatterns, MapGetHintsOnlyForSomeOfOneName) {
  const auto hint_of = [](const std::string& source) {
    Fixture f(source);
    const auto& m = f.last().kind.get<syntax::ExprKind::Match>();
    return direct_binding_pattern_name(m.cases[0].pattern.kind.get<syntax::PatternKind::Constructor>().args[0], f.ctx);
  };
  EXPECT_EQ(hint_of("match m.get(k) { case Some(f) => 1 }"), "f");
  EXPECT_EQ(hint_of("match m.get(k) { case Some(f: T) => 1 }"), "f");
  EXPECT_EQ(hint_of("match m.get(k) { case Some(_) => 1 }"), std::nullopt);
  EXPECT_EQ(hint_of("match m.get(k) { case Some([f]) => 1 }"), std::nullopt);
}

// ---- type specifications

// The type description of the last `let`'s type (typed `let` rules), or the error.
std::string spec_of(Fixture& f, bool let_rules = true) {
  const auto& let = f.program().items.back().kind.get<syntax::StmtKind::Let>();
  // The annotation may sit on the `let` itself or inside a typed pattern, so both places are
  // looked at. A `let` with neither does not fit this helper.
  const syntax::Type& ty = let.ty ? *let.ty : let.pattern.kind.get<syntax::PatternKind::Typed>().ty;
  try {
    // The two rule sets differ on function types: a typed `let` describes them by their arity,
    // while a pattern refuses them.
    return let_rules ? emit_type_spec_for_typed_let(ty, f.ctx) : emit_type_spec_for_pattern(ty, f.ctx);
  } catch (Stop& stop) {
    return describe(stop.error);
  }
}

// A function type is described by its count of fixed parameters and whether more may follow:
// `(int, ...int) -> int` gives 1 and True. Under the `let` rules it may stand in an array, an
// option, a record field or a map's value, but not in a set or a map's key. Refusals name the
// innermost type at fault: in `Option<(int) -> int>` the type starts at byte 7 and `Option<` takes
// 7 more, hence 14..26.
TEST(PyTypeSpecs, SyntaxTypes) {
  struct {
    std::string type, want;
    bool let_rules = true;
  } cases[] = {
      {"int", "\"int\""},
      {"Array<Option<string>>", "(\"array\", (\"option\", \"string\"))"},
      {"\"ok\" | \"err\"", "(\"union\", ((\"literal\", \"\\\"ok\\\"\"), (\"literal\", \"\\\"err\\\"\")))"},
      {"42 | null | true", "(\"union\", ((\"literal\", \"42\"), (\"literal\", \"null\"), (\"literal\", \"true\")))"},
      {"{ a: int }", "(\"record\", ((\"a\", \"_q_61\", \"int\"),))"},
      {"()", "\"unit\""},
      {"Map<string, Set<int>>", "(\"map\", \"string\", (\"set\", \"int\"))"},
      {"Result<Bytes, JSONValue>", "(\"result\", \"Bytes\", \"JSONValue\")"},
      {"(int) -> int", "QRN6PY0001: unsupported typed pattern type at 7..19", false},
      {"(int, ...int) -> int", "(\"function\", 1, True)"},
      {"() -> int", "(\"function\", 0, False)"},
      {"Array<(int) -> int>", "(\"array\", (\"function\", 1, False))"},
      {"Map<string, (int) -> int>", "(\"map\", \"string\", (\"function\", 1, False))"},
      {"Option<(int) -> int>", "(\"option\", (\"function\", 1, False))"},
      {"Option<(int) -> int>", "QRN6PY0001: unsupported typed pattern type at 14..26", false},
      {"{ f: (int) -> int } | int", "(\"union\", ((\"record\", ((\"f\", \"_q_66\", (\"function\", 1, False)),)), \"int\"))"},
      {"Set<(int) -> int>", "QRN6PY0001: unsupported typed pattern type at 11..23"},
      {"Map<(int) -> int, int>", "QRN6PY0001: unsupported typed pattern type at 11..23"},
      {"Array<int, int>", "QRN6PY0001: unsupported typed pattern type at 7..22"},
      {"T", "QRN6PY0001: unsupported typed pattern type at 7..8"},
      {"ns.T", "QRN6PY0001: unsupported typed pattern type at 7..11"},
  };
  for (const auto& c : cases) {
    // The prefix `let x: ` is 7 bytes long, which is the offset of the type in each span above.
    Fixture f("let x: " + c.type + " = y");
    EXPECT_EQ(spec_of(f, c.let_rules), c.want) << c.type;
  }
}

// The source declares three generic types, and the tests then index its statements: 0 to 2 are the
// declarations and 3 to 9 the bindings a to g. Adding a statement in the middle shifts every
// `spec(...)` call below.
TEST(PyTypeSpecs, DeclaredTypes) {
  const std::string source =
      "enum Tree<T> { Leaf(T), Node(Tree<T>, Tree<T>) }\nrecord Box<T> { item: T, next: Box<T> }\n"
      "newtype Id<T> = T\nlet a: Tree<int> = y\nlet b: Color = y\nlet c: Tree = y\nlet d: Box = y\n"
      "let e: Box<int> = y\nlet f: Id<string> = y\nlet g: Id<Id<int>> = y";
  Fixture f(source);
  const auto& items = f.program().items;
  const auto& tree = items[0].kind.get<syntax::StmtKind::Enum>().value;
  EnumDef tree_def{"Tree", {"T"}, {}, std::nullopt};
  // The definitions hold pointers to the payload types in the syntax tree instead of copies. They
  // are valid only while the fixture that owns the tree lives.
  tree_def.variants.emplace("Leaf", EnumVariantDef{{&(*tree.variants[0].payload)[0]}, 0});
  tree_def.variants.emplace("Node", EnumVariantDef{{&(*tree.variants[1].payload)[0], &(*tree.variants[1].payload)[1]}, 1});
  f.ctx.enums.emplace("Tree", tree_def);
  f.ctx.enums.emplace("Color", EnumDef{"Color", {}, {}, std::nullopt});
  const auto& box = items[1].kind.get<syntax::StmtKind::Record>().value;
  f.ctx.nominal_records.emplace(
      "Box", NominalRecordDef{"Box", "_qnr_426f78", {"T"}, {{"item", &box.fields[0].ty, {}}, {"next", &box.fields[1].ty, {}}}, {}});
  f.ctx.newtypes.emplace("Id", NewtypeDef{"Id", {"T"}, &items[2].kind.get<syntax::StmtKind::Newtype>().value.base, {}});
  const auto spec = [&](size_t item) {
    const auto& let = items[item].kind.get<syntax::StmtKind::Let>();
    try {
      return emit_type_spec_for_typed_let(let.pattern.kind.get<syntax::PatternKind::Typed>().ty, f.ctx);
    } catch (Stop& stop) {
      return describe(stop.error);
    }
  };
  // The span of the `name` that begins `context` in the source.
  const auto at = [&](std::string_view context, size_t name) {
    // `find` returns the first occurrence, so the context must be long enough to single out its
    // place. `Box<T> }` hits the type of the field `next`, since the record's own header goes on
    // with ` {`.
    const size_t lo = source.find(context);
    return std::to_string(lo) + ".." + std::to_string(lo + name);
  };
  // Tree<int> contains itself. The outer description carries the key `enum:Tree<"int">`, and
  // inside Node both payloads refer back to that key with `type_ref`, so the expansion ends after
  // one round.
  EXPECT_EQ(spec(3),
            "(\"enum\", \"Tree\", \"enum:Tree<\\\"int\\\">\", ((\"Leaf\", (\"int\",)), (\"Node\", ((\"type_ref\", "
            "\"enum:Tree<\\\"int\\\">\"), (\"type_ref\", \"enum:Tree<\\\"int\\\">\")))))");
  EXPECT_EQ(spec(4), "(\"enum\", \"Color\")");
  // Leaving out the type argument is refused for the generic enum, while the generic record on the
  // next line is accepted and described by its name alone.
  EXPECT_EQ(spec(5), "QRN6PY0001: unsupported typed pattern type at " + at("Tree = y", 4));
  EXPECT_EQ(spec(6), "(\"nominal_record\", \"Box\")");
  // A record that holds itself with the same arguments is refused where it
  // meets itself.
  EXPECT_EQ(spec(7), "QRN6PY0001: unsupported typed pattern type at " + at("Box<T> }", 6));
  EXPECT_EQ(spec(8), "(\"newtype\", \"Id\", \"newtype:Id<\\\"string\\\">\", \"string\")");
  // The key contains the full description of the argument as a quoted string. An argument that has
  // a key of its own is thus quoted twice, which is why the backslashes pile up. Id<Id<int>> and
  // Id<int> get different keys this way.
  EXPECT_EQ(spec(9),
            "(\"newtype\", \"Id\", \"newtype:Id<(\\\"newtype\\\", \\\"Id\\\", \\\"newtype:Id<\\\\\\\"int\\\\\\\">\\\", "
            "\\\"int\\\")>\", (\"newtype\", \"Id\", \"newtype:Id<\\\"int\\\">\", \"int\"))");
}

TEST(PyTypeSpecs, CheckedAliases) {
  Fixture f("let a: Pair<int> = y\nlet b: Opt = y\nlet c: Fn = y\nlet d: Pair = y");
  // In a checked alias a parameter is a numbered variable, and the number beside the type says how
  // many there are. Pair uses variable 0 for both fields, so `Pair<int>` must put int in both
  // places.
  const check::Type var0 = check::Type::var(0);
  const std::string_view names[] = {"a", "b"};
  const check::Type fields[] = {var0, var0};
  f.ctx.checked_aliases.emplace("Pair", check::ExportedAlias{check::Type::record(names, fields), 1});
  f.ctx.checked_aliases.emplace(
      "Opt", check::ExportedAlias{check::Type::ctor(check::CtorKind::Option, {check::Type::prim(check::PrimKind::Int)}), 0});
  const check::Type params[] = {check::Type::prim(check::PrimKind::Int)};
  f.ctx.checked_aliases.emplace(
      "Fn", check::ExportedAlias{check::Type::fn(params, std::nullopt, check::Type::prim(check::PrimKind::Int)), 0});
  const auto spec = [&](size_t item) {
    try {
      const auto& let = f.program().items[item].kind.get<syntax::StmtKind::Let>();
      return emit_type_spec_for_typed_let(let.pattern.kind.get<syntax::PatternKind::Typed>().ty, f.ctx);
    } catch (Stop& stop) {
      return describe(stop.error);
    }
  };
  EXPECT_EQ(spec(0), "(\"record\", ((\"a\", \"_q_61\", \"int\"), (\"b\", \"_q_62\", \"int\")))");
  EXPECT_EQ(spec(1), "(\"option\", \"int\")");
  EXPECT_EQ(spec(2), "(\"function\", 1, False)");
  // Pair needs one argument and is given none. The three lines before this one take 21, 15 and 14
  // bytes, and `let d: ` another 7, which puts the name at 57.
  EXPECT_EQ(spec(3), "QRN6PY0001: unsupported typed pattern type at 57..61");
  // Types a spec cannot say, and a parameter with no argument.
  const auto checked = [&](check::Type t) {
    std::vector<std::string> stack;
    try {
      // The span is passed in by the caller and turns up unchanged in each refusal. The list at
      // the end holds arguments already rendered as Python text, so variable 0 becomes that text
      // as it is, while variable 1 is past the end and is refused.
      return emit_type_spec_for_checked_type(t, diag::Span{diag::FileId{0}, 1, 2}, f.ctx, stack, true, {"\"int\""});
    } catch (Stop& stop) {
      return describe(stop.error);
    }
  };
  EXPECT_EQ(checked(check::Type::var(0)), "\"int\"");
  EXPECT_EQ(checked(check::Type::var(1)), "QRN6PY0001: unsupported typed pattern type at 1..2");
  EXPECT_EQ(checked(check::Type::leaf(check::Kind::Template)), "QRN6PY0001: unsupported typed pattern type at 1..2");
  EXPECT_EQ(checked(check::Type::lit_int(3)), "QRN6PY0001: unsupported typed pattern type at 1..2");
}

// ---- comprehensions and `match` expressions

TEST(PyComprehensions, Forms) {
  expect_renders({
      {"array", "[for x in xs => x * 2]",
       "[(lambda _q_78: qrn_mul(_q_78, 2, (0, 16, 21)))(_q_78) for __qrn_comp_0_0_22_0 in qrn_for_items(_q_7873, "
       "(0, 0, 22)) for _q_78 in [__qrn_comp_0_0_22_0]]"},
      {"an if clause takes a clause index", "[for a in xs if a > 1 for b in ys => b]",
       "[(lambda _q_61, _q_62: _q_62)(_q_61, _q_62) for __qrn_comp_0_0_39_0 in qrn_for_items(_q_7873, (0, 0, 39)) "
       "for _q_61 in [__qrn_comp_0_0_39_0] if qrn_condition(qrn_gt(_q_61, 1, (0, 16, 21)), (0, 0, 39)) for "
       "__qrn_comp_0_0_39_2 in qrn_for_items(_q_7973, (0, 0, 39)) for _q_62 in [__qrn_comp_0_0_39_2]]"},
      {"a refutable pattern checks each element", "[for [h, .._] in xs => h]",
       "[(lambda _q_68: _q_68)(_q_68) for __qrn_comp_0_0_25_0 in qrn_for_items(_q_7873, (0, 0, 25)) if "
       "qrn_for_pattern((isinstance(__qrn_comp_0_0_25_0, list) and len(__qrn_comp_0_0_25_0) >= 1 and True and "
       "True), (0, 0, 25)) for _q_68 in [__qrn_comp_0_0_25_0[0]]]"},
      {"nothing bound, nothing wrapped", "[for _ in xs => 1]",
       "[1 for __qrn_comp_0_0_18_0 in qrn_for_items(_q_7873, (0, 0, 18))]"},
      {"set", "set { for x in xs => x }",
       "qrn_set_of([(lambda _q_78: _q_78)(_q_78) for __qrn_comp_0_0_24_0 in qrn_for_items(_q_7873, (0, 0, 24)) for "
       "_q_78 in [__qrn_comp_0_0_24_0]], (0, 0, 24))"},
      {"map", "map { for x in xs => x: 1 }",
       "qrn_map_of([(lambda _q_78: (_q_78, 1))(_q_78) for __qrn_comp_0_0_27_0 in qrn_for_items(_q_7873, (0, 0, 27)) "
       "for _q_78 in [__qrn_comp_0_0_27_0]], (0, 0, 27))"},
  });
}

// The scrutinee is the argument of an outer lambda, so it is evaluated once however many arms test
// it. Each arm is a conditional expression whose else branch holds the next arm, with
// `qrn_impossible_match` at the end. When two arms cannot be emitted, the later one is reported:
// its pattern starts at 10 + 16 + 5 = 31.
TEST(PyMatchExpressions, Chains) {
  expect_renders({
      {"one arm binding a name", "match v { case x => x }",
       "(lambda __qrn_match: ((lambda _q_78: _q_78)(__qrn_match) if True else qrn_impossible_match(__qrn_match, "
       "(0, 0, 23))))(_q_76)"},
      {"a guard without bindings", "match v { case 1 if ok => 2 }",
       "(lambda __qrn_match: (2 if (qrn_eq(__qrn_match, 1, (0, 15, 16)) and qrn_case_guard(_q_6f6b, (0, 20, 22))) "
       "else qrn_impossible_match(__qrn_match, (0, 0, 29))))(_q_76)"},
      {"a guard over the arm's names",
       "match v {\ncase Some(n) if n > 1 => n\ncase _ => 0 }",
       "(lambda __qrn_match: ((lambda _q_6e: _q_6e)(__qrn_match.value) if ((isinstance(__qrn_match, Some) and True) "
       "and (lambda _q_6e: qrn_case_guard(qrn_gt(_q_6e, 1, (0, 26, 31)), (0, 26, 31)))(__qrn_match.value)) else (0 if "
       "True else qrn_impossible_match(__qrn_match, (0, 0, 50)))))(_q_76)"},
      {"a return arm", "match v { case _ => return }",
       "(lambda __qrn_match: (qrn_return(QRN_UNIT) if True else qrn_impossible_match(__qrn_match, (0, 0, 28))))(_q_76)"},
      {"the error of the last failing arm", "match v {\ncase \"{a}\" => 1\ncase \"{b}\" => 2 }",
       "QRN6PY0001: unsupported match pattern at 31..36"},
  });
}

TEST(PyMatchExpressions, AChainPastItsArmsIsTheFallback) {
  Fixture f("match v { case 1 => 2 }");
  PyOut out;
  // The start index 1 equals the number of cases, so no arm is left and the fallback text is all
  // that is written. This is the step that ends the chain of nested else branches.
  emit_option_match_chain(f.last().kind.get<syntax::ExprKind::Match>().scrutinee.get()[0],
                          f.last().kind.get<syntax::ExprKind::Match>().cases, 1, "FALLBACK", f.ctx, out);
  EXPECT_EQ(out.text(), "FALLBACK");
}

TEST(PyMatchExpressions, ArmsAndComprehensionsLeaveTheContextAsTheyFoundIt) {
  // The source packs a nested comprehension, lambdas, a guard and a match arm into one expression,
  // so that the various constructs that open scopes or draw names meet in a single render.
  Fixture f("[for x in [for y in ys => (z) => z] => match x { case w if ((q) => q)(true) => (u) => u }]");
  Ctx& ctx = f.ctx;
  ctx.register_binding("w");
  ctx.set_binding_py_name("w", "_q_77__outer");
  // Drawing a temporary first makes the counter nonzero. The checks below can then tell a counter
  // that was put back from one that was merely reset to zero.
  ctx.fresh_temp("before");
  const uint32_t temps = ctx.temp_counter, ids = ctx.next_scope_id;
  const std::string first = f.render_last();
  // A failed render could also leave the context untouched, so its text is ruled out before the
  // state is compared.
  EXPECT_EQ(first.find("not built"), std::string::npos) << first;
  EXPECT_EQ(ctx.temp_counter, temps);
  EXPECT_EQ(ctx.next_scope_id, ids);
  EXPECT_EQ(ctx.scopes.size(), 1u);
  EXPECT_EQ(ctx.binding_py_name("w"), "_q_77__outer");
  EXPECT_EQ(ctx.binding_py_name("x"), std::nullopt);
  // The same construct again renders the same text: nothing it drew stayed.
  EXPECT_EQ(f.render_last(), first);
}

TEST(EmissionContext, CopiesUndoWhatIsWrittenInThem) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  ctx.register_binding("a");
  ctx.set_binding_py_name("a", "_q_61");
  ctx.push_scope();
  const uint32_t ids = ctx.next_scope_id;
  {
    // Writes go to `ctx` itself, and the object's lifetime marks which of them are undone: when it
    // goes out of scope, `ctx` is as it was when the object was made. Copies therefore have to end
    // in reverse order, which nested blocks guarantee.
    CtxCopy outer(ctx);
    ctx.fresh_temp("t");
    ctx.set_binding_py_name("a", "renamed");  // a binding of an older scope
    ctx.register_binding("b");                // into a scope the copy did not open
    ctx.conditional_depth = 3;
    ctx.loop_kinds.push_back(LoopKind::Value);
    {
      CtxCopy inner(ctx);
      ctx.push_scope();
      ctx.register_binding("c");
      ctx.set_binding_py_name("a", "inner");
      ctx.fresh_temp("t");
      EXPECT_EQ(ctx.temp_counter, 2u);
    }
    // Ending the inner copy goes back to the state in force when it was made, not to the very
    // beginning. The name is the one the outer block wrote, and the counter falls from 2 to 1.
    EXPECT_EQ(ctx.binding_py_name("a"), "renamed");
    EXPECT_EQ(ctx.temp_counter, 1u);
    EXPECT_EQ(ctx.scopes.size(), 2u);
    ctx.push_scope();
    EXPECT_EQ(ctx.scope_ids.back(), ids);  // the inner copy's scope id is drawn again
  }
  // With the outer copy gone too, its own writes vanish: the rename in an older scope, the new b,
  // the temporary, the scope pushed last, and the plain fields such as `conditional_depth`.
  EXPECT_EQ(ctx.binding_py_name("a"), "_q_61");
  EXPECT_EQ(ctx.current_binding_info("b"), std::nullopt);
  EXPECT_EQ(ctx.temp_counter, 0u);
  EXPECT_EQ(ctx.next_scope_id, ids);
  EXPECT_EQ(ctx.scopes.size(), 2u);
  EXPECT_EQ(ctx.conditional_depth, 0u);
  EXPECT_TRUE(ctx.loop_kinds.empty());
}

}  // namespace
}  // namespace quarn::emit_py
