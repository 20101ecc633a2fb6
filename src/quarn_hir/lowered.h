// The lowered unit: what a compilation hands to code generation. Per module
// its emission tree and text table, one flat graph of operations addressed
// by id, the typed call and capture facts, the import edges and the runtime
// leaves the operations need. Plain owned data: operations refer to each
// other by id only, and nothing changes a unit once lowering returns it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_hir/emission.h"
#include "quarn_hir/typed_unit.h"
#include "quarn_syntax/import_names.h"

namespace quarn::hir {

// X(variant, name in ids, word in rows), in their fixed order.
#define QUARN_LOWERED_ROLES(X)                                          \
  X(ModuleInitialization, "ModuleInitialization", "module-initialization") \
  X(Statement, "Statement", "statement")                                 \
  X(Expression, "Expression", "expression")                              \
  X(Pattern, "Pattern", "pattern")                                       \
  X(Binding, "Binding", "binding")                                       \
  X(Declaration, "Declaration", "declaration")                           \
  X(Cleanup, "Cleanup", "cleanup")

// X(variant, word).
#define QUARN_LOWERED_OPERATION_KINDS(X) \
  X(Module, "module")                    \
  X(Import, "import")                    \
  X(Export, "export")                    \
  X(Function, "function")                \
  X(TypeAlias, "type-alias")             \
  X(Enum, "enum")                        \
  X(Record, "record")                    \
  X(Newtype, "newtype")                  \
  X(Protocol, "protocol")                \
  X(Implementation, "implementation")    \
  X(Let, "let")                          \
  X(Constant, "constant")                \
  X(Assignment, "assignment")            \
  X(Return, "return")                    \
  X(Defer, "defer")                      \
  X(Using, "using")                      \
  X(While, "while")                      \
  X(Break, "break")                      \
  X(Continue, "continue")                \
  X(Expression, "expression")            \
  X(Pattern, "pattern")

// Kinds 0 to 32 follow the syntax tree's expression kinds one for one.
#define QUARN_LOWERED_EXPRESSION_KINDS(X)        \
  X(Integer, "integer")                          \
  X(Float, "float")                              \
  X(Duration, "duration")                        \
  X(Boolean, "boolean")                          \
  X(Null, "null")                                \
  X(Unit, "unit")                                \
  X(String, "string")                            \
  X(Identifier, "identifier")                    \
  X(Placeholder, "placeholder")                  \
  X(Parenthesized, "parenthesized")              \
  X(Block, "block")                              \
  X(If, "if")                                    \
  X(Match, "match")                              \
  X(For, "for")                                  \
  X(Loop, "loop")                                \
  X(Concurrent, "concurrent")                    \
  X(Call, "call")                                \
  X(Member, "member")                            \
  X(Index, "index")                              \
  X(OptionalMember, "optional-member")           \
  X(ResultPropagation, "result-propagation")     \
  X(Unary, "unary")                              \
  X(Binary, "binary")                            \
  X(Range, "range")                              \
  X(Compose, "compose")                          \
  X(Pipeline, "pipeline")                        \
  X(Lambda, "lambda")                            \
  X(RecordLiteral, "record-literal")             \
  X(RecordUpdate, "record-update")               \
  X(Array, "array")                              \
  X(Set, "set")                                  \
  X(Map, "map")                                  \
  X(Comprehension, "comprehension")              \
  X(StringText, "string-text")

#define QUARN_LOWERED_PATTERN_KINDS(X) \
  X(Alternatives, "alternatives")      \
  X(Wildcard, "wildcard")              \
  X(Literal, "literal")                \
  X(Range, "range")                    \
  X(Binding, "binding")                \
  X(TypedBinding, "typed-binding")     \
  X(Constructor, "constructor")        \
  X(List, "list")                      \
  X(Record, "record")                  \
  X(NominalRecord, "nominal-record")   \
  X(Rest, "rest")

#define QUARN_LOWERED_STORAGES(X) \
  X(Local, "local")               \
  X(Module, "module")             \
  X(Captured, "captured")         \
  X(Parameter, "parameter")       \
  X(Temporary, "temporary")

#define QUARN_LOWERED_CONTROL_KINDS(X) \
  X(Branch, "branch")                  \
  X(Match, "match")                    \
  X(Loop, "loop")                      \
  X(Break, "break")                    \
  X(Continue, "continue")              \
  X(Return, "return")                  \
  X(Cleanup, "cleanup")                \
  X(Propagate, "propagate")            \
  X(Concurrent, "concurrent")

#define QUARN_LOWERED_ENUM_(name, ...) name,
enum class LoweredRole : uint8_t { QUARN_LOWERED_ROLES(QUARN_LOWERED_ENUM_) };
enum class LoweredOperationKind : uint8_t { QUARN_LOWERED_OPERATION_KINDS(QUARN_LOWERED_ENUM_) };
enum class LoweredExpressionKind : uint8_t { QUARN_LOWERED_EXPRESSION_KINDS(QUARN_LOWERED_ENUM_) };
enum class LoweredPatternKind : uint8_t { QUARN_LOWERED_PATTERN_KINDS(QUARN_LOWERED_ENUM_) };
enum class LoweredStorage : uint8_t { QUARN_LOWERED_STORAGES(QUARN_LOWERED_ENUM_) };
enum class LoweredControlKind : uint8_t { QUARN_LOWERED_CONTROL_KINDS(QUARN_LOWERED_ENUM_) };
#undef QUARN_LOWERED_ENUM_

std::string_view name(LoweredRole role);  // "Statement": the form ids use
std::string_view word(LoweredRole role);  // "statement": the form rows use
std::string_view word(LoweredOperationKind kind);
std::string_view word(LoweredExpressionKind kind);
std::string_view word(LoweredPatternKind kind);
std::string_view word(LoweredStorage storage);
std::string_view word(LoweredControlKind kind);
// "i64", "f64", "bool", "unit", "bytes-handle", "byte-buffer-handle", "boxed".
std::string_view word(MonoTy mono);

// Every kind word an operation id may carry, each once.
inline constexpr std::string_view OPERATION_ID_WORDS[] = {
    "module", "alternatives", "array", "assignment", "binary", "binding", "block", "block-expression", "boolean",
    "break", "call", "capture", "compose", "comprehension", "concurrent", "constant", "constructor", "continue",
    "defer", "duration", "enum", "export", "expression-statement", "float", "for", "function", "identifier", "if",
    "implementation", "import", "index", "integer", "lambda", "let", "list", "literal", "loop", "map", "match",
    "member", "newtype", "nominal-record", "null", "optional-member", "parameter", "parenthesized", "pipeline",
    "placeholder", "protocol", "range", "record", "record-literal", "record-update", "result-propagation", "return",
    "set", "string", "string-text", "type-alias", "typed-binding", "unary", "unit", "using", "while", "wildcard",
};
static_assert(std::size(OPERATION_ID_WORDS) <= 256);

// A kind word by its place in OPERATION_ID_WORDS. The builder names its
// words at compile time (`of`), so no id it makes looks a word up, and a
// word outside the list does not compile.
struct IdWord {
  uint8_t number = 0;
  static consteval IdWord of(std::string_view word) {
    for (size_t i = 0; i < std::size(OPERATION_ID_WORDS); ++i)
      if (OPERATION_ID_WORDS[i] == word) return IdWord{static_cast<uint8_t>(i)};
    throw "an operation id word outside OPERATION_ID_WORDS";
  }
};

// An operation's id, kept as its parts: the module (an index into the unit's
// `module_names`), the node's span, the role and the builder's kind word.
// `render` gives the text "op:{module}:{file}:{lo}:{hi}:{Role}:{word}". A
// unit holds several ids per operation (its own, its parent's, its
// operands'), so the word is kept as its number in a fixed table of words.
struct OperationId {
  uint32_t module = 0;
  diag::Span span;
  LoweredRole role = LoweredRole::Statement;

