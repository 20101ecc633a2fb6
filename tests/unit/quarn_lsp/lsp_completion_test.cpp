// Type labels, signature entries, the completion tables against the
// checker's and the resolver's, and completion and signature help over small
// documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "quarn_check/signatures.h"
#include "quarn_lsp/completion.h"
#include "quarn_lsp/signatures.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/stdlib.h"

namespace quarn::lsp {
namespace {

using check::Type;
// Checks the editor-facing text of types and signatures, then the completion and signature help
// built on them. The label and signature tests call the formatting functions directly with
// hand-made types, schemes and parsed declarations. The table tests compare the completion tables
// with the checker's and the resolver's own lists, so a name added on one side alone tends to fail
// here. The remaining tests pass a small document and a byte offset, usually its end, to the two
// entry points and look at labels, kinds or the active parameter. Nothing is shared between tests
// except this language setting and the small helpers.
constexpr auto kLang = syntax::CURRENT;

TEST(LspTypeLabel, EveryShape) {
  // Indexed by type variable number: variable 1 prints as B, while variable 7 lies past these two
  // names and falls back to T7.
  const std::vector<std::string> names = {"A", "B"};
  const Type i = Type::prim(check::PrimKind::Int), s = Type::prim(check::PrimKind::String);
  const std::string_view field_names[] = {"a", "b"};
  const Type field_types[] = {i, s};
  struct Case {
    Type type;
    std::string label;
  } cases[] = {
      {Type::prim(check::PrimKind::Unit), "()"},
      {Type::lit_string("a\"b\n"), "\"a\"b\n\""},
      {Type::lit_int(-3), "-3"},
      {Type::lit_float("1.50"), "1.50"},
      {Type::lit_null(), "null"},
      {Type::raw_union(std::vector<Type>{Type::lit_string("a"), Type::lit_null()}), "\"a\" | null"},
      {Type::record({}, {}), "{  }"},
      {Type::record(field_names, field_types), "{ a: int, b: string }"},
      {Type::ctor(check::CtorKind::Range, {i}), "range"},
      {Type::ctor(check::CtorKind::Map, {s, Type::var(1)}), "Map<string, B>"},
      {Type::fn(std::vector<Type>{}, s, i), "(...string) -> int"},
      {Type::fn(std::vector<Type>{i}, s, i), "(int, ...string) -> int"},
      {Type::named("Opaque", {}), "Opaque"},
      {Type::inst(check::Kind::RecordInst, "User", std::vector<Type>{i}), "User<int>"},
      {Type::leaf(check::Kind::TomlValue), "TOMLValue"},
      {Type::unknown(), "?"},
      {Type::var(7), "T7"},
  };
  // One loop over all rows, with a non-fatal check, so a single run reports each label that
  // differs.
  for (const Case& c : cases) EXPECT_EQ(lsp_type_label(c.type, names), c.label);
}

// Builds a scheme whose return type is its last type variable, so the label's tail shows how that
// variable is lettered: two variables return variable 1, printed U, V or E by the cases below. The
// name list may be shorter or longer than the parameter list, which is how the fallback names are
// reached.
check::Scheme scheme(uint32_t vars, std::vector<Type> params, std::vector<std::string> param_names,
                     std::optional<Type> rest) {
  check::Scheme s;
  s.vars = vars;
  s.params = std::move(params);
  s.names = std::move(param_names);
  s.rest = rest;
  // The zero case needs its own branch because vars is unsigned: 0 - 1 would wrap to a huge
  // variable number. Zero variables give unit instead.
  s.ret = vars ? Type::var(vars - 1) : Type::prim(check::PrimKind::Unit);
  return s;
}

TEST(LspSignature, FromSchemes) {
  const Type a = Type::var(0), b = Type::var(1);
  // Two parameters but one name, so the second has to print under the fallback name arg.
  const check::Scheme two = scheme(2, {a, b}, {"x"}, std::nullopt);
  EXPECT_EQ(lsp_signature_from_scheme("map", two), (LspSignature{"map(x: T, arg: U) -> U", {"x: T", "arg: U"}}));
  // The letters depend on the name being labelled. The same scheme gives T and U for a plain name,
  // K and V for a Map member, and T and E for Ok and Test.assertErr; the bare name Map, without a
  // member, stays with T and U.
  EXPECT_EQ(lsp_signature_from_scheme("Map.get", two).label, "Map.get(x: K, arg: V) -> V");
  EXPECT_EQ(lsp_signature_from_scheme("Ok", two).label, "Ok(x: T, arg: E) -> E");
  EXPECT_EQ(lsp_signature_from_scheme("Test.assertErr", two).label, "Test.assertErr(x: T, arg: E) -> E");
  EXPECT_EQ(lsp_signature_from_scheme("Map", two).label, "Map(x: T, arg: U) -> U");
  // Eight variables make the return type variable 7, which has no letter and prints as T7.
  EXPECT_EQ(lsp_signature_from_scheme("f", scheme(8, {}, {}, std::nullopt)).label, "f() -> T7");
  // A rest parameter without a name prints as value.
  EXPECT_EQ(lsp_signature_from_scheme("g", scheme(1, {}, {}, a)),
            (LspSignature{"g(...value: T) -> T", {"...value: T"}}));
  // The name after the last ordinary parameter belongs to the rest: with one parameter, index 0 is
  // p and index 1, more, names the rest.
  EXPECT_EQ(lsp_signature_from_scheme("g", scheme(1, {a}, {"p", "more"}, a)).parameters,
            (std::vector<std::string>{"p: T", "...more: T"}));
  // A builtin's own scheme.
  const check::Scheme* max = check::static_member("Math", "max");
  // Fatal on purpose, since the pointer is dereferenced on the next line.
  ASSERT_TRUE(max);
  EXPECT_EQ(lsp_signature_from_scheme("Math.max", *max).parameters.size(), 2u);
}

TEST(LspSignature, FromSource) {
  const std::string text = "function f(x: int, ...rest: string) {}\nfunction g() -> Array<int> { [] }\n";
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{0}, text, kLang);
  // Must stop the test on a wrong count, because the lambda below indexes items without a bounds
  // check.
  ASSERT_EQ(parsed.program.items.size(), 2u);
  // Returns a reference into the parsed tree, so parsed has to outlive its use. It also assumes
  // the item is a plain function statement, as both in the text are.
  auto decl = [&](size_t i) -> const syntax::FunctionDecl& {
    return parsed.program.items[i].kind.get<syntax::StmtKind::Function>().value;
  };
  // A function written without a return type is labelled as returning unit.
  EXPECT_EQ(lsp_signature_for_function(text, decl(0), "f"),
            (LspSignature{"f(x: int, ...rest: string) -> ()", {"x: int", "...rest: string"}}));
  // The last argument is only the name to display: the declaration is g, the label says m.g.
  EXPECT_EQ(lsp_signature_for_function(text, decl(1), "m.g").label, "m.g() -> Array<int>");
  const std::vector<std::string> json = {"std", "json"}, nowhere = {"std", "nowhere"};
  std::optional<LspSignature> parse = lsp_signature_from_std_module(json, "parse", "j.parse", kLang);
  ASSERT_TRUE(parse);
  EXPECT_TRUE(parse->label.starts_with("j.parse(")) << parse->label;
  // An unknown function in a known module and an unknown module both give an empty result.
  EXPECT_FALSE(lsp_signature_from_std_module(json, "noSuchFunction", "x", kLang));
  EXPECT_FALSE(lsp_signature_from_std_module(nowhere, "parse", "x", kLang));
}

// ---------------------------------------------------------------- tables

// A value of each receiver row's type.
Type receiver_type(std::string_view row) {
  // One variable fills every type argument; the table test compares member names, which need no
  // distinct arguments.
  const Type t = Type::var(0);
  if (row == "int") return Type::prim(check::PrimKind::Int);
  if (row == "string") return Type::prim(check::PrimKind::String);
  if (row == "Array") return Type::ctor(check::CtorKind::Array, {t});
  if (row == "Map") return Type::ctor(check::CtorKind::Map, {t, t});
  if (row == "Set") return Type::ctor(check::CtorKind::Set, {t});
  if (row == "Option") return Type::ctor(check::CtorKind::Option, {t});
  if (row == "Result") return Type::ctor(check::CtorKind::Result, {t, t});
  static const std::pair<std::string_view, check::Kind> kLeaves[] = {
      {"template", check::Kind::Template}, {"File", check::Kind::File},       {"JSONValue", check::Kind::JsonValue},
      {"Bytes", check::Kind::Bytes},       {"ByteBuffer", check::Kind::ByteBuffer}, {"Path", check::Kind::Path},
      {"Regex", check::Kind::Regex},       {"Match", check::Kind::Match},     {"URL", check::Kind::Url},
      {"Date", check::Kind::Date},         {"BigInt", check::Kind::BigInt},   {"Decimal", check::Kind::Decimal}};
  for (const auto& [name, kind] : kLeaves)
    if (name == row) return Type::leaf(kind);
  // A receiver row added to the table without a type here fails the test by name, and the unknown
  // type returned lets the remaining rows still be checked.
  ADD_FAILURE() << "no type for " << row;
  return Type::unknown();
}

TEST(LspCompletionTables, AgreeWithTheCheckerAndTheResolver) {
  const CompletionTables& t = completion_tables();
  // Pinned counts: adding a keyword or builtin means changing them here and in the sum of the
  // general list below.
  EXPECT_EQ(t.keywords.size(), 23u);
  EXPECT_EQ(t.builtins.size(), 27u);
  // Every namespace member is a builtin static member.
  for (const CompletionTables::Row& row : t.namespaces)
    for (std::string_view m : row.members) EXPECT_TRUE(check::static_member(row.owner, m)) << row.owner << "." << m;
  // Every receiver member the table offers, and every member the checker
  // knows, for the row's type: the two lists hold the same names.
  for (const CompletionTables::Row& row : t.receivers) {
    const Type type = receiver_type(row.owner);
    // Sets, so the order of the two lists does not matter.
    std::set<std::string_view> ours(row.members.begin(), row.members.end());
    std::span<const std::string_view> known = check::receiver_member_names(type);
    EXPECT_EQ(ours, std::set<std::string_view>(known.begin(), known.end())) << row.owner;
    // Listing a name and looking it up are separate checker calls, so the lookup is checked as
    // well.
    for (std::string_view m : row.members) EXPECT_TRUE(check::receiver_member(type, m)) << row.owner << "." << m;
  }
  // The callable builtin names are the checker's free functions.
  for (const auto& [name, kind] : t.builtins) {
    if (kind == 3) {
      EXPECT_TRUE(check::free_function(name)) << name;
    }
  }
  // The modules are the resolver's standard library, one each.
  std::set<std::string> modules(t.std_modules.begin(), t.std_modules.end()), resolver;
  // The resolver's names lack the prefix that the table's entries carry, so it is added before
  // comparing.
  for (std::string_view m : resolve::stdlib::module_names()) resolver.insert("std." + std::string(m));
  EXPECT_EQ(modules, resolver);
  // The set comparison above would hide a module listed twice; the size of the original list does
  // not.
  EXPECT_EQ(t.std_modules.size(), 22u);
  // The table rows of the checker hold every namespace the table offers.
  std::set<std::string_view> namespaces;
  // Checked in one direction only: the checker may have static owners that the table does not
  // offer.
  for (const check::SignatureRow& r : check::signature_rows())
    if (r.form == check::SignatureRow::Form::Static) namespaces.insert(r.owner);
  for (const CompletionTables::Row& row : t.namespaces) EXPECT_TRUE(namespaces.count(row.owner)) << row.owner;
}

// ---------------------------------------------------------------- completion

std::vector<std::string> labels(const CompletionMap& map) {
  std::vector<std::string> out;
  for (const auto& [label, kind] : map) out.push_back(label);
  return out;
}

// The size of the fallback list in an empty document. Tests compare against it to tell whether a
// receiver was recognised.
size_t general_size() { return lsp_completion("", 0, kLang).size(); }

TEST(LspCompletion, MemberSources) {
  CompletionMap math = lsp_completion("Math.", 5, kLang);
  EXPECT_EQ(math.size(), 13u);
  // The map is ordered by label, so its first and last entries are the smallest and largest names.
  EXPECT_EQ(math.begin()->first, "abs");
  EXPECT_EQ(math.rbegin()->first, "tan");
  EXPECT_TRUE(std::all_of(math.begin(), math.end(), [](const auto& e) { return e.second == 3; }));
  // The typed prefix does not filter.
  EXPECT_EQ(lsp_completion("Math.fl", 7, kLang), math);
  // An imported module, by its binding; both imports of one name count.
  const std::string json = "import std.json as j\nimport std.math as j\nj.";
  CompletionMap j = lsp_completion(json, json.size(), kLang);
  EXPECT_TRUE(j.count("parse") && j.count("stringify")) << ::testing::PrintToString(labels(j));
  EXPECT_TRUE(j.count("sqrt") && j.count("floor")) << ::testing::PrintToString(labels(j));
  // A value by its checked type: methods 2, properties 10.
  const std::string xs = "let xs = [1, 2]\nxs.";
  CompletionMap array = lsp_completion(xs, xs.size(), kLang);
  EXPECT_EQ(array.at("push"), 2u);
  EXPECT_EQ(array.at("length"), 10u);
  EXPECT_EQ(array.size(), 19u);
  // A receiver whose name is not ASCII is read whole, as any other.
  const std::string accented = "let \u00e9 = 1\n\u00e9.", plain = "let e = 1\ne.";
  EXPECT_EQ(lsp_completion(accented, accented.size(), kLang), lsp_completion(plain, plain.size(), kLang));
  // Without this, the equality above would also pass if both receivers fell through to the general
  // list.
  EXPECT_NE(lsp_completion(plain, plain.size(), kLang).size(), general_size());
  // No binding, no namespace, no receiver: the general list.
  for (std::string text : {"foo.", ".", "(x).", "\u00e9."})
    EXPECT_EQ(lsp_completion(text, text.size(), kLang).size(), general_size()) << text;
}

TEST(LspCompletion, ImportLinesAndTheGeneralList) {
  // Covers indentation, a partly typed module, a wide Unicode space before the keyword, and an
  // import line that is not the first.
  for (std::string text : {"  import", "import st", "\u3000import ", "let a = 1\nimport"}) {
    CompletionMap m = lsp_completion(text, text.size(), kLang);
    EXPECT_EQ(m.size(), 22u) << text;
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](const auto& e) { return e.second == 9; })) << text;
  }
  // The map holds one entry per label, so reaching the full sum, 72, also shows that no label
  // occurs in two of the three lists.
  EXPECT_EQ(general_size(), 23u + 27u + 22u);
  // A document symbol keeps its own kind over the builtin name's.
  const std::string text = "let print = 2\nlet abc = 1\nlet d = abc + 1\n";
  CompletionMap m = lsp_completion(text, text.size(), kLang);
  EXPECT_EQ(m.at("print"), 6u);
  EXPECT_EQ(m.at("abc"), 6u);
  EXPECT_EQ(m.at("d"), 6u);
  EXPECT_EQ(m.at("loop"), 14u);
  // Labels are written in byte order.
  EXPECT_EQ(completion_result(CompletionMap{{"b", 1}, {"B", 2}}), R"([{"label":"B","kind":2},{"label":"b","kind":1}])");
}

