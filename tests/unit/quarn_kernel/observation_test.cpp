// Bundle validation over a hand-built bundle: each case applies one edit and
// expects the one message the first failing check gives.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "observation_fixture.h"
#include "quarn_data/json_writer.h"
#include "quarn_kernel/observation_rows.h"

namespace quarn::kernel {
namespace {

using namespace testing;

// A check that passes holds no message and becomes the empty string here, so an expected error of
// "" means valid. Comparing strings also lets gtest print both messages when a case fails.
std::string message_of(const Check& c) { return c ? *c : ""; }

// The baseline for the other tests: they start from this fixture and add one fault. If this test
// fails, the messages expected elsewhere may come from the fixture and not from the edit, so look
// here first.
TEST(ObservationBundle, FixtureIsValid) {
  FixtureBundle f;
  EXPECT_EQ(message_of(f.bundle().validate()), "");
}

// Edits of member rows; the manifest is written to match afterwards, so only
// the rule under test can fail.
struct RowCase {
  // Printed when the comparison fails, since the cases share one loop and the line number alone
  // would not tell them apart.
  const char* name;
  // Runs on the fixture before the bundle is built from it. An edit may change, add, reorder or
  // erase rows, or drop a member's entry altogether.
  std::function<void(FixtureBundle&)> edit;
  std::string error;  // empty: still valid
};

// Builds a fresh fixture for the case, so edits do not leak into the next one. The order matters:
// the edit has to come before bundle(), which turns the rows into bytes; a later edit would not
// reach the bundle being validated.
void run(const RowCase& c) {
  FixtureBundle f;
  c.edit(f);
  EXPECT_EQ(message_of(f.bundle().validate()), c.error) << c.name;
}

// Gives a reference into the fixture's row list, so assigning through it changes the fixture. The
// path must name a member that already has more than i rows: a misspelt path would create an empty
// list, and the index is not checked. Do not keep the reference across a push_back or insert on
// the same member.
JsonValue& nth(FixtureBundle& f, const char* path, size_t i) { return f.rows[path][i]; }
// Replaces a row by a copy that has one field changed. The key need not exist yet: the "extra
// request key" case adds `zz` this way and expects it among the found fields. The value is taken
// as it is, so a case can store a wrong JSON type on purpose.
void set(FixtureBundle& f, const char* path, size_t i, std::string_view key, JsonValue v) {
  nth(f, path, i) = with(nth(f, path, i), key, std::move(v));
}
// Sets one field of the provenance's build inputs.
JsonValue inputs_of(FixtureBundle& f) { return *nth(f, "provenance.json", 0).find("buildInputs"); }
// The build inputs are an object nested inside the provenance row, so the current object is read,
// one field is changed in a copy, and the whole object is written back. Fields set by an earlier
// call are kept, because the read starts from the fixture's present state.
void set_input(FixtureBundle& f, std::string_view key, JsonValue v) {
  set(f, "provenance.json", 0, "buildInputs", with(inputs_of(f), key, std::move(v)));
}
// A function type whose single hole is in `variadic`: the parameter list is empty and the result
// is a plain int. If the hole search left out the variadic part, this type would look complete and
// the cases that use it would fail.
JsonValue unknown_function_variadic() {
  return obj({{"kind", str("function")}, {"parameters", arr({})}, {"result", primitive("int")},
              {"variadic", type_of("unknown")}});
}

// Covers rules that can be judged within one member: exact field sets, contiguous ordinals, row
// order, value types and digest form. Host facts sort by kind before path, so a read-source row
// for "z" placed after the list-directory row for "" is refused although "z" is the greater path.
// A second list-directory row for "" is refused as well, because the order is strict.
TEST(ObservationBundle, DocumentAndRecordRules) {
  // The edits address rows by position, so they depend on the fixture's layout. In
  // `source-set.jsonl` row 0 is a source and row 2 a host fact; in `lowered.jsonl` row 0 is the
  // module and row 3 an operation. Inserting a fixture row in front of these would aim the edits
  // at other rows.
  const RowCase cases[] = {
      {"extra request key", [](FixtureBundle& f) { set(f, "request.json", 0, "zz", json_null()); },
       R"(schema fields differ: expected ["budgets", "entry", "facts", "languageMode", "mounts", "package", )"
       R"("requestedSchemas", "schema", "terminalPhase"], found ["budgets", "entry", "facts", "languageMode", )"
       R"("mounts", "package", "requestedSchemas", "schema", "terminalPhase", "zz"])"},
      {"response schema drift", [](FixtureBundle& f) { set(f, "response.json", 0, "schema", str(REQUEST_SCHEMA)); },
       "schema identity drifted in `response.json`"},
      {"diagnostic ordinal from 1", [](FixtureBundle& f) { f.rows["diagnostics.jsonl"] = {FixtureBundle::diagnostic(1)}; },
       "diagnostic ordinals are not contiguous"},
      {"diagnostic ordinal negative", [](FixtureBundle& f) { set(f, "diagnostics.jsonl", 0, "ordinal", JsonValue::number("-7")); },
       "schema field `ordinal` must be unsigned"},
      {"duplicate host fact",
       [](FixtureBundle& f) { f.rows["source-set.jsonl"].push_back(FixtureBundle::host_fact("list-directory", "")); },
       "source-set host facts are not strictly sorted"},
      {"read-source after list-directory",
       [](FixtureBundle& f) { f.rows["source-set.jsonl"].push_back(FixtureBundle::host_fact("read-source", "z")); },
       "source-set host facts are not strictly sorted"},
      {"source row after host facts",
       [](FixtureBundle& f) { f.rows["source-set.jsonl"].push_back(f.rows["source-set.jsonl"][0]); },
       "source-set source row appears after host facts"},
      {"unknown host fact kind", [](FixtureBundle& f) { set(f, "source-set.jsonl", 2, "kind", str("stat")); },
       "unknown host-fact query kind `stat`"},
      {"unknown source-set kind", [](FixtureBundle& f) { set(f, "source-set.jsonl", 2, "rowKind", str("other")); },
       "unknown source-set row kind `other`"},
      {"source ordinal gap", [](FixtureBundle& f) { set(f, "source-set.jsonl", 0, "sourceOrdinal", num(1)); },
       "source-set ordinals are not contiguous"},
      {"operation before module",
       [](FixtureBundle& f) { std::swap(f.rows["lowered.jsonl"][0], f.rows["lowered.jsonl"][3]); },
       "lowered row kinds are not in canonical order"},
      {"unknown lowered kind", [](FixtureBundle& f) { set(f, "lowered.jsonl", 1, "rowKind", str("leaf")); },
       "unknown lowered row kind `leaf`"},
      {"lowered representation", [](FixtureBundle& f) { set(f, "lowered.jsonl", 3, "representation", num(1)); },
       "lowered representation must be a string or null"},
      {"lowered call plan checked", [](FixtureBundle& f) { set(f, "lowered.jsonl", 3, "call", obj({})); },
       R"(schema fields differ: expected ["arguments", "binding", "callee", "evaluation"], found [])"},
      {"lowered call plan", [](FixtureBundle& f) { set(f, "lowered.jsonl", 3, "call", call_plan()); }, ""},
      {"lowered semantic type", [](FixtureBundle& f) { set(f, "lowered.jsonl", 3, "semanticType", primitive("char")); },
       "typed primitive name is unknown"},
      {"leaf determinism", [](FixtureBundle& f) { set(f, "lowered.jsonl", 1, "deterministic", str("yes")); },
       "schema field `deterministic` must be a boolean"},
      {"two rust-source rows",
       [](FixtureBundle& f) { f.rows["rust-source.jsonl"].push_back(f.rows["rust-source.jsonl"][0]); },
       "Rust-source projection must contain one row"},
      {"rust-source edited", [](FixtureBundle& f) { set(f, "rust-source.jsonl", 0, "source", str("fn main() {}\r")); },
       "Rust-source bytes do not match their receipt"},
      {"rust-source length", [](FixtureBundle& f) { set(f, "rust-source.jsonl", 0, "byteLength", num(1)); },
       "Rust-source bytes do not match their receipt"},
      {"rust-source kind", [](FixtureBundle& f) { set(f, "rust-source.jsonl", 0, "rowKind", str("source")); },
       "Rust-source row kind is invalid"},
      {"empty runtime templates",
       [](FixtureBundle& f) { set_input(f, "runtimeTemplates", arr({})); },
       ""},
      {"empty vendor set",
       [](FixtureBundle& f) { set_input(f, "vendorPackages", arr({})); },
       "provenance vendor set is empty"},
      {"cargo lock digest form",
       [](FixtureBundle& f) { set_input(f, "cargoLockSha256", str("md5:00")); },
       "cargoLockSha256 must use a sha256: identity"},
      {"upper-case provenance digest",
       [](FixtureBundle& f) { set_input(f, "vendorSetId", str("sha256:" + std::string(64, 'A'))); },
       ""},
      {"empty build target",
       [](FixtureBundle& f) { set_input(f, "buildTarget", str("")); },
       "provenance build profile and target must be nonempty"},
      {"source files out of order",
       [](FixtureBundle& f) {
         // Writes back the first two source files in swapped order. Their contents stay as they
         // were, so the order is what fails.
         auto files = inputs_of(f).find("compilerSourceFiles")->items();
         set_input(f, "compilerSourceFiles", arr({files[1], files[0]}));
       },
       "provenance compiler source files are not strictly ordered"},
      {"stage 0 recovery schema",
       [](FixtureBundle& f) {
         // The recovery schema lies two objects deep: the inner `with` changes the seed, and
         // set_input then stores that seed in the build inputs. Just the version suffix differs
         // from what the rule accepts.
         set_input(f, "stage0Seed", with(*inputs_of(f).find("stage0Seed"), "recoverySchema", str("quarn.stage0-recovery/v2")));
       },
       "provenance Stage 0 recovery schema is not v1"},
      {"vendor package without files",
       [](FixtureBundle& f) {
         // The list still holds one package, so it passes the rule against an empty vendor set and
         // reaches the check on the package's own file count.
         set_input(f, "vendorPackages", arr({with(inputs_of(f).find("vendorPackages")->items()[0], "fileCount", num(0))}));
       },
       "provenance vendor package has no files"},
  };
  for (const RowCase& c : cases) run(c);
}

// Covers the token, AST, resolved and typed rows. When an AST row both lacks a required field and
// has an unknown one, the missing field is reported first. In typed rows the `ambient` marker has
// to agree with the types in both directions: an unknown type without the marker fails, and so
// does the marker on a type without a hole.
TEST(ObservationBundle, ProjectionRules) {
  // Token rows form groups by source and then by stream, raw before layout, and ordinals start
  // again at 0 in a new group. That is why giving the layout row ordinal 2 fails even though it
  // would continue the raw rows before it.
  const RowCase cases[] = {
      {"token ordinal restarts", [](FixtureBundle& f) { set(f, "tokens.jsonl", 1, "ordinal", num(0)); },
       "token ordinals are not contiguous"},
      {"layout group starts at 1", [](FixtureBundle& f) { set(f, "tokens.jsonl", 2, "ordinal", num(2)); },
       "token ordinals are not contiguous"},
      {"raw after layout",
       [](FixtureBundle& f) { f.rows["tokens.jsonl"].push_back(FixtureBundle::token("raw", 2)); },
       "token groups are not in canonical order"},
      {"next source restarts ordinals",
       [](FixtureBundle& f) {
         // A raw token after a layout token is normally out of order, as the case before this one
         // shows. Source ordinal 1 makes it the start of a new source's group, so both the stream
         // order and ordinal 0 are right again.
         f.rows["tokens.jsonl"].push_back(with(FixtureBundle::token("raw", 0), "sourceOrdinal", num(1)));
       },
       ""},
      {"earlier source after later",
       [](FixtureBundle& f) {
         // With a row of source 1 at the front, the fixture's own rows of source 0 come after it.
         // The fault is therefore found at the step back from 1 to 0, not at the inserted row
         // itself.
         f.rows["tokens.jsonl"].insert(f.rows["tokens.jsonl"].begin(),
                                       with(FixtureBundle::token("layout", 0), "sourceOrdinal", num(1)));
       },
       "token groups are not in canonical order"},
      {"unknown stream", [](FixtureBundle& f) { set(f, "tokens.jsonl", 0, "stream", str("cooked")); },
       "unknown token stream `cooked`"},
      {"ast lacks spelling and has name",
       [](FixtureBundle& f) { nth(f, "ast.jsonl", 1) = with(without(nth(f, "ast.jsonl", 1), "spelling"), "name", str("x")); },
       "schema row is missing `spelling`"},
      {"ast unknown key", [](FixtureBundle& f) { set(f, "ast.jsonl", 1, "name", str("x")); },
       "schema row contains unknown field `name`"},
      {"ast optional keys", [](FixtureBundle& f) { set(f, "ast.jsonl", 1, "valueDecimal", num(1)); }, ""},
      {"ast row not an object", [](FixtureBundle& f) { nth(f, "ast.jsonl", 1) = arr({}); },
       "canonical schema row must be an object"},
      {"scope after declaration",
       [](FixtureBundle& f) { std::swap(f.rows["resolved.jsonl"][2], f.rows["resolved.jsonl"][3]); },
       "resolved row kinds are not in canonical order"},
      {"import-edge ordinals 0, 2",
       [](FixtureBundle& f) {
         // Copies the import edge and puts the copy straight after it, ahead of the scope row. The
         // row kinds stay in order, so the jump from ordinal 0 to 2 is the rule that fails.
         auto& r = f.rows["resolved.jsonl"];
         r.insert(r.begin() + 2, with(r[1], "ordinal", num(2)));
       },
       "resolved import-edge ordinals are not contiguous"},
      {"second resolved module ordinal",
       [](FixtureBundle& f) {
         // The copied module row sits next to the original, which keeps the kinds in order. Its
         // ordinal is 0 again where 1 is due, so the contiguity rule reports it.
         auto& r = f.rows["resolved.jsonl"];
         r.insert(r.begin() + 1, r[0]);
       },
       "resolved module ordinals are not contiguous"},
      {"unknown resolved kind", [](FixtureBundle& f) { set(f, "resolved.jsonl", 5, "rowKind", str("exports")); },
       "unknown resolved row kind `exports`"},
      {"unknown type is ambient", [](FixtureBundle& f) { set(f, "typed.jsonl", 0, "type", type_of("unknown")); },
       "typed node ambient marker does not match its semantic type"},
      {"ambient unknown type",
       [](FixtureBundle& f) {
         set(f, "typed.jsonl", 0, "type", type_of("unknown"));
         set(f, "typed.jsonl", 0, "ambient", json_bool(true));
       },
       ""},
      {"variadic hole",
       [](FixtureBundle& f) {
         set(f, "typed.jsonl", 0, "type", unknown_function_variadic());
         set(f, "typed.jsonl", 0, "ambient", json_bool(true));
       },
       ""},
      {"ambient without a hole", [](FixtureBundle& f) { set(f, "typed.jsonl", 2, "ambient", json_bool(true)); },
       "typed capture ambient marker does not match its semantic type"},
      {"call result hole", [](FixtureBundle& f) { set(f, "typed.jsonl", 1, "resultType", type_of("unknown")); },
       "typed call ambient marker does not match its semantic types"},
      {"call ambient not boolean", [](FixtureBundle& f) { set(f, "typed.jsonl", 1, "ambient", num(0)); },
       "schema field `ambient` must be a boolean"},
      {"node after call",
       [](FixtureBundle& f) { f.rows["typed.jsonl"].push_back(f.rows["typed.jsonl"][0]); },
       "typed row kinds are not in canonical order"},
      {"unknown typed kind", [](FixtureBundle& f) { set(f, "typed.jsonl", 2, "rowKind", str("local")); },
       "unknown typed row kind `local`"},
      {"inference variable",
       [](FixtureBundle& f) { set(f, "typed.jsonl", 0, "type", obj({{"kind", str("inference-variable")}, {"id", num(1)}})); },
       "clean typed projection retained an inference-local variable"},
  };
  for (const RowCase& c : cases) run(c);
}

// Calls the type validator directly, without a bundle, so its messages are seen with no manifest
// or row check in front of them. Both the validator and the hole search have to descend into
// nested types: the cases place an unknown type inside arguments, members, fields, parameters and
// the variadic slot.
TEST(ObservationBundle, SemanticTypes) {
  struct Case {
    JsonValue type;
    std::string error;
    // The answer expected from semantic_type_has_hole. It is compared just for cases with an empty
    // error, and the default lets rows without a hole leave it out.
    bool hole = false;
  };
  // Valid by itself but a hole, so wherever it is nested below, the outer type must still validate
  // and yet report a hole.
  JsonValue unknown = type_of("unknown");
  // An inference variable without its `id` still gets the message about inference variables, so
  // that kind is refused before its fields are compared. Literal payloads depend on the name: an
  // int literal carries its value as text, so "1" passes and the JSON number 1 fails, while bool
  // takes a JSON boolean and null a JSON null.
  const Case cases[] = {
      {type_of("url"), ""},
      {type_of("unknown"), "", true},
      {obj({{"kind", str("url")}, {"name", str("x")}}), R"(schema fields differ: expected ["kind"], found ["kind", "name"])"},
      {type_of("char"), "unknown semantic type kind `char`"},
      {obj({{"kind", str("inference-variable")}}), "clean typed projection retained an inference-local variable"},
      {obj({{"arguments", arr({unknown})}, {"identity", str("m.E")}, {"kind", str("enum")}}), "", true},
      {obj({{"arguments", arr({})}, {"identity", str("")}, {"kind", str("newtype")}}), "typed identity must be non-empty"},
      {obj({{"arguments", arr({primitive("int")})}, {"constructor", str("Array")}, {"kind", str("constructor")}}), ""},
      {obj({{"arguments", arr({})}, {"constructor", str("List")}, {"kind", str("constructor")}}),
       "typed constructor identity is unknown"},
      {obj({{"kind", str("union")}, {"members", arr({primitive("int"), unknown})}}), "", true},
      {obj({{"fields", arr({obj({{"name", str("x")}, {"type", unknown}})})}, {"kind", str("record")}}), "", true},
      {obj({{"fields", arr({obj({{"name", str("x")}})})}, {"kind", str("record")}}),
       R"(schema fields differ: expected ["name", "type"], found ["name"])"},
      {unknown_function_variadic(), "", true},
      {obj({{"kind", str("function")}, {"parameters", arr({unknown})}, {"result", primitive("int")},
            {"variadic", json_null()}}),
       "", true},
      {obj({{"kind", str("function")}, {"parameters", arr({})}, {"result", type_of("bogus")}, {"variadic", json_null()}}),
       "unknown semantic type kind `bogus`"},
      {obj({{"kind", str("literal")}, {"name", str("int")}, {"value", str("1")}}), ""},
      {obj({{"kind", str("literal")}, {"name", str("int")}, {"value", num(1)}}), "typed literal payload does not match its name"},
      {obj({{"kind", str("literal")}, {"name", str("bool")}, {"value", json_bool(true)}}), ""},
      {obj({{"kind", str("literal")}, {"name", str("string")}, {"value", json_bool(true)}}),
       "typed literal payload does not match its name"},
      {obj({{"kind", str("literal")}, {"name", str("null")}, {"value", json_null()}}), ""},
      {primitive("char"), "typed primitive name is unknown"},
      {obj({{"kind", str("rigid")}, {"name", str("T")}, {"origin", str("f")}}), ""},
      {obj({{"kind", str("rigid")}, {"name", str("T")}, {"origin", str("")}}),
       "typed rigid variable needs a stable name and origin"},
      {obj({{"kind", str("rigid")}, {"name", str("")}, {"origin", num(1)}}),
       "typed rigid variable needs a stable name and origin"},
      {arr({}), "canonical schema row must be an object"},
  };
  for (const Case& c : cases) {
    // These cases have no name, so the type's JSON text is written out to identify the failing
    // one.
    std::string written;
    data::write_json_node(written, c.type);
    EXPECT_EQ(message_of(validate_semantic_type(c.type)), c.error) << written;
    // The hole search returns a result that has to be unwrapped with value(), which needs success.
    // For a type that is expected to be invalid there is no answer to compare.
    if (c.error.empty()) {
      EXPECT_EQ(semantic_type_has_hole(c.type).value(), c.hole) << written;
    }
  }
}

// Checks call plans on their own, one replaced part at a time: an argument, an evaluation step,
// the callee or the binding. The first case passes the unedited plan, so the later errors can be
// put down to the replacement.
TEST(ObservationBundle, CallPlans) {
  JsonValue plan = call_plan();
  JsonValue argument = plan.find("arguments")->items()[0];
  // Replaces the whole argument list by the single argument given, so an evaluation step that
  // refers to argument 0 still finds it.
  auto with_argument = [&](JsonValue a) { return with(plan, "arguments", arr({a})); };
  // Puts a receiver step first and the step under test second, which fixes its position at 1. The
  // plan has one argument, index 0, so a step with argumentIndex 1 gives "step 1 references
  // missing argument 1"; the two ones in that message are different counts.
  auto with_step = [&](JsonValue s) { return with(plan, "evaluation", arr({type_of("receiver"), s})); };
  struct Case {
    JsonValue plan;
    std::string error;
  };
  // Nullable fields are tried from both sides: a null `sourceIndex` or `stageMethod` passes, while
  // -1 or a number in place of text fails. The two member callees differ just in `class`, so the
  // refusal of "pure" comes from that field and not from the shape of the object.
  const Case cases[] = {
      {plan, ""},
      {with_step(obj({{"argumentIndex", num(1)}, {"kind", str("argument")}})),
       "typed evaluation step 1 references missing argument 1"},
      {with_step(type_of("jump")), "unknown typed evaluation step `jump`"},
      {with_argument(with(argument, "sourceIndex", JsonValue::number("-1"))),
       "typed argument sourceIndex must be unsigned or null"},
      {with_argument(with(argument, "sourceIndex", json_null())), ""},
      {with_argument(with(argument, "binding", obj({{"kind", str("named")}, {"name", str("x")}}))), ""},
      {with_argument(with(argument, "binding", type_of("keyword"))), "unknown typed argument binding `keyword`"},
      {with_argument(with(argument, "span", obj({}))), R"(schema fields differ: expected ["hi", "lo", "sourceId"], found [])"},
      {with(plan, "callee", obj({{"class", str("lazy-callback")}, {"kind", str("member")}, {"method", str("map")},
                                 {"optional", json_bool(false)}, {"shadowFirst", json_bool(true)}})),
       ""},
      {with(plan, "callee", obj({{"class", str("pure")}, {"kind", str("member")}, {"method", str("map")},
                                 {"optional", json_bool(false)}, {"shadowFirst", json_bool(true)}})),
       "typed member class is unknown"},
      {with(plan, "callee", obj({{"kind", str("pipe")}, {"stageMethod", num(1)}})),
       "typed pipe stageMethod must be a string or null"},
      {with(plan, "callee", obj({{"kind", str("pipe")}, {"stageMethod", json_null()}})), ""},
      {with(plan, "callee", type_of("macro")), "unknown typed callee plan `macro`"},
      {with(plan, "binding", obj({{"kind", str("unsupported-shape")}, {"reason", str("")}})),
       "typed unsupported shape needs a reason"},
      {with(plan, "binding", type_of("static")), "unknown typed call binding `static`"},
      {str("plan"), "canonical schema row must be an object"},
  };
  for (const Case& c : cases) {
    std::string written;
    data::write_json_node(written, c.plan);
    EXPECT_EQ(message_of(validate_call_plan(c.plan)), c.error) << written;
  }
}

// The edited rows stay well formed and point at identities that other rows do or do not define. In
// `resolved.jsonl` rows 0 to 5 are module, import edge, scope, declaration, reference and export;
// in `typed.jsonl` rows 0 to 2 are node, call and capture. A change to the fixture's row order has
// to be carried over to these indexes.
TEST(ObservationBundle, CrossReferences) {
  // Null is not treated alike everywhere: a reference may have a null target symbol but not a null
  // reference node, and an export needs its symbol. The parent check asks whether the identity
  // exists, nothing more, so operation `op1` may name itself as parent while `op9` is reported as
  // unknown.
  const RowCase cases[] = {
      {"missing source member", [](FixtureBundle& f) { set(f, "source-set.jsonl", 0, "member", str("sources/000009.qrn")); },
       "source-set references a missing source member"},
      {"token source unknown", [](FixtureBundle& f) { set(f, "tokens.jsonl", 1, "sourceId", str("s:other")); },
       "`tokens.jsonl` references an unknown source"},
      {"ast source unknown", [](FixtureBundle& f) { set(f, "ast.jsonl", 0, "sourceId", str("s:other")); },
       "`ast.jsonl` references an unknown source"},
      {"unknown parent", [](FixtureBundle& f) { set(f, "ast.jsonl", 1, "parentNodeId", str("n7")); },
       "AST row references an unknown parent node"},
      {"typed source unknown", [](FixtureBundle& f) { set(f, "typed.jsonl", 0, "sourceId", str("s:other")); },
       "typed row references an unknown source"},
      {"callee node unknown", [](FixtureBundle& f) { set(f, "typed.jsonl", 1, "calleeNodeId", str("n7")); },
       "typed row references an unknown AST node"},
      {"capture reference unknown", [](FixtureBundle& f) { set(f, "typed.jsonl", 2, "referenceNodeId", str("n7")); },
       "typed row references an unknown AST node"},
      {"no typed member", [](FixtureBundle& f) { f.rows.erase("typed.jsonl"); }, ""},
      {"empty lowered skipped", [](FixtureBundle& f) { f.rows["lowered.jsonl"].clear(); }, ""},
      {"parent operation is itself", [](FixtureBundle& f) { set(f, "lowered.jsonl", 4, "parentOperationId", str("op1")); }, ""},
      {"parent operation missing", [](FixtureBundle& f) { set(f, "lowered.jsonl", 4, "parentOperationId", str("op9")); },
       "lowered operation `op1` references unknown parent `op9`"},
      {"operand missing", [](FixtureBundle& f) { set(f, "lowered.jsonl", 4, "operands", arr({str("op9")})); },
       "lowered operation references an unknown operand"},
      {"operand not text", [](FixtureBundle& f) { set(f, "lowered.jsonl", 4, "operands", arr({num(0)})); },
       "lowered operand identity must be a string"},
      {"operation module", [](FixtureBundle& f) { set(f, "lowered.jsonl", 4, "module", str("lib")); },
       "lowered operation references an unknown module"},
      {"module operation missing", [](FixtureBundle& f) { set(f, "lowered.jsonl", 0, "operationIds", arr({str("op9")})); },
       "lowered module references an unknown operation"},
      {"module source unknown", [](FixtureBundle& f) { set(f, "lowered.jsonl", 0, "sourceId", str("s:x")); },
       "lowered module references an unknown source"},
      {"import edge unchecked", [](FixtureBundle& f) { set(f, "resolved.jsonl", 1, "from", str("nowhere")); }, ""},
      {"resolved source unknown", [](FixtureBundle& f) { set(f, "resolved.jsonl", 0, "sourceId", str("s:x")); },
       "resolved row references an unknown source"},
      {"null target symbol", [](FixtureBundle& f) { set(f, "resolved.jsonl", 4, "targetSymbolId", json_null()); }, ""},
      {"unknown target symbol", [](FixtureBundle& f) { set(f, "resolved.jsonl", 4, "targetSymbolId", str("sym9")); },
       "resolved reference targets an unknown symbol"},
      {"null reference node", [](FixtureBundle& f) { set(f, "resolved.jsonl", 4, "referenceNodeId", json_null()); },
       "resolved reference lacks a reference node"},
      {"reference scope unknown", [](FixtureBundle& f) { set(f, "resolved.jsonl", 4, "scopeId", str("sc9")); },
       "resolved reference references an unknown scope"},
      {"scope owner unknown", [](FixtureBundle& f) { set(f, "resolved.jsonl", 2, "ownerNodeId", str("n9")); },
       "resolved scope references an unknown owner node"},
      {"scope parent unknown", [](FixtureBundle& f) { set(f, "resolved.jsonl", 2, "parentScopeId", str("sc9")); },
       "resolved scope references an unknown parent scope"},
      {"declaration node missing", [](FixtureBundle& f) { set(f, "resolved.jsonl", 3, "declarationNodeId", json_null()); },
       "resolved declaration lacks a declaration node"},
      {"export symbol unknown", [](FixtureBundle& f) { set(f, "resolved.jsonl", 5, "symbolId", str("sym9")); },
       "resolved export references an unknown symbol"},
      {"export symbol null", [](FixtureBundle& f) { set(f, "resolved.jsonl", 5, "symbolId", json_null()); },
       "resolved export lacks a stable symbol identity"},
      // The symbol set is built before any row is checked, so the null
      // symbol is reported although the scope row before it is also wrong.
      {"null symbol before row checks",
       [](FixtureBundle& f) {
         set(f, "resolved.jsonl", 2, "ownerNodeId", str("n9"));
         set(f, "resolved.jsonl", 3, "symbolId", json_null());
       },
       "resolved declaration lacks a stable symbol identity"},
  };
  for (const RowCase& c : cases) run(c);
}

// Edits of the assembled bundle: its file list or its manifest.
struct BundleCase {
  const char* name;
  // Runs after the manifest has been written, the reverse of RowCase. A change to a member's bytes
  // therefore leaves the recorded length and digest stale, which is what several cases rely on.
  std::function<void(ObservationBundle&)> edit;
  std::string error;
};

// Finds the first file with this path and returns a reference into the bundle's list, so adding or
// erasing files afterwards can leave that reference dangling. The list must not be empty, because
// the fallback for an unknown path returns its first file.
ObservationFile& member(ObservationBundle& b, std::string_view path) {
  for (ObservationFile& f : b.files)
    if (f.path == path) return f;
  // Records the failure without stopping the test, so the caller goes on with the wrong file. Read
  // this message before any mismatch that follows it.
  ADD_FAILURE() << "no member " << path;
  return b.files.front();
}

// Decodes the manifest, lets the callback return a changed document, and encodes that back into
// the member. The bytes are therefore canonical again and the fault lies in the content. The root
// digest is not recomputed; cases that change an entry still expect the entry's own message.
void edit_manifest(ObservationBundle& b, const std::function<JsonValue(const JsonValue&)>& edit) {
  ObservationFile& m = member(b, MANIFEST_PATH);
  m.bytes = encode_jsonl({edit(validate(m.bytes, false).value().front())});
}

// Changes one field of the manifest entry at position i and leaves the member itself alone, so the
// two disagree. The entries are copied into a new list in the same order, which keeps the
// sorted-path rule satisfied.
void edit_entry(ObservationBundle& b, size_t i, std::string_view key, JsonValue v) {
  edit_manifest(b, [&](const JsonValue& doc) {
    auto entries = doc.find("files")->items();
    std::vector<JsonValue> out(entries.begin(), entries.end());
    out[i] = with(out[i], key, v);
    return with(doc, "files", arr(std::move(out)));
  });
}

// Removes the file from the bundle but not from the manifest, which goes on listing it. A path
// that is not there is silently ignored, so a misspelt one would show up as a missing expected
// error.
void erase(ObservationBundle& b, std::string_view path) {
  std::erase_if(b.files, [&](const ObservationFile& f) { return f.path == path; });
}

// Some cases break two rules to pin the order of the checks. Appending "{}\n" to a member changes
// both its length and its digest, and the size message is the one expected; flipping one bit keeps
// the length, so the digest message appears.
TEST(ObservationBundle, ManifestAndMembers) {
  // Entry 0 is "ast.jsonl": the manifest lists paths in byte order.
  const BundleCase cases[] = {
      {"duplicate path before manifest",
       [](ObservationBundle& b) {
         // Two faults at once: no manifest, and a path that occurs twice. The expected message
         // shows that duplicates are looked for before the manifest is.
         erase(b, MANIFEST_PATH);
         b.files.push_back(b.files[0]);
       },
       "observation bundle contains a duplicate path"},
      {"manifest missing", [](ObservationBundle& b) { erase(b, MANIFEST_PATH); }, "observation manifest is missing"},
      {"manifest member schema", [](ObservationBundle& b) { member(b, MANIFEST_PATH).schema = "x"; },
       "observation manifest member has the wrong schema"},
      {"manifest not canonical", [](ObservationBundle& b) { member(b, MANIFEST_PATH).bytes += "\n"; },
       "JSON bytes are not canonical"},
      {"manifest schema text",
       [](ObservationBundle& b) { edit_manifest(b, [](const JsonValue& d) { return with(d, "schema", str("v2")); }); },
       "observation manifest schema is invalid"},
      {"manifest extra field",
       [](ObservationBundle& b) { edit_manifest(b, [](const JsonValue& d) { return with(d, "extra", num(1)); }); },
       R"(schema fields differ: expected ["files", "rootDigest", "schema"], found ["extra", "files", "rootDigest", "schema"])"},
      {"files not an array",
       [](ObservationBundle& b) { edit_manifest(b, [](const JsonValue& d) { return with(d, "files", obj({})); }); },
       "schema field `files` must be an array"},
      {"path listed twice",
       [](ObservationBundle& b) {
         edit_manifest(b, [](const JsonValue& d) {
           auto e = d.find("files")->items();
           std::vector<JsonValue> out(e.begin(), e.end());
           // Repeats the first entry at the front, so two equal paths stand side by side. An order
           // that merely forbade descending paths would accept this; the strict one does not.
           out.insert(out.begin(), out[0]);
           return with(d, "files", arr(std::move(out)));
         });
       },
       "observation manifest paths are not strictly sorted"},
      {"listed member absent", [](ObservationBundle& b) { erase(b, "ast.jsonl"); }, "observation member `ast.jsonl` is missing"},
      {"unlisted member",
       [](ObservationBundle& b) { b.files.push_back(ObservationFile{"notes.txt", "", "x"}); },
       "observation manifest file set is not exact"},
      {"entry schema", [](ObservationBundle& b) { edit_entry(b, 0, "schema", str(TYPED_SCHEMA)); },
       "observation member `ast.jsonl` schema drifted"},
      {"negative length", [](ObservationBundle& b) { edit_entry(b, 0, "byteLength", JsonValue::number("-5")); },
       "schema field `byteLength` must be unsigned"},
      {"string length", [](ObservationBundle& b) { edit_entry(b, 0, "byteLength", str("5")); },
       "schema field `byteLength` must be an integer"},
      {"upper-case digest",
       [](ObservationBundle& b) {
         // Takes the digest of the member's real bytes, so the hash value is right and just its
         // spelling changes. Member digests are compared as exact text, unlike the provenance
         // digest above, where upper-case digits are accepted.
         std::string digest = digest_text(member(b, "ast.jsonl").bytes);
         // Starts at 7 to step over the prefix "sha256:", which has seven characters. Changing the
         // prefix too would test the form of the identity and not the comparison.
         for (size_t i = 7; i < digest.size(); ++i) digest[i] = static_cast<char>(std::toupper(digest[i]));
         edit_entry(b, 0, "sha256", str(digest));
       },
       "observation member `ast.jsonl` digest drifted"},
      {"bytes edited, same length",
       [](ObservationBundle& b) { member(b, "ast.jsonl").bytes[10] ^= 1; },
       "observation member `ast.jsonl` digest drifted"},
      {"bytes grown", [](ObservationBundle& b) { member(b, "ast.jsonl").bytes += "{}\n"; },
       "observation member `ast.jsonl` size drifted"},
      {"root digest",
       [](ObservationBundle& b) {
         // A well-formed digest of other content, so the failure comes from comparing the value
         // and not from its form.
         edit_manifest(b, [](const JsonValue& d) { return with(d, "rootDigest", str(digest_text(""))); });
       },
       "observation root digest drifted"},
  };
  for (const BundleCase& c : cases) {
    // Built anew for each case, because the edits change the bundle in place.
    ObservationBundle b = FixtureBundle().bundle();
    c.edit(b);
    EXPECT_EQ(message_of(b.validate()), c.error) << c.name;
  }
}

// Works on member bytes in place of rows, which allows content that rows cannot express, such as
// invalid UTF-8 or JSON with a stray space. It also separates an absent member from an empty one:
// typed rows may be either, while an empty token member is an error.
TEST(ObservationBundle, RequiredAndEmptyMembers) {
  struct Case {
    const char* name;
    // Receives the map from path to bytes and may erase or overwrite entries. The bundle is made
    // from the edited map, so a dropped member is reported as missing from the bundle and not as a
    // mismatch with the manifest.
    std::function<void(std::map<std::string, std::string>&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"no provenance", [](auto& m) { m.erase("provenance.json"); }, "observation bundle is missing `provenance.json`"},
      {"no request or provenance",
       [](auto& m) {
         // With both documents gone, the request is the one reported, although it is erased second
         // here. The order of the checks decides, not the order of the edits.
         m.erase("provenance.json");
         m.erase("request.json");
       },
       "observation bundle is missing `request.json`"},
      {"no diagnostics", [](auto& m) { m.erase("diagnostics.jsonl"); }, "observation bundle is missing `diagnostics.jsonl`"},
      {"optional members absent",
       [](auto& m) {
         // The three members go together, which shows that none of them is needed for a valid
         // bundle, alone or in combination.
         m.erase("typed.jsonl");
         m.erase("lowered.jsonl");
         m.erase("rust-source.jsonl");
       },
       ""},
      {"no source member", [](auto& m) { m.erase("sources/000000.qrn"); }, "observation bundle contains no exact source member"},
      {"empty typed", [](auto& m) { m["typed.jsonl"] = ""; }, ""},
      {"empty rust-source", [](auto& m) { m["rust-source.jsonl"] = ""; }, ""},
      {"empty tokens", [](auto& m) { m["tokens.jsonl"] = ""; }, "projection `tokens.jsonl` is unexpectedly empty"},
      {"empty request", [](auto& m) { m["request.json"] = ""; }, "canonical JSON requires LF lines and one final LF"},
      {"source not UTF-8", [](auto& m) { m["sources/000000.qrn"] = "\xff\n"; },
       "source member `sources/000000.qrn` is not UTF-8"},
      {"unknown JSON member", [](auto& m) { m["extra.json"] = "{}\n"; }, "unknown observation JSON member `extra.json`"},
      // A row error later in the member does not hide an earlier-reported
      // canonical error: every row is read as canonical JSON first.
      {"canonical error after a rule error",
       [](auto& m) { m["diagnostics.jsonl"] = "{\"ordinal\":3}\n{\"b\":1, \"a\":2}\n"; },
       "JSON bytes are not canonical"},
  };
  for (const Case& c : cases) {
    FixtureBundle f;
    auto members = f.member_bytes();
    c.edit(members);
    EXPECT_EQ(message_of(f.bundle_with(members).validate()), c.error) << c.name;
  }
  FixtureBundle f;
  // A wrong schema is not a matter of bytes, so it cannot go in the table above. The expected
  // message is the source member's own rule and not the manifest's "schema drifted", so the
  // override has to reach the member and its manifest entry alike.
  f.schema_override["sources/000000.qrn"] = SOURCE_SET_SCHEMA;
  EXPECT_EQ(message_of(f.bundle().validate()), "source member `sources/000000.qrn` has the wrong schema");
}

}  // namespace
}  // namespace quarn::kernel
