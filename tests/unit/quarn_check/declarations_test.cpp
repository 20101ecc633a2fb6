// Declaration frames, nominal names and reserved names, type aliases with
// their cycles and counts, nominal members, instances and base identities.
#include <gtest/gtest.h>

#include "check_support.h"

namespace quarn::check {
namespace {

using namespace testing;

// Repeats are reported and dropped, so later uses see the first declaration alone. `Pair<A, B, A>`
// is left with two parameters, which is why `Pair<int, string>` is accepted and `a` is `int`.
TEST(Frames, DuplicateAliasesAndParameters) {
  Module m = with_version(
      "type Id = int\n"
      "type Id = string\n"
      "type Pair<A, B, A> = { a: A, b: B }\n"
      "let x: Id = 0\n"
      "let p: Pair<int, string> = 0\n");
  EXPECT_EQ(m.diagnostics(),
            (Lines{"QRN5008 `Id` type alias `Id` is declared twice [first declaration `Id`]",
                   "QRN5022 `A` type parameter `A` is declared twice"}));
  // The primary label belongs to the repeat; the first declaration is the secondary label, shown
  // in brackets above.
  EXPECT_EQ(m.former->diagnostics[0].primary.message, "redeclared here");
  EXPECT_EQ(m.display_let("x"), "int");  // the first declaration stays
  EXPECT_EQ(m.display_let("p"), "{ a: int, b: string }");
}

// A refused declaration leaves the earlier meaning of its name in place: the alias `User` stays an
// `int`, and the enum `Color` is not replaced by the later record.
TEST(Frames, NominalNamesTakenAndReserved) {
  Module m = with_version(
      "type User = int\n"
      "record User { a: int }\n"
      "newtype Path = string\n"
      "enum File { A }\n"
      "enum Color { Some, A, A, B(int) }\n"
      "record Color { x: int }\n"
      "record Point { x: int, y: int, x: string }\n"
      "record R<T, T> { v: T }\n"
      "let u: User = 0\n");
  EXPECT_EQ(m.diagnostics(),
            (Lines{
                "QRN5022 `User` record name `User` collides with a type alias of the same name; choose another name",
                "QRN5022 `Path` newtype name `Path` collides with the builtin `Path` type; choose another name",
                "QRN5022 `File` enum name `File` collides with the builtin `File` type; choose another name",
                "QRN5022 `Some` enum variant `Some` collides with a reserved prelude constructor; choose another "
                "variant name",
                "QRN5008 `A` enum variant `A` is declared twice in `Color`",
                "QRN5008 `Color` nominal type `Color` is declared twice",
                "QRN5008 `x: string` record field `x` is declared twice in `Point`",
                "QRN5022 `T` type parameter `T` is declared twice",
            }));
  EXPECT_EQ(m.display_let("u"), "int");
  EXPECT_FALSE(m.former->is_record("User"));
  // Four variants are written. `Some` is reserved and the second `A` is a repeat, so both are left
  // out and `A` and `B(int)` remain.
  EXPECT_EQ(m.former->enum_info("Color")->variants.size(), 2u);
  const RecordInfo* point = m.former->record_info("Point");
  ASSERT_TRUE(point);
  // The second `x` is dropped along with its type, leaving `x: int` and `y: int`.
  EXPECT_EQ(point->fields.size(), 2u);
  EXPECT_EQ(point->fields[0].ty, Type::prim(PrimKind::Int));
  EXPECT_EQ(m.former->record_info("R")->type_params, (std::vector<std::string>{"T"}));
}

TEST(Frames, ReservedNameTable) {
  // The result is a phrase complete with its article, and an empty optional means the name is
  // free. Case matters: `File` is refused as an enum name in the test above, while `file` is free.
  EXPECT_EQ(reserved_type_name_kind("int"), "a primitive type");
  EXPECT_EQ(reserved_type_name_kind("Result"), "a builtin type constructor");
  EXPECT_EQ(reserved_type_name_kind("RoundingMode"), "the builtin `RoundingMode` type");
  EXPECT_EQ(reserved_type_name_kind("file"), std::nullopt);
  EXPECT_EQ(reserved_type_name_kind("Unit"), std::nullopt);
}

TEST(Frames, BlockAliasShadowsModuleAlias) {
  Module m = with_version("type Id = int\nfunction f() {\n  type Id = string\n  type Id = bool\n  let y: Id = 0\n}\n");
  // Item 0 is the module's alias and item 1 the function. Within its body, statements 0 and 1 are
  // the two aliases and statement 2 is the `let`.
  const auto& body = *m.program->items[1].kind.get<syntax::StmtKind::Function>().value.body;
  m.former->validate_aliases_in(TypeEnv{});
  // The frame has to be pushed before the block is collected, so that the block's `Id` shadows the
  // module's `Id` and does not count as a repeat of it. Validation then runs again for the new
  // frame.
  m.former->push_alias_frame();
  m.former->collect_frame({body.stmts.data(), body.stmts.size()});
  m.former->validate_aliases_in(TypeEnv{});
  const auto& let = body.stmts[2].kind.get<syntax::StmtKind::Let>();
  const auto& written = let.pattern.kind.get<syntax::PatternKind::Typed>().ty;
  // The same written type is formed twice, here and after the pop. It gives `string` while the
  // block's frame is in place and `int` once that frame is gone, so the result depends on the
  // frames and not on the syntax node.
  EXPECT_EQ(m.former->form(written, TypeEnv{}), Type::prim(PrimKind::String));
  m.former->pop_alias_frame();
  EXPECT_EQ(m.former->form(written, TypeEnv{}), Type::prim(PrimKind::Int));
  // only the repeat within the block is reported
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5008 `Id` type alias `Id` is declared twice [first declaration `Id`]"}));
  // The position is that of the second `Id` in the block, the one written with `bool`.
  EXPECT_EQ(m.former->diagnostics[0].primary.span.lo, m.source.find("Id = bool"));
}

TEST(Aliases, CyclesAndValidationOrder) {
  Module self = with_version("type A = A\n");
  self.former->validate_aliases_in(TypeEnv{});
  EXPECT_EQ(self.diagnostics(), (Lines{"QRN5023 `A` type alias `A` refers to itself (alias cycle)"}));
  // The cycle is cut with the error variable, so a later use of `A` gets a type and does not
  // recurse.
  EXPECT_EQ(self.former->exported_alias("A")->ty, Type::error_var());

  Module pair = with_version("type B = A\ntype A = B\n");
  pair.former->validate_aliases_in(TypeEnv{});
  EXPECT_EQ(pair.diagnostics(), (Lines{"QRN5023 `A` type alias `A` refers to itself (alias cycle)"}));
  // `A` sorts before `B`, so validation starts there, goes on to `B` and meets `A` again inside
  // the body of `B`. The report is placed on that reference, and the pair of aliases gets one
  // report, not two.
  EXPECT_EQ(pair.source.substr(pair.former->diagnostics[0].primary.span.lo, 10), "A\ntype A =");

  Module array = with_version("type A = Array<A>\n");
  array.former->validate_aliases_in(TypeEnv{});
  // Just the reference that closes the cycle is replaced; the `Array` around it stays.
  EXPECT_EQ(array.former->exported_alias("A")->ty, Type::ctor(CtorKind::Array, {Type::error_var()}));

  Module order = with_version("type Z = Map<int>\ntype A = Option\n");
  order.former->validate_aliases_in(TypeEnv{});
  // `Z` comes first in the source, but aliases are validated by name, so the report from `A`
  // leads.
  EXPECT_EQ(order.diagnostics(), (Lines{"QRN5022 `Option` `Option` takes 1 type argument, found 0",
                                        "QRN5022 `Map` `Map` takes 2 type arguments, found 1"}));
}

TEST(Aliases, ArgumentCounts) {
  Module m = with_version(
      "type List<T> = Array<T>\n"
      "type Plain = int\n"
      "let a: List<int> = 0\n"
      "let b: List = 0\n"
      "let c: List<int, string> = 0\n"
      "let d: Plain<int> = 0\n");
  m.former->validate_aliases_in(TypeEnv{});
  EXPECT_EQ(m.display_let("a"), "Array<int>");
  // A wrong count for an alias gives a numbered variable, not the plain `?` that a wrong count for
  // a record gives in `InstanceArgumentChecks`. `Plain` shows that an alias without parameters
  // refuses arguments too.
  EXPECT_EQ(m.display_let("b"), "?4294967295");
  EXPECT_EQ(m.display_let("c"), "?4294967295");
  EXPECT_EQ(m.display_let("d"), "?4294967295");
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5022 `List` type alias `List` takes 1 type argument, found 0",
                                    "QRN5022 `List` type alias `List` takes 1 type argument, found 2",
                                    "QRN5022 `Plain` type alias `Plain` takes 0 type arguments, found 1"}));
}

