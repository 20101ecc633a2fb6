// The type context of lowered units and the module views over it: what each
// table holds for small programs of one or more modules, and the texts of
// the record-default support and method identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "quarn_emit/emitter.h"
#include "cpu_clock.h"
#include "quarn_emit/type_ctx.h"
#include "quarn_lower/lower.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::emit {
namespace {

// A unit lowered without checking (several programs here are refused by the
// checker on purpose), its entry file `main.qrn`.
struct Unit {
  // Declared before `ctx`, so it is destroyed after it: the trees and texts outlive the tables
  // built from them.
  hir::LoweredUnit unit;
  TypeCtx ctx;
  // The entry module is found under the empty name, not under `main`; the others go by the name
  // they are imported by, such as `util`.
  const ModuleTypeCtx& module(const std::string& name) const { return ctx.modules.at(name); }
  // Gives the first module whose entry flag matches. With `false` in a unit of several imported
  // modules that is just whichever comes first, so a test that needs a particular one searches
  // `unit.modules` by name instead.
  const hir::LoweredModule& lowered(bool entry) const {
    for (const hir::LoweredModule& m : unit.modules)
      if (m.is_entry == entry) return m;
    throw std::runtime_error("no such module");
  }
};

// Runs the whole front half on texts held in memory: resolve from `main.qrn`, lower, then build
// the type context. The map must therefore hold a `main.qrn`. A lowering error is thrown with its
// display text, which fails the calling test before it can read half-made tables.
Unit lower_files(const std::map<std::string, std::string>& files) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  resolve::ResolveOutput resolved =
      resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
  lower::Lowered lowered = lower::lower_resolved_compat(resolved);
  if (const auto* error = std::get_if<lower::LowerError>(&lowered)) throw std::runtime_error(lower::display(*error));
  // The unit goes into its final holder first and the context is built from the modules there,
  // because the tests read tables, trees and texts side by side.
  Unit u{std::move(std::get<hir::LoweredUnit>(lowered)), {}};
  u.ctx = build_type_ctx(u.unit.modules);
  return u;
}

Unit lower_main(const std::string& source) { return lower_files({{"main.qrn", source}}); }

// Joins names with commas in the container's own order, which the expected strings rely on: name
// order for the tables, source order for a plain list of bound names. A map contributes its keys.
template <class Set>
std::string joined(const Set& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ",";
    // Decided while compiling, for each container type: only map entries have a `first`, and the
    // branch not taken is never instantiated, so plain strings pass through the same template.
    if constexpr (requires { n.first; }) out += n.first;
    else out += n;
  }
  return out;
}

// Each case names the full contents of all three tables, so it also shows where a name must not
// be. Once poisoned, a name is gone from the usable aliases: with `A` declared twice and `B` once,
// `aliases` holds only `B` and `poisoned` only `A`.
TEST(TypeCtx, AliasTablesAndPoisonedNames) {
  struct Case {
    const char* name;
    std::string source;
    std::string aliases, generic, poisoned;
  } cases[] = {
      {"plain and generic aliases", "type Id = int\ntype Pair<T> = { a: T, b: T }\n", "Id", "Pair", ""},
      {"a second top-level declaration poisons the name", "type A = int\ntype A = string\ntype B = int\n", "B", "",
       "A"},
      {"a declaration in a function body poisons the top-level one",
       "type A = int\nfunction f() -> int { type A = string\n 1 }\n", "", "", "A"},
      {"a declaration in a lambda body inside a match arm poisons it",
       "type A = int\nlet g = match 1 {\n case _ => () => { type A = bool\n 1 }\n}\n", "", "", "A"},
      {"an alias declared only inside a block is poisoned all the same", "let x = { type Local = int\n 1 }\n", "", "",
       "Local"},
      {"an exported alias counts as a top-level one", "export type E = int\ntype E = bool\n", "", "", "E"},
      {"alias cycles are entered as written, never expanded", "type A = B\ntype B = A\n", "A,B", "", ""},
  };
  for (const Case& c : cases) {
    Unit u = lower_main(c.source);
    const AliasTables& t = *u.module("").alias_tables;
    EXPECT_EQ(joined(t.aliases), c.aliases) << c.name;
    EXPECT_EQ(joined(t.generic_aliases), c.generic) << c.name;
    EXPECT_EQ(joined(t.poisoned), c.poisoned) << c.name;
  }
}

// The spelling test that lets whole-tree walks be skipped must never miss a
// spelling: wherever the word lies (start, end, inside a longer name, right
// after a near miss of its rarest byte), and it may say no only when the
// bytes are truly absent.
TEST(TypeCtx, SourceSpellingsAreNeverMissed) {
  struct Case {
    const char* name;
    std::string source, word;
    bool spelt;
  } cases[] = {
      {"at the very start", "type A = int\n", "type", true},
      {"inside a longer name", "let typed = 1\n", "type", true},
      {"its rarest byte alone", "let t = 1\nlet y = 2\n", "type", false},
      {"a sign word after a near miss", "let a = 1 >= 0\nlet f = (x) => x\n", "=>", true},
      {"only the near miss", "let a = 1 >= 0\n", "=>", false},
      {"the last byte of the text", "let r = Ok(1)?", "?", true},
      {"absent", "let n = 5\nn + 1\n", "return", false},
      {"a keyword the module uses", "let n = 5\nreturn n\n", "return", true},
  };
  for (const Case& c : cases) {
    Unit u = lower_main(c.source);
    // Stricter than the promise callers may rely on: a wrong yes would only cost a needless walk,
    // but for these texts the answer must be exact in both directions.
    EXPECT_EQ(source_may_spell(u.lowered(true).text, c.word), c.spelt) << c.name;
  }
}

