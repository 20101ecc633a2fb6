// The type description the typed form carries out of the checker, free of
// the checker's own representation: lowering, the observation rows and the
// native backend read only this. Aggregates own their children; copying a
// value copies the whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

struct SemanticField;

struct SemanticType {
  SemanticKind kind = SemanticKind::Unknown;
  SemanticPrimitive primitive = SemanticPrimitive::Int;       // Primitive
  SemanticConstructor constructor = SemanticConstructor::Array;  // Constructor
  SemanticLiteralKind literal = SemanticLiteralKind::Null;     // Literal
  int64_t int_value = 0;                                       // Literal Int
  bool bool_value = false;                                     // Literal Bool
  // Literal String/Float text, identity (Foreign, Enum, NominalRecord,
  // Newtype) or the rigid parameter's name.
  std::string text;
  std::string origin;  // Rigid
  // Union members, constructor and nominal arguments, function parameters.
  std::vector<SemanticType> items;
  std::vector<SemanticField> fields;  // Record
  // Function: the rest element (none or one) and the result (exactly one).
  std::vector<SemanticType> variadic;
  std::vector<SemanticType> result;

  // Not fully known: an unknown or an inference variable somewhere.
  bool has_hole() const;
  bool operator==(const SemanticType&) const;
};

struct SemanticField {
  std::string name;
  SemanticType ty;
  bool operator==(const SemanticField&) const = default;
};

}  // namespace quarn::hir
