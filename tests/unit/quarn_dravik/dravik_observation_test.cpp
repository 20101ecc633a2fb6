// The runner's observation: the strict channel decoder, one mutation per
// check with its exact message, and the transport contract on the raw output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "quarn_dravik/observation.h"
#include "quarn_dravik/runner.h"
#include "quarn_data/base64.h"
#include "quarn_data/json_parser.h"

namespace quarn::dravik {
namespace {

using data::JsonValue;

// Reduces a Checked result to one string, "ok" on success and the error message otherwise, so that
// accepting and refusing cases can share one expected column. The carried value is dropped; a test
// that cares about it must read it separately.
template <class T>
std::string outcome(const Checked<T>& r) {
  return r ? "ok" : r.error();
}

// Each row gives either the decoded bytes or the full error message in the same column. The three
// messages separate a bad total length, a misplaced padding sign, and a character or padding count
// that cannot be decoded, so a new row must name the right one of the three.
TEST(DravikBase64, StrictDecoding) {
  struct Row {
    std::string text;
    std::string expected;  // the bytes, or the message
  };
  // QR== decodes to A just as QQ== does: the second character contributes 010001, its top two bits
  // finish the byte 01000001, and the four left over are dropped even when they are not zero.
  // Length is counted in bytes, so QUJD followed by a two-byte letter has six and fails on length,
  // not on its characters. Padding followed by more data is a padding error, while three or four
  // padding signs in one group, the URL alphabet's minus sign and a space get the plain message.
  const Row rows[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QR==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"/+8=", "\xff\xef"},
      {"QQ=", "installed DKQ byte channel has invalid base64 length"},
      {"QUJD\xc3\xa9", "installed DKQ byte channel has invalid base64 length"},
      {"QQ==QUI=", "installed DKQ byte channel has invalid base64 padding"},
      {"QQ=A", "installed DKQ byte channel has invalid base64 padding"},
      {"Q===", "installed DKQ byte channel has invalid base64"},
      {"====", "installed DKQ byte channel has invalid base64"},
      {"QU-D", "installed DKQ byte channel has invalid base64"},
      {"QU D", "installed DKQ byte channel has invalid base64"},
  };
  for (const Row& row : rows) {
    auto r = base64_decode(row.text);
    // A decoded text and an error are compared through the same field, so an unexpected refusal
    // shows up as its message in the failure output.
    EXPECT_EQ(r ? r.value() : r.error(), row.expected) << row.text;
  }
}

// The artifact that check() installs as the expected one. The same kind, path, length and digest
// are written out again inside observation(), and the two copies must change together or the
// accepted cases fail with artifact identity drift.
const Identity kArtifact{"quarn-dkq-product-artifact-bytes", "libexec/dkq/runner", 5,
                         "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"};

// Builds a byte channel that agrees with itself: the length and digest are taken from the raw
// bytes, not from the base64 text. For "hi\n" the text is aGkK and byte_len is 3. Cases that need
// a channel at odds with itself edit the finished string afterwards.
std::string channel(const std::string& bytes) {
  std::string b64 = data::base64_encode(data::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return R"({"encoding":"base64","base64":")" + b64 + R"(","byte_len":)" + std::to_string(bytes.size()) +
         R"(,"sha256":")" + sha256_hex(bytes) + R"("})";
}

// A complete diagnostic with its text in a nested byte channel. Severity is a parameter because
// the validator ties it to the list the diagnostic stands in: warning under warnings, error under
// diagnostics.
std::string diagnostic(const std::string& severity, const std::string& rendered) {
  return R"({"code":"D1","family":"f","message":"m","phase":"p","severity":")" + severity +
         R"(","irritants":["x"],"span":{"source":"cli/a.drvk","line":1,"column":2},"rendered_bytes":)" +
         channel(rendered) + "}";
}

// Stands in both places where the source digest appears, in the observation text and as the
// argument to validate_observation. It need only be equal on both sides; no source text is hashed
// to get it.
const std::string kSource = std::string(64, 'c');

