// The invariants of the builtin registry table as a whole.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "quarn_value/builtins.h"
#include "quarn_value/compare.h"
#include "quarn_value/method_table.h"

namespace quarn::value {
namespace {

// Casts every index below BUILTIN_COUNT, so it relies on the enumerators running from 0 without
// gaps: a count of 211 gives the values 0 to 210.
std::vector<Builtin> all_kinds() {
  std::vector<Builtin> out;
  for (size_t i = 0; i < BUILTIN_COUNT; ++i) out.push_back(static_cast<Builtin>(i));
  return out;
}

TEST(Builtins, FixedOrderFromPrintToNewtypeValue) {
  EXPECT_EQ(BUILTIN_COUNT, 211u);
  EXPECT_EQ(builtin_name(static_cast<Builtin>(0)), "Print");
  EXPECT_EQ(builtin_name(static_cast<Builtin>(BUILTIN_COUNT - 1)), "NewtypeValue");
  // The round trip also proves the names distinct: if two kinds shared a name, the lookup could
  // return only one of them and the other would fail here.
  for (Builtin k : all_kinds()) EXPECT_EQ(builtin_from_name(builtin_name(k)), k);
  EXPECT_FALSE(builtin_from_name("print"));
}

TEST(Builtins, SevenArityExceptionsAndFourDefaults) {
  std::set<std::string_view> exceptions, with_default;
  for (Builtin k : all_kinds()) {
    ArityRange r = arity_range(k);
    size_t names = builtin_param_names(k).size();
    // An empty r.max compares unequal to any count, so a builtin without an upper bound lands here
    // as well as one whose arguments may be left out.
    if (r.min != names || r.max != names) exceptions.insert(builtin_name(k));
    // Probes positions 0 to 4 whatever the parameter count, so a default attached past the last
    // parameter is noticed too.
    for (size_t i = 0; i < 5; ++i)
      if (builtin_default_arg(k, i)) with_default.insert(builtin_name(k));
    // A bounded maximum has to equal the number of names, so a bounded exception can differ only
    // in its minimum.
    if (r.max) {
      EXPECT_EQ(names, *r.max) << builtin_name(k);
    }
  }
  EXPECT_EQ(exceptions, (std::set<std::string_view>{"TestAssert", "ArrayOf", "SetOf", "ByteBufferAllocate",
                                                     "CodecZstdCompress", "DecimalRound", "DecimalDiv"}));
  EXPECT_EQ(with_default, (std::set<std::string_view>{"TestAssert", "CodecZstdCompress", "DecimalRound", "DecimalDiv"}));
}

TEST(Builtins, EverySpellingIsOneKind) {
  std::set<std::tuple<BuiltinForm, std::string_view, std::string_view>> seen;
  for (Builtin k : all_kinds()) {
    const BuiltinInfo& info = builtin_info(k);
    // The same spelling may recur under another owner or form; only a repeated triple makes insert
    // report false.
    EXPECT_TRUE(seen.insert({info.form, info.owner, info.spelling}).second) << info.name;
    EXPECT_EQ(info.form == BuiltinForm::Free, info.owner.empty()) << info.name;
  }
}

// Method selection by receiver kind and spelling finds every method the
// value core runs under its own kind only, with its mutation marker, and
// nothing for other spellings.
TEST(Builtins, MethodSelectionFindsEachRowUnderItsOwnKindOnly) {
  size_t dispatched = 0;
  for (Builtin k : all_kinds()) {
    const BuiltinInfo& info = builtin_info(k);
    // Kinds that run user code or go through the host are left out, since this lookup is not
    // expected to return them.
    if (info.form != BuiltinForm::Method || builtin_calls_user_function(k) || builtin_acts_through_host(k)) continue;
    for (size_t t = 0; t < VALUE_TAG_COUNT; ++t) {
      const auto tag = static_cast<ValueTag>(t);
      auto found = detail::dispatched_entry(tag, info.spelling);
      // Another receiver kind may have a method of the same spelling, so a hit is allowed here as
      // long as it belongs to a different owner.
      if (kind_name(tag) != info.owner) {
        if (found) {
          EXPECT_NE(builtin_info(found->kind).owner, info.owner) << info.name;
        }
        continue;
      }
      ++dispatched;
      ASSERT_TRUE(found) << info.name;
      EXPECT_EQ(found->kind, k) << info.name;
      EXPECT_EQ(found->mutates, builtin_mutates_receiver(k)) << info.name;
      // A mutating method is dispatched but cannot be bound, so the expected result is empty for
      // it and k for the rest.
      EXPECT_EQ(detail::bindable_method(tag, info.spelling), found->mutates ? std::nullopt : std::optional(k));
    }
  }
  // Guards against an empty pass: if no kind name ever matched an owner, the checks above would
  // all be skipped.
  EXPECT_GT(dispatched, 50u);
  const struct {
    ValueTag tag;
    std::string_view name;
    std::optional<Builtin> want;
  } cases[] = {
      {ValueTag::Map, "containsKey", Builtin::MapContainsKey}, {ValueTag::Set, "remove", Builtin::SetRemove},
      {ValueTag::Str, "replace", Builtin::StrReplace},         {ValueTag::Map, "containskey", std::nullopt},
      {ValueTag::Map, "add", std::nullopt},                    {ValueTag::Int, "containsKey", std::nullopt},
      {ValueTag::Array, "", std::nullopt},                     {ValueTag::Set, "removeX", std::nullopt},
      {ValueTag::Array, "sortBy", std::nullopt},  // runs a user function: the engines drive it
  };
  for (const auto& c : cases) EXPECT_EQ(detail::dispatched_method(c.tag, c.name), c.want) << c.name;
}

TEST(Builtins, MarkersAndBoundNames) {
  EXPECT_TRUE(builtin_acts_through_host(Builtin::FsList));
  EXPECT_TRUE(builtin_calls_user_function(Builtin::ArrSortBy));
  EXPECT_TRUE(builtin_mutates_receiver(Builtin::ArrSortBy));
  EXPECT_FALSE(builtin_mutates_receiver(Builtin::ArrSortedBy));
  size_t dropping = 0;
  for (Builtin k : all_kinds())
    if (builtin_bound_param_names(k).size() != builtin_param_names(k).size()) ++dropping;
  EXPECT_EQ(dropping, 3u) << "only map, filter and reduce drop `xs`";
}

TEST(Builtins, DefaultsAreFreshValues) {
  auto a = builtin_default_arg(Builtin::DecimalRound, 1);
  auto b = builtin_default_arg(Builtin::DecimalRound, 1);
  ASSERT_TRUE(a && b);
  // Different payloads show that each call builds its own cell, while the values still compare
  // equal.
  EXPECT_NE(a->payload(), b->payload());
  EXPECT_TRUE(*values_equal(*a, *b));
  EXPECT_FALSE(a->as_enum().method_identity.present());
}

}  // namespace
}  // namespace quarn::value