// The same over texts long enough to be scanned in blocks: the word at
// every offset across the first blocks, a near miss that has only its
// first and last bytes in place, and the word as the text's last bytes.
TEST(TypeCtx, SourceSpellingsAtEveryOffsetOfALongText) {
  // Closes the string literal the word sits in and adds a second one, so at least forty more bytes
  // follow the word and a scan by blocks does not meet the end of the text near it.
  const std::string after = "\"\nlet t = \"" + std::string(40, 'y') + "\"\n";
  for (size_t pad = 0; pad < 40; ++pad) {
    // The opening `let s = "` is 9 bytes long, so the word starts at offset 9 + pad and moves
    // through offsets 9 to 48, one byte at a time.
    const std::string before = "let s = \"" + std::string(pad, 'x');
    for (const std::string word : {"defer", "=>", "concurrent", "protocol", "?"}) {
      Unit spelt = lower_main(before + word + after);
      EXPECT_TRUE(source_may_spell(spelt.lowered(true).text, word)) << word << " after " << pad;
      // A near miss has to keep both its first and last byte while the second one changes. `=>`
      // has no byte between the two and `?` has no second byte at all, so neither can make one.
      if (word.size() < 3) continue;
      std::string miss = word;
      // For example `defer` becomes `d#fer`. The rest of the program spells none of the words, so
      // a yes could come only from taking the two outer bytes as proof.
      miss[1] = '#';
      Unit missed = lower_main(before + miss + after);
      EXPECT_FALSE(source_may_spell(missed.lowered(true).text, word)) << word << " after " << pad;
    }
    // No newline follows, so the `?` is the very last byte, at offset 13 + pad. A scan that stops
    // a block short of the end would miss it.
    Unit last = lower_main("let r" + std::string(pad, 'x') + " = Ok(1)?");
    EXPECT_TRUE(source_may_spell(last.lowered(true).text, "?")) << pad;
    EXPECT_TRUE(source_may_spell(last.lowered(true).text, "(1)?")) << pad;
    // The first four bytes match up to the end of the text and the fifth has nothing left to
    // match: the answer must be no, without comparing beyond the text.
    EXPECT_FALSE(source_may_spell(last.lowered(true).text, "(1)?!")) << pad;
  }
}

TEST(TypeCtx, EnumVariantsAndMethodIdentities) {
  // The four types cover the ways to an identity: `E` and `N` have an impl of their own, `F` only
  // a protocol's, and `R` none at all.
  Unit u = lower_main(
      "enum E { A, Ok, B(int, int), None }\nenum F { X }\nrecord R { a: int }\nnewtype N = int\n"
      "impl E { function f(self) -> int { 1 } }\nimpl Show<F> { function show(x: F) -> string { \"\" } }\n"
      "impl N { function g(self) -> int { 1 } }\n");
  const ModuleTypeCtx& m = u.module("");
  const EnumDef& e = m.enums.at("E");
  // Prelude variant names keep their place but are not entered.
  EXPECT_EQ(joined(e.variants), "A,B");
  EXPECT_EQ(e.variants.at("A").index, 0u);
  // The index is the place in the declaration, not among the entered variants: `A` is 0, `Ok`
  // takes 1 although it is left out, and so `B` is 2.
  EXPECT_EQ(e.variants.at("B").index, 2u);
  EXPECT_EQ(e.variants.at("B").arity, 2u);
  // The entry module's name is empty, so `__entry__` stands in its place before the `::`. The `-`
  // gives a missing identity a text of its own to compare.
  EXPECT_EQ(e.method_identity.value_or("-"), "__entry__::E");
  // A protocol impl gives no method identity.
  EXPECT_EQ(m.enums.at("F").method_identity.value_or("-"), "-");
  EXPECT_EQ(m.records.at("R").method_identity.value_or("-"), "-");
  EXPECT_EQ(m.newtypes.at("N").method_identity.value_or("-"), "__entry__::N");
  EXPECT_EQ(m.records.at("R").module, "");
}