TEST(LspCompletion, ScannersNeverFail) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(12);
  // Picked byte by byte, so the two bytes of the accented letter can be separated and the text can
  // be invalid UTF-8.
  const std::string alphabet = "ab.(),[]{}\" \n\xC3\xA9import Math";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = random() % 24; i > 0; --i) text += alphabet[random() % alphabet.size()];
    // Ranges from 0 to one past the end of the text, so an offset outside the document is tried
    // too.
    const size_t at = random() % (text.size() + 2);
    // The results are ignored: the round passes if both calls return.
    lsp_completion(text, at, kLang);
    lsp_signature_help(text, at, kLang);
  }
}

// ---------------------------------------------------------------- signature help

std::optional<uint32_t> active(const std::string& text) {
  // Puts the caret at the end of the text. An empty result means no open call was found, which
  // differs from active parameter 0.
  std::optional<SignatureHelp> help = lsp_signature_help(text, text.size(), kLang);
  if (!help) return std::nullopt;
  return help->active_parameter;
}

TEST(LspSignatureHelp, OpenCallAndActiveParameter) {
  const std::string three = "function f(a: int, b: int, c: int) -> int { a }\n";
  const std::string two = "function f(a: int, b: int) -> int { a }\n";
  // The comma inside the brackets is not counted; the one after a and the one after the closing
  // bracket give index 2.
  EXPECT_EQ(active(three + "f(a, [b, c], "), 2u);
  // The same two commas would give 2, but with two parameters the index is held at the last one,
  // 1.
  EXPECT_EQ(active(two + "f(a, [b, c], "), 1u);
  // Brackets inside strings count: a `)` closes the call, a `(` opens one
  // with no name before it, an unmatched `[` is passed over.
  EXPECT_EQ(active(three + "f(\")\", "), std::nullopt);
  EXPECT_EQ(active(three + "f(\"(\", "), std::nullopt);
  EXPECT_EQ(active(three + "f(\"[\", "), 1u);
  const std::string g = "function g(x: int, y: int) -> int { x }\n";
  // Two calls are open at the caret; the innermost, g, is the one described, and its single comma
  // gives index 1.
  std::optional<SignatureHelp> inner = lsp_signature_help(g + "f(g(1, ", (g + "f(g(1, ").size(), kLang);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->signature.label, "g(x: int, y: int) -> int");
  EXPECT_EQ(inner->active_parameter, 1u);
  EXPECT_EQ(active(three + "f(1)"), std::nullopt);
  EXPECT_EQ(active("(1, "), std::nullopt);
  EXPECT_EQ(active("("), std::nullopt);
  EXPECT_EQ(active("print()"), std::nullopt);
  EXPECT_EQ(active("Math.max(1, "), 1u);
  // No parameters: active 0.
  EXPECT_EQ(active("function h() {}\nh(1, 2, "), 0u);
  // A dotted call on a standard-library import: that module's answer is final.
  const std::string j = "import std.json as j\nj.parse(";
  std::optional<SignatureHelp> parse = lsp_signature_help(j, j.size(), kLang);
  ASSERT_TRUE(parse);
  EXPECT_TRUE(parse->signature.label.starts_with("j.parse(")) << parse->signature.label;
  EXPECT_FALSE(lsp_signature_help("import std.json as j\nj.nothing(", 30, kLang));
  // A receiver method by the receiver's type.
  const std::string s = "let s = \"a,b\"\nlet p = s.split(";
  std::optional<SignatureHelp> split = lsp_signature_help(s, s.size(), kLang);
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->signature.label.starts_with("s.split(")) << split->signature.label;
  EXPECT_EQ(signature_help_result(std::nullopt), "null");
}

}  // namespace
}  // namespace quarn::lsp
