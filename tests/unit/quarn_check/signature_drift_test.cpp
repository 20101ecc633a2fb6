// The checker's signature table and the engines' builtin registry are two
// lists of one vocabulary. Each called builtin the checker knows must be in
// the registry with the same form, parameter names, argument counts and
// mutation marker, and each registry entry must be known to the checker,
// except the few names the engines route elsewhere (listed below).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/signatures.h"

namespace quarn::check {
namespace {

struct RegistryEntry {
  std::string_view form, owner, spelling;
  int min, max;
  std::string_view markers, params;
};

constexpr RegistryEntry kRegistry[] = {
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params) \
  {#form, owner, spelling, min, max, markers, params},
#include "quarn_value/builtins.def"
#undef QUARN_BUILTIN
};

// Called builtins the checker knows that the engines do not run through the
// registry under the same form.
constexpr std::pair<std::string_view, std::string_view> kCheckerOnly[] = {
    {"", "assert"},  // runs as `Test.assert`
    {"", "Some"},    // the Option and Result constructors are values of the
    {"", "Ok"},      // engines, not registry functions
    {"", "Err"},
    {"JSON", "decode"},   // decoding into a declared type is built from the
    {"JSON", "parseAs"},  // call's type argument, not run as a registry entry
};

// Registry entries that are not builtin signatures of the checker.
constexpr std::pair<std::string_view, std::string_view> kRegistryOnly[] = {
    {"newtype", "value"},  // a newtype's payload, typed from its declaration
};

std::string_view form_of(SignatureRow::Form f) {
  switch (f) {
    case SignatureRow::Form::Free: return "Free";
    case SignatureRow::Form::Static: return "Static";
    default: return "Method";
  }
}

std::string joined(const Scheme& s) {
  std::string out;
  for (const std::string& n : s.names) out += (out.empty() ? "" : " ") + n;
  return out;
}

const Scheme& scheme_of(const SignatureRow& row) {
  if (row.form == SignatureRow::Form::Free) return *free_function(row.name);
  return *static_member(row.owner, row.name);
}

TEST(SignatureDrift, EveryCheckerBuiltinIsInTheRegistry) {
  for (const SignatureRow& row : signature_rows()) {
    if (row.form == SignatureRow::Form::Constant || row.form == SignatureRow::Form::Property) continue;
    std::pair<std::string_view, std::string_view> key{row.owner, row.name};
    if (std::find(std::begin(kCheckerOnly), std::end(kCheckerOnly), key) != std::end(kCheckerOnly)) continue;
    SCOPED_TRACE(std::string(row.owner) + "." + std::string(row.name));
    const RegistryEntry* found = nullptr;
    for (const RegistryEntry& e : kRegistry)
      if (e.form == form_of(row.form) && e.owner == row.owner && e.spelling == row.name) found = &e;
    // An array method the engines run as the free function of the same
    // name, the receiver taking its first parameter.
    RegistryEntry as_method{};
    if (!found && row.owner == "Array")
      for (const RegistryEntry& e : kRegistry)
        if (e.form == "Free" && e.spelling == row.name && e.markers.find('x') != std::string_view::npos) {
          size_t space = e.params.find(' ');
          as_method = {e.form, e.owner, e.spelling, e.min - 1, e.max - 1, "",
                       space == std::string_view::npos ? "" : e.params.substr(space + 1)};
          found = &as_method;
        }
    if (!found) {
      ADD_FAILURE() << "not in the registry";
      continue;
    }
    bool method = row.form == SignatureRow::Form::Method || row.form == SignatureRow::Form::Mutator;
    const Scheme* scheme = nullptr;
    std::optional<Member> member;
    if (method) {
      // Any receiver of the row's kind gives the parameter names and counts.
      Type receiver = Type::unknown();
      if (row.owner == "string") receiver = Type::prim(PrimKind::String);
      else if (row.owner == "int") receiver = Type::prim(PrimKind::Int);
      else if (row.owner == "Array") receiver = Type::ctor(CtorKind::Array, {Type::unknown()});
      else if (row.owner == "Set") receiver = Type::ctor(CtorKind::Set, {Type::unknown()});
      else if (row.owner == "Option") receiver = Type::ctor(CtorKind::Option, {Type::unknown()});
      else if (row.owner == "Map") receiver = Type::ctor(CtorKind::Map, {Type::unknown(), Type::unknown()});
      else if (row.owner == "Result") receiver = Type::ctor(CtorKind::Result, {Type::unknown(), Type::unknown()});
      else {
        static const std::pair<std::string_view, Kind> kLeaves[] = {
            {"File", Kind::File},   {"JSONValue", Kind::JsonValue}, {"Bytes", Kind::Bytes},
            {"ByteBuffer", Kind::ByteBuffer}, {"Path", Kind::Path}, {"Regex", Kind::Regex},
            {"URL", Kind::Url},     {"Date", Kind::Date},           {"BigInt", Kind::BigInt},
            {"Decimal", Kind::Decimal}};
        for (auto [name, kind] : kLeaves)
          if (name == row.owner) receiver = Type::leaf(kind);
      }
      member = receiver_member(receiver, row.name);
      ASSERT_TRUE(member);
      scheme = &member->scheme;
      if (found != &as_method) {
        EXPECT_EQ(found->markers.find('m') != std::string_view::npos, row.form == SignatureRow::Form::Mutator);
      }
    } else {
      scheme = &scheme_of(row);
    }
    EXPECT_EQ(found->params, joined(*scheme));
    EXPECT_EQ(found->min, static_cast<int>(scheme->required));
    EXPECT_EQ(found->max, scheme->rest ? -1 : static_cast<int>(scheme->params.size()));
  }
}

TEST(SignatureDrift, EveryRegistryEntryIsKnownToTheChecker) {
  for (const RegistryEntry& e : kRegistry) {
    std::pair<std::string_view, std::string_view> key{e.owner, e.spelling};
    if (std::find(std::begin(kRegistryOnly), std::end(kRegistryOnly), key) != std::end(kRegistryOnly)) continue;
    bool known = false;
    for (const SignatureRow& row : signature_rows())
      if (form_of(row.form) == e.form && row.owner == e.owner && row.name == e.spelling &&
          row.form != SignatureRow::Form::Constant && row.form != SignatureRow::Form::Property)
        known = true;
    EXPECT_TRUE(known) << e.form << " " << e.owner << "." << e.spelling;
  }
}

}  // namespace
}  // namespace quarn::check
