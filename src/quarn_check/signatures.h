// The builtin signatures the checker knows: free functions, the constant
// `None`, namespace members and receiver members, all from the rows of
// `builtin_signatures.def`. Lookups report nothing; a name outside the vocabulary
// gives nothing and the caller decides what to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/type.h"

namespace quarn::check {

// The signature of something called. Quantified variables are the inference
// variables ?0 .. ?(vars-1). `defaults` is empty when no parameter has one,
// else one flag per parameter. `names` is empty when the names are unknown.
struct Scheme {
  std::vector<Type> params;
  std::vector<std::string> names;
  std::vector<bool> defaults;
  std::optional<Type> rest;
  Type ret;
  size_t required = 0;
  uint32_t vars = 0;
  bool names_known = false;

  bool operator==(const Scheme&) const = default;
};

// A receiver member: a method (called, described by `scheme`) or a property
// (read, of type `type`).
struct Member {
  enum class Form : uint8_t { Method, Property };
  Form form = Form::Method;
  Scheme scheme;
  Type type;

  bool is_property() const { return form == Form::Property; }
};

// Free functions, the constant and namespace members are built once and
// shared: the lookups allocate nothing.
const Scheme* free_function(std::string_view name);
const Scheme* constant(std::string_view name);
const Scheme* static_member(std::string_view ns, std::string_view member);
// The receiver's own type arguments are copied into the member.
std::optional<Member> receiver_member(Type receiver, std::string_view name);
std::span<const std::string_view> receiver_member_names(Type receiver);
std::vector<std::string_view> callable_member_names(Type receiver);
bool is_mutator(Type receiver, std::string_view name);

// Whether `ns` names a builtin namespace.
bool is_builtin_namespace(std::string_view ns);

// The table itself, for tests and tools: every row in table order.
struct SignatureRow {
  enum class Form : uint8_t { Free, Constant, Static, Method, Mutator, Property };
  Form form;
  std::string_view owner;  // namespace or receiver; empty for free rows
  std::string_view name;
  std::string_view text;   // the signature as written
};
std::span<const SignatureRow> signature_rows();

// The builtin free functions in the order unbound callees offer them as
// suggestions.
std::span<const std::string_view> suggested_free_functions();

}  // namespace quarn::check