// The name counts answer by name whatever the table's growth did to where
// a name sits: counts, a taking away that stops at zero, marks, and names
// that share a prefix, differ only in their last byte or are empty.
TEST(TypeCtx, NameCountsByName) {
  NameCounts counts;
  // Asked before anything is added: a table with no entries must answer zero and unmarked, and the
  // `take` below must leave it that way.
  EXPECT_EQ(counts.count("a"), 0u);
  EXPECT_FALSE(counts.marked("a"));
  counts.take("a");  // nothing to take
  std::vector<std::string> names;
  // Enough names to make the table grow several times over, sharing the prefix `n`. The empty name
  // then lands at index 3000, which makes it counted once and marked, and the bare `n` at 3001,
  // counted twice and unmarked.
  for (int i = 0; i < 3000; ++i) names.push_back("n" + std::to_string(i));
  names.push_back("");
  names.push_back("n");
  // Name i is added i % 3 + 1 times; every fifth one is marked.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t k = 0; k <= i % 3; ++k) counts.add(names[i]);
  // Marks are set in a second pass, after every count, so they fall on entries that growth may
  // already have moved. Counts and marks repeat every 3 and 5 names, so a name answered from
  // another's entry is likely to show.
  for (size_t i = 0; i < names.size(); i += 5) counts.mark(names[i]);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(counts.count(names[i]), i % 3 + 1);
    EXPECT_EQ(counts.marked(names[i]), i % 5 == 0);
    EXPECT_TRUE(counts.contains(names[i]));
  }
  // Near misses of names that are there: one past the last number, a digit doubled, another first
  // letter, and a trailing space.
  for (const char* absent : {"n3000", "n00", "m1", "n1 "}) EXPECT_FALSE(counts.contains(absent)) << absent;
  // Index 2 gives 2 % 3 + 1 = 3 additions, so the fourth `take` meets a count of zero and must
  // leave it there instead of wrapping round to a huge unsigned number.
  for (int k = 0; k < 4; ++k) counts.take("n2");  // added three times
  EXPECT_EQ(counts.count("n2"), 0u);
  EXPECT_FALSE(counts.contains("n2"));
  // A name counted down to zero has to start again from one, with nothing left over from its
  // earlier additions.
  counts.add("n2");
  EXPECT_EQ(counts.count("n2"), 1u);
  // Marking an unseen name keeps it uncounted.
  counts.mark("fresh");
  EXPECT_TRUE(counts.marked("fresh"));
  EXPECT_EQ(counts.count("fresh"), 0u);
}

// Which names count as bound once: every kind of top-level binding counts,
// imports and exports included, and an or-pattern's names once each.
TEST(TypeCtx, TopNameCountsFollowTheBindingList) {
  struct Case {
    const char* name;
    std::string source;
    // Not a full listing: only these names are asked for. A zero states that the name is not bound
    // at top level, as for the variant `A` and the field `x`.
    std::vector<std::pair<std::string, uint32_t>> counts;
  } cases[] = {
      {"lets, consts and functions", "let a = 1\nconst a = 2\nfunction f() -> int { 1 }\nlet b = 3\n", {{"a", 2}, {"f", 1}, {"b", 1}}},
      {"declarations", "record R { x: int }\nenum E { A }\ntype T = int\nnewtype N = int\nlet R = 1\n",
       {{"R", 2}, {"E", 1}, {"T", 1}, {"N", 1}, {"A", 0}, {"x", 0}}},
      {"exported", "export let a = 1\nexport function a() -> int { 1 }\n", {{"a", 2}}},
      {"destructuring", "let [p, q] = [1, 2]\nlet {p: r} = {p: 1}\n", {{"p", 1}, {"q", 1}, {"r", 1}}},
  };
  for (const Case& c : cases) {
    Unit u = lower_main(c.source);
    const ModuleTypeCtx& m = u.module("");
    // A second way to the same numbers: the flat list repeats a name once per binding, so counting
    // its occurrences must agree with the table. In the destructuring case `p` comes to 1, from
    // `[p, q]` alone, since in `{p: r}` it is a field name and only `r` is bound.
    const std::vector<std::string> listed = module_top_bound_names(*u.lowered(true).program.tree, u.lowered(true).text);
    for (const auto& [name, n] : c.counts) {
      EXPECT_EQ(m.top_names().count(name), n) << c.name << ": " << name;
      // Counted alone, before any table is made, the name counts the same.
      ModuleTypeCtx alone = m;
      alone.top_names_.reset();
      alone.single_counts_ = 0;
      EXPECT_EQ(alone.top_count(name), n) << c.name << ": " << name;
      // Asking for one name must not have built the whole table as a side effect.
      EXPECT_FALSE(alone.top_names_) << c.name << ": " << name;
      EXPECT_EQ(static_cast<uint32_t>(std::count(listed.begin(), listed.end(), name)), n) << c.name << ": " << name;
    }
  }
}