TEST(Aliases, MalformedBodyReportedForTheFieldAndForValidation) {
  Module m = with_version("type Bad = Map<int>\nrecord R { f: Bad }\n");
  m.former->validate_aliases_in(TypeEnv{});
  // Forming the field `f` expands `Bad` once and validation forms its body again, so one mistake
  // in the source is expected to be reported twice.
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5022 `Map` `Map` takes 2 type arguments, found 1",
                                    "QRN5022 `Map` `Map` takes 2 type arguments, found 1"}));
}

TEST(Aliases, EachFreshExpansionReportsItsBody) {
  // A sorts first, so both uses of B form B's body afresh; B's own
  // validation reports it once more.
  Module m = with_version("type B = Map<int>\ntype A = { a: B, b: B }\n");
  m.former->validate_aliases_in(TypeEnv{});
  EXPECT_EQ(m.diagnostics(), (Lines(3, "QRN5022 `Map` `Map` takes 2 type arguments, found 1")));
  EXPECT_EQ(display(m.former->exported_alias("A")->ty), "{ a: ?4294967295, b: ?4294967295 }");
}

TEST(Aliases, BlockAliasSeesTheFunctionsParameters) {
  Module m = with_version("type Box = Array<T>\n");
  TypeEnv env;
  Type t = Type::param("T", 4, "source:0:1:2");
  // `Box` declares no parameters, so its `T` can be found only in the environment passed to
  // validation. The resulting alias holds that very parameter type, scope identity included.
  env.put("T", t);
  m.former->validate_aliases_in(env);
  EXPECT_EQ(m.former->exported_alias("Box")->ty, Type::ctor(CtorKind::Array, {t}));
}

