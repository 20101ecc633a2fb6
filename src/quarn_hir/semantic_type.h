// The type description the typed form carries out of the checker, free of
// the checker's own representation: lowering, the observation rows and the
// native backend read only this. A unit keeps each distinct semantic type
// once, in its `SemanticTypes` table (hash-consed), and its nodes hold small
// ids into that table: a program with a million typed nodes has only as many
// types as it has distinct ones, and equal ids mean equal types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::hir {

#define QUARN_SEMANTIC_KINDS(X)            \
  X(Primitive, "primitive")                \
  X(Literal, "literal")                    \
  X(Union, "union")                        \
  X(Record, "record")                      \
  X(Constructor, "constructor")            \
  X(Function, "function")                  \
  X(Foreign, "foreign")                    \
  X(Rigid, "rigid")                        \
  X(Template, "template")                  \
  X(File, "file")                          \
  X(JsonValue, "json-value")               \
  X(Bytes, "bytes")                        \
  X(ByteBuffer, "byte-buffer")             \
  X(Path, "path")                          \
  X(Regex, "regex")                        \
  X(Match, "match")                        \
  X(TomlValue, "toml-value")               \
  X(Url, "url")                            \
  X(Date, "date")                          \
  X(BigInt, "big-int")                     \
  X(Decimal, "decimal")                    \
  X(RoundingMode, "rounding-mode")         \
  X(Enum, "enum")                          \
  X(NominalRecord, "nominal-record")       \
  X(Newtype, "newtype")                    \
  X(Unknown, "unknown")                    \
  X(InferenceVariable, "inference-variable")

enum class SemanticKind : uint8_t {
#define X(name, word) name,
  QUARN_SEMANTIC_KINDS(X)
#undef X
};
std::string_view word(SemanticKind k);

enum class SemanticPrimitive : uint8_t { Int, Float, String, Bool, Unit };
enum class SemanticConstructor : uint8_t { Array, Map, Set, Option, Result, Range };
enum class SemanticLiteralKind : uint8_t { String, Int, Float, Bool, Null };
std::string_view word(SemanticPrimitive p);
std::string_view word(SemanticConstructor c);
std::string_view word(SemanticLiteralKind k);

// A semantic type of one unit: an index into the unit's `SemanticTypes`.
enum class SemanticTypeId : uint32_t {};

struct SemanticField {
  std::string name;
  SemanticTypeId ty{};
  bool operator==(const SemanticField&) const = default;
};

// One variant with its payload; children are ids into the same table.
struct SemanticType {
  SemanticKind kind = SemanticKind::Unknown;
  SemanticPrimitive primitive = SemanticPrimitive::Int;          // Primitive
  SemanticConstructor constructor = SemanticConstructor::Array;  // Constructor
  SemanticLiteralKind literal = SemanticLiteralKind::Null;        // Literal
  bool bool_value = false;                                        // Literal Bool
  int64_t int_value = 0;                                          // Literal Int
  // Literal String/Float text, identity (Foreign, Enum, NominalRecord,
  // Newtype) or the rigid parameter's name.
  std::string text;
  std::string origin;  // Rigid
  // Union members, constructor and nominal arguments, function parameters.
  std::vector<SemanticTypeId> items;
  std::vector<SemanticField> fields;  // Record
  // Function: the rest element, if any, and the result.
  std::optional<SemanticTypeId> variadic;
  SemanticTypeId result{};

  bool operator==(const SemanticType&) const = default;
};

// The semantic types of one unit, each stored once.
class SemanticTypes {
 public:
  // The id of `t`, adding it when no equal type is stored yet. Every id `t`
  // names must come from this table.
  SemanticTypeId intern(SemanticType t);
  // A payload-free variant.
  SemanticTypeId leaf(SemanticKind k);

  const SemanticType& operator[](SemanticTypeId id) const { return types_[static_cast<uint32_t>(id)]; }
  size_t size() const { return types_.size(); }

  // Not fully known: an unknown or an inference variable somewhere. Kept per
  // stored type, so the answer never walks the type.
  bool has_hole(SemanticTypeId id) const { return holes_[static_cast<uint32_t>(id)]; }

 private:
  struct Hash {
    size_t operator()(const SemanticType& t) const;
  };
  std::vector<SemanticType> types_;
  std::vector<bool> holes_;
  std::unordered_map<SemanticType, SemanticTypeId, Hash> index_;
};

}  // namespace quarn::hir