// An observation of status "ok" whose parts the cases replace.
std::string observation() {
  // Nine counters, all zero. Both the number of entries and their names are checked, so the
  // refusal cases add a tenth key or misspell one to reach the two different messages.
  std::string fallbacks =
      R"({"debug_binary":0,"host_apply":0,"host_callback":0,"host_control":0,"host_eval":0,)"
      R"("host_source_decoder":0,"runtime_download":0,"rust_backend":0,"sibling_checkout":0})";
  // The cases edit this text by exact search, so key order, spacing and the absence of blanks are
  // part of its contract with them. Rearranging two neighbouring fields can make a search string
  // vanish, which mutate() then reports. The byte length 5 of the artifact also differs from the 3
  // of the channels, which lets an edit on byte_len 5 hit the artifact alone. The extra_metric key
  // shows that metrics may hold unknown names.
  return R"({"schema":"dravik.observation-result/v1","invocation_id":"quarn-dravik-cli",)"
         R"("backend":{"id":"dkq","version":"5.11.0","profile":"dravik-profile-1.5","host_variant":"generated-rust"},)"
         R"("identity":{"source_sha256":")" + kSource +
         R"(","capability_schema":"dravik.primitive-capabilities/v2",)"
         R"("observation_schema":"dravik.observation-result/v1","resource_schema":"dravik.resource-profiles/v1",)"
         R"("artifact":{"identity_kind":"quarn-dkq-product-artifact-bytes","path":"libexec/dkq/runner","byte_len":5,)"
         R"("sha256":"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},)"
         R"("forbidden_fallback_counts":)" + fallbacks + R"(},)"
         R"("status":"ok","exit_status":0,"stdout_bytes":)" + channel("hi\n") +
         R"(,"warnings":[)" + diagnostic("warning", "w1\n") + R"(],"diagnostics":[],)"
         R"("value_projection":{"schema":"dravik.value-projection/v1","values":["1"]},)"
         R"("resource_outcome":{"profile_id":"dravik-product-native/v1","purpose":"installed-product",)"
         R"("limits":{"frontend_transition_limit":20000000,"token_limit":2000000,"normalization_step_limit":20000000,)"
         R"("machine_transition_limit":100000000,"output_byte_limit":16777216},"status":"within-limit","limit":null},)"
         R"("metrics":{"protocol_admitted":true,"source_execution_started":true,)"
         R"("artifact_identity_verified_by_executing_host":true,"host_utf8_source_decoder_count":0,)"
         R"("capability_row_count":205,"rust_supported_count":205,"dql_supported_count":84,"dkq_supported_count":84,)"
         R"("extra_metric":"kept"}})";
}

