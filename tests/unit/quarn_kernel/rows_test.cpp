// Source identities, token rows and syntax-tree rows of small sources.
#include <gtest/gtest.h>

#include "quarn_kernel/rows.h"
#include "quarn_kernel/source_identity.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/module_parse.h"

namespace quarn::kernel {
namespace {

// Small sources are turned into token rows and syntax-tree rows, which are then flattened into
// short strings so that expected output can be written as plain lists. `staged` feeds the token
// side and `parse` the tree side, and `field` reads one cell of a row as text for both. An
// AstProjector has to be run with `program` before its rows, node count or span index are read.
// The last test parses nothing: it builds a resolve output by hand to check how sources are
// numbered and named.
const SourceIdentity SOURCE{"s:test", "main", "main.qrn", 3};

resolve::ModuleParse parse(std::string_view src) {
  return resolve::parse_module(diag::FileId{0}, src, syntax::LangVersion::V5_11);
}

// Both token streams of a source: resolution keeps only their lengths.
parser::StagedParse staged(std::string_view src) {
  return parser::parse_staged(diag::FileId{0}, src, syntax::LangVersion::V5_11);
}

// Keeps a missing key (`<absent>`) apart from a key that holds null (`null`). Numbers come back in
// their own spelling. Arrays and objects give only `<tree>`, so a caller that needs the inside of
// a `span` has to find it and call this again on its members.
std::string field(const JsonValue& row, std::string_view key) {
  const JsonValue* v = row.find(key);
  if (!v) return "<absent>";
  switch (v->kind()) {
    case data::JsonKind::String: return std::string(v->as_string());
    case data::JsonKind::Number: return std::string(v->number_lexeme());
    case data::JsonKind::Bool: return v->as_bool() ? "true" : "false";
    case data::JsonKind::Null: return "null";
    default: return "<tree>";
  }
}

// "kind spelling" per token row of one stream.
std::vector<std::string> token_lines(std::string_view src, bool layout) {
  parser::StagedParse p = staged(src);
  std::vector<JsonValue> rows;
  token_rows(rows, SOURCE, src, layout ? "layout" : "raw", layout ? p.layout.tokens : p.lexed.tokens);
  std::vector<std::string> out;
  for (const JsonValue& r : rows) {
    std::string line = field(r, "kind") + " " + field(r, "spelling");
    if (field(r, "synthetic") == "true") line += " synthetic";
    out.push_back(line);
  }
  return out;
}

TEST(TokenRows, KindNamesSpellingsAndSyntheticSeparators) {
  // The eof row has an empty spelling, so its line ends with the joining space.
  EXPECT_EQ(token_lines("let x = 1; loop\n", false),
            (std::vector<std::string>{"keyword/let let", "identifier x", "eq =", "integer 1", "semicolon ;",
                                      "identifier loop", "newline \n", "eof "}));
  std::vector<std::string> layout = token_lines("let x = 1; y\nz\n", true);
  // A written `;` becomes a separator that is not synthetic. One made from a line break is marked
  // synthetic, yet its spelling is still the line break from the source.
  EXPECT_NE(std::find(layout.begin(), layout.end(), "separator ;"), layout.end());
  EXPECT_NE(std::find(layout.begin(), layout.end(), "separator \n synthetic"), layout.end());
  EXPECT_EQ(token_lines("'outer 250ms", false)[0], "label 'outer");
  EXPECT_EQ(token_lines("'outer 250ms", false)[1], "duration/ms 250ms");
  EXPECT_EQ(token_kind(syntax::TokenKind::string_start(false, true)), "string-start/tagged=false/multiline=true");
  EXPECT_EQ(token_kind(syntax::TokenKind::string_start(true, false)), "string-start/tagged=true/multiline=false");
}

TEST(TokenRows, RowsCarryTheSourceAndRestartOrdinalsPerStream) {
  parser::StagedParse p = staged("x\n");
  std::vector<JsonValue> rows;
  token_rows(rows, SOURCE, "x\n", "raw", p.lexed.tokens);
  // Appends to the same list, so the layout rows start at index `p.lexed.tokens.size()`. For this
  // source the raw stream is identifier, newline and eof, which puts the first layout row at index
  // 3.
  token_rows(rows, SOURCE, "x\n", "layout", p.layout.tokens);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(field(rows[0], "ordinal"), "0");
  EXPECT_EQ(field(rows[p.lexed.tokens.size()], "ordinal"), "0");
  EXPECT_EQ(field(rows[p.lexed.tokens.size()], "stream"), "layout");
  // Fixes the encoded bytes: keys in sorted order, also inside `span`, and the ordinal 3 of SOURCE
  // beside the token's own ordinal 0.
  EXPECT_EQ(encode_jsonl({rows[0]}),
            "{\"kind\":\"identifier\",\"ordinal\":0,\"schema\":\"quarn.compiler.tokens/v1\",\"sourceId\":\"s:test\","
            "\"sourceOrdinal\":3,\"span\":{\"hi\":1,\"lo\":0,\"sourceId\":\"s:test\"},\"spelling\":\"x\","
            "\"stream\":\"raw\",\"synthetic\":false}\n");
}

TEST(TokenRows, SpellingIsEmptyForRangesThatCannotBeTaken) {
  EXPECT_EQ(spelling_of("abc", 2, 1), "");
  EXPECT_EQ(spelling_of("abc", 1, 4), "");
  // The first character takes bytes 0 and 1, so a range starting at 1 would cut it in half and
  // gives nothing, while 0 to 2 takes it whole.
  EXPECT_EQ(spelling_of("\xc3\xa9x", 1, 3), "");
  EXPECT_EQ(spelling_of("\xc3\xa9x", 0, 2), "\xc3\xa9");
  EXPECT_EQ(spelling_of("abc", 3, 3), "");
}

// "field[index] kind spelling extra..." per syntax-tree row, with the
// parent's position in the list.
std::vector<std::string> ast_lines(std::string_view src, std::vector<std::string_view> extras = {}) {
  resolve::ModuleParse p = parse(src);
  EXPECT_TRUE(p.diagnostics.empty()) << src;
  AstProjector projector("s:t", src, true);
  projector.program(*p.program);
  // The same walk with the flag off. Its count must equal the number of rows built above, so a
  // node visited in one mode and skipped in the other is noticed.
  AstProjector counter("s:t", src, false);
  counter.program(*p.program);
  EXPECT_EQ(counter.node_count(), projector.rows().size());
  std::vector<std::string> out;
  for (const JsonValue& r : projector.rows()) {
    std::string line = field(r, "field") + "[" + field(r, "index") + "] " + field(r, "kind");
    // Relies on rows without a spelling carrying an empty one: a missing key would come back as
    // `<absent>` and be printed.
    if (!field(r, "spelling").empty()) line += " '" + field(r, "spelling") + "'";
    // An extra shows up only on rows that have the key. A key holding null is still printed, as in
    // `valueDecimal=null`.
    for (std::string_view key : extras)
      if (r.find(key)) line += " " + std::string(key) + "=" + field(r, key);
    out.push_back(line);
  }
  return out;
}

TEST(AstRows, AnEmptySourceIsOneProgramRow) {
  resolve::ModuleParse p = parse("");
  AstProjector projector("s:t", "", true);
  projector.program(*p.program);
  ASSERT_EQ(projector.rows().size(), 1u);
  const JsonValue& root = projector.rows()[0];
  EXPECT_EQ(field(root, "field"), "root");
  // The root has the key with a null value; leaving the key out would read `<absent>`.
  EXPECT_EQ(field(root, "parentNodeId"), "null");
  EXPECT_EQ(field(root, "nodeId"), "s:t#n00000000");
  EXPECT_EQ(field(root, "kind"), "program");
}

TEST(AstRows, PreOrderRowsWithFieldsIndexesAndLiteralValues) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  };
  std::vector<std::string_view> extras{"mutable", "valueDecimal", "floatBits", "unit", "operator"};
  // 99999999999999999999 does not fit in 64 bits, so its spelling is kept and `valueDecimal` is
  // null. The bits of 2.5 are 4004000000000000: the exponent field 0x400 is 1024, less 1023 gives
  // 1, and the fraction is 0.25, so 1.25 times 2. `-1` is a unary minus over the integer 1, not a
  // negative literal, and `+=` is recorded as the operator `add`.
  const Case cases[] = {
      {"let mut x = 1\n",
       {"root[0] program", "items[0] statement/let mutable=true", "pattern[0] pattern/binding",
        "name[0] identifier 'x'", "value[0] expression/integer '1' valueDecimal=1"}},
      {"let y = 99999999999999999999\n",
       {"root[0] program", "items[0] statement/let mutable=false", "pattern[0] pattern/binding",
        "name[0] identifier 'y'", "value[0] expression/integer '99999999999999999999' valueDecimal=null"}},
      {"let z = 2.5 - -1\n",
       {"root[0] program", "items[0] statement/let mutable=false", "pattern[0] pattern/binding",
        "name[0] identifier 'z'", "value[0] expression/binary operator=subtract",
        "left[0] expression/float '2.5' floatBits=4004000000000000", "right[0] expression/unary operator=minus",
        "operand[0] expression/integer '1' valueDecimal=1"}},
      {"x += 2\n",
       {"root[0] program", "items[0] statement/assign operator=add", "target[0] expression/identifier 'x'",
        "value[0] expression/integer '2' valueDecimal=2"}},
      {"a ?? b\n",
       {"root[0] program", "items[0] statement/expression", "value[0] expression/binary operator=coalesce",
        "left[0] expression/identifier 'a'", "right[0] expression/identifier 'b'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ast_lines(c.src, extras), c.want) << c.src;
}

TEST(AstRows, TypeParameterBoundsIndexCarriesTheParameterInTheHighBits) {
  std::vector<std::string> lines = ast_lines("function f<T: Show + Eq, U: Ord>(a: T, b: U) { a }\n");
  std::vector<std::string> bounds;
  for (const std::string& l : lines)
    if (l.starts_with("typeParameterBounds")) bounds.push_back(l);
  // The index is the parameter's position times 2^32 plus the bound's position. Show and Eq are
  // bounds 0 and 1 of parameter 0; Ord is bound 0 of parameter 1, hence 4294967296. Bounds of
  // different parameters therefore cannot share an index.
  EXPECT_EQ(bounds, (std::vector<std::string>{"typeParameterBounds[0] identifier 'Show'",
                                              "typeParameterBounds[1] identifier 'Eq'",
                                              "typeParameterBounds[4294967296] identifier 'Ord'"}));
}

TEST(AstRows, LabelsRestPatternsAndTheNodeIndex) {
  std::vector<std::string> lines = ast_lines("loop 'outer { break 'outer }\n");
  // The quotes around the spelling are added by `ast_lines`. The tree holds the label as `outer`,
  // without the leading quote that its token row keeps.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "label[0] identifier 'outer'"), lines.end());

  std::string src = "match xs { case [a, ..] => a }\n";
  resolve::ModuleParse p = parse(src);
  AstProjector projector("s:t", src, true);
  projector.program(*p.program);
  bool found_rest = false;
  for (const JsonValue& r : projector.rows()) {
    if (field(r, "kind") != "list-pattern/rest") continue;
    found_rest = true;
    // A bare `..` spans the whole list pattern.
    const JsonValue* s = r.find("span");
    // The span runs from 16 to 23, so 7 bytes are taken; the two dots alone would be 20 to 22.
    EXPECT_EQ(src.substr(std::stoul(field(*s, "lo")), std::stoul(field(*s, "hi")) - std::stoul(field(*s, "lo"))),
              "[a, ..]");
  }
  // Without this, a tree with no rest row would pass, as the expectation in the loop would never
  // run.
  EXPECT_TRUE(found_rest);

  // A statement and its expression share one span: the index names the
  // statement, pushed first.
  std::string call = "let a = 1\nf(x)";
  resolve::ModuleParse q = parse(call);
  AstProjector index_of("s:t", call, true);
  index_of.program(*q.program);
  // `let a = 1` takes bytes 0 to 8 and the line break byte 9, so `f(x)` runs from 10 to 14.
  auto it = index_of.span_index().find({10, 14});
  ASSERT_NE(it, index_of.span_index().end());
  for (const JsonValue& r : index_of.rows()) {
    if (field(r, "nodeId") == it->second) {
      EXPECT_EQ(field(r, "kind"), "statement/expression");
    }
  }
}

TEST(SourceIdentities, ModulesByNameThenPathThenDiagnosticFiles) {
  EXPECT_EQ(source_id("a", "y.qrn").size(), 66u);
  EXPECT_EQ(source_member_path(6), "sources/000006.qrn");
  // Six digits is a minimum width: a longer ordinal is written in full, not cut.
  EXPECT_EQ(source_member_path(1000000), "sources/1000000.qrn");

  resolve::ResolveOutput unit;
  unit.source_map.add_file("z.qrn", "");
  unit.source_map.add_file("y.qrn", "");
  unit.source_map.add_file("./other\\x.qrn", "");
  // Module `b` comes first in the list and has the lower file id, yet `a` must get ordinal 0.
  // Numbering by list position or by file id would fail below.
  unit.modules.push_back(resolve::ResolvedModule{"b", "z.qrn", {}, {}, {}, {}, diag::FileId{0}});
  unit.modules.push_back(resolve::ResolvedModule{"a", "y.qrn", {}, {}, {}, {}, diag::FileId{1}});
  // File 2 belongs to no module; the label of this diagnostic is what brings it into the result.
  unit.diagnostics.push_back(diag::Diagnostic::error(diag::Code{"QRN0001"}, "m", diag::Label{{diag::FileId{2}, 0, 0}, ""}));
  SourceIdentities ids = source_identities(unit);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.at(diag::FileId{1}).ordinal, 0u);
  EXPECT_EQ(ids.at(diag::FileId{0}).ordinal, 1u);
  EXPECT_EQ(ids.at(diag::FileId{1}).id, source_id("a", "y.qrn"));
  const SourceIdentity& d = ids.at(diag::FileId{2});
  EXPECT_EQ(d.module, "diagnostic");
  // The leading `./` is dropped and the backslash becomes a slash. The id below is made from this
  // cleaned path, not from the name in the source map.
  EXPECT_EQ(d.path, "other/x.qrn");
  EXPECT_EQ(d.ordinal, 2u);
  EXPECT_EQ(d.id, source_id("diagnostic", "other/x.qrn"));
}

}  // namespace
}  // namespace quarn::kernel
