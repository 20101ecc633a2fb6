// The builtin-name sets against the tables they are read from: every name
// listed is found, and every near miss of one (a byte short, a byte over, a
// byte changed, another case) is found exactly when it is itself listed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarn_syntax/builtin_names.h"

namespace quarn::syntax {
namespace {

const std::set<std::string>& type_names() {
  static const std::set<std::string> names = {
#define BUILTIN_PRIM(name, k) name,
#define BUILTIN_CTOR(name, k, arity) name,
#define BUILTIN_LEAF(name, k) name,
#include "quarn_syntax/builtin_types.def"
#undef BUILTIN_PRIM
#undef BUILTIN_CTOR
#undef BUILTIN_LEAF
  };
  return names;
}

const std::set<std::string>& value_names() {
  static const std::set<std::string> names = {
#define QUARN_SIG_FREE(name, sig) name,
#define QUARN_SIG_CONSTANT(name, sig) name,
#define QUARN_SIG_STATIC(ns, name, sig) ns,
#include "quarn_syntax/builtin_signatures.def"
  };
  return names;
}

// Each listed name with its near misses, and a few names listed nowhere.
std::vector<std::string> probes() {
  std::vector<std::string> out = {"", "x", "a0", "Int", "INT", "integer", "Strings", "nothing_like_a_builtin_name"};
  for (const auto* names : {&type_names(), &value_names()}) {
    for (const std::string& n : *names) {
      out.push_back(n);
      out.push_back(n.substr(0, n.size() - 1));
      out.push_back(n.substr(1));
      out.push_back(n + "s");
      out.push_back("_" + n);
      std::string changed = n;
      changed.back() = changed.back() == 'z' ? 'y' : 'z';
      out.push_back(changed);
      std::string recased = n;
      recased.front() = static_cast<char>(recased.front() ^ 0x20);
      out.push_back(recased);
    }
  }
  return out;
}

TEST(BuiltinNames, AgreeWithTheirTablesOnNamesAndNearMisses) {
  ASSERT_FALSE(type_names().empty());
  ASSERT_FALSE(value_names().empty());
  for (const std::string& p : probes()) {
    EXPECT_EQ(is_builtin_type_name(p), type_names().count(p) == 1) << "type name `" << p << "`";
    EXPECT_EQ(is_builtin_value_name(p), value_names().count(p) == 1) << "value name `" << p << "`";
  }
}

TEST(BuiltinNames, ReadOnlyTheNameNotWhatFollowsIt) {
  // A name is a view into a longer text: the bytes after it must not count.
  const std::string text = "intx Mapped printer";
  EXPECT_TRUE(is_builtin_type_name(std::string_view(text).substr(0, 3)));
  EXPECT_FALSE(is_builtin_type_name(std::string_view(text).substr(0, 4)));
  EXPECT_TRUE(is_builtin_type_name(std::string_view(text).substr(5, 3)));
  EXPECT_FALSE(is_builtin_type_name(std::string_view(text).substr(5, 6)));
  EXPECT_TRUE(is_builtin_value_name(std::string_view(text).substr(12, 5)));
  EXPECT_FALSE(is_builtin_value_name(std::string_view(text).substr(12, 7)));
}

}  // namespace
}  // namespace quarn::syntax