  OperationId() = default;
  // `word` is one of the builder's kind words; any other is a fault of the
  // caller and throws `std::logic_error`.
  OperationId(uint32_t module, diag::Span span, LoweredRole role, std::string_view word);
  OperationId(uint32_t module, diag::Span span, LoweredRole role, IdWord word)
      : module(module), span(span), role(role), word_(word.number) {}
  std::string_view word() const { return OPERATION_ID_WORDS[word_]; }
  IdWord id_word() const { return IdWord{word_}; }

  friend bool operator==(const OperationId& a, const OperationId& b) {
    return a.module == b.module && a.span == b.span && a.role == b.role && a.word_ == b.word_;
  }

 private:
  uint8_t word_ = 0;
};

// Texts are views, as an operation's are (see `LoweredKind`).
struct LoweredBinding {
  std::string_view name;
  std::optional<std::string_view> declaration_identity;
  bool mutable_ = false;
  LoweredStorage storage = LoweredStorage::Local;
};

// A transfer of control. The builder only ever names the operation itself
// as a cleanup or a target, so the list of cleanups holds at most one.
struct LoweredControl {
  LoweredControlKind kind = LoweredControlKind::Branch;
  std::optional<OperationId> cleanup;
  std::optional<OperationId> target;

  std::span<const OperationId> cleanup_ids() const {
    return cleanup ? std::span<const OperationId>(&*cleanup, 1) : std::span<const OperationId>();
  }
};

// An optional text in the space of a view: absent is a null pointer, and
// a present text, even an empty one, never points at null. Reads like
// `std::optional<std::string_view>`, so readers need not know the layout.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string_view text) : data_(text.data() ? text.data() : ""), size_(text.size()) {}
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
  OptionalText(const std::optional<std::string_view>& text) {
    if (text) *this = OptionalText(*text);
  }

