// Capability gates: whether values of a type support equality, ordering,
// JSON encoding and decoding, use as a Map key or Set element, and whether a
// mutable byte buffer can be reached inside. They return verdicts; callers
// report their own diagnostics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_check/former.h"
#include "quarn_check/type.h"

namespace quarn::check {

enum class GateStatus : uint8_t { Ok, Blocked, Undecided };

// The two texts of a key refusal: what is refused and the kind of key.
struct KeyRefusal {
  std::string subject;
  std::string key_kind;
  bool operator==(const KeyRefusal&) const = default;
};

// `params`, when given, receives the ids of the rigid type parameters the
// equality and key gates meet (see demands.cpp).
bool comparable_in(Type t, const DeclTables& decls, std::vector<uint32_t>* params = nullptr);
GateStatus order_comparable_gate(Type t, const DeclTables& decls);
GateStatus json_encodable_status(Type t, const DeclTables& decls);
GateStatus json_decodable_status(Type t, const DeclTables& decls);
std::optional<KeyRefusal> non_keyable_map_set_key_with_nominals(Type t, const DeclTables& decls,
                                                                std::vector<uint32_t>* params = nullptr);
bool contains_byte_buffer_in(Type t, const DeclTables& decls);
// A `Map` inside `t` whose key is a string literal type, which no decoded
// map can be held to.
std::optional<Type> literal_keyed_map_in(Type t, const DeclTables& decls);

}  // namespace quarn::check