TEST(Aliases, UnvalidatedExportIsUnknown) {
  Module m = with_version("type A = int\n");
  // A declared alias that has not been validated exports as unknown with no parameters, while an
  // undeclared name gives an empty optional. Validation therefore has to come before export for
  // the real type to appear.
  EXPECT_EQ(m.former->exported_alias("A"), (ExportedAlias{Type::unknown(), 0}));
  EXPECT_EQ(m.former->exported_alias("B"), std::nullopt);
}

TEST(Nominals, MembersFormedAfterAllNames) {
  Module m = with_version(
      "record A { b: B }\n"
      "record B { x: int }\n"
      "record Box<T> { value: T }\n"
      "enum E { P(Pair<int, string>) }\n"
      "record Pair<X, Y> { x: X, y: Y }\n"
      "let box: Box<int> = 0\n"
      "let pair: Pair<int, string> = 0\n");
  // `A` refers to `B` before `B` is declared. This works because the names are all registered
  // before members are formed.
  EXPECT_EQ(m.former->record_info("A")->fields[0].ty, Type::inst(Kind::RecordInst, "B", {}));
  // The template keeps its parameter as variable 0; forming `Box<int>` puts `int` in that place in
  // the instance, and the template itself is unchanged.
  EXPECT_EQ(m.former->record_info("Box")->fields[0].ty, Type::var(0));
  Type box = m.form_let("box");
  EXPECT_EQ(display(box), "Box<int>");
  EXPECT_EQ(m.former->record_info_of(box)->fields[0].ty, Type::prim(PrimKind::Int));
  EXPECT_EQ(m.former->record_info_of(box)->name, "Box<int>");
  // The enum pass ran first: the cached instance keeps the placeholders.
  Type pair = m.form_let("pair");
  EXPECT_EQ(m.former->record_info_of(pair)->fields[0].ty, Type::unknown());
  EXPECT_TRUE(m.diagnostics().empty());
}

TEST(Nominals, InstanceArgumentChecks) {
  Module m = with_version(
      "record Point { x: int }\n"
      "record Pair<A, B> { a: A, b: B }\n"
      "record One<T> { v: T }\n"
      "let a: Point<int> = 0\n"
      "let b: Pair<int> = 0\n"
      "let c: One<int, int> = 0\n"
      "let d: One<Map<int>> = 0\n");
  EXPECT_EQ(m.display_let("a"), "?");
  EXPECT_EQ(m.display_let("b"), "?");
  EXPECT_EQ(m.display_let("c"), "?");
  EXPECT_EQ(m.display_let("d"), "?");
  // Row `d` gives two reports: the malformed `Map<int>` has its own, and the unknown type it
  // leaves behind is then refused as an argument of `One`.
  EXPECT_EQ(m.diagnostics(), (Lines{"QRN5022 `Point` record `Point` takes 0 type arguments, found 1",
                                    "QRN5022 `Pair` record `Pair` takes 2 type arguments, found 1",
                                    "QRN5022 `One` record `One` takes 1 type argument, found 2",
                                    "QRN5022 `Map` `Map` takes 2 type arguments, found 1",
                                    "QRN5022 `One` record `One` generic instantiation requires nameable type "
                                    "arguments"}));
}