  explicit operator bool() const { return data_ != nullptr; }
  bool has_value() const { return data_ != nullptr; }
  // Only when present.
  std::string_view operator*() const { return {data_, size_}; }
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const { return &text; }
  };
  Arrow operator->() const { return {**this}; }
  operator std::optional<std::string_view>() const {
    return data_ ? std::optional<std::string_view>(**this) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, std::string_view b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a ? b && *a == *b : !b;
  }
  friend std::ostream& operator<<(std::ostream& out, const OptionalText& t);

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// An optional number in the number's own space, `None` standing for absent:
// for indexes into tables that can never hold that many entries. Reads like
// `std::optional<T>`.
template <class T, T None>
class OptionalIndex {
 public:
  OptionalIndex() = default;
  OptionalIndex(std::nullopt_t) {}
  OptionalIndex(T value) : value_(value) {}
  OptionalIndex(const std::optional<T>& value) : value_(value ? *value : None) {}

  explicit operator bool() const { return value_ != None; }
  bool has_value() const { return value_ != None; }
  T operator*() const { return value_; }
  operator std::optional<T>() const { return value_ != None ? std::optional<T>(value_) : std::nullopt; }
  friend bool operator==(const OptionalIndex&, const OptionalIndex&) = default;

 private:
  T value_ = None;
};

// What an operation is, with the payload of its expression or pattern kind.
// Only the fields its kind names are meaningful. Its texts are views: into
// the module texts the unit's module records hold, into the unit's kept
// texts, or of fixed words, so an operation holds no text of its own.
struct LoweredKind {
  LoweredOperationKind kind = LoweredOperationKind::Module;
  LoweredExpressionKind expression = LoweredExpressionKind::Integer;
  LoweredPatternKind pattern = LoweredPatternKind::Wildcard;
  // Boolean value, multiline, inclusive.
  bool flag = false;
  // Spelling, identifier/member/pattern name, string-text text, operator
  // name, collection word.
  std::string_view text;
  // A member's or identifier's reference identity; a template's tag.
  OptionalText extra;
};

// A unit holds an operation per node of its source, so the record is plain
// data of fixed size: its operand list, binding and control transfer live in
// the unit's pools (`LoweredUnit::operands`, `binding`, `control` read them),
// so building, sorting and dropping a unit allocates nothing per operation.
struct LoweredOperation {
  static constexpr uint32_t kNone = UINT32_MAX;
  OperationId id;
  // The parent's place in the unit's `operations` (`LoweredUnit::parent`
  // reads its id): an index, as every parent is an operation of the unit.
  uint32_t parent_at = kNone;
  // The operation's run in the unit's `operand_ids`.
  uint32_t operands_at = 0;
  uint32_t operand_count = 0;
  uint32_t binding_at = kNone;  // into the unit's `bindings`
  uint32_t control_at = kNone;  // into the unit's `controls`
  // An index into the unit's `typed_calls`: the call at the operation's span.
  OptionalIndex<uint32_t, UINT32_MAX> call;
  // Into the unit's `typed->types`.
  OptionalIndex<SemanticTypeId, static_cast<SemanticTypeId>(UINT32_MAX)> semantic_type;
  std::optional<MonoTy> representation;
  OptionalText runtime_leaf;
  LoweredKind kind;
};
// Several records per source line are held at once, so its size is the
// lowering's memory: 112 bytes, where plain optionals and the parent's id
// in place would take 152.
static_assert(sizeof(LoweredOperation) <= 112);

