#include "quarn_syntax/builtin_names.h"

#include "quarn_syntax/short_name_set.h"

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

constexpr OrderedNames kTypeList(kTypeNames);
constexpr OrderedNames kValueList(kValueNames);
constexpr ShortNameSet kTypeSet(kTypeList.kept());
constexpr ShortNameSet kValueSet(kValueList.kept());

}  // namespace

// A lookup is made for every type name written and for every value name
// that resolution leaves without a declaration.
bool is_builtin_type_name(std::string_view name) {
  return kTypeSet.contains(name);
}

bool is_builtin_value_name(std::string_view name) {
  return kValueSet.contains(name);
}

}  // namespace quarn::syntax
