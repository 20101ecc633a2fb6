// Imported declarations: registration order and first-wins, qualified names
// and namespaces, imported aliases, base identities across keys, imported
// receiver methods, and the nominals an exported type needs.
#include <gtest/gtest.h>

#include "check_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// Builds a non-generic record with one `int` field. The callers vary just the field name, so a
// test can tell which of several `Point` declarations was chosen by reading `fields[0].name`.
ExportedRecord point_record(std::string_view field = "x") {
  return ExportedRecord{"Point", {{std::string(field), Type::prim(PrimKind::Int), false}}, 0};
}

// Two namespaces both export `Point`: the one in `a` has field `x`, the one in `b` has field `y`.
// `b` is added first, so a test in which `a` wins shows sort order at work and not insertion
// order.
ModuleContext namespaces_with_points() {
  ModuleContext ctx;
  for (std::string_view ns : {"b", "a"}) {
    // The index expression is there for its side effect: it gives the namespace an entry although
    // it exports no aliases.
    ctx.ns_aliases[ns];
    ctx.ns_records[ns].put("Point", point_record(ns == "a" ? "x" : "y"));
  }
  return ctx;
}

TEST(ModuleContextTest, LocalDeclarationsWinOverImports) {
  ModuleContext ctx;
  ctx.ns_aliases["m"];
  ctx.ns_records["m"].put("User", ExportedRecord{"User", {{"id", Type::prim(PrimKind::Int), false}}, 0});
  // The local `User` has field `name` and the imported one has `id`, so the field shows which
  // declaration a spelling reaches. The import stays reachable as `m.User`, and its info carries
  // that qualified name although it was exported as `User`.
  Module m = with_context("record User { name: string }\nlet a: User = 0\nlet b: m.User = 0\n", std::move(ctx));
  EXPECT_EQ(m.former->record_info("User")->fields[0].name, "name");
  EXPECT_EQ(m.former->record_info("m.User")->name, "m.User");
  EXPECT_EQ(m.display_let("a"), "User");
  EXPECT_EQ(m.display_let("b"), "m.User");
  // The initialiser `0` is no `User`, yet nothing is reported: these modules exercise the forming
  // of written types, and the `0` merely completes the `let`.
  EXPECT_TRUE(m.diagnostics().empty());
}

TEST(ModuleContextTest, FirstNamespaceInSortOrderTakesTheBareName) {
  Module m = with_context("let p: Point = 0\nlet q: b.Point = 0\n", namespaces_with_points());
  const RecordInfo* bare = m.former->record_info("Point");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "a.Point");
  EXPECT_EQ(bare->fields[0].name, "x");
  EXPECT_EQ(m.former->record_info("b.Point")->fields[0].name, "y");
  // the bare key and a.Point are one declaration: both have the base a.Point
  EXPECT_EQ(m.former->record_base_for_name("Point"), "a.Point");
  EXPECT_EQ(m.former->record_base_for_name("a.Point"), "a.Point");
  // the bare key serves the types the imported modules spell that way; this
  // module's source writes the name qualified
  EXPECT_EQ(m.display_let("p"), "?");
  EXPECT_EQ(m.display_let("q"), "b.Point");
  EXPECT_EQ(m.diagnostics(),
            (Lines{"QRN5025 `Point` `Point` is not in scope in this module; its namespace import reaches it as `a.Point`"}));
}

// A selected import claims its bare name ahead of the namespaces. Three `Point` records compete
// here, with fields `x`, `y` and `z`, and the selected one with `z` wins.
TEST(ModuleContextTest, SelectedImportsBeforeNamespaces) {
  ModuleContext ctx = namespaces_with_points();
  ctx.imported_records.put("Point", point_record("z"));
  ctx.imported_records.put("P", point_record("w"));
  Module m = with_context("let p: Point = 0\n", std::move(ctx));
  EXPECT_EQ(m.former->record_info("Point")->fields[0].name, "z");
  EXPECT_EQ(m.former->record_info("Point")->name, "Point");
  // The exported record calls itself `Point` but is stored under `P`; its info takes the name it
  // was imported under.
  EXPECT_EQ(m.former->record_info("P")->name, "P");
  EXPECT_TRUE(m.former->imported_nominals.count("P"));
  EXPECT_TRUE(m.former->imported_nominals.count("Point"));
}

