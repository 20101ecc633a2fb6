#include "quarn_syntax/builtin_names.h"

#include <algorithm>
#include <vector>

namespace quarn::syntax {

namespace {

constexpr std::string_view kTypeNames[] = {
#define BUILTIN_PRIM(name, k) name,
#define BUILTIN_CTOR(name, k, arity) name,
#define BUILTIN_LEAF(name, k) name,
#include "quarn_syntax/builtin_types.def"
#undef BUILTIN_PRIM
#undef BUILTIN_CTOR
#undef BUILTIN_LEAF
};

// Namespace rows repeat their owner once per member; the set below keeps
// each name once.
constexpr std::string_view kValueNames[] = {
#define QUARN_SIG_FREE(name, sig) name,
#define QUARN_SIG_CONSTANT(name, sig) name,
#define QUARN_SIG_STATIC(ns, name, sig) ns,
#include "quarn_syntax/builtin_signatures.def"
};

// The names without repeats, grouped by length and searched within their
// group: a lookup is made for every type name written and for every value
// name that resolution leaves without a declaration, and a group holds a
// handful of names, told apart by their first byte before any compare.
class NameSet {
 public:
  template <size_t N>
  explicit NameSet(const std::string_view (&names)[N]) : names_(std::begin(names), std::end(names)) {
    std::sort(names_.begin(), names_.end(), [](std::string_view a, std::string_view b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    const size_t longest = names_.empty() ? 0 : names_.back().size();
    // starts_[n]: the first name of n bytes or more.
    starts_.assign(longest + 2, 0);
    for (size_t n = 0, i = 0; n < starts_.size(); ++n) {
      while (i < names_.size() && names_[i].size() < n) ++i;
      starts_[n] = i;
    }
  }
  bool contains(std::string_view name) const {
    const size_t n = name.size();
    if (n == 0 || n + 1 >= starts_.size()) return false;
    for (size_t i = starts_[n], end = starts_[n + 1]; i < end; ++i)
      if (names_[i].front() == name.front() && names_[i] == name) return true;
    return false;
  }

 private:
  std::vector<std::string_view> names_;  // by length, then bytewise
  std::vector<size_t> starts_;
};

}  // namespace

bool is_builtin_type_name(std::string_view name) {
  static const NameSet names(kTypeNames);
  return names.contains(name);
}

bool is_builtin_value_name(std::string_view name) {
  static const NameSet names(kValueNames);
  return names.contains(name);
}

}  // namespace quarn::syntax