TEST(Nominals, InstanceCache) {
  Module m = with_version("record Pair<A, B> { a: A, b: B }\nrecord P { x: int }\n");
  Former& f = *m.former;
  auto pair_args = std::vector<Type>{Type::prim(PrimKind::Int), Type::prim(PrimKind::String)};
  std::optional<RecordInfo> first = f.record_instance("Pair", pair_args, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "Pair<int, string>");
  // An instance has its arguments filled in, so it no longer has parameters of its own.
  EXPECT_TRUE(first->type_params.empty());
  EXPECT_EQ(f.records.instance_count(), 1u);
  // The second request with equal arguments returns an equal record and the count stays at 1, so
  // the instance came from the cache.
  EXPECT_EQ(f.record_instance("Pair", pair_args, {}), first);
  EXPECT_EQ(f.records.instance_count(), 1u);
  // a plain non-generic use is the declaration itself, nothing cached
  EXPECT_EQ(f.record_instance("P", {}, {}), *f.record_info("P"));
  EXPECT_EQ(f.records.instance_count(), 1u);
  // an unresolved variable is a nameable argument; `?` is not
  EXPECT_TRUE(f.record_instance("Pair", {Type::var(0), Type::var(1)}, {}));
  EXPECT_FALSE(f.record_instance("Pair", {Type::unknown(), Type::var(1)}, {}));
  // An undeclared record gives an empty optional.
  EXPECT_FALSE(f.record_instance("Nope", {}, {}));
}

TEST(Nominals, CacheIsKeyedByStructureNotText) {
  Module m = with_version("record Box<T> { v: T }\n");
  Former& f = *m.former;
  Type i = Type::prim(PrimKind::Int), s = Type::prim(PrimKind::String);
  Type fn_i = Type::fn({}, std::nullopt, i);
  Type fn_s = Type::fn({}, std::nullopt, s);
  // "() -> int | () -> string" either way
  Type union_of_fns = Type::union_of({fn_i, fn_s});
  Type fn_to_union = Type::fn({}, std::nullopt, Type::union_of({i, fn_s}));
  // This guards the premise of the test: the two types differ in structure but print alike. A
  // cache keyed by text would hand the second request the first one's field type.
  ASSERT_EQ(display(union_of_fns), display(fn_to_union));
  auto a = f.record_instance("Box", {union_of_fns}, {});
  auto b = f.record_instance("Box", {fn_to_union}, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fields[0].ty, union_of_fns);
  EXPECT_EQ(b->fields[0].ty, fn_to_union);
  EXPECT_EQ(a->name, b->name);  // the text stays what messages show
  EXPECT_EQ(f.records.instance_count(), 2u);
}

TEST(Nominals, ScopeIdentityArgumentsAreRebuilt) {
  Module m = with_version("record Box<T> { v: T }\n");
  Former& f = *m.former;
  Type t = Type::param("T", 1, "source:0:1:2");
  // The result is dropped on purpose. The call gives the cache its chance to keep the instance, so
  // that the later request would show it if it had.
  f.record_instance("Box", {t}, {});
  // the template changes; an argument with scope identity is never served from the cache
  f.records.find_mut("Box")->fields[0].ty = Type::ctor(CtorKind::Array, {Type::var(0)});
  EXPECT_EQ(f.record_instance("Box", {t}, {})->fields[0].ty, Type::ctor(CtorKind::Array, {t}));
}

TEST(Nominals, Substitution) {
  Type i = Type::prim(PrimKind::Int);
  Type u = Type::union_of({i, Type::var(0)});
  // Filling variable 0 of `int | ?0` with `int` gives `int | int`, and the union collapses to
  // plain `int`.
  EXPECT_EQ(substitute(u, std::vector<Type>{i}), i);
  // With one argument, variable 1 is out of range. `substitute` leaves it as it is, while
  // `substitute_params` turns it into unknown.
  EXPECT_EQ(substitute(Type::var(1), std::vector<Type>{i}), Type::var(1));
  EXPECT_EQ(substitute_params(Type::var(1), std::vector<Type>{i}), Type::unknown());
  Type inner = Type::inst(Kind::RecordInst, "Box", std::vector<Type>{Type::var(0)});
  EXPECT_EQ(substitute(inner, std::vector<Type>{i}), Type::inst(Kind::RecordInst, "Box", std::vector<Type>{i}));
  // `substitute_params` does not descend into the arguments of a record instance, so the variable
  // inside `Box` survives, whereas `substitute` replaces it.
  EXPECT_EQ(substitute_params(inner, std::vector<Type>{i}), inner);
  EXPECT_EQ(nominal_instance_id("Pair", std::vector<Type>{i, Type::ctor(CtorKind::Option, {i})}),
            "Pair<int, Option<int>>");
  // Without arguments the id is the bare name, with no empty brackets.
  EXPECT_EQ(nominal_instance_id("Pair", {}), "Pair");
}

}  // namespace
}  // namespace quarn::check
