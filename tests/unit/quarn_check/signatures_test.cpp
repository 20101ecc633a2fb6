// The builtin signature table: every row reads back to its own text, the
// shape rules every scheme keeps, the lookups' exact vocabulary, receiver
// member lists, properties and mutators.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "alloc_counter.h"
#include "check_support.h"
#include "quarn_check/signatures.h"
#include "quarn_check/unify.h"

namespace quarn::check {
namespace {

using namespace testing;
using Form = SignatureRow::Form;

// A scheme in the table's own notation.
std::string show(const Scheme& s) {
  // Renders from the parallel lists of the scheme: names[i] and defaults[i] belong to params[i].
  // For getOr on Map<string, int> the result is "(k: string, default: int) -> int".
  std::string out = "(";
  for (size_t i = 0; i < s.params.size(); ++i) {
    if (i) out += ", ";
    // An empty names list is allowed even when there are parameters, and prints "_" for them. A
    // list that isn't empty is indexed by position, so it must be as long as params.
    out += s.names.empty() ? "_" : s.names[i];
    // An empty defaults list means that no parameter has a default. A set entry puts the mark
    // after the name, as in "mode?: RoundingMode".
    if (!s.defaults.empty() && s.defaults[i]) out += "?";
    out += ": " + display(s.params[i]);
  }
  // The rest parameter is held apart from params, so the comma is written only when a parameter
  // came before it. Set.of has none and reads "(...?0) -> Set<?0>".
  if (s.rest) out += std::string(s.params.empty() ? "" : ", ") + "..." + display(*s.rest);
  return out + ") -> " + display(s.ret);
}

// A receiver whose type arguments display as the table's letters.
Type receiver_for(std::string_view owner) {
  // Named types stand in for the type arguments, so a member looked up on Map<K, V> shows K and V
  // where a real map would show its own key and value types.
  Type T = named("T"), K = named("K"), V = named("V"), E = named("E");
  if (owner == "string") return S();
  if (owner == "int") return I();
  if (owner == "Array") return arr(T);
  if (owner == "Set") return set(T);
  if (owner == "Option") return opt(T);
  if (owner == "Map") return map(K, V);
  if (owner == "Result") return result(T, E);
  // Owners without type arguments need no letters and map straight to a leaf type.
  static const std::pair<std::string_view, Kind> kLeaves[] = {
      {"template", Kind::Template}, {"File", Kind::File},   {"JSONValue", Kind::JsonValue},
      {"Bytes", Kind::Bytes},       {"ByteBuffer", Kind::ByteBuffer}, {"Path", Kind::Path},
      {"Regex", Kind::Regex},       {"Match", Kind::Match}, {"URL", Kind::Url},
      {"Date", Kind::Date},         {"BigInt", Kind::BigInt}, {"Decimal", Kind::Decimal}};
  for (auto [name, kind] : kLeaves)
    if (name == owner) return leaf(kind);
  // An owner missing from the cases above fails the test here, but the function still has to
  // return a type. The unknown type has no members, so the caller's lookup then comes back empty.
  ADD_FAILURE() << "no receiver " << owner;
  return Q();
}

// Takes the rows one by one, finds the entry again through the public lookup for its form, renders
// it and compares it with the row's text. A wrong parse, a wrong lookup or a wrong substitution of
// receiver arguments therefore shows up as a text difference.
TEST(Signatures, EveryRowReadsBackToItsText) {
  // One slot per form, indexed by the enumerator's numeric value. A seventh form would write past
  // the end unless this array grows with it.
  size_t counts[6] = {};
  std::set<std::string_view> namespaces, receivers;
  for (const SignatureRow& row : signature_rows()) {
    ++counts[static_cast<size_t>(row.form)];
    SCOPED_TRACE(std::string(row.owner) + "." + std::string(row.name));
    switch (row.form) {
      case Form::Free: EXPECT_EQ(show(*free_function(row.name)), row.text); break;
      case Form::Constant: EXPECT_EQ(show(*constant(row.name)), row.text); break;
      case Form::Static:
        namespaces.insert(row.owner);
        EXPECT_EQ(show(*static_member(row.owner, row.name)), row.text);
        break;
      case Form::Method:
      case Form::Mutator:
      case Form::Property: {
        receivers.insert(row.owner);
        std::optional<Member> m = receiver_member(receiver_for(row.owner), row.name);
        // Must stop the test on a missing member, since the lines below read through the optional.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->is_property(), row.form == Form::Property);
        // A property has a plain type and no signature, so its text is the displayed type alone,
        // while methods and mutators are rendered as schemes.
        EXPECT_EQ(m->is_property() ? display(m->type) : show(m->scheme), row.text);
        // Run for all three receiver forms, so a plain method or a property wrongly reported as a
        // mutator fails as well.
        EXPECT_EQ(is_mutator(receiver_for(row.owner), row.name), row.form == Form::Mutator);
        break;
      }
    }
  }
  // The totals are exact, so adding or removing a row means updating them here. The loop above
  // can't notice a row that has vanished, because it visits just the rows that exist.
  EXPECT_EQ(counts[size_t(Form::Free)], 14u);
  EXPECT_EQ(counts[size_t(Form::Constant)], 1u);
  EXPECT_EQ(counts[size_t(Form::Static)], 85u);
  // The three receiver forms are summed, so turning a method into a mutator leaves this total
  // unchanged.
  EXPECT_EQ(counts[size_t(Form::Method)] + counts[size_t(Form::Mutator)] + counts[size_t(Form::Property)], 133u);
  EXPECT_EQ(namespaces.size(), 21u);
  // Matches the 19 owners that receiver_for accepts: seven handled by name and twelve leaves.
  EXPECT_EQ(receivers.size(), 19u);
}

TEST(Signatures, EverySchemeKeepsItsShapeRules) {
  auto check = [](const Scheme& s, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(s.names_known);
    EXPECT_EQ(s.names.size(), s.params.size());
    // With no defaults list, all the parameters are required. Otherwise the required count must
    // equal the number of false entries: assert has {false, true}, which gives 1.
    if (s.defaults.empty()) {
      EXPECT_EQ(s.required, s.params.size());
    } else {
      ASSERT_EQ(s.defaults.size(), s.params.size());
      EXPECT_EQ(std::count(s.defaults.begin(), s.defaults.end(), false), static_cast<long>(s.required));
      // No defaulted parameter precedes one without.
      EXPECT_TRUE(std::is_partitioned(s.defaults.begin(), s.defaults.end(), [](bool d) { return !d; }));
    }
    // The variables a scheme uses must be exactly 0 to vars - 1, with no gap and none unused. Err
    // takes ?1 and returns Result<?0, ?1>, so its ids are met as 1, 0; sorting gives 0, 1, which
    // is what vars = 2 asks for.
    std::vector<uint32_t> used;
    for (Type p : s.params) collect_vars_into(p, used);
    if (s.rest) collect_vars_into(*s.rest, used);
    collect_vars_into(s.ret, used);
    std::sort(used.begin(), used.end());
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < s.vars; ++i) want.push_back(i);
    EXPECT_EQ(used, want);
  };
  // Properties are passed over because they carry no scheme. Receiver members are looked up with
  // named letters as arguments, which are not variables and so don't add to the ids counted above.
  for (const SignatureRow& row : signature_rows()) {
    std::string what = std::string(row.owner) + "." + std::string(row.name);
    if (row.form == Form::Free) check(*free_function(row.name), what);
    if (row.form == Form::Constant) check(*constant(row.name), what);
    if (row.form == Form::Static) check(*static_member(row.owner, row.name), what);
    if (row.form == Form::Method || row.form == Form::Mutator)
      check(receiver_member(receiver_for(row.owner), row.name)->scheme, what);
  }
}

TEST(Signatures, LookupsMatchNamesExactly) {
  struct Row {
    std::string_view ns, name;
    bool present;
  };
  // Case has to match in both parts, and a known namespace doesn't make a name present. An empty
  // namespace doesn't lead to a free function either.
  const Row statics[] = {
      {"URL", "parse", true},     {"Url", "parse", false},   {"url", "parse", false},
      {"Regex", "compile", true}, {"Regex", "find", false},  {"Bytes", "toHex", false},
      {"Map", "parse", false},    {"Map", "of", false},      {"Map", "new", true},
      {"FS", "readText", true},   {"FS", "readtext", false}, {"", "print", false},
  };
  for (const Row& r : statics) EXPECT_EQ(static_member(r.ns, r.name) != nullptr, r.present) << r.ns << "." << r.name;
  // Free functions and constants are separate vocabularies: Some is found here and None is not,
  // while the constant lookup below gives the reverse.
  const std::pair<std::string_view, bool> frees[] = {
      {"toIntRadix", true}, {"tointradix", false}, {"ToIntRadix", false}, {"None", false},
      {"Some", true},       {"some", false},       {"FS", false},         {"split", false},
  };
  for (auto [name, present] : frees) EXPECT_EQ(free_function(name) != nullptr, present) << name;
  EXPECT_NE(constant("None"), nullptr);
  EXPECT_EQ(constant("none"), nullptr);
  EXPECT_EQ(constant("Some"), nullptr);
  // A constant is stored as a scheme without parameters. Its one variable stands for the element
  // type, which None itself doesn't settle.
  EXPECT_EQ(show(*constant("None")), "() -> Option<?0>");
  EXPECT_EQ(constant("None")->vars, 1u);
}

TEST(Signatures, SchemeDetails) {
  const Scheme& radix = *free_function("toIntRadix");
  EXPECT_EQ(radix.required, 2u);
  EXPECT_EQ(radix.names, (std::vector<std::string>{"text", "radix"}));
  const Scheme& assert_ = *free_function("assert");
  EXPECT_EQ(assert_.required, 1u);
  EXPECT_EQ(assert_.defaults, (std::vector<bool>{false, true}));
  const Scheme& err = *free_function("Err");
  // The argument of Err is the error side, variable 1. Variable 0, the success type, appears in
  // the return type alone but still counts towards vars.
  EXPECT_EQ(err.params, (std::vector<Type>{var(1)}));
  EXPECT_EQ(err.ret, result(var(0), var(1)));
  EXPECT_EQ(err.vars, 2u);
  EXPECT_TRUE(free_function("input")->params.empty());
  EXPECT_EQ(free_function("input")->required, 0u);
  // `FS` paths take a string or a Path, and nothing else.
  Type path = static_member("FS", "readText")->params[0];
  EXPECT_EQ(path, uni({S(), leaf(Kind::Path)}));
  const std::pair<std::string_view, std::string_view> required_one_of_two[] = {
      {"Codec", "zstdCompress"}, {"ByteBuffer", "allocate"}, {"Test", "assert"}};
  for (auto [ns, m] : required_one_of_two) {
    EXPECT_EQ(static_member(ns, m)->required, 1u) << m;
    EXPECT_EQ(static_member(ns, m)->params.size(), 2u) << m;
  }
  const Scheme& array_of = *static_member("Array", "of");
  // A purely variadic builtin keeps its element type in rest and leaves names and params empty, so
  // required is 0 and a call without arguments meets the minimum.
  EXPECT_TRUE(array_of.names.empty() && array_of.params.empty());
  EXPECT_EQ(array_of.rest, var(0));
  // The decoded type comes only from the call's type argument.
  const Scheme& decode = *static_member("JSON", "decode");
  // Variable 0 occurs in the result and in no parameter, so the argument can't determine it.
  EXPECT_EQ(decode.vars, 1u);
  EXPECT_EQ(decode.params, (std::vector<Type>{leaf(Kind::JsonValue)}));
  EXPECT_EQ(decode.ret, result(var(0), S()));
  const Scheme& of = *static_member("Set", "of");
  EXPECT_TRUE(of.names.empty());
  EXPECT_EQ(of.rest, var(0));
  EXPECT_EQ(of.ret, set(var(0)));
  EXPECT_EQ(of.required, 0u);
  // Record types in signatures keep their fields in byte order.
  Type entry = static_member("Map", "ofEntries")->params[0].args()[0];
  EXPECT_EQ(entry, rec({{"key", var(0)}, {"value", var(1)}}));
  EXPECT_EQ(display(static_member("JSON", "parse")->ret),
            "Result<JSONValue, { column: int, line: int, message: string }>");
}

TEST(ReceiverMembers, TypeArgumentsAreCopiedIn) {
  struct Row {
    Type receiver;
    std::string_view name;
    std::string_view shown;
    uint32_t vars;
  };
  // The last column counts the member's own variables. Array<int>.map has one, its callback's
  // result ?0. With a receiver of Array<?7>, push shows ?7 but counts 0, because that variable
  // belongs to the caller. Literal receivers use the members of their base type.
  const Row rows[] = {
      {arr(I()), "map", "(f: (int) -> ?0) -> Array<?0>", 1},
      {arr(I()), "filter", "(f: (int) -> bool) -> Array<int>", 0},
      {map(S(), I()), "getOr", "(k: string, default: int) -> int", 0},
      {result(I(), S()), "flatMap", "(f: (int) -> Result<?0, string>) -> Result<?0, string>", 1},
      {opt(arr(I())), "okOr", "(error: ?0) -> Result<Array<int>, ?0>", 1},
      {set(I()), "union", "(other: Set<int>) -> Set<int>", 0},
      {arr(Q()), "get", "(i: int) -> Option<?>", 0},
      {arr(var(7)), "push", "(x: ?7) -> ()", 0},
      // A receiver missing its arguments reads them as unknown.
      {Type::ctor(CtorKind::Map, {}), "getOr", "(k: ?, default: ?) -> ?", 0},
      {lits("hi"), "trim", "() -> string", 0},
      {lit(3), "atLeast", "(min: int) -> int", 0},
      {leaf(Kind::Bytes), "length", "() -> int", 0},
      {leaf(Kind::JsonValue), "length", "() -> Option<int>", 0},
      {leaf(Kind::Decimal), "div", "(other: Decimal, scale: int, mode?: RoundingMode) -> Result<Decimal, string>", 0},
      {leaf(Kind::Decimal), "round", "(scale: int, mode?: RoundingMode) -> Decimal", 0},
  };
  for (const Row& r : rows) {
    std::optional<Member> m = receiver_member(r.receiver, r.name);
    ASSERT_TRUE(m && !m->is_property()) << r.name;
    EXPECT_EQ(show(m->scheme), r.shown);
    EXPECT_EQ(m->scheme.vars, r.vars) << r.name;
  }
  // The optional mode is in params but not in required: div has three parameters and needs two,
  // round has two and needs one.
  EXPECT_EQ(receiver_member(leaf(Kind::Decimal), "div")->scheme.required, 2u);
  EXPECT_EQ(receiver_member(leaf(Kind::Decimal), "round")->scheme.required, 1u);
  std::optional<Member> entries = receiver_member(map(S(), I()), "entries");
  ASSERT_TRUE(entries && entries->is_property());
  EXPECT_EQ(display(entries->type), "Array<{ key: string, value: int }>");
  std::optional<Member> length = receiver_member(arr(I()), "length");
  ASSERT_TRUE(length && length->is_property());
  EXPECT_EQ(length->type, I());
  // Two lookups give equal, independent values.
  std::optional<Member> a = receiver_member(arr(I()), "map"), b = receiver_member(arr(I()), "map");
  // Changing one result must not reach the other, so a lookup may not hand out a scheme whose
  // lists are shared.
  a->scheme.params.clear();
  EXPECT_EQ(b->scheme.params.size(), 1u);
}

TEST(ReceiverMembers, AbsentMembersAndMemberlessReceivers) {
  // Several of these names exist on other receivers, such as length on an array or okOr on an
  // option, so a lookup that ignored the receiver's kind would find them.
  const std::pair<Type, std::string_view> absent[] = {
      {S(), "length"}, {I(), "toString"}, {F(), "floor"}, {opt(I()), "unwrap"}, {result(I(), S()), "okOr"},
      {lits("x"), "length"}, {set(I()), "insert"}, {leaf(Kind::Bytes), "fromHex"},
  };
  for (auto [t, name] : absent) EXPECT_FALSE(receiver_member(t, name)) << display(t) << "." << name;
  // A union has no members of its own, and neither does an unsolved variable or the unknown type.
  // The loop checks the name list and the lookup together, as the two must agree, and asks for
  // "get" because arrays and maps do have it.
  const Type memberless[] = {F(), B(), Unit(), leaf(Kind::TomlValue), leaf(Kind::RoundingMode), range(I()),
                             uni({I(), S()}), rec({{"a", I()}}), fn({}, std::nullopt, I()), named("T"),
                             param("T", 1), inst(Kind::RecordInst, "P"), Q(), var(0), litf("1.5"),
                             Type::lit_bool(true), null()};
  for (Type t : memberless) {
    EXPECT_TRUE(receiver_member_names(t).empty()) << display(t);
    EXPECT_FALSE(receiver_member(t, "get")) << display(t);
  }
}

TEST(ReceiverMembers, NameListsLeaveOutPropertiesWhenCallable) {
  // Compared as a vector, so the order counts too. The map has 14 names in all, and the four
  // missing here are its properties.
  EXPECT_EQ(callable_member_names(map(S(), I())),
            (std::vector<std::string_view>{"insert", "get", "getOr", "remove", "isEmpty", "containsKey", "clear",
                                           "update", "mapValues", "filter"}));
  EXPECT_EQ(receiver_member_names(map(S(), I())).size(), 14u);
  EXPECT_TRUE(callable_member_names(leaf(Kind::Template)).empty());
  EXPECT_TRUE(callable_member_names(leaf(Kind::Match)).empty());
  EXPECT_EQ(receiver_member_names(leaf(Kind::Match)).size(), 5u);
  EXPECT_EQ(receiver_member_names(lits("a")).size(), 14u);
  std::vector<std::string_view> array_methods = callable_member_names(arr(I()));
  EXPECT_EQ(std::count(array_methods.begin(), array_methods.end(), "length"), 0);
  // One fewer than the 19 names the allocation test expects for an array, the difference being the
  // length property.
  EXPECT_EQ(array_methods.size(), 18u);
}

TEST(ReceiverMembers, Mutators) {
  // A name the receiver lacks gives false and not an error, as with insert on a set. A union gives
  // false even when one of its arms is an array that could be pushed to.
  const std::tuple<Type, std::string_view, bool> rows[] = {
      {arr(I()), "sort", true},          {arr(I()), "sorted", false},     {arr(Q()), "push", true},
      {set(I()), "insert", false},       {set(I()), "remove", true},      {S(), "replace", false},
      {map(S(), I()), "update", true},   {map(S(), I()), "get", false},   {leaf(Kind::ByteBuffer), "copy", true},
      {leaf(Kind::ByteBuffer), "toBytes", false}, {uni({arr(I()), null()}), "push", false}, {lits("a"), "trim", false},
  };
  for (auto [t, name, mutates] : rows) EXPECT_EQ(is_mutator(t, name), mutates) << display(t) << "." << name;
}

TEST(Signatures, LookupsAllocateNothingBeyondTheirResult) {
  // Built before the count is taken, so that the receiver's own storage isn't charged to the
  // lookups.
  Type receiver = arr(I());
  (void)free_function("print");  // the table is built on first use
  size_t before = quarn::test::allocations_so_far();
  // The loop covers a miss as well as hits, and the count must not move at all over the hundred
  // rounds.
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(free_function("reduce"), nullptr);
    EXPECT_NE(static_member("Codec", "zstdDecompress"), nullptr);
    EXPECT_EQ(static_member("Map", "of"), nullptr);
    EXPECT_NE(constant("None"), nullptr);
    EXPECT_EQ(receiver_member_names(receiver).size(), 19u);
    EXPECT_TRUE(is_mutator(receiver, "retain"));
  }
  EXPECT_EQ(quarn::test::allocations_so_far(), before);
  // A receiver member is built anew: its scheme's lists and nothing more.
  (void)receiver_member(receiver, "insert");
  // Taken again after one unmeasured lookup, so any cost of a first use stays out of the figure.
  before = quarn::test::allocations_so_far();
  std::optional<Member> m = receiver_member(receiver, "insert");
  EXPECT_LE(quarn::test::allocations_so_far() - before, 4u);  // params, names and their texts
}

TEST(Signatures, SuggestedFreeFunctionsAreTheFreeRows) {
  // Both lists are copied and sorted because their order may differ. Comparing vectors and not
  // sets means that a name listed twice on one side also fails.
  std::vector<std::string_view> suggested(suggested_free_functions().begin(), suggested_free_functions().end());
  std::vector<std::string_view> free;
  for (const SignatureRow& row : signature_rows())
    if (row.form == Form::Free) free.push_back(row.name);
  std::sort(suggested.begin(), suggested.end());
  std::sort(free.begin(), free.end());
  EXPECT_EQ(suggested, free);
}

}  // namespace
}  // namespace quarn::check