TEST(ModuleContextTest, MethodsOfNamespacesUnderTheQualifiedName) {
  ModuleContext ctx;
  MethodInfo area{{}, {}, {}, Type::prim(PrimKind::Float), std::nullopt, 0};
  ctx.ns_methods["geo"]["Shape"].put("area", ExportedReceiverMethod{area});
  ctx.imported_methods["Circle"].put("area", ExportedReceiverMethod{area});
  Module m = with_context("", std::move(ctx));
  EXPECT_TRUE(m.former->methods.count({"geo.Shape", "area"}));
  // Unlike a record, a namespace's method gets no second entry under the bare receiver name.
  // `Circle` is bare because it was selected directly.
  EXPECT_FALSE(m.former->methods.count({"Shape", "area"}));
  EXPECT_TRUE(m.former->methods.count({"Circle", "area"}));
  // What counts is whether a context was supplied, not what the source holds: both modules are
  // empty.
  EXPECT_TRUE(m.former->module_context);
  EXPECT_FALSE(with_version("").former->module_context);
}

TEST(ModuleContextTest, QualifiedTypes) {
  ModuleContext ctx;
  // Alias bodies refer to their parameters by position, and the trailing number is the parameter
  // count. For `geo.Pair<int, string>`, variable 0 becomes `int` and variable 1 becomes `string`,
  // which gives `{ a: int, b: string }`.
  ctx.ns_aliases["geo"].put("Pair", ExportedAlias{Type::record(std::vector<std::string_view>{"a", "b"},
                                                               std::vector<Type>{Type::var(0), Type::var(1)}),
                                                  2});
  ctx.ns_records["geo"].put("Box", ExportedRecord{"Box", {{"v", Type::var(0), false}}, 1});
  ctx.ns_enums["geo"].put("Dir", ExportedEnum{"Dir", {{"N", {}}, {"S", {}}}, 0});
  // A type under an ambient namespace is taken as written: `amb.Whatever<int>` has no declaration
  // here and still forms without a diagnostic, while `nope.T` is reported.
  ctx.ambient_namespaces.insert("amb");
  ctx.imported_aliases.put("Pair", ExportedAlias{Type::var(0), 2});
  Module m = with_context(
      "let a: geo.Pair<int, string> = 0\n"
      "let b: geo.Pair<int> = 0\n"
      "let c: Pair<int> = 0\n"
      "let d: nope.T<Foo<Map<int>>> = 0\n"
      "let e: geo.Missing = 0\n"
      "let f: geo.Box<int> = 0\n"
      "let g: Box<int> = 0\n"
      "let h: amb.Whatever<int> = 0\n"
      "let i: geo.Dir = 0\n"
      "let j: geo.Box<int, int> = 0\n",
      std::move(ctx));
  const std::pair<std::string_view, std::string_view> types[] = {
      {"a", "{ a: int, b: string }"}, {"b", "?"}, {"c", "?"}, {"d", "?"}, {"e", "?"},
      {"f", "geo.Box<int>"}, {"g", "?"}, {"h", "amb.Whatever<int>"}, {"i", "geo.Dir"}, {"j", "?"},
  };
  for (const auto& [let, type] : types) EXPECT_EQ(m.display_let(let), type) << let;
  // The list follows the order of the `let`s. Row `d` accounts for two entries, one for `Map` and
  // one for `nope`; the undeclared `Foo` between them adds none.
  EXPECT_EQ(m.diagnostics(),
            (Lines{
                "QRN5022 `geo.Pair<int>` `geo.Pair` takes 2 type arguments, found 1",
                "QRN5022 `Pair` `Pair` takes 2 type arguments, found 1",
                "QRN5022 `Map` `Map` takes 2 type arguments, found 1",  // arguments are formed first
                "QRN5025 `nope.T<Foo<Map<int>>>` `nope` is not an imported namespace (§17)",
                "QRN5025 `geo.Missing` `Missing` is not an exported type of `geo` (§17)",
                "QRN5025 `Box` `Box` is not in scope in this module; its namespace import reaches it as `geo.Box`",
                "QRN5022 `geo.Box<int, int>` record `geo.Box` takes 1 type argument, found 2",
            }));
  // only the qualified spelling forms the instance
  EXPECT_NE(m.form_let("f"), m.form_let("g"));
  EXPECT_EQ(m.former->record_info_of(m.form_let("f"))->fields[0].ty, Type::prim(PrimKind::Int));
}