struct LoweredModule {
  std::string name;
  std::string path;
  emission::Program program;
  emission::LoweredText text;
  std::vector<OperationId> operation_ids;  // push order: children first, capture bindings last
  std::optional<std::string> extern_key;
  // The written import paths that name another module (the resolver's).
  syntax::ImportRenames import_renames;
  diag::FileId file;
  uint32_t initialization_ordinal = 0;
  bool is_entry = false;
  bool is_extern = false;
};

struct RuntimeLeaf {
  std::string identity;
  bool deterministic = true;
  friend bool operator==(const RuntimeLeaf&, const RuntimeLeaf&) = default;
};
struct RuntimeTemplate {
  std::string_view identity;
  std::string_view sha256;
};

inline constexpr std::string_view RUNTIME_REGISTRY_SCHEMA = "quarn.compiler.runtime-registry/v1";

struct RuntimeRegistry {
  std::string_view schema = RUNTIME_REGISTRY_SCHEMA;
  std::vector<RuntimeLeaf> leaves;  // by identity, bytewise, each once
  std::vector<RuntimeTemplate> templates;

  // Depends only on the set of leaves the operations name.
  static RuntimeRegistry for_operations(const std::vector<LoweredOperation>& operations);
};

struct LoweredUnit {
  std::vector<LoweredModule> modules;  // normative order
  // The names operation ids refer to: the modules' names in their order,
  // then any other name an operation was filed under ("<unknown>").
  std::vector<std::string> module_names;
  std::vector<LoweredOperation> operations;  // sorted
  // The operations' parts kept apart from their records, by offset.
  std::vector<OperationId> operand_ids;
  std::vector<LoweredBinding> bindings;
  std::vector<LoweredControl> controls;
  std::vector<TypedCall> typed_calls;        // their texts and plans live in `typed`
  std::vector<TypedCapture> typed_captures;  // their types live in `typed`
  std::vector<std::pair<std::string, std::string>> import_edges;
  RuntimeRegistry runtime_registry;
  // The texts operations view that no source holds (reference identities,
  // capture names), written end to end into blocks that never move, so a
  // view stays valid as texts are added and as the unit moves. A text is
  // kept once per fact or capture that names it, not once per operation:
  // a table finding repeats would cost more than the repeats themselves.
  class KeptTexts {
   public:
    std::string_view keep(std::string_view text);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    size_t left_ = 0;
  };
  KeptTexts kept_texts;
  // The checked unit's typed form; `typed_calls`' identities and derived
  // captures' types were added to its tables without touching its own calls
  // or captures. Absent when lowered without checking.
  std::optional<TypedUnit> typed;
  // The expressions the checker typed as records, in (file, start, end)
  // order: a member of one is a field, whatever its name. Kept apart from
  // `typed`, which the Rust emitter does without.
  RecordExpressions record_expressions;

  // `text` as one of `kept_texts`.
  std::string_view keep_text(std::string_view text) { return kept_texts.keep(text); }

  std::span<const OperationId> operands(const LoweredOperation& op) const {
    return {operand_ids.data() + op.operands_at, op.operand_count};
  }
  // The parent's id; null for a module's operation.
  const OperationId* parent(const LoweredOperation& op) const {
    return op.parent_at == LoweredOperation::kNone ? nullptr : &operations[op.parent_at].id;
  }
  // Null when the operation has none.
  const LoweredBinding* binding(const LoweredOperation& op) const {
    return op.binding_at == LoweredOperation::kNone ? nullptr : &bindings[op.binding_at];
  }
  const LoweredControl* control(const LoweredOperation& op) const {
    return op.control_at == LoweredOperation::kNone ? nullptr : &controls[op.control_at];
  }

  std::string render(const OperationId& id) const;
  // "import chain: main -> a -> b", or "imported from `{entry}`" when the
  // entry module does not reach `module`.
  std::string import_chain(std::string_view module) const;
  // The chain of every module, by position in `modules`, from one walk.
  std::vector<std::string> import_chains() const;
  // The span of the name of an exported function `main` of the entry module.
  std::optional<diag::Span> explicit_main_span() const;
};

}  // namespace quarn::hir
