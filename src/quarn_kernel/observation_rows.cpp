// Row rules of every observation member, semantic types and call plans.
#include "quarn_kernel/observation_rows.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "quarn_diag/str_cat.h"
#include "quarn_kernel/observation_schema.h"
#include "quarn_kernel/source_identity.h"

namespace quarn::kernel {

namespace {

using diag::str_cat;

// Checks the rows of each observation member against the rules for its path. RowValidator is fed
// one row at a time, picks the rule set from the path, carries ordinals and sort positions from
// row to row, and reports through finish(). Typed and lowered rows pass on to the recursive checks
// of semantic types and call plans, which look at one value and keep no state. Checks stop at the
// first failure they meet, so their order decides which message a bad row produces.
std::string quoted_message(std::string_view before, std::string_view name, std::string_view after = "`") {
  return str_cat({before, "`", name, after});
}

bool contains(std::span<const std::string_view> list, std::string_view name) { return rank_of(list, name).has_value(); }

// ------------------------------------------------------------ documents

// One list of the provenance's build inputs: exact keys per entry, entries
// strictly ascending by `key`, a `sha256` in form, then the list's own rule.
struct ProvenanceList {
  // The complete key set of one entry; a further key fails as surely as a missing one.
  std::span<const std::string_view> fields;
  // Names the string field that orders the list and, being strictly ascending, also makes its
  // entries unique.
  std::string_view key;
  std::string_view plural;  // "... are not strictly ordered"
  std::string_view sha_label;
};

// Runs the common checks on each entry before the list's own rule, so more may rely on the entry
// having exactly the listed fields. An empty list passes; callers that need entries test for that
// first.
Check provenance_list(std::span<const JsonValue> entries, const ProvenanceList& list,
                      const std::function<Check(const JsonValue&)>& more) {
  std::string_view previous;
  for (size_t i = 0; i < entries.size(); ++i) {
    QUARN_CHECK(exact_fields(entries[i], list.fields));
    QUARN_TRY(key, string_field(entries[i], list.key));
    // The first entry has no predecessor, and comparing it with the initial empty string would
    // refuse an empty key for the wrong reason. Keys a, b, b fail at the third entry, because
    // equal keys are not ascending.
    if (i > 0 && !(previous < key)) return str_cat({"provenance ", list.plural, " are not strictly ordered"});
    previous = key;
    QUARN_TRY(sha, string_field(entries[i], "sha256"));
    QUARN_CHECK(validate_sha256(sha, list.sha_label));
    // An empty function means the list has no rule of its own, as with the runtime templates.
    if (more) QUARN_CHECK(more(entries[i]));
  }
  return std::nullopt;
}

// Checks the outer document and its build inputs by shape and form. The digests are tested for
// being well formed and are not recomputed here.
Check provenance(const JsonValue& doc) {
  QUARN_CHECK(exact_fields(doc, kProvenanceFields));
  QUARN_TRY(inputs, value_field(doc, "buildInputs"));
  QUARN_CHECK(exact_fields(*inputs, kBuildInputsFields));
  for (std::string_view name : {"bootstrapProfileSha256", "cargoLockSha256", "compilerSourceSetId",
                                "rustToolchainSha256", "schemaRegistrySha256", "vendorSetId"}) {
    QUARN_TRY(text, string_field(*inputs, name));
    QUARN_CHECK(validate_sha256(text, name));
  }
  QUARN_TRY(profile, string_field(*inputs, "buildProfile"));
  bool empty = profile.empty();
  // The target is read only when the profile is nonempty, so an empty profile gives the message
  // below even if the target is missing or not a string.
  if (!empty) {
    QUARN_TRY(target, string_field(*inputs, "buildTarget"));
    empty = target.empty();
  }
  if (empty) return "provenance build profile and target must be nonempty";

  QUARN_TRY(files, array_field(*inputs, "compilerSourceFiles"));
  if (files.empty()) return "provenance compiler source set is empty";
  QUARN_CHECK(provenance_list(files, {kCompilerSourceFileFields, "path", "compiler source files", "compiler source sha256"},
                              [](const JsonValue& file) -> Check {
                                // Reading the field is the whole check: it must exist and be
                                // unsigned, and its value is not used.
                                QUARN_TRY(length, unsigned_field(file, "byteLength"));
                                (void)length;
                                return std::nullopt;
                              }));
  QUARN_TRY(templates, array_field(*inputs, "runtimeTemplates"));
  QUARN_CHECK(provenance_list(templates, {kRuntimeTemplateFields, "identity", "runtime templates", "runtime template sha256"},
                              nullptr));

  // The seed's source-set identity is checked for form alone; it is not compared with the one in
  // the build inputs.
  QUARN_TRY(seed, value_field(*inputs, "stage0Seed"));
  QUARN_CHECK(exact_fields(*seed, kStage0SeedFields));
  QUARN_TRY(seed_set, string_field(*seed, "compilerSourceSetId"));
  QUARN_CHECK(validate_sha256(seed_set, "Stage 0 compiler source-set identity"));
  QUARN_TRY(recovery, string_field(*seed, "recoverySchema"));
  if (recovery != "quarn.stage0-recovery/v1") return "provenance Stage 0 recovery schema is not v1";

  QUARN_TRY(vendors, array_field(*inputs, "vendorPackages"));
  if (vendors.empty()) return "provenance vendor set is empty";
  return provenance_list(vendors, {kVendorPackageFields, "identity", "vendor packages", "vendor package sha256"},
                         [](const JsonValue& vendor) -> Check {
                           QUARN_TRY(count, unsigned_field(vendor, "fileCount"));
                           if (count == 0) return "provenance vendor package has no files";
                           return std::nullopt;
                         });
}

// Recomputes the receipt from the row itself: byteLength and sha256 must describe the decoded
// source string, not its escaped JSON spelling.
Check rust_source(const JsonValue& row) {
  QUARN_CHECK(exact_fields(row, kRustSourceFields));
  QUARN_TRY(kind, string_field(row, "rowKind"));
  if (kind != "generated-source") return "Rust-source row kind is invalid";
  QUARN_TRY(source, string_field(row, "source"));
  QUARN_TRY(length, unsigned_field(row, "byteLength"));
  const std::string mismatch = "Rust-source bytes do not match their receipt";
  // The cheap length test comes first, so a wrong length is refused without hashing the source.
  if (length != source.size()) return mismatch;
  QUARN_TRY(sha, string_field(row, "sha256"));
  if (sha != digest_text(source)) return mismatch;
  return std::nullopt;
}

// AST rows have optional fields, so the exact key match used for other rows does not fit. All
// required keys must be present, and each key found must be in one of the two lists; a missing key
// is reported before an unknown one.
Check ast(const JsonValue& row) {
  QUARN_TRY(members, object_fields(row));
  for (std::string_view key : kAstRequiredFields)
    if (!row.find(key)) return quoted_message("schema row is missing ", key);
  for (const data::JsonMember& m : members)
    if (!contains(kAstRequiredFields, m.key()) && !contains(kAstOptionalFields, m.key()))
      return quoted_message("schema row contains unknown field ", m.key());
  return std::nullopt;
}

// ------------------------------------------------------------ types and plans

Check each_type(std::span<const JsonValue> types) {
  for (const JsonValue& t : types) QUARN_CHECK(validate_semantic_type(t));
  return std::nullopt;
}

// Stops at the first hole, so a malformed type after it raises no error here. The callers in this
// file's row checks run validate_semantic_type beforehand.
Checked<bool> any_hole(std::span<const JsonValue> types) {
  for (const JsonValue& t : types) {
    QUARN_TRY(hole, semantic_type_has_hole(t));
    if (hole) return Checked<bool>::ok(true);
  }
  return Checked<bool>::ok(false);
}

// A node or capture row's `type` and `ambient` must agree.
Check typed_value_row(const JsonValue& row, std::span<const std::string_view> fields, std::string_view mismatch) {
  QUARN_CHECK(exact_fields(row, fields));
  QUARN_TRY(type, value_field(row, "type"));
  QUARN_CHECK(validate_semantic_type(*type));
  QUARN_TRY(ambient, boolean_field(row, "ambient"));
  QUARN_TRY(hole, semantic_type_has_hole(*type));
  if (hole != ambient) return std::string(mismatch);
  return std::nullopt;
}

}  // namespace

// Reads kind first, then demands the exact fields for that kind before descending into nested
// types. The recursion follows the nesting of the value, and a failure at any depth is returned
// unchanged, without the path that led to it.
Check validate_semantic_type(const JsonValue& type) {
  QUARN_TRY(kind, string_field(type, "kind"));
  // Tested ahead of the tables so that a leftover inference variable gets its own message rather
  // than the one for an unknown kind.
  if (kind == "inference-variable") return "clean typed projection retained an inference-local variable";
  // These kinds carry nothing besides kind, so the field check completes the validation.
  if (contains(kKindOnlyTypeKinds, kind)) return exact_fields(type, kTypeKindOnlyFields);
  if (contains(kIdentityTypeKinds, kind)) {
    QUARN_CHECK(exact_fields(type, kTypeIdentityFields));
    QUARN_TRY(identity, string_field(type, "identity"));
    if (identity.empty()) return "typed identity must be non-empty";
    QUARN_TRY(arguments, array_field(type, "arguments"));
    return each_type(arguments);
  }
  if (kind == "constructor") {
    QUARN_CHECK(exact_fields(type, kTypeConstructorFields));
    QUARN_TRY(name, string_field(type, "constructor"));
    // The name must come from the known list, but the number of arguments is not compared with
    // what that constructor takes.
    if (!contains(kTypeConstructors, name)) return "typed constructor identity is unknown";
    QUARN_TRY(arguments, array_field(type, "arguments"));
    return each_type(arguments);
  }
  if (kind == "union") {
    QUARN_CHECK(exact_fields(type, kTypeUnionFields));
    QUARN_TRY(members, array_field(type, "members"));
    return each_type(members);
  }
  if (kind == "record") {
    QUARN_CHECK(exact_fields(type, kTypeRecordFields));
    QUARN_TRY(fields, array_field(type, "fields"));
    // Each field needs exactly its listed keys, a string name and a valid type.
    for (const JsonValue& field : fields) {
      QUARN_CHECK(exact_fields(field, kTypeRecordFieldFields));
      QUARN_TRY(name, string_field(field, "name"));
      (void)name;
      QUARN_TRY(field_type, value_field(field, "type"));
      QUARN_CHECK(validate_semantic_type(*field_type));
    }
    return std::nullopt;
  }
  if (kind == "function") {
    QUARN_CHECK(exact_fields(type, kTypeFunctionFields));
    QUARN_TRY(parameters, array_field(type, "parameters"));
    QUARN_CHECK(each_type(parameters));
    QUARN_TRY(result, value_field(type, "result"));
    QUARN_CHECK(validate_semantic_type(*result));
    QUARN_TRY(variadic, value_field(type, "variadic"));
    // The variadic key must be present even for a function without such a part; null expresses its
    // absence.
    if (variadic->is_null()) return std::nullopt;
    return validate_semantic_type(*variadic);
  }
  if (kind == "literal") {
    QUARN_CHECK(exact_fields(type, kTypeLiteralFields));
    QUARN_TRY(name, string_field(type, "name"));
    QUARN_TRY(value, value_field(type, "value"));
    // Pairs the JSON kind of the payload with the literal's name. Int and float literals carry
    // their value as text, so name "int" with the string "42" passes while the JSON number 42
    // fails.
    bool paired = false;
    switch (value->kind()) {
      case data::JsonKind::String: paired = name == "int" || name == "float" || name == "string"; break;
      case data::JsonKind::Bool: paired = name == "bool"; break;
      case data::JsonKind::Null: paired = name == "null"; break;
      case data::JsonKind::Number:
      case data::JsonKind::Array:
      case data::JsonKind::Object: break;
    }
    if (!paired) return "typed literal payload does not match its name";
    return std::nullopt;
  }
  if (kind == "primitive") {
    QUARN_CHECK(exact_fields(type, kTypePrimitiveFields));
    QUARN_TRY(name, string_field(type, "name"));
    if (!contains(kPrimitiveNames, name)) return "typed primitive name is unknown";
    return std::nullopt;
  }
  if (kind == "rigid") {
    QUARN_CHECK(exact_fields(type, kTypeRigidFields));
    QUARN_TRY(name, string_field(type, "name"));
    // As with the build profile, origin is read only after the name proved nonempty; either one
    // being empty gives the same message.
    bool empty = name.empty();
    if (!empty) {
      QUARN_TRY(origin, string_field(type, "origin"));
      empty = origin.empty();
    }
    if (empty) return "typed rigid variable needs a stable name and origin";
    return std::nullopt;
  }
  return quoted_message("unknown semantic type kind ", kind);
}

// Searches the type tree for an unknown or an inference variable. A constructor whose arguments
// are a primitive and an unknown has a hole; with two primitives it has none. Fields needed for
// the descent must exist, otherwise the read error is returned instead of an answer.
Checked<bool> semantic_type_has_hole(const JsonValue& type) {
  using R = Checked<bool>;
  QUARN_TRY(kind, string_field(type, "kind"));
  if (kind == "unknown" || kind == "inference-variable") return R::ok(true);
  if (contains(kIdentityTypeKinds, kind) || kind == "constructor") {
    QUARN_TRY(arguments, array_field(type, "arguments"));
    return any_hole(arguments);
  }
  if (kind == "union") {
    QUARN_TRY(members, array_field(type, "members"));
    return any_hole(members);
  }
  if (kind == "record") {
    QUARN_TRY(fields, array_field(type, "fields"));
    for (const JsonValue& field : fields) {
      QUARN_TRY(field_type, value_field(field, "type"));
      QUARN_TRY(hole, semantic_type_has_hole(*field_type));
      // The first hole settles the answer, so later fields are not visited.
      if (hole) return R::ok(true);
    }
    return R::ok(false);
  }
  if (kind == "function") {
    QUARN_TRY(parameters, array_field(type, "parameters"));
    QUARN_TRY(in_parameters, any_hole(parameters));
    // The result and the variadic part are read even after a hole was found.
    QUARN_TRY(result, value_field(type, "result"));
    QUARN_TRY(in_result, semantic_type_has_hole(*result));
    QUARN_TRY(variadic, value_field(type, "variadic"));
    bool in_variadic = false;
    if (!variadic->is_null()) {
      QUARN_TRY(hole, semantic_type_has_hole(*variadic));
      in_variadic = hole;
    }
    return R::ok(in_parameters || in_result || in_variadic);
  }
  // Primitives, literals, rigid variables and other kinds without nested types end here. An
  // unrecognised kind also counts as having no hole, since refusing it is the task of
  // validate_semantic_type.
  return R::ok(false);
}

// Checks arguments, callee, evaluation steps and binding in that order. Arguments come first
// because the evaluation steps refer to them by position.
Check validate_call_plan(const JsonValue& plan) {
  QUARN_CHECK(exact_fields(plan, kCallPlanFields));
  QUARN_TRY(arguments, array_field(plan, "arguments"));
  for (const JsonValue& argument : arguments) {
    QUARN_CHECK(exact_fields(argument, kPlanArgumentFields));
    QUARN_TRY(binding, value_field(argument, "binding"));
    QUARN_TRY(binding_kind, string_field(*binding, "kind"));
    if (binding_kind == "named") {
      QUARN_CHECK(exact_fields(*binding, kNamedBindingFields));
      QUARN_TRY(name, string_field(*binding, "name"));
      (void)name;
    } else if (contains(kPlainArgumentBindings, binding_kind)) {
      QUARN_CHECK(exact_fields(*binding, kTypeKindOnlyFields));
    } else {
      return quoted_message("unknown typed argument binding ", binding_kind);
    }
    QUARN_TRY(index, value_field(argument, "sourceIndex"));
    // The index is judged by its written form, so the number does not have to be converted first.
    // Null is allowed for an argument that has no source position in the list.
    if (!index->is_null() &&
        !(index->kind() == data::JsonKind::Number && unsigned_spelling(index->number_lexeme())))
      return "typed argument sourceIndex must be unsigned or null";
    QUARN_TRY(span, value_field(argument, "span"));
    // Only the key set of the span is checked here, not its offsets or its source.
    QUARN_CHECK(exact_fields(*span, kSpanFields));
  }

  QUARN_TRY(callee, value_field(plan, "callee"));
  QUARN_TRY(callee_kind, string_field(*callee, "kind"));
  if (callee_kind == "member") {
    QUARN_CHECK(exact_fields(*callee, kMemberCalleeFields));
    QUARN_TRY(klass, string_field(*callee, "class"));
    if (!contains(kMemberCalleeClasses, klass)) return "typed member class is unknown";
    QUARN_TRY(method, string_field(*callee, "method"));
    (void)method;
    // Both flags are read to prove that they are booleans; neither value affects the result.
    QUARN_TRY(optional, boolean_field(*callee, "optional"));
    (void)optional;
    QUARN_TRY(shadow, boolean_field(*callee, "shadowFirst"));
    (void)shadow;
  } else if (callee_kind == "value") {
    QUARN_CHECK(exact_fields(*callee, kTypeKindOnlyFields));
  } else if (callee_kind == "pipe") {
    QUARN_CHECK(exact_fields(*callee, kPipeCalleeFields));
    QUARN_TRY(stage, value_field(*callee, "stageMethod"));
    // The key is required in every pipe callee, and null is the way to state that there is no
    // stage method.
    if (!stage->is_null() && stage->kind() != data::JsonKind::String)
      return "typed pipe stageMethod must be a string or null";
  } else {
    return quoted_message("unknown typed callee plan ", callee_kind);
  }

  QUARN_TRY(evaluation, array_field(plan, "evaluation"));
  for (size_t i = 0; i < evaluation.size(); ++i) {
    QUARN_TRY(step_kind, string_field(evaluation[i], "kind"));
    if (contains(kPlainEvaluationSteps, step_kind)) {
      QUARN_CHECK(exact_fields(evaluation[i], kTypeKindOnlyFields));
    } else if (step_kind == "argument") {
      QUARN_CHECK(exact_fields(evaluation[i], kArgumentStepFields));
      QUARN_TRY(index, unsigned_field(evaluation[i], "argumentIndex"));
      // Positions count from zero: with two arguments, indexes 0 and 1 pass and index 2 fails as a
      // missing argument. Repeated or unused arguments are not looked for.
      if (index >= arguments.size())
        return str_cat({"typed evaluation step ", std::to_string(i), " references missing argument ",
                        std::to_string(index)});
    } else {
      return quoted_message("unknown typed evaluation step ", step_kind);
    }
  }

  // This is the binding of the call as a whole, separate from the binding inside each argument.
  QUARN_TRY(binding, value_field(plan, "binding"));
  QUARN_TRY(binding_kind, string_field(*binding, "kind"));
  if (binding_kind == "runtime") return exact_fields(*binding, kTypeKindOnlyFields);
  if (binding_kind == "unsupported-shape") {
    QUARN_CHECK(exact_fields(*binding, kUnsupportedBindingFields));
    QUARN_TRY(reason, string_field(*binding, "reason"));
    // An unsupported shape is a valid plan as long as it says why.
    if (reason.empty()) return "typed unsupported shape needs a reason";
    return std::nullopt;
  }
  return quoted_message("unknown typed call binding ", binding_kind);
}

// ------------------------------------------------------------ RowValidator

RowValidator::RowValidator(std::string_view path, std::string_view schema) : path_(path), schema_(schema) {
  static constexpr std::pair<std::string_view, Rule> kRules[] = {
      {"ast.jsonl", Rule::Ast},
      {"typed.jsonl", Rule::Typed},
      {"tokens.jsonl", Rule::Tokens},
      {"resolved.jsonl", Rule::Resolved},
      {"request.json", Rule::Request},
      {"response.json", Rule::Response},
      {"provenance.json", Rule::Provenance},
      {"source-set.jsonl", Rule::SourceSet},
      {"diagnostics.jsonl", Rule::Diagnostics},
      {"lowered.jsonl", Rule::Lowered},
      {"rust-source.jsonl", Rule::RustSource},
  };
  for (const auto& [member, rule] : kRules)
    if (member == path) rule_ = rule;
}

// Records failures instead of returning them, so a caller may feed all rows and ask once at the
// end.
void RowValidator::row(const JsonValue& row) {
  // Counted before the rule runs, so the first row sees rows_ equal to 1; kind_rank and tokens
  // depend on that to skip comparison with a previous row.
  ++rows_;
  // After a rule error later rows are only counted, because the ordinals and sort positions kept
  // so far no longer mean anything.
  if (rule_ == Rule::Unknown || rule_error_) return;
  rule_error_ = apply(row);
  // A schema error is kept but does not stop the rules for later rows. If row 1 has the wrong
  // schema and row 3 breaks a rule, finish() reports row 3.
  if (schema_error_ || rule_error_) return;
  Checked<std::string_view> schema = string_field(row, "schema");
  if (!schema)
    schema_error_ = schema.error();
  else if (schema.value() != schema_)
    schema_error_ = quoted_message("schema identity drifted in ", path_);
}

// Call after the last row. An unknown path comes first, then the row count of the Rust source,
// then the rule error, and a schema mismatch last. The count test also catches a Rust-source
// member with no rows at all; for the other known members an empty row list passes.
Check RowValidator::finish() {
  if (rule_ == Rule::Unknown) return quoted_message("unknown observation JSON member ", path_);
  if (rule_ == Rule::RustSource && rows_ != 1) return "Rust-source projection must contain one row";
  if (rule_error_) return rule_error_;
  return schema_error_;
}

// Documents and row files share this entry point. Request and response have only their top-level
// keys checked here, while provenance is followed into its nested lists.
Check RowValidator::apply(const JsonValue& row) {
  switch (rule_) {
    case Rule::Unknown: return std::nullopt;
    case Rule::Request: return exact_fields(row, kRequestFields);
    case Rule::Response: return exact_fields(row, kResponseFields);
    case Rule::Provenance: return provenance(row);
    case Rule::SourceSet: return source_set(row);
    case Rule::Diagnostics: {
      QUARN_CHECK(exact_fields(row, kDiagnosticFields));
      QUARN_TRY(ordinal, unsigned_field(row, "ordinal"));
      // The expected ordinal advances with each row, so a gap, a repeat or a swap fails at the
      // first row that departs from it. A validator has one rule for its whole life, which lets
      // several rules share this counter.
      if (ordinal != counted_++) return "diagnostic ordinals are not contiguous";
      return std::nullopt;
    }
    case Rule::Lowered: return lowered(row);
    case Rule::RustSource: return rust_source(row);
    case Rule::Tokens: return tokens(row);
    case Rule::Ast: return ast(row);
    case Rule::Resolved: return resolved(row);
    case Rule::Typed: return typed(row);
  }
  return std::nullopt;
}

// Demands that rows be grouped by kind in table order and returns the kind's position, which
// callers use as an index. Ranks 0, 0, 2 pass, since a kind may repeat or be absent; a following 1
// fails.
Checked<size_t> RowValidator::kind_rank(const JsonValue& row, std::span<const std::string_view> kinds,
                                        std::string_view what) {
  QUARN_TRY(kind, string_field(row, "rowKind"));
  std::optional<size_t> rank = rank_of(kinds, kind);
  if (!rank) return Failure{str_cat({"unknown ", what, " row kind `", kind, "`"})};
  // The first row has no predecessor, so the stored rank is not consulted for it.
  if (rows_ > 1 && *rank < previous_rank_) return Failure{str_cat({what, " row kinds are not in canonical order"})};
  previous_rank_ = *rank;
  return Checked<size_t>::ok(*rank);
}

// Enforces two blocks: source rows with contiguous ordinals, then host facts in strict order.
// Either block may be empty.
Check RowValidator::source_set(const JsonValue& row) {
  QUARN_TRY(kind, string_field(row, "rowKind"));
  if (kind == "source") {
    // Once one host fact was accepted, the source block is closed.
    if (seen_host_fact_) return "source-set source row appears after host facts";
    QUARN_CHECK(exact_fields(row, kSourceRowFields));
    QUARN_TRY(ordinal, unsigned_field(row, "sourceOrdinal"));
    if (ordinal != counted_++) return "source-set ordinals are not contiguous";
    return std::nullopt;
  }
  if (kind == "host-fact") {
    QUARN_CHECK(exact_fields(row, kHostFactRowFields));
    QUARN_TRY(fact_kind, string_field(row, "kind"));
    std::optional<size_t> rank = rank_of(kHostFactKinds, fact_kind);
    if (!rank) return quoted_message("unknown host-fact query kind ", fact_kind);
    QUARN_TRY(mount, string_field(row, "mountId"));
    QUARN_TRY(logical, string_field(row, "logicalPath"));
    // Compares kind rank, then mount, then path. The rank is the position in kHostFactKinds, so
    // kinds follow the table and not the alphabet. Strict order also refuses the same query twice.
    if (seen_host_fact_ && !(std::tie(fact_rank_, fact_mount_, fact_path_) <
                             std::make_tuple(*rank, std::string(mount), std::string(logical))))
      return "source-set host facts are not strictly sorted";
    // The state changes only after the row passed, and the flag also tells the next row that there
    // is a fact to compare with.
    seen_host_fact_ = true;
    fact_rank_ = *rank;
    fact_mount_ = mount;
    fact_path_ = logical;
    return std::nullopt;
  }
  return quoted_message("unknown source-set row kind ", kind);
}

// Checks kind order first, then the fields of that kind. Modules carry contiguous ordinals;
// runtime leaves and templates have no ordinal here.
Check RowValidator::lowered(const JsonValue& row) {
  QUARN_TRY(rank, kind_rank(row, kLoweredRowKinds, "lowered"));
  std::string_view kind = kLoweredRowKinds[rank];
  if (kind == "module") {
    QUARN_CHECK(exact_fields(row, kLoweredModuleFields));
    QUARN_TRY(ordinal, unsigned_field(row, "initializationOrdinal"));
    if (ordinal != counted_++) return "lowered module ordinals are not contiguous";
    return std::nullopt;
  }
  if (kind == "runtime-leaf") {
    QUARN_CHECK(exact_fields(row, kLoweredRuntimeLeafFields));
    QUARN_TRY(deterministic, boolean_field(row, "deterministic"));
    (void)deterministic;
    return std::nullopt;
  }
  if (kind == "runtime-template") return exact_fields(row, kLoweredRuntimeTemplateFields);
  // The remaining kind in the table is treated as an operation, so adding a lowered row kind needs
  // a branch above this line.
  QUARN_CHECK(exact_fields(row, kLoweredOperationFields));
  QUARN_TRY(call, value_field(row, "call"));
  // The plan is checked when call is an object; any other JSON value, null included, passes this
  // step. The semantic type below is handled the same way.
  if (call->kind() == data::JsonKind::Object) QUARN_CHECK(validate_call_plan(*call));
  QUARN_TRY(type, value_field(row, "semanticType"));
  if (type->kind() == data::JsonKind::Object) QUARN_CHECK(validate_semantic_type(*type));
  QUARN_TRY(representation, value_field(row, "representation"));
  if (!representation->is_null() && representation->kind() != data::JsonKind::String)
    return "lowered representation must be a string or null";
  return std::nullopt;
}

// Tokens form groups by source ordinal and stream. Groups ascend by source and then by stream
// rank, and ordinals restart at 0 in each. Source 0 may give stream 0 with ordinals 0 and 1, then
// stream 1 with 0; source 1 then starts again at 0.
Check RowValidator::tokens(const JsonValue& row) {
  QUARN_CHECK(exact_fields(row, kTokenFields));
  QUARN_TRY(stream, string_field(row, "stream"));
  std::optional<size_t> rank = rank_of(kTokenStreams, stream);
  if (!rank) return quoted_message("unknown token stream ", stream);
  QUARN_TRY(source, unsigned_field(row, "sourceOrdinal"));
  bool first = rows_ == 1;
  // Streams are compared only within one source, because moving to a higher source may return to a
  // lower stream rank. previous_rank_ holds the stream rank here, not a row kind.
  if (!first && (source < token_source_ || (source == token_source_ && *rank < previous_rank_)))
    return "token groups are not in canonical order";
  bool new_group = first || source != token_source_ || *rank != previous_rank_;
  QUARN_TRY(ordinal, unsigned_field(row, "ordinal"));
  // The test against the maximum keeps the addition from wrapping to 0, which would let an ordinal
  // of 0 pass as the successor of the largest value.
  bool next = new_group ? ordinal == 0 : token_ordinal_ != UINT64_MAX && ordinal == token_ordinal_ + 1;
  if (!next) return "token ordinals are not contiguous";
  // Updated after all checks, since the tests above need the values of the previous row.
  token_source_ = source;
  previous_rank_ = *rank;
  token_ordinal_ = ordinal;
  return std::nullopt;
}

Check RowValidator::resolved(const JsonValue& row) {
  QUARN_TRY(rank, kind_rank(row, kResolvedRowKinds, "resolved"));
  std::string_view kind = kResolvedRowKinds[rank];
  // Indexed by the rank from kind_rank, so the entries must stand in the same order as
  // kResolvedRowKinds; a new kind needs an entry in both.
  static constexpr std::span<const std::string_view> kFields[] = {
      kResolvedModuleFields,      kResolvedImportEdgeFields, kResolvedScopeFields,
      kResolvedDeclarationFields, kResolvedReferenceFields,  kResolvedExportFields};
  QUARN_CHECK(exact_fields(row, kFields[rank]));
  if (kind == "module") {
    QUARN_TRY(ordinal, unsigned_field(row, "initializationOrdinal"));
    if (ordinal != counted_++) return "resolved module ordinals are not contiguous";
  } else if (kind == "import-edge") {
    QUARN_TRY(ordinal, unsigned_field(row, "ordinal"));
    // Import edges have their own counter because modules are numbered in the same member. With
    // one shared counter the first edge would be expected to continue the module numbers.
    if (ordinal != counted_other_++) return "resolved import-edge ordinals are not contiguous";
  }
  return std::nullopt;
}

// Nodes and captures differ only in their field list and message; what remains after them is
// handled as a call.
Check RowValidator::typed(const JsonValue& row) {
  QUARN_TRY(rank, kind_rank(row, kTypedRowKinds, "typed"));
  std::string_view kind = kTypedRowKinds[rank];
  if (kind == "node")
    return typed_value_row(row, kTypedNodeFields, "typed node ambient marker does not match its semantic type");
  if (kind == "capture")
    return typed_value_row(row, kTypedCaptureFields, "typed capture ambient marker does not match its semantic type");
  QUARN_CHECK(exact_fields(row, kTypedCallFields));
  QUARN_TRY(callee_type, value_field(row, "calleeType"));
  QUARN_CHECK(validate_semantic_type(*callee_type));
  QUARN_TRY(result_type, value_field(row, "resultType"));
  QUARN_CHECK(validate_semantic_type(*result_type));
  QUARN_TRY(plan, value_field(row, "plan"));
  // The plan is checked for its shape, but it takes no part in the ambient marker, which depends
  // on the two types alone.
  QUARN_CHECK(validate_call_plan(*plan));
  QUARN_TRY(ambient, boolean_field(row, "ambient"));
  QUARN_TRY(hole, semantic_type_has_hole(*callee_type));
  // One hole is enough, so the result type is searched only when the callee type has none.
  if (!hole) {
    QUARN_TRY(result_hole, semantic_type_has_hole(*result_type));
    hole = result_hole;
  }
  if (hole != ambient) return "typed call ambient marker does not match its semantic types";
  return std::nullopt;
}

// Feeds every row without looking at failures in between, because finish() must choose between a
// rule error and an earlier schema error.
Check validate_schema_rows(std::string_view path, std::string_view schema, std::span<const JsonValue> rows) {
  RowValidator validator(path, schema);
  for (const JsonValue& row : rows) validator.row(row);
  return validator.finish();
}

}  // namespace quarn::kernel