// A self default is a record field whose default is the bare name, parentheses allowed, of an
// earlier immutable let bound once. The cell name joins its prefix with the mangled module name
// and the mangled let name: `_q_` for the entry's empty name, then `_q_62617365` for the bytes of
// `base`.
TEST(TypeCtx, UniqueLetsAndSelfDefaults) {
  struct Case {
    const char* name;
    std::string source;
    std::string unique, self_defaults;  // self_defaults: "Record:let=cell;..."
    bool counted = true;                // whether the top-level names were counted to find them
  } cases[] = {
      {"a default reading an earlier unique let", "let base = 1\nrecord R { a: int = (base), b: int = base }\n",
       "base", "R:base=__quarn_self_default__q___q_62617365"},
      {"the let declared after the record gives none", "record R { a: int = base }\nlet base = 1\n", "base", ""},
      {"a name bound twice at top level is not unique", "let base = 1\nconst base = 2\nrecord R { a: int = base }\n",
       "", ""},
      {"a mutable let is not unique", "let mut base = 1\nrecord R { a: int = base }\n", "", "", false},
      {"a typed let counts", "let base: int = 1\nrecord R { a: int = base }\n", "base",
       "R:base=__quarn_self_default__q___q_62617365"},
      {"a later record's default reads a let declared between records",
       "let a = 1\nrecord P { x: int = 1 }\nlet base = 2\nrecord R { b: int = base, c: int = a, d: int = x }\n", "base",
       "R:base=__quarn_self_default__q___q_62617365;R:a=__quarn_self_default__q___q_61"},
      {"each record lists only the names its own defaults read",
       "let base = 1\nlet a = 2\nrecord P { x: int = a }\nrecord R { y: int = base }\n", "base",
       "P:a=__quarn_self_default__q___q_61;R:base=__quarn_self_default__q___q_62617365"},
      {"records without a bare-name default", "let base = 1\nrecord R { a: int = 1, b: int = base + 1 }\n", "base", "",
       false},
  };
  for (const Case& c : cases) {
    Unit u = lower_main(c.source);
    const ModuleTypeCtx& m = u.module("");
    // Read before `unique_let` is called, so it tells what building the context counted by itself.
    // The two cases that expect no count have no bare-name default reading an immutable let.
    EXPECT_EQ(m.top_names_.has_value(), c.counted) << c.name;
    // Only `base` is asked about, so the column is not a list of all unique lets: in the case with
    // a let between records, `a` is unique as well but does not appear.
    EXPECT_EQ(m.unique_let("base") ? "base" : "", c.unique) << c.name;
    // `R` is a record in every case, bound once in each, and still no let.
    EXPECT_FALSE(m.unique_let("R")) << c.name;
    std::string got;
    // Lets come in the order the defaults read them, not in the order they are declared: `b =
    // base, c = a` gives `base` before `a`. A let read by two fields is listed once, and `d = x`
    // adds nothing because `x` is only a field of another record.
    for (const auto& [record, list] : m.self_defaults)
      for (const SelfDefault& d : list) got += (got.empty() ? "" : ";") + record + ":" + d.first + "=" + d.second;
    EXPECT_EQ(got, c.self_defaults) << c.name;
  }
}

