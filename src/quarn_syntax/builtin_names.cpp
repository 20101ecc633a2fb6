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

// A sorted list without repeats, searched by bisection: a lookup is made
// for every name that resolution leaves without a declaration.
class NameSet {
 public:
  template <size_t N>
  explicit NameSet(const std::string_view (&names)[N]) : names_(std::begin(names), std::end(names)) {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  }
  bool contains(std::string_view name) const { return std::binary_search(names_.begin(), names_.end(), name); }

 private:
  std::vector<std::string_view> names_;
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
