// The definition search as tables over small documents, references and
// rename on top of it, and the agreement of the one-walk index with the
// one-offset search on the repository's Quarn texts and edits of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/document_symbols.h"
#include "quarn_lsp/positions.h"
#include "quarn_lsp/workspace.h"
#include "quarn_diag/large_stack.h"
#include "quarn_parser/parser.h"
#include "stack_probe.h"

namespace quarn::lsp {
namespace {

constexpr auto kLang = syntax::CURRENT;

bool ident_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The offset of the n-th whole-word occurrence of `word` (n from 0).
uint32_t nth(std::string_view text, std::string_view word, int n) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !ident_byte(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !ident_byte(text[at + word.size()]);
    if (starts && ends && n-- == 0) return static_cast<uint32_t>(at);
  }
  ADD_FAILURE() << "no occurrence of " << word << " in " << text;
  return 0;
}

struct Place {
  const char* word;
  int n;
};

// Where the search at `cursor` lands, as the occurrence of the word it
// names, or -1 for none.
struct DefCase {
  const char* text;
  Place cursor;
  int expected;  // occurrence of the same word, -1 for none
};

void expect_definitions(const std::vector<DefCase>& cases) {
  for (const DefCase& c : cases) {
    const uint32_t at = nth(c.text, c.cursor.word, c.cursor.n);
    std::optional<diag::Span> got = lsp_definition_at(c.text, at, kLang);
    std::optional<diag::Span> indexed = DefinitionIndex(c.text, kLang).definition_at(at);
    EXPECT_EQ(got, indexed) << c.text;
    if (c.expected < 0) {
      EXPECT_FALSE(got) << c.text << " at " << c.cursor.word << "#" << c.cursor.n;
      continue;
    }
    const uint32_t lo = nth(c.text, c.cursor.word, c.expected);
    const uint32_t hi = lo + static_cast<uint32_t>(std::string_view(c.cursor.word).size());
    EXPECT_EQ(got, (diag::Span{diag::FileId{0}, lo, hi})) << c.text << " at " << c.cursor.word << "#" << c.cursor.n;
  }
}

TEST(LspDefinition, BindingsAndScopes) {
  expect_definitions({
      // A binding is its own definition.
      {"let x = 1", {"x", 0}, 0},
      {"function f(y: int) -> int { y }", {"y", 0}, 0},
      {"function f(y: int) -> int { y }", {"f", 0}, 0},
      {"function f(y: int) -> int { y }", {"y", 1}, 0},
      // The value is visited before the pattern binds.
      {"let x = 1\nfunction f() -> int {\n  let x = x + 1\n  x\n}", {"x", 2}, 0},
      {"let x = 1\nfunction f() -> int {\n  let x = x + 1\n  x\n}", {"x", 3}, 1},
      // Two lets in one block: between them the first, after both the second.
      {"function f() -> int {\n  let a = 1\n  let b = a\n  let a = 2\n  a + b\n}", {"a", 1}, 0},
      {"function f() -> int {\n  let a = 1\n  let b = a\n  let a = 2\n  a + b\n}", {"a", 3}, 2},
      // A function used above its declaration, through the module scan.
      {"print(\"{g()}\")\nfunction g() -> int { 1 }", {"g", 0}, 1},
      // A local used above its declaration has none.
      {"function f() -> int {\n  print(\"{z}\")\n  let z = 1\n  z\n}", {"z", 0}, -1},
      // Unbound names and builtins have none.
      {"print(\"hi\")", {"print", 0}, -1},
      // The caret just after an identifier does not select it.
      {"let x = 1", {"=", 0}, -1},
  });
}

TEST(LspDefinition, PatternsComprehensionsAndArms) {
  expect_definitions({
      // A match arm binding is seen by its guard and body only.
      {"let v = 1\nlet r = match v {\n  case n if n > 0 => n\n  case n => n\n}", {"n", 1}, 0},
      {"let v = 1\nlet r = match v {\n  case n if n > 0 => n\n  case n => n\n}", {"n", 2}, 0},
      {"let v = 1\nlet r = match v {\n  case n if n > 0 => n\n  case n => n\n}", {"n", 4}, 3},
      // Comprehension clauses bind for the later clauses and the element.
      {"let xs = [1]\nlet ys = [for x in xs if x > 0 => x]", {"x", 1}, 0},
      {"let xs = [1]\nlet ys = [for x in xs if x > 0 => x]", {"x", 2}, 0},
      {"let xs = [1]\nlet ys = [for x in xs if x > 0 => x]", {"xs", 1}, 0},
      // A concurrent arm's name is visible in the arms after it.
      {"function f() -> int {\n  let r = concurrent {\n    a: 1\n    b: a\n  }\n  1\n}", {"a", 1}, 0},
      // Imports bind their alias, else their last segment; a renamed spec's
      // own name is no binding.
      {"import a.b.c\nc.f()", {"c", 1}, 0},
      {"import a.b as d\nd.f()", {"d", 1}, 0},
      {"import m { f as g }\ng()", {"g", 1}, 0},
      {"import m { f as g }\ng()", {"f", 0}, -1},
      // `ns.Type`: the namespace resolves, the type name never.
      {"import geo\nfunction f(p: geo.Point) -> int { 1 }", {"geo", 1}, 0},
      {"import geo\nfunction f(p: geo.Point) -> int { 1 }", {"Point", 0}, -1},
      // The annotation of a typed binding is searched like a let's.
      {"import geo\nlet p: geo.Point = geo.origin()", {"geo", 1}, 0},
      {"let v = 1\nlet r = match v {\n  case n: int => n\n}", {"n", 1}, 0},
      {"import geo\nlet p: geo.Point = geo.origin()", {"geo", 2}, 0},
  });
}

// A member name never means a lexical binding of its spelling.
TEST(LspDefinition, MemberNames) {
  constexpr const char* kImpl =
      "record P { x: int }\nimpl P {\n  function m(self: P, step: int) -> int { step }\n  function make() -> P { P { x: 1 } }\n}\n"
      "let x = 2\nlet p = P { x: 1 }\nlet v = p.m(step: x)\nlet w = P.make()\n";
  expect_definitions({
      // After a value's dot: the one impl method of that name, else nothing;
      // a field is no lexical binding, whatever is in sight.
      {kImpl, {"m", 1}, 0},
      {kImpl, {"x", 4}, 2},
      {"let x = 2\nlet p = { x: 1 }\nlet v = p.x", {"x", 2}, -1},
      {"let x = 2\nlet p = { x: 1 }\nlet v = p?.x", {"x", 2}, -1},
      {"let length = 2\nlet n = [1] |> .length", {"length", 1}, -1},
      {"let sorted = [2, 1].sorted()", {"sorted", 1}, -1},
      // Two impls with the method: which one a value calls is a question of
      // types.
      {"record A {}\nrecord B {}\nimpl A {\n  function m(self: A) -> int { 1 }\n}\nimpl B {\n  function m(self: B) -> int { 2 }\n}\n"
       "function f(a: A) -> int { a.m() }",
       {"m", 2},
       -1},
      // After a type's dot: its method, or its variant.
      {kImpl, {"make", 1}, 0},
      {"enum Color { Red, Green }\nlet Red = 1\nlet c = Color.Red", {"Red", 2}, 0},
      {"enum Color { Red }\nenum Other { Red }\nlet c = Other.Red", {"Red", 2}, 1},
      // A named argument: the parameter of the function the callee names.
      {kImpl, {"step", 2}, 0},
      {"function area(w: int, h: int) -> int { w * h }\nlet h = 1\nlet a = area(h: h, w: 2)", {"h", 3}, 0},
      {"function area(w: int, h: int) -> int { w * h }\nlet h = 1\nlet a = area(h: h, w: 2)", {"h", 4}, 2},
      {"function area(w: int) -> int { w }\nlet g = area\nlet w = 1\nlet a = g(w: 2)", {"w", 3}, -1},
      // A field of a construction or pattern that names its record: the
      // record's field; of a structural one, nothing.
      {kImpl, {"x", 3}, 0},
      {"record P { x: int }\nlet x = 1\nlet q = { x: 2 }", {"x", 2}, -1},
      {"record P { x: int }\nlet x = 1\nlet q = P { x: 2 }\nlet r = match q {\n  case P { x: k } => k\n}", {"x", 3}, 0},
      // A shorthand pattern field binds its name.
      {"record P { x: int }\nlet q = P { x: 2 }\nlet r = match q {\n  case P { x } => x\n}", {"x", 3}, 2},
  });
}

TEST(LspDefinition, LabelsImplsAndParseErrors) {
  expect_definitions({
      // Labels are their own definitions.
      {"function f() {\n  loop 'outer {\n    break 'outer\n  }\n}", {"outer", 1}, 1},
      {"function f() {\n  loop 'outer {\n    continue 'outer\n  }\n}", {"outer", 0}, 0},
      // An impl after its record: above the record the type name means the
      // impl's name, below it the record.
      {"function g(p: P) -> int { 1 }\nrecord P { x: int }\nimpl P {\n  function m(self: P) -> int { 1 }\n}",
       {"P", 0},
       2},
      {"record P { x: int }\nimpl P {\n  function m(self: P) -> int { 1 }\n}\nfunction g(p: P) -> int { 1 }",
       {"P", 3},
       0},
      // A text with a parse error has no definitions.
      {"let x = 1\nlet = ", {"x", 0}, -1},
  });
}

TEST(LspDefinition, CoveringExcludesTheEnd) {
  const std::string text = "let x= 1";
  EXPECT_EQ(lsp_definition_at(text, 4, kLang), (diag::Span{diag::FileId{0}, 4, 5}));
  EXPECT_FALSE(lsp_definition_at(text, 5, kLang));
  EXPECT_FALSE(DefinitionIndex(text, kLang).definition_at(5));
  // Offsets past the text.
  EXPECT_FALSE(lsp_definition_at(text, 400, kLang));
  EXPECT_TRUE(lsp_references_at(text, 400, kLang, true).empty());
}

TEST(LspDefinition, LabelHasNoReferences) {
  const std::string text = "function f() {\n  loop 'outer {\n    break 'outer\n  }\n}";
  const uint32_t at = nth(text, "outer", 0) - 1;
  ASSERT_TRUE(lsp_definition_at(text, at + 1, kLang));
  EXPECT_TRUE(lsp_references_at(text, at + 1, kLang, true).empty());
}

std::vector<diag::Span> words(std::string_view text, std::string_view word, std::initializer_list<int> ns) {
  std::vector<diag::Span> out;
  for (int n : ns) {
    const uint32_t lo = nth(text, word, n);
    out.push_back(diag::Span{diag::FileId{0}, lo, lo + static_cast<uint32_t>(word.size())});
  }
  return out;
}

TEST(LspReferences, SortedWithOrWithoutTheDeclaration) {
  const std::string text = "let x = 1\nfunction f(x: int) -> int { x }\nprint(\"{x + f(x)}\")";
  EXPECT_EQ(lsp_references_at(text, nth(text, "x", 4), kLang, true), words(text, "x", {0, 3, 4}));
  EXPECT_EQ(lsp_references_at(text, nth(text, "x", 0), kLang, false), words(text, "x", {3, 4}));
  EXPECT_EQ(lsp_references_at(text, nth(text, "x", 2), kLang, true), words(text, "x", {1, 2}));
  EXPECT_TRUE(lsp_references_at(text, nth(text, "print", 0), kLang, true).empty());
  EXPECT_TRUE(lsp_references_at(text, 3, kLang, true).empty());
}

// A block's functions are bound from the block's start, as name resolution
// binds them; lets are not.
constexpr const char* kParity =
    "function parity(n: int) -> bool {\n"
    "  function isEven(k: int) -> bool { if k == 0 { true } else { isOdd(k - 1) } }\n"
    "  function isOdd(k: int) -> bool { if k == 0 { false } else { isEven(k - 1) } }\n"
    "  isEven(n)\n"
    "}\n"
    "print(\"{parity(4)}\")\n";

TEST(LspDefinition, NestedFunctionsInScopeThroughoutTheirBlock) {
  expect_definitions({
      // A call above the nested declaration, and one below.
      {kParity, {"isOdd", 0}, 1},
      {kParity, {"isEven", 1}, 0},
      {kParity, {"isEven", 2}, 0},
      // A let of the name between the call and the function: the call
      // before it means the function, a use after it the let, and a use
      // after the function the function again.
      {"function f() -> int {\n  let a = g()\n  let g = 5\n  let b = g\n  function g() -> int { 1 }\n  g()\n}",
       {"g", 0},
       3},
      {"function f() -> int {\n  let a = g()\n  let g = 5\n  let b = g\n  function g() -> int { 1 }\n  g()\n}",
       {"g", 2},
       1},
      {"function f() -> int {\n  let a = g()\n  let g = 5\n  let b = g\n  function g() -> int { 1 }\n  g()\n}",
       {"g", 4},
       3},
      // An inner block's function is bound in that block only.
      {"function f() -> int {\n  let a = h()\n  if true {\n    function h() -> int { 1 }\n    h()\n  } else {\n    0\n  }\n}",
       {"h", 0},
       -1},
      {"function f() -> int {\n  let a = h()\n  if true {\n    function h() -> int { 1 }\n    h()\n  } else {\n    0\n  }\n}",
       {"h", 2},
       1},
      // It shadows an outer binding of its name from its block's start.
      {"let g = 1\nfunction f() -> int {\n  let a = g()\n  function g() -> int { 2 }\n  a\n}", {"g", 1}, 2},
  });
  // References and rename reach the call above the declaration.
  const uint32_t odd = nth(kParity, "isOdd", 1);
  EXPECT_EQ(lsp_references_at(kParity, odd, kLang, true), words(kParity, "isOdd", {0, 1}));
  EXPECT_EQ(lsp_references_at(kParity, nth(kParity, "isEven", 0), kLang, false), words(kParity, "isEven", {1, 2}));
  EXPECT_EQ(lsp_rename_spans(kParity, odd, "isOddNumber", kLang), words(kParity, "isOdd", {0, 1}));
  // Renamed to its sibling's name, the call above would change binding.
  EXPECT_FALSE(lsp_rename_spans(kParity, odd, "isEven", kLang));
}

TEST(LspRename, RefusesNamesThatRebind) {
  const std::string text = "let x = 1\nfunction f(y: int) -> int { x + y }\nprint(\"{f(2)}\")\n";
  const uint32_t x = nth(text, "x", 0);
  // The renamed use would bind to the parameter.
  EXPECT_FALSE(lsp_rename_spans(text, x, "y", kLang));
  EXPECT_EQ(lsp_rename_spans(text, x, "z", kLang), words(text, "x", {0, 1}));
  // The parameter renamed to an outer name in use in its scope.
  EXPECT_FALSE(lsp_rename_spans(text, nth(text, "y", 0), "x", kLang));
  EXPECT_EQ(lsp_rename_spans(text, nth(text, "y", 0), "longer_name", kLang), words(text, "y", {0, 1}));
  // A rename reaches the annotation of a typed binding.
  const std::string typed = "record P { x: int }\nlet p: P = P { x: 1 }\nfunction f(q: P) -> int { q.x }";
  EXPECT_EQ(lsp_rename_spans(typed, nth(typed, "P", 0), "Q", kLang), words(typed, "P", {0, 1, 2, 3}));
  // A free name that would be captured.
  const std::string builtin = "let x = 1\nprint(\"{x}\")";
  EXPECT_FALSE(lsp_rename_spans(builtin, 4, "print", kLang));
  // `loop` is an identifier; keywords, `_` and blanks are not.
  EXPECT_TRUE(lsp_rename_spans(builtin, 4, "loop", kLang));
  for (const char* bad : {"_", "let", "a b", " a", "a ", "'a", "1x", "", "\"q\"", "a\nb"})
    EXPECT_FALSE(lsp_rename_spans(builtin, 4, bad, kLang)) << bad;
  // No definition at the offset.
  EXPECT_FALSE(lsp_rename_spans(builtin, 3, "y", kLang));
}

TEST(LspRename, RefusesNamesThatMeanMoreThanTheirBinding) {
  // Each renamed name would also rename something the search does not see:
  // what an import names, the field a shorthand pattern reads, a record's
  // field (spelled wherever the record is built, matched or read), an
  // argument's name at a call through a value, a method's name after a value
  // whose impl the search cannot tell.
  struct Row {
    const char* text;
    Place at;
    const char* to;
  };
  const Row rows[] = {
      {"import std.math\nprint(\"{math.abs(-1.5)}\")", {"math", 0}, "m"},
      {"record P { x: int }\nfunction get(p: P) -> int {\n  match p {\n    case P { x } => x\n  }\n}", {"x", 1}, "y"},
      {"record P { x: int }\nlet p = P { x: 1 }\nprint(\"{p.x}\")", {"x", 1}, "y"},
      {"function area(height: int) -> int { height }\nlet g = area\nprint(\"{g(height: 3)}\")", {"height", 0}, "h"},
      {"record A {}\nrecord B {}\nimpl A {\n  function m(self: A) -> int { 1 }\n}\nimpl B {\n  function m(self: B) -> int { 2 }\n}\n"
       "function f(a: A) -> int { a.m() }",
       {"m", 0},
       "n"},
  };
  for (const Row& row : rows)
    EXPECT_FALSE(lsp_rename_spans(row.text, nth(row.text, row.at.word, row.at.n), row.to, kLang)) << row.text;
}

// A member named like a binding is not the binding: the rename leaves it.
TEST(LspRename, LeavesMemberNamesAlone) {
  struct Row {
    const char* text;
    Place at;
    const char* to;
    const char* word;
    std::initializer_list<int> renamed;
  };
  const Row rows[] = {
      {"record P { x: int }\nfunction area(p: P) -> int {\n  let x = 2\n  x * p.x\n}", {"x", 1}, "y", "x", {1, 2}},
      {"function abs(n: int) -> int { n }\nrecord Box { abs: int }\nfunction f(b: Option<Box>) -> Option<int> { b?.abs }\n"
       "print(\"{abs(1)}\")",
       {"abs", 0},
       "mag",
       "abs",
       {0, 3}},
      {"let length = 2\nlet n = [1, 2] |> .length\nprint(\"{n + length}\")", {"length", 0}, "size", "length", {0, 2}},
      {"record P { size: int }\nlet size = 2\nlet p = P { size: 1 }\nprint(\"{size} {p.size}\")",
       {"size", 1},
       "sz",
       "size",
       {1, 3}},
      // A parameter's named arguments are renamed with it; another
      // function's parameter of that name is not.
      {"function area(height: int) -> int { height }\nfunction tall(height: int) -> int { height }\n"
       "print(\"{area(height: 3)} {tall(height: 4)}\")",
       {"height", 0},
       "h",
       "height",
       {0, 1, 4}},
      // An impl method with its calls, on a value and on the type.
      {"record P { x: int }\nimpl P {\n  function m(self: P) -> int { 1 }\n}\nlet p = P { x: 1 }\nprint(\"{p.m()} {P.m(p)}\")",
       {"m", 0},
       "n",
       "m",
       {0, 1, 2}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(lsp_rename_spans(row.text, nth(row.text, row.at.word, row.at.n), row.to, kLang),
              words(row.text, row.word, row.renamed))
        << row.text;
  // A binding no other name spells the same way still renames.
  const std::string plain = "function area(height: int) -> int { height }\nprint(\"{area(3)}\")";
  EXPECT_EQ(lsp_rename_spans(plain, nth(plain, "height", 0), "h", kLang), words(plain, "height", {0, 1}));
}

TEST(LspDocumentSymbols, Outline) {
  const std::string text =
      "import std.json\nexport function f() {}\nlet [a, b] = [1, 2]\nlet { x } = { x: 1 }\nlet y: int = 1\nconst K = 2\n"
      "enum E { A, B, C }\nrecord R {}\nrecord User { name: string }\nprotocol Show { function show(self: Self) -> string }\n"
      "impl Show<User> {\n  function show(self: User) -> string { self.name }\n}\nimpl User {\n  function id(self: User) -> int { 1 }\n}\n"
      "type Alias = int\nnewtype Id = int\n";
  std::vector<LspDocumentSymbol> symbols = lsp_document_symbols(text, kLang);
  std::vector<std::string> names;
  for (const LspDocumentSymbol& s : symbols) names.push_back(s.name + ":" + std::to_string(s.kind));
  EXPECT_EQ(names, (std::vector<std::string>{"f:12", "y:13", "K:14", "E:10", "R:23", "User:23", "Show:11",
                                             "impl Show<User>:3", "impl User:3", "Alias:5", "Id:5"}));
  ASSERT_EQ(symbols.size(), 11u);
  // The function's range is the declaration inside its `export`.
  EXPECT_EQ(symbols[0].range.lo, nth(text, "function", 0));
  EXPECT_EQ(symbols[3].children.size(), 3u);
  EXPECT_EQ(symbols[3].children[2].kind, 22u);
  // A record without fields has no `children` key.
  const LineIndex lines(text);
  std::string json;
  push_lsp_document_symbol(json, lines, symbols[4]);
  EXPECT_EQ(json.find("children"), std::string::npos);
  json.clear();
  push_lsp_document_symbol(json, lines, symbols[7]);
  EXPECT_EQ(json,
            R"({"name":"impl Show<User>","kind":3,"range":{"start":{"line":10,"character":0},"end":{"line":12,"character":1}},)"
            R"("selectionRange":{"start":{"line":10,"character":5},"end":{"line":10,"character":9}},"children":[)"
            R"({"name":"show","kind":6,"range":{"start":{"line":11,"character":2},"end":{"line":11,"character":51}},)"
            R"("selectionRange":{"start":{"line":11,"character":11},"end":{"line":11,"character":15}}}]})");
  EXPECT_TRUE(lsp_document_symbols("let = 1", kLang).empty());
}

TEST(LspDocumentSymbols, CompletionKeepsTheFirstKind) {
  CompletionMap map{{"print", 3}};
  insert_completion_symbol(map, LspDocumentSymbol{"print", {}, 13, {}, {}});
  insert_completion_symbol(map, LspDocumentSymbol{"E", {LspDocumentSymbol{"A", {}, 22, {}, {}}}, 10, {}, {}});
  insert_completion_symbol(map, LspDocumentSymbol{"", {}, 13, {}, {}});
  EXPECT_EQ(map, (CompletionMap{{"print", 3}, {"E", 13}, {"A", 20}}));
}

// ---------------------------------------------------------------- agreement

// The Quarn texts of the repository: examples/ and the input files of the
// end-to-end cases.
std::vector<std::string> corpus() {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path root = QUARN_SOURCE_DIR;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  for (const auto& e : fs::recursive_directory_iterator(root / "examples"))
    if (e.path().extension() == ".qrn") out.push_back(read(e.path()));
  for (const auto& e : fs::directory_iterator(root / "tests" / "cases")) {
    if (e.path().extension() != ".case") continue;
    std::istringstream lines(read(e.path()));
    std::string line, current;
    bool in_file = false;
    while (std::getline(lines, line)) {
      if (line.starts_with("===") || line.starts_with("###")) {
        if (in_file) out.push_back(current);
        in_file = line.starts_with("=== file ") && line.ends_with(".qrn");
        current.clear();
        continue;
      }
      if (in_file) current += line + "\n";
    }
    if (in_file) out.push_back(current);
  }
  return out;
}

// The index answers as the one-offset search at the first and last byte of
// every identifier token and just past it.
void expect_agreement(const std::string& text) {
  const DefinitionIndex index(text, kLang);
  for (const diag::Span& c : lsp_identifier_candidate_spans(text)) {
    for (uint32_t at : {c.lo, c.hi - 1, c.hi}) {
      ASSERT_EQ(index.definition_at(at), lsp_definition_at(text, at, kLang)) << "at " << at << " of\n" << text;
    }
  }
}

TEST(LspDefinitionIndex, AgreesWithTheOneOffsetSearch) {
  std::vector<std::string> texts = corpus();
  ASSERT_GT(texts.size(), 20u);
  size_t parsed = 0;
  std::mt19937 random(66);
  for (const std::string& text : texts) {
    if (text.size() > 20000) continue;
    parsed += DefinitionIndex(text, kLang).parsed();
    expect_agreement(text);
    // One-token edits: an identifier replaced by another of the text, or
    // dropped, so that names shadow, vanish and break the parse.
    std::vector<diag::Span> idents = lsp_identifier_candidate_spans(text);
    if (idents.size() < 2) continue;
    for (int i = 0; i < 3; ++i) {
      const diag::Span a = idents[random() % idents.size()], b = idents[random() % idents.size()];
      std::string edited = text;
      const std::string replacement = i == 2 ? "" : text.substr(b.lo, b.hi - b.lo);
      edited.replace(a.lo, a.hi - a.lo, replacement);
      expect_agreement(edited);
    }
  }
  EXPECT_GT(parsed, texts.size() / 2);
}

// Completion and signature help search the tree the resolver parsed for the
// check: it answers as the document's own parse.
TEST(LspDefinitionIndex, TheResolvedTreeAnswersAsTheDocumentsParse) {
  size_t resolved = 0;
  for (const std::string& text : corpus()) {
    if (text.size() > 20000) continue;
    const resolve::ResolveOutput unit = resolve_document(text, kLang);
    if (diag::has_errors(unit.diagnostics)) continue;
    ++resolved;
    auto it = std::find_if(unit.modules.begin(), unit.modules.end(),
                           [](const resolve::ResolvedModule& m) { return m.is_entry; });
    ASSERT_NE(it, unit.modules.end());
    const resolve::ResolvedModule& entry = *it;
    ASSERT_EQ(entry.file, diag::FileId{0});
    for (const diag::Span& c : lsp_identifier_candidate_spans(text))
      ASSERT_EQ(lsp_definition_in(*entry.program, text, c.lo), lsp_definition_at(text, c.lo, kLang)) << text;
  }
  EXPECT_GT(resolved, 10u);
}

// Where name resolution binds a local value to a declaration of the same
// document, the search lands on that declaration: both bind a block's
// functions from the block's start, lets where they stand.
TEST(LspDefinitionIndex, LocalValuesBindAsNameResolutionBindsThem) {
  size_t compared = 0;
  std::vector<std::string> texts = corpus();
  texts.push_back(kParity);
  for (const std::string& text : texts) {
    if (text.size() > 20000) continue;
    const resolve::ResolveOutput unit = resolve_document(text, kLang);
    if (diag::has_errors(unit.diagnostics)) continue;
    const DefinitionIndex index(text, kLang);
    for (const resolve::ResolvedReferenceFact& ref : unit.facts.references) {
      if (ref.file != diag::FileId{0} || ref.scope == 0 || ref.name_namespace != resolve::NameNamespace::Value ||
          ref.target_file != diag::FileId{0} || !ref.target_span || span_text(text, ref.span) != ref.name.view())
        continue;
      ++compared;
      EXPECT_EQ(index.definition_at(ref.span.lo), ref.target_span) << "at " << ref.span.lo << " of\n" << text;
    }
  }
  EXPECT_GT(compared, 100u);
}

// The walk recurses along the tree, within the per-level budget that the
// parser's depth limit assumes of every walk.
TEST(LspDefinitionIndex, StackPerLevelStaysWithinTheBudget) {
  auto nested = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text = "let v = 1\nlet w = ";
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "v";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"(", ")"}, {"{ ", " }"}, {"[", "]"}}) {
    constexpr size_t low = 2'000, high = 12'000;
    const std::string small = nested(low, open, close), large = nested(high, open, close);
    parser::ParseOutput a = parser::parse_with_options(diag::FileId{0}, small, kLang);
    parser::ParseOutput b = parser::parse_with_options(diag::FileId{0}, large, kLang);
    ASSERT_FALSE(diag::has_errors(b.diagnostics)) << open;
    const uint32_t at_small = static_cast<uint32_t>(small.rfind('v')), at_large = static_cast<uint32_t>(large.rfind('v'));
    const double per_level = test::stack_bytes_per_level(
        [&] { EXPECT_TRUE(lsp_definition_in(a.program, small, at_small)); },
        [&] { EXPECT_TRUE(lsp_definition_in(b.program, large, at_large)); }, low, high);
    std::cout << "[ stack    ] definition search through " << open << ": " << per_level << " bytes per level\n";
    EXPECT_LT(per_level, double(diag::STACK_BYTES_PER_LEVEL)) << open;
  }
}

TEST(LspDefinitionIndex, DeepNestingAndLongNames) {
  std::string deep = "let v = ";
  for (int i = 0; i < 100000; ++i) deep += '(';
  deep += "v";
  for (int i = 0; i < 100000; ++i) deep += ')';
  diag::run_on_large_stack([&] {
    EXPECT_EQ(DefinitionIndex(deep, kLang).definition_at(100008), lsp_definition_at(deep, 100008, kLang));
    return 0;
  });
  const std::string name(1 << 20, 'a');
  const std::string text = "let " + name + " = 1\nprint(\"{" + name + "}\")";
  EXPECT_EQ(lsp_references_at(text, 5, kLang, true).size(), 2u);
}

}  // namespace
}  // namespace quarn::lsp
