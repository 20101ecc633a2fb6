// The numeric, calendar, path and argument-list natives where a vector row
// cannot show the behaviour: every namespace member reachable by kind.
#include <gtest/gtest.h>

#include "quarn_value/builtins.h"
#include "quarn_value/data_dispatch.h"

namespace quarn::value {
namespace {

TEST(StdlibDispatch, EveryNamespaceMemberHasALeaf) {
  const Span span{diag::FileId{1}, 0, 1};
  size_t reached = 0;
  for (size_t i = 0; i < BUILTIN_COUNT; ++i) {
    const Builtin kind = static_cast<Builtin>(i);
    const BuiltinInfo& info = builtin_info(kind);
    const std::string_view owner = info.owner;
    if (info.form != BuiltinForm::Static ||
        !(owner == "BigInt" || owner == "Decimal" || owner == "Date" || owner == "Math" || owner == "Path" || owner == "Cli"))
      continue;
    ASSERT_TRUE(is_data_native(kind)) << info.name;
    // Unit arguments: every leaf answers with its own kind guard, never with
    // the dispatcher's internal error.
    auto r = builtin_data_dispatch(kind, std::vector<Value>(arity_range(kind).min), span);
    ASSERT_FALSE(r) << info.name;
    EXPECT_EQ(r.error().code, codes::GUARD_TYPE) << info.name << ": " << r.error().message;
    ++reached;
  }
  EXPECT_EQ(reached, 26u);
}

}  // namespace
}  // namespace quarn::value