// Replaces each (from, to) once; a missing `from` fails the test.
std::string mutate(std::string text, std::initializer_list<std::pair<std::string, std::string>> edits) {
  // Edits run in order, each on the result of the one before, so a later search string must still
  // be present after the earlier replacements.
  for (const auto& [from, to] : edits) {
    // Only the first occurrence is replaced. The top-level schema comes first in the observation,
    // which is why an edit on the schema text changes that one.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE does not stop the function, so this guard is needed: replace() with npos as its
    // position would throw.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Runs parser and validator and folds every outcome into one string: a parse failure with its own
// prefix, the validator's message, or a summary of the accepted values. The prefix keeps a badly
// written edit from passing as a refusal by the validator.
std::string check(const std::string& text) {
  auto parsed = data::json_parse(text);
  if (!parsed) return "unparsed: " + parsed.error().message;
  // Only the native artifact is filled in; the other members keep their defaults. The validator
  // thus compares the returned artifact with kArtifact.
  InstalledDkq dkq;
  dkq.native_artifact = kArtifact;
  auto r = validate_observation(parsed.value(), dkq, kSource);
  if (!r) return r.error();
  // No separator precedes err, because the usual output "hi\n" brings its own line feed. With
  // empty output the summary reads "out err w1", as the resource row expects.
  std::string shown = "exit " + std::to_string(r.value().exit_status) + " out " + r.value().stdout_bytes + "err ";
  // The rendered texts are joined in the order they are returned. The expected strings put w1
  // before e1, so warnings must come ahead of diagnostics.
  for (const std::string& d : r.value().rendered) shown += d;
  return shown;
}

// Shared search and replacement strings. Those used for searching must match the text of
// observation() to the character, which holds for kHi because both call channel() with the same
// bytes.
const std::string kError = diagnostic("error", "e1\n");
const std::string kWithin = R"("status":"within-limit","limit":null)";
const std::string kOkStatus = R"("status":"ok","exit_status":0)";
const std::string kNoDiagnostics = R"("diagnostics":[])";
const std::string kHi = channel("hi\n");

// One row for each status the validator accepts, along with the exit status, diagnostics and
// resource outcome that must accompany it, and a last row for unknown channel keys.
TEST(DravikObservation, AcceptedOutcomes) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // The pairings are ok with 0, runtime-error and source-error with 1, infrastructure-error and
  // resource with 2. Source and infrastructure errors need the resource status not-started, while
  // ok and runtime-error need within-limit. The resource status needs empty output and a named
  // limit. The exit status 1.0 in the source-error row is accepted because a number with a zero
  // fraction counts as an exact integer.
  const Row rows[] = {
      {observation(), "exit 0 out hi\nerr w1\n"},
      {mutate(observation(), {{kOkStatus, R"("status":"runtime-error","exit_status":1)"},
                              {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"}}),
       "exit 1 out hi\nerr w1\ne1\n"},
      {mutate(observation(), {{kOkStatus, R"("status":"source-error","exit_status":1.0)"},
                              {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"},
                              {kWithin, R"("status":"not-started","limit":null)"}}),
       "exit 1 out hi\nerr w1\ne1\n"},
      {mutate(observation(), {{kOkStatus, R"("status":"infrastructure-error","exit_status":2)"},
                              {kNoDiagnostics, R"("diagnostics":[)" + kError + "," + kError + "]"},
                              {kWithin, R"("status":"not-started","limit":null)"}}),
       "exit 2 out hi\nerr w1\ne1\ne1\n"},
      {mutate(observation(), {{kOkStatus, R"("status":"resource","exit_status":2)"},
                              {kHi, channel("")},
                              {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"},
                              {kWithin, R"("status":"limit-exceeded","limit":"machine")"}}),
       "exit 2 out err w1\ne1\n"},
      // Byte channels keep unknown keys; so does `metrics`.
      {mutate(observation(), {{R"({"encoding":"base64",)", R"({"note":1,"encoding":"base64",)"}}),
       "exit 0 out hi\nerr w1\n"},
  };
  // The whole observation is printed on failure, since the rows have no names of their own.
  for (const Row& row : rows) EXPECT_EQ(check(row.text), row.expected) << row.text;
}

// Each row departs from an accepted observation in one respect, so the message can come only from
// the check concerned. Where a status needs company, the row supplies it: a runtime-error with a
// wrong severity also gets exit status 1, or another rule could answer first.
TEST(DravikObservation, EachCheckRefuses) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const std::string o = observation();
  // Similar rows guard different checks. Adding a tenth fallback fails on the map's size, while
  // renaming host_eval to host_evil keeps nine entries and fails on the missing name. Changing
  // aGkK to aGk= still decodes, but to two bytes against a byte_len of 3, so the identity drifts;
  // cutting it to aGk leaves three characters and fails on length before any comparison. A count
  // changed from 84 to 85 shows that the metrics are held to fixed values, not only to their
  // types.
  const Row rows[] = {
      {"[]", "installed observation must be an object"},
      {mutate(o, {{R"("schema":"dravik.observation-result/v1",)", R"("schema":"dravik.observation-result/v1","x":1,)"}}),
       "installed observation fields are missing or unknown"},
      {mutate(o, {{R"("invocation_id":"quarn-dravik-cli",)", ""}}), "installed observation fields are missing or unknown"},
      {mutate(o, {{"\"schema\":\"dravik.observation-result/v1\"", "\"schema\":\"other\""}}),
       "installed JSON field `schema` is incompatible"},
      {mutate(o, {{R"("id":"dkq",)", R"("id":"dkq","extra":1,)"}}), "installed backend fields are missing or unknown"},
      {mutate(o, {{R"("version":"5.11.0")", R"("version":"5.11.1")"}}), "installed JSON field `version` is incompatible"},
      {mutate(o, {{R"("host_variant":"generated-rust")", R"("host_variant":"web")"}}),
       "installed JSON field `host_variant` is incompatible"},
      {mutate(o, {{R"("resource_schema":"dravik.resource-profiles/v1",)", ""}}),
       "installed identity fields are missing or unknown"},
      {mutate(o, {{"\"source_sha256\":\"" + kSource, "\"source_sha256\":\"" + std::string(64, 'd')}}),
       "installed JSON field `source_sha256` is incompatible"},
      {mutate(o, {{R"("artifact":{)", R"("artifact":[{)"}, {R"(8b9824"},)", R"(8b9824"}],)"}}),
       "installed returned artifact must be an object"},
      {mutate(o, {{R"("byte_len":5,)", R"("byte_len":6,)"}}), "installed DKQ observation artifact identity drift"},
      {mutate(o, {{"\"quarn-dkq-product-artifact-bytes\"", "\"executed-native-binary-bytes\""}}),
       "installed JSON field `identity_kind` is incompatible"},
      {mutate(o, {{R"("debug_binary":0,)", R"("debug_binary":0,"tenth":0,)"}}),
       "installed DKQ observation fallback map shape mismatch"},
      {mutate(o, {{R"("host_eval":0,)", R"("host_evil":0,)"}}), "installed JSON field `host_eval` is missing"},
      {mutate(o, {{R"("rust_backend":0,)", R"("rust_backend":2,)"}}),
       "installed DKQ observation used forbidden fallback `rust_backend`"},
      {mutate(o, {{kOkStatus, R"("status":"OK","exit_status":0)"}}), "installed DKQ observation status is incompatible"},
      {mutate(o, {{kHi, mutate(kHi, {{"aGkK", "aGk="}})}}), "installed DKQ byte channel identity drift"},
      {mutate(o, {{kHi, mutate(kHi, {{R"("byte_len":3)", R"("byte_len":4)"}})}}),
       "installed DKQ byte channel identity drift"},
      {mutate(o, {{kHi, mutate(kHi, {{"base64\",\"base64", "hex\",\"base64"}})}}),
       "installed JSON field `encoding` is incompatible"},
      {mutate(o, {{kHi, mutate(kHi, {{"aGkK", "aGk"}})}}), "installed DKQ byte channel has invalid base64 length"},
      {mutate(o, {{R"("warnings":[)", R"("warnings":{"a":[)"}, {R"(],"diagnostics")", R"(]},"diagnostics")"}}),
       "installed diagnostics must be an array"},
      {mutate(o, {{R"("severity":"warning")", R"("severity":"error")"}}), "installed DKQ diagnostic severity/channel drift"},
      {mutate(o, {{kOkStatus, R"("status":"runtime-error","exit_status":1)"},
                  {kNoDiagnostics, R"("diagnostics":[)" + diagnostic("warning", "x") + "]"}}),
       "installed DKQ diagnostic severity/channel drift"},
      {mutate(o, {{R"("code":"D1",)", R"("code":"D1","x":1,)"}}), "installed diagnostic fields are missing or unknown"},
      {mutate(o, {{R"("phase":"p")", R"("phase":3)"}}), "installed JSON field `phase` must be a string"},
      {mutate(o, {{R"(["x"])", R"(["x",1])"}}), "installed DKQ diagnostic irritant must be a string"},
      {mutate(o, {{R"("irritants":["x"])", R"("irritants":"x")"}}), "installed irritants must be an array"},
      {mutate(o, {{R"("line":1,)", R"("line":0,)"}}), "installed DKQ diagnostic span is invalid"},
      {mutate(o, {{R"("column":2})", R"("column":2,"end":3})"}}),
       "installed diagnostic span fields are missing or unknown"},
      {mutate(o, {{R"("column":2})", R"("column":-1})"}}), "installed DKQ diagnostic span is invalid"},
      {mutate(o, {{kNoDiagnostics, R"("diagnostics":[)" + kError + "]"}}),
       "successful installed DKQ observation contains diagnostics"},
      {mutate(o, {{kOkStatus, R"("status":"runtime-error","exit_status":1)"}}),
       "failed installed DKQ observation has no diagnostic"},
      {mutate(o, {{kOkStatus, R"("status":"ok","exit_status":1)"}}), "installed DKQ observation status/exit mapping drift"},
      {mutate(o, {{kOkStatus, R"("status":"resource","exit_status":1)"},
                  {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"}}),
       "installed DKQ observation status/exit mapping drift"},
      {mutate(o, {{R"("values":["1"])", R"("values":["1",2])"}}), "installed DKQ projected value must be a string"},
      {mutate(o, {{R"("values":["1"])", R"("values":"1")"}}), "installed projected values must be an array"},
      {mutate(o, {{R"("values":["1"])", R"("values":[],"x":1)"}}),
       "installed value projection fields are missing or unknown"},
      {mutate(o, {{R"("purpose":"installed-product")", R"("purpose":"test")"}}),
       "installed JSON field `purpose` is incompatible"},
      {mutate(o, {{R"("token_limit":2000000)", R"("token_limit":2000001)"}}), "installed DKQ resource limits drift"},
      {mutate(o, {{R"("token_limit":2000000,)", ""}}), "installed resource limits fields are missing or unknown"},
      {mutate(o, {{kWithin, R"("status":"within-limit","limit":"x")"}}), "installed DKQ completed resource result drift"},
      {mutate(o, {{kWithin, R"("status":"not-started","limit":null)"}}), "installed DKQ completed resource result drift"},
      {mutate(o, {{kOkStatus, R"("status":"source-error","exit_status":1)"},
                  {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"}}),
       "installed DKQ pre-execution resource result drift"},
      {mutate(o, {{kOkStatus, R"("status":"resource","exit_status":2)"},
                  {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"},
                  {kWithin, R"("status":"limit-exceeded","limit":"machine")"}}),
       "installed DKQ resource result is incompatible"},
      {mutate(o, {{kOkStatus, R"("status":"resource","exit_status":2)"},
                  {kHi, channel("")},
                  {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"},
                  {kWithin, R"("status":"limit-exceeded","limit":null)"}}),
       "installed DKQ resource result is incompatible"},
      {mutate(o, {{R"("source_execution_started":true)", R"("source_execution_started":1)"}}),
       "installed JSON field `source_execution_started` must be bool"},
      {mutate(o, {{R"("dql_supported_count":84)", R"("dql_supported_count":85)"}}),
       "installed DKQ observation metric boundary drift"},
      {mutate(o, {{R"("capability_row_count":205,)", ""}}), "installed JSON field `capability_row_count` is missing"},
  };
  for (const Row& row : rows) EXPECT_EQ(check(row.text), row.expected) << row.text;
}

// The first failing check wins: a drifted artifact is reported before an
// unknown status, and a bad channel before the diagnostics count.
TEST(DravikObservation, ChecksRunInOrder) {
  // Both faults are present at once, and either alone would be refused. The status x would give
  // the incompatible status message if it were looked at first.
  EXPECT_EQ(check(mutate(observation(), {{R"("byte_len":5,)", R"("byte_len":6,)"}, {kOkStatus, R"("status":"x","exit_status":0)"}})),
            "installed DKQ observation artifact identity drift");
  // The diagnostic in an ok observation would be refused too, but the output channel is decoded
  // before the number of diagnostics is weighed against the status.
  EXPECT_EQ(check(mutate(observation(), {{"aGkK", "aGk="}, {kNoDiagnostics, R"("diagnostics":[)" + kError + "]"}})),
            "installed DKQ byte channel identity drift");
}

// The rows follow the order of the checks: process status and standard error, then size, then line
// framing, then JSON. Rows that break two rules fix that order, so moving a check changes the
// expected message.
TEST(DravikTransport, ContractInTableOrder) {
  // Raw wait statuses as waitpid() reports them on Linux: the exit code sits in the second byte,
  // so exit 1 is 256, and a death by signal leaves the signal number in the low bits.
  const int exit0 = 0, exit1 = 1 << 8, killed = SIGKILL;
  struct Row {
    int wait_status;
    std::string out;
    bool wrote_stderr;
    std::string expected;
  };
  const std::string contract = "installed DKQ runner violated the zero-status/empty-stderr transport contract";
  const std::string framing = "installed DKQ runner returned invalid JSONL framing";
  // Exactly at the limit: two quotes and the line feed make up the three bytes subtracted. One
  // more byte is the smallest output that is too large.
  const std::string big_line = "\"" + std::string(kTransportByteLimit - 3, 'a') + "\"\n";
  // The limit row with x appended no longer ends in a line feed, yet the size message is expected,
  // so size comes before framing. An oversized output with exit 1 still gives the contract
  // message. Framing wants one line feed, at the very end, and no carriage return. A lone line
  // feed meets that and fails only as JSON, because the line is empty; two values on one line also
  // fail there, while blanks around a single value are allowed.
  const Row rows[] = {
      {exit0, "{}\n", false, "ok"},
      {exit0, " {} \n", false, "ok"},
      {exit0, big_line, false, "ok"},
      {exit0, big_line + "x", false, "installed DKQ runner exceeded the transport byte limit"},
      {exit1, "{}\n", false, contract},
      {killed, "{}\n", false, contract},
      {exit0, "{}\n", true, contract},
      {exit1, std::string(kTransportByteLimit + 1, 'a'), false, contract},
      {exit0, "", false, framing},
      {exit0, "{}", false, framing},
      {exit0, "{}\r\n", false, framing},
      {exit0, "{}\n{}\n", false, framing},
      {exit0, "\n", false, "installed DKQ runner returned invalid UTF-8 JSON"},
      {exit0, "\"\xff\"\n", false, "installed DKQ runner returned invalid UTF-8 JSON"},
      {exit0, "{} {}\n", false, "installed DKQ runner returned invalid UTF-8 JSON"},
  };
  for (const Row& row : rows) {
    RunnerResult r{row.wait_status, row.out, row.wrote_stderr};
    // The output is cut to 20 bytes in the failure message because some rows are as long as the
    // transport limit.
    EXPECT_EQ(outcome(transport_contract(r)), row.expected) << row.out.substr(0, 20);
  }
}

}  // namespace
}  // namespace quarn::dravik