// A thunk is made only for a default that has to run as code after the names it reads are bound.
// Bare names, members of a let and foldable constants are handled where the record is built, so `k
// + 1` over a let needs one while `B * 2 + 1` over a const does not.
TEST(TypeCtx, RecordDefaultThunks) {
  struct Case {
    const char* name;
    std::string source;
    // The cell name mangles module, record and field in turn: `_q_`, `_q_52` for `R`, `_q_61` for
    // `a`. The key writes the same three plainly, and the entry's empty module name is why four
    // colons stand together before `R`.
    std::string thunks;  // "field|cell|key|label" per thunk, ";" between
  } cases[] = {
      {"literals and collections of literals need none",
       "record R { a: int = 1, b: string = \"x\", c: Array<int> = [1, 2], d: int = -(1 + 2) }\n", ""},
      {"a call runs as code", "function f() -> int { 1 }\nrecord R { a: int = f() }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
      {"a read of a let mut declared before", "let mut n = 1\nrecord R { a: int = n + 1 }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
      {"a read of a name bound after the record gives none", "let mut n = 1\nrecord R { a: int = n + later }\nlet later = 2\n",
       ""},
      {"a read of an immutable let under an operator runs as code", "let k = 1\nrecord R { a: int = k + 1 }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
      {"a payloadless variant runs as code", "enum Color { Red }\nrecord R { a: Color = Color.Red }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
      {"an interpolation runs as code", "const B = 1\nrecord R { a: string = \"v{B}\" }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
      {"the module's constants under operators are folded where the record is built",
       "const B = 1\nrecord R { a: int = B * 2 + 1, b: int = -B }\n", ""},
      {"a bare name and a member of a let are read where the record is built",
       "let k = 1\nlet cfg = { port: 1 }\nrecord R { a: int = k, b: int = cfg.port }\n", ""},
      {"a name the default binds itself is not read from outside",
       "record R { f: (int) -> int = (later) => later }\nlet later = 2\n",
       "f|__quarn_record_default__q___q_52__q_66|__quarn_record_default::::R::f|R.f default"},
      {"a default reading its own record's name refers to nothing after it", "record R { a: int = R.x }\n", ""},
      {"a record of literal defaults before one whose default runs code",
       "record P { x: int = 1 }\nfunction f() -> int { 1 }\nrecord R { a: int = f() }\nrecord S { b: int = 2 }\n",
       "a|__quarn_record_default__q___q_52__q_61|__quarn_record_default::::R::a|R.a default"},
  };
  for (const Case& c : cases) {
    Unit u = lower_main(c.source);
    std::string got;
    for (const auto& [record, list] : u.module("").record_default_thunks)
      for (const RecordDefaultThunk& t : list)
        got += (got.empty() ? "" : ";") + t.field + "|" + t.cell + "|" + t.key + "|" + t.label;
    EXPECT_EQ(got, c.thunks) << c.name;
  }
}

TEST(TypeCtx, ExportsAndNamespaceImports) {
  // The record `Uses` reads `util.hidden` twice, once bare and once under further members, and
  // `util.shown` in parentheses. That makes one name to publish: the repeat adds no second entry,
  // and `shown` is exported already.
  Unit u = lower_files({
      {"main.qrn",
       "import util\nimport geo as g\nimport shapes { Color as Hue, P }\nenum Local { Red }\n"
       "record Uses { a: int = util.hidden, b: int = (util.shown), c: int = util.hidden.x.y }\n"},
      {"util.qrn", "let hidden = 1\nexport let shown = 2\nexport const k = 3\n"},
      {"geo.qrn", "export record Q { a: int }\nimpl Q { export function area(self) -> int { 1 } }\n"},
      {"shapes.qrn",
       "export enum Color { Red, Green }\nexport record P { x: int }\nexport type T = int\n"
       "impl P { export function norm(self) -> int { 1 }\n function hidden(self) -> int { 2 } }\n"
       "impl Color { export function name(self) -> string { \"\" } }\n"},
  });
  const ModuleTypeCtx& util = u.module("util");
  EXPECT_EQ(joined(util.exported_values), "k,shown");
  // Only the unexported let that another module's default reads is published.
  ASSERT_EQ(util.self_default_exports.size(), 1u);
  EXPECT_EQ(util.self_default_exports[0].first, "hidden");
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end and compare as empty. It is 1 for that byte plus 30 for `quarn.self-default.util.hidden`.
  EXPECT_EQ(util.self_default_exports[0].second, std::string("\0quarn.self-default.util.hidden", 31));
  const ModuleTypeCtx& shapes = u.module("shapes");
  // Enums, records and aliases all count as types; the line after it narrows the same exports to
  // records.
  EXPECT_EQ(joined(shapes.exported_types), "Color,P,T");
  EXPECT_EQ(joined(shapes.exported_records), "P");
  // The method `hidden` of the same impl lacks `export`, so it is left out here, though it does
  // turn up among the unit-wide method names further down.
  EXPECT_EQ(joined(shapes.exported_methods.at("P")), "norm");
  EXPECT_EQ(joined(shapes.exported_methods.at("Color")), "name");
  const ModuleTypeCtx& main = u.module("");
  // A namespace goes by its local name, so `geo` appears as `g`. The import of `shapes` selects
  // names and binds no namespace.
  EXPECT_EQ(joined(main.namespace_imports()), "g,util");
  // A binding name bound twice at top level is no usable namespace.
  Unit twice = lower_files({{"main.qrn", "import util\nimport lib as l\nlet util = 1\n"}, {"util.qrn", ""}, {"lib.qrn", ""}});
  EXPECT_EQ(joined(twice.module("").namespace_imports()), "l");
  // The namespaces' names are counted together: a name two imports bind is
  // no usable namespace either, with few imports or with many.
  struct Namespaces {
    const char* name;
    std::string main;
    const char* usable;
  } namespaces[] = {
      {"one name, two imports", "import util\nimport lib as util\nimport geo\n", "geo"},
      {"many, one shadowed by a let", "import a\nimport b\nimport c\nimport d\nimport e as util\nlet c = 1\n",
       "a,b,d,util"},
      {"many, one name twice", "import a\nimport b\nimport c\nimport d\nimport e as a\n", "b,c,d"},
  };
  for (const Namespaces& c : namespaces) {
    std::map<std::string, std::string> files{{"main.qrn", c.main}};
    // Every module a case might import is supplied as an empty file, so each import finds its
    // target and only the binding names decide the outcome.
    for (const char* m : {"util", "lib", "geo", "a", "b", "c", "d", "e"}) files[std::string(m) + ".qrn"] = "";
    EXPECT_EQ(joined(lower_files(files).module("").namespace_imports()), c.usable) << c.name;
  }

  // The entry's view: imported enums under their local names, methods of
  // the selected types, the protocols always there.
  const hir::LoweredModule& entry = u.lowered(true);
  Aliases view = Aliases::collect(*entry.program.tree, entry.text, u.ctx, "");
  EXPECT_EQ(joined(*view.enums), "Hue,Local");
  // The key is the importer's name for the enum, while the definition keeps the declared one. Code
  // that needs the type's identity has to read it from the definition.
  EXPECT_EQ(view.enums->at("Hue").name, "Color");
  // Origins list only what came in by import, so `Local`, declared in the entry itself, is absent.
  EXPECT_EQ(joined(view.origins->enums), "Hue");
  EXPECT_EQ(joined(view.origins->records), "P");
  // Every method of the unit, exported or not, imported or not: a call
  // dispatches on its receiver's identity, whatever reached this module.
  EXPECT_EQ(joined(*view.method_names), "area,hidden,name,norm");
  // Three modules are not the entry here, so `lowered(false)` could return any of them; the name
  // picks the right one.
  const hir::LoweredModule* util_lowered = nullptr;
  for (const hir::LoweredModule& m : u.unit.modules)
    if (m.name == "util") util_lowered = &m;
  ASSERT_NE(util_lowered, nullptr);
  EXPECT_EQ(joined(*Aliases::collect(*util_lowered->program.tree, util_lowered->text, u.ctx, "util").method_names),
            "area,hidden,name,norm");
  EXPECT_EQ(joined(*view.protocol_names), "Eq,Order,Show");
  // The names come back as quoted literals of the declared names, hence `"Color"` for the enum
  // known here as `Hue`. A prelude variant such as `Ok` belongs to no declared enum.
  EXPECT_EQ(enums_declaring_variant(view, "Red"), (std::vector<std::string>{"\"Color\"", "\"Local\""}));
  EXPECT_EQ(enums_declaring_variant(view, "Green"), std::vector<std::string>{"\"Color\""});
  EXPECT_TRUE(enums_declaring_variant(view, "Ok").empty());

  // Views of nested bodies share every table.
  Aliases body = view.with_body({"T"}, true);
  // Pointers are compared, not contents: a body's view must refer to the same tables, so that
  // making one for each nested body copies none of them.
  EXPECT_EQ(body.alias_tables.get(), view.alias_tables.get());
  EXPECT_EQ(body.enums.get(), view.enums.get());
  EXPECT_EQ(body.type_params, std::vector<std::string>{"T"});
  EXPECT_TRUE(body.body_flag);
}

TEST(TypeCtx, ViewsOfTheDeclaringModuleKeepBothPoisonLists) {
  Unit u = lower_files({
      {"main.qrn", "import lib { R }\ntype A = int\ntype A = bool\nenum Own { X }\n"},
      {"lib.qrn", "export record R { a: int }\ntype B = int\nfunction f() -> int { type B = string\n 1 }\n"},
  });
  const hir::LoweredModule& entry = u.lowered(true);
  Aliases view = Aliases::collect(*entry.program.tree, entry.text, u.ctx, "");
  // The new view takes its records and enums from `lib` but joins the poisoned names of both
  // modules: `A`, declared twice in the entry, and `B`, declared again inside a function of `lib`.
  Aliases lib = view.with_def_module(u.module("lib"));
  EXPECT_EQ(joined(lib.alias_tables->poisoned), "A,B");
  EXPECT_EQ(joined(*lib.records), "R");
  EXPECT_TRUE(lib.enums->empty());
  // Seen from `lib`, its own `R` is a declaration and not an import, so it has no origin.
  EXPECT_TRUE(lib.origins->records.empty());
  // Making the other view must leave the first as it was, with `R` still reached by import and
  // still recorded as belonging to `lib`.
  EXPECT_EQ(joined(*view.records), "R");
  EXPECT_EQ(view.records->at("R").module, "lib");
}

TEST(TypeCtx, ViewLookupsByNameAgreeWithTheTables) {
  // Enough declarations that names share slots of the index; a selected
  // import enters under its local name.
  std::string main = "import lib { R as Imported, E }\n";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    main += "record R" + n + " { a: int }\nenum E" + n + " { A" + n + " }\nnewtype N" + n + " = int\n";
  }
  main += "impl R3 { function area(self) -> int { 1 } }\n";
  Unit u = lower_files({
      {"main.qrn", main},
      {"lib.qrn", "export record R { a: int }\nexport enum E { X }\nrecord Own { b: int }\n"},
  });
  const hir::LoweredModule& entry = u.lowered(true);
  const Aliases view = Aliases::collect(*entry.program.tree, entry.text, u.ctx, "");
  const Aliases body = view.with_body({"T"}, true);
  const Aliases lib = view.with_def_module(u.module("lib"));
  // Near misses of bound names, but not absent from every view: `R` and `Own` exist in `lib`. The
  // checks below therefore compare with what the table itself says instead of expecting null.
  const std::vector<std::string> absent = {"", "R", "R40", "r0", "Own", "E40", "N", "area "};
  for (const Aliases* v : {&view, &body, &lib}) {
    // Addresses are compared, so the lookup must hand out the table's own entry; an equal
    // definition from elsewhere would not do.
    for (const auto& [name, def] : *v->records) EXPECT_EQ(v->find_record(name), &def) << name;
    for (const auto& [name, def] : *v->enums) EXPECT_EQ(v->find_enum(name), &def) << name;
    for (const auto& [name, def] : *v->newtypes) EXPECT_EQ(v->find_newtype(name), &def) << name;
    for (const std::string& name : absent) {
      EXPECT_EQ(v->find_record(name) != nullptr, v->records->contains(name)) << name;
      EXPECT_EQ(v->find_enum(name) != nullptr, v->enums->contains(name)) << name;
      EXPECT_EQ(v->find_newtype(name) != nullptr, v->newtypes->contains(name)) << name;
    }
    EXPECT_TRUE(v->has_method_name("area"));
    EXPECT_FALSE(v->has_method_name("are"));
  }
  ASSERT_NE(view.find_record("Imported"), nullptr);
  EXPECT_EQ(view.find_record("Imported")->name, "R");
  // The declaring module's view reads its own tables, not the importer's.
  EXPECT_EQ(lib.find_record("R0"), nullptr);
  ASSERT_NE(lib.find_record("Own"), nullptr);
  EXPECT_EQ(lib.find_record("Own")->module, "lib");
}

TEST(TypeCtx, MethodIdentitiesAndDefaultSupportTexts) {
  EXPECT_EQ(emitted_method_registry_identity("shapes", "Show<User>"), "shapes::Show<User>");
  EXPECT_EQ(emitted_method_registry_identity("", "Show<User>"), "__entry__::Show<User>");
  EXPECT_EQ(emitted_method_registry_identity("", "User"), "__entry__::User");
  EXPECT_EQ(emitted_method_registry_identity("m", "<>"), "m::<>");  // `<` as last-but-one, nothing between

  // Each kind of default appears once: `a` is a bare immutable let and gets a self-default cell,
  // while `b` calls a function and `c` reads a mutable let, so both of those get thunks.
  Unit u = lower_main(
      "let base = 1\nlet mut n = 2\nfunction f() -> int { 1 }\n"
      "record R { a: int = base, b: int = f() }\nrecord S { c: int = n }\n");
  const ModuleTypeCtx& m = u.module("");
  // The text is compared whole, so order matters: thunk cells come first, record by record, and
  // the self-default cells follow.
  EXPECT_EQ(self_runtime_default_seed_lines(m),
            "    let __quarn_record_default__q___q_52__q_62 = top_cell_of(&cx);\n"
            "    let __quarn_record_default__q___q_53__q_63 = top_cell_of(&cx);\n"
            "    let __quarn_self_default__q___q_62617365 = top_cell_of(&cx);\n");
  // The field's key has two dots in a row because the entry's module name is empty, and its zero
  // byte is written as the Rust escape `\0`. The last argument holds names to leave out, so
  // passing `base` leaves nothing.
  EXPECT_EQ(hidden_self_runtime_default_fields(m, "", {}),
            std::vector<std::string>{"(\"\\0quarn.self-default..base\".to_string(), _q_62617365.clone())"});
  EXPECT_TRUE(hidden_self_runtime_default_fields(m, "", {"base"}).empty());
  // The spans are byte offsets into the program above: `f()` covers 88 to 91 and the lone `n`
  // covers 114 to 115. Any change to that source before them, even in spacing, shifts these
  // numbers.
  EXPECT_EQ(hidden_record_default_thunk_fields(m),
            (std::vector<std::string>{
                "(\"__quarn_record_default::::R::b\".to_string(), top_cell_get(&__quarn_record_default__q___q_52__q_62, "
                "\"R.b default\", Span::new(FileId(0), 88, 91))?)",
                "(\"__quarn_record_default::::S::c\".to_string(), top_cell_get(&__quarn_record_default__q___q_53__q_63, "
                "\"S.c default\", Span::new(FileId(0), 114, 115))?)"}));
}

TEST(TypeCtx, PatternBindsAndTopBoundNames) {
  Unit u = lower_main(
      "import a.b.c\nimport d as e\nimport f { g, h as i }\nlet [x, ...rest] = [1]\n"
      "let { p, q: [r, _] } = { p: 1, q: [2, 3] }\nfunction fn1() -> int { 1 }\nconst k = 1\nenum En { A }\n"
      "impl En { function m(self) -> int { 1 } }\nprotocol P { function p(x: int) -> int }\n");
  const hir::LoweredModule& entry = u.lowered(true);
  // The names come in source order. `a.b.c` binds its last part, a selected import binds its local
  // name, and in `q: [r, _]` only `r` is bound. The impl's method and the protocol add nothing.
  EXPECT_EQ(joined(module_top_bound_names(*entry.program.tree, entry.text)), "c,e,g,i,p,r,fn1,k,En");
}

TEST(TypeCtx, LargeDeclarationsStayLinear) {
  // 10,000 variants, 1,000 defaulted fields reading earlier lets, 10,000
  // impl methods: built well within a second each.
  std::string source = "enum Big {";
  for (int i = 0; i < 10000; ++i) source += " V" + std::to_string(i) + ",";
  source += " Last }\n";
  // The lets are written before the record because a default takes only a let declared earlier;
  // placed after it they would give no self defaults, and the count of 1000 below would fail.
  for (int i = 0; i < 1000; ++i) source += "let l" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  source += "record Wide {";
  for (int i = 0; i < 1000; ++i) source += " f" + std::to_string(i) + ": int = l" + std::to_string(i) + ",";
  source += " z: int = 0 }\nimpl Wide {\n";
  for (int i = 0; i < 10000; ++i) source += " function m" + std::to_string(i) + "(self) -> int { 1 }\n";
  source += "}\n";
  // Processor time of this thread, not time on the clock, so other work on the machine does not
  // count towards the limit.
  const double start = quarn::test::thread_cpu_seconds();
  Unit u = lower_main(source);
  const ModuleTypeCtx& m = u.module("");
  EXPECT_EQ(m.enums.at("Big").variants.size(), 10001u);
  EXPECT_EQ(m.self_defaults.at("Wide").size(), 1000u);
  const hir::LoweredModule& entry = u.lowered(true);
  Aliases view = Aliases::collect(*entry.program.tree, entry.text, u.ctx, "");
  EXPECT_EQ(view.method_names->size(), 10000u);
  // The limit covers lowering, the context and the view together. It is wide on purpose of the
  // sizes above: a step repeated for each pair of 10,000 members would run 100 million times.
  EXPECT_LT(quarn::test::thread_cpu_seconds() - start, 10.0);
}

}  // namespace
}  // namespace quarn::emit

namespace quarn::emit {
namespace {

// A written type in a compact form: names by their text.
std::string show(const syntax::Type& t, const hir::emission::LoweredText& text) {
  using syntax::TypeKind;
  // An identifier carries only its span, so its spelling is read from the text, which must be the
  // one the type was parsed from.
  auto name = [&](const syntax::Ident& id) { return std::string(*text.get(id.span)); };
  // Calls `show` again for each item, so nesting to any depth is covered. `type_of` picks the type
  // out of an item: the item itself for arguments and union members, the `ty` of a function
  // parameter.
  auto list = [&](const auto& items, auto&& type_of, const char* sep) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : sep) + show(type_of(item), text);
    return out;
  };
  auto self = [](const syntax::Type& x) -> const syntax::Type& { return x; };
  if (const auto* n = t.kind.get_if<TypeKind::Named>())
    return name(n->name) + (n->args.empty() ? "" : "<" + list(n->args, self, ",") + ">");
  if (const auto* r = t.kind.get_if<TypeKind::Record>()) {
    std::string out;
    for (const syntax::FieldType& f : r->value) out += (out.empty() ? "" : ",") + name(f.name) + ":" + show(f.ty, text);
    return "{" + out + "}";
  }
  if (const auto* f = t.kind.get_if<TypeKind::Function>())
    return "(" + list(f->params, [](const syntax::FunctionTypeParam& p) -> const syntax::Type& { return p.ty; }, ",") +
           ")->" + show(*f->ret, text);
  if (const auto* u = t.kind.get_if<TypeKind::Union>()) return list(u->value, self, "|");
  // Any other kind of type shows as a question mark, which makes an unexpected node visible in the
  // comparison.
  return "?";
}

TEST(TypeCtx, AliasTypeArgumentsAreSubstitutedOnce) {
  Unit u = lower_main(
      "type Pair<T, U> = { a: T, b: Array<U>, f: (T) -> U, u: T | bool }\ntype Bad<T> = { a: T<int> }\n"
      "let x: Pair<int, Pair<string, bool>> = 1\nlet y: Pair<int> = 1\n");
  const hir::LoweredModule& entry = u.lowered(true);
  const AliasTables& t = *u.module("").alias_tables;
  auto params_of = [&](const syntax::TypeAlias& a) {
    std::vector<std::string> out;
    for (const syntax::Ident& p : a.type_params) out.emplace_back(*entry.text.get(p.span));
    return out;
  };
  // The index counts all top-level items, so the two aliases take 0 and 1 and the lets `x` and `y`
  // are 2 and 3. The annotation may be stored on the let or inside a typed pattern; the item must
  // be a let that has one of the two.
  auto annotation = [&](size_t stmt) -> const syntax::Type& {
    const auto& let = entry.program.tree->items[stmt].kind.get<syntax::StmtKind::Let>();
    return let.ty ? *let.ty : let.pattern.kind.get<syntax::PatternKind::Typed>().ty;
  };
  const syntax::TypeAlias& pair = *t.generic_aliases.at("Pair");
  const auto& args = annotation(2).kind.get<syntax::TypeKind::Named>().args;
  // Here `T` stands for `int` and `U` for the whole `Pair<string, bool>`. The replacement reaches
  // record fields, type arguments, function parameters and results, and union members.
  std::optional<syntax::Type> got = substitute_alias_type_args(
      pair.ty, params_of(pair), std::span<const syntax::Type>(args.begin(), args.end()), entry.text);
  ASSERT_TRUE(got);
  // The nested `Pair` argument is copied as written, not expanded again.
  EXPECT_EQ(show(*got, entry.text),
            "{a:int,b:Array<Pair<string,bool>>,f:(int)->Pair<string,bool>,u:int|bool}");
  // The replaced node carries the argument's own span.
  EXPECT_EQ(got->kind.get<syntax::TypeKind::Record>().value[0].ty.span, args[0].span);
  // One argument for two parameters, and a parameter given arguments: nothing.
  const auto& one = annotation(3).kind.get<syntax::TypeKind::Named>().args;
  EXPECT_FALSE(substitute_alias_type_args(pair.ty, params_of(pair),
                                          std::span<const syntax::Type>(one.begin(), one.end()), entry.text));
  const syntax::TypeAlias& bad = *t.generic_aliases.at("Bad");
  // `Bad` takes one parameter and gets one argument, so the count agrees and the refusal can come
  // only from `T<int>`, where a parameter is itself given arguments.
  EXPECT_FALSE(substitute_alias_type_args(bad.ty, params_of(bad),
                                          std::span<const syntax::Type>(one.begin(), one.end()), entry.text));

  const std::vector<std::string> tu = {"T", "U"}, v = {"V"};
  EXPECT_TRUE(type_mentions_params(pair.ty, tu, entry.text));
  EXPECT_FALSE(type_mentions_params(pair.ty, v, entry.text));
  // Mentioning a parameter is a wider question than being able to replace it: `T<int>` counts as a
  // mention of `T`, though the substitution above gives nothing for it.
  EXPECT_TRUE(type_mentions_params(bad.ty, std::vector<std::string>{"T"}, entry.text));
}

}  // namespace
}  // namespace quarn::emit