TEST(ModuleContextTest, LocalGenericAndImportedGenericAreTwoInstances) {
  ModuleContext ctx;
  ctx.ns_aliases["geo"];
  ctx.ns_records["geo"].put("Box", ExportedRecord{"Box", {{"v", Type::var(0), false}}, 1});
  Module m = with_context("record Box<T> { w: T }\nlet a: Box<int> = 0\nlet b: geo.Box<int> = 0\n", std::move(ctx));
  Type a = m.form_let("a"), b = m.form_let("b");
  EXPECT_EQ(display(a), "Box<int>");
  EXPECT_EQ(display(b), "geo.Box<int>");
  // Both instances have the argument `int`, so the record name alone keeps them apart. Mixing them
  // up would show `v` in place of `w`.
  EXPECT_EQ(m.former->record_info_of(a)->fields[0].name, "w");
  EXPECT_EQ(m.former->record_info_of(b)->fields[0].name, "v");
}

TEST(ModuleContextTest, BuiltinProtocols) {
  Module m = with_version("");
  ASSERT_TRUE(m.former->protocol("Show"));
  const ProtocolMethodSig& show = m.former->protocol("Show")->at("show");
  EXPECT_EQ(show.params, (std::vector<Type>{Type::var(0)}));
  EXPECT_EQ(show.result, Type::prim(PrimKind::String));
  EXPECT_EQ(m.former->protocol("Eq")->at("equals").required, 2u);
  EXPECT_EQ(m.former->protocol("Order")->at("compare").result, Type::prim(PrimKind::Int));
  // `JSON` is a known protocol with an empty method table, while an unknown name such as `Hash`
  // yields nothing at all; a caller has to tell the two apart.
  EXPECT_TRUE(m.former->protocol("JSON")->empty());
  EXPECT_FALSE(m.former->protocol("Hash"));
}

TEST(ModuleContextTest, ImportedGenericsInventParameterNames) {
  ModuleContext ctx;
  // The export carries a parameter count and no names, so names are made from the index: a count
  // of 2 gives `T0` and `T1`.
  ctx.imported_enums.put("E", ExportedEnum{"E", {{"A", {Type::var(0), Type::var(1)}}}, 2});
  Module m = with_context("", std::move(ctx));
  EXPECT_EQ(m.former->enum_info("E")->type_params, (std::vector<std::string>{"T0", "T1"}));
}

TEST(ExportNominals, CollectsWhatTypesNeed) {
  Module m = with_version(
      "enum List { Nil, Cons(int, List) }\n"
      "record User { name: string, tags: Array<Tag> }\n"
      "newtype Tag = string\n"
      "let u: Array<Option<User>> = 0\n"
      "let l: List = 0\n"
      "let n: Foo<Tag> = 0\n");
  ExportedNominals out;
  // The walk passes through `Array` and `Option` to `User`, then through the field type
  // `Array<Tag>` to the newtype `Tag`. A new collector is used for each type, so the sizes checked
  // below belong to one walk.
  m.former->collect_type_nominals(m.form_let("u"), out);
  EXPECT_TRUE(out.records.contains("User"));
  EXPECT_TRUE(out.newtypes.contains("Tag"));
  EXPECT_EQ(out.records.size(), 1u);
  ExportedNominals list;
  // `List` contains itself through `Cons`, so the walk has to end at a nominal it has already met.
  m.former->collect_type_nominals(m.form_let("l"), list);
  EXPECT_EQ(list.enums.size(), 1u);
  ExportedNominals named;
  m.former->collect_type_nominals(m.form_let("n"), named);
  // `Foo` is undeclared and adds no entry of its own, but its argument is still walked.
  EXPECT_TRUE(named.newtypes.contains("Tag"));
  EXPECT_TRUE(named.records.empty());
}

TEST(ExportNominals, SelectedEnumKeepsItsSourceName) {
  ModuleContext ctx;
  ctx.imported_enums.put("C", ExportedEnum{"Color", {{"Red", {}}}, 0});
  Module m = with_context("let c: C = 0\n", std::move(ctx));
  ExportedNominals out;
  m.former->collect_type_nominals(m.form_let("c"), out);
  // The enum was declared as `Color` and selected as `C`. It is collected under both keys, and the
  // entry under `C` still gives `Color` as its name.
  ASSERT_TRUE(out.enums.contains("C"));
  EXPECT_EQ(out.enums.find("C")->name, "Color");
  EXPECT_TRUE(out.enums.contains("Color"));
}

}  // namespace
}  // namespace quarn::check
