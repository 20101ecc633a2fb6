// Validation of the runner's observation. Nothing is written until every
// check has passed, so a refused observation leaves both streams untouched.
#include "quarn_dravik/observation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "quarn_diag/os_error.h"

namespace quarn::dravik {

using data::JsonKind;
using data::JsonValue;

namespace {

// Turns the runner's parsed JSON observation into a Projection or a single error message.
// validate_observation checks the outer shape and fixed texts first, then backend and identity,
// then the status, the byte channels and how these agree with each other. The first failing step
// ends the walk and its message is passed up. Decoded bytes gather in a local Projection that is
// returned after the last check, and project then writes it to the two streams. The tables hold
// the values the observation must match.
struct StatusRow {
  std::string_view status;
  int exit_status;
};
// The observation's status must equal one of these names, and its own exit_status must equal the
// number beside it: `source-error` with exit_status 2 is refused. validate_resource_outcome
// branches on the same names, so a status added here but not there would fall into its
// limit-exceeded branch.
constexpr StatusRow kStatuses[] = {
    {"ok", 0}, {"runtime-error", 1}, {"source-error", 1}, {"infrastructure-error", 2}, {"resource", 2}};

struct LimitRow {
  std::string_view key;
  int64_t value;
};
// The limits the request asked for, under the names the runner reports them.
constexpr LimitRow kLimits[] = {{"frontend_transition_limit", 20000000},
                                {"token_limit", 2000000},
                                {"normalization_step_limit", 20000000},
                                {"machine_transition_limit", 100000000},
                                {"output_byte_limit", 16777216}};

// Compared for equality, not as minimums: a `dql_supported_count` of 85 is refused just as 83 is.
constexpr LimitRow kMetricCounts[] = {{"host_utf8_source_decoder_count", 0},
                                      {"capability_row_count", 205},
                                      {"rust_supported_count", 205},
                                      {"dql_supported_count", 84},
                                      {"dkq_supported_count", 84}};

// Gives the 6-bit value of a character: `A` is 0, `a` is 26, `0` is 52. The padding sign `=`
// yields -1 like other characters outside the alphabet, so base64_decode must deal with permitted
// padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The member `key`, which must be an object with exactly `keys`.
Checked<const JsonValue*> exact_object(const JsonValue& parent, std::string_view key,
                                       std::initializer_list<std::string_view> keys, std::string_view label) {
  using R = Checked<const JsonValue*>;
  // The order matters: the member must exist before its kind is read, and must be an object before
  // its members are counted. The returned pointer refers into `parent`, which has to outlive it.
  auto v = object_field(parent, key);
  if (!v) return v;
  auto obj = as_object(*v.value(), label);
  if (!obj) return obj;
  DRAVIK_TRY(expect_fields(*obj.value(), keys, label));
  return obj;
}

// Ties the observation to this run through the source digest and to this installation through the
// artifact. The schema names are pinned as exact texts, so a runner reporting another schema
// version is refused.
Check check_identity(const JsonValue& obs, const InstalledDkq& installed, std::string_view source_sha256) {
  using R = Check;
  auto identity = exact_object(obs, "identity",
                               {"source_sha256", "capability_schema", "observation_schema", "resource_schema", "artifact",
                                "forbidden_fallback_counts"},
                               "identity");
  if (!identity) return R::err(identity.error());
  const JsonValue& id = *identity.value();
  DRAVIK_TRY(expect_text(id, "source_sha256", source_sha256));
  DRAVIK_TRY(expect_text(id, "capability_schema", "dravik.primitive-capabilities/v2"));
  DRAVIK_TRY(expect_text(id, "observation_schema", "dravik.observation-result/v1"));
  DRAVIK_TRY(expect_text(id, "resource_schema", "dravik.resource-profiles/v1"));
  auto artifact_value = object_field(id, "artifact");
  if (!artifact_value) return R::err(artifact_value.error());
  // identity_from does not check that it was given an object, so the kind is settled here first.
  DRAVIK_TRY(as_object(*artifact_value.value(), "returned artifact"));
  auto artifact = identity_from(*artifact_value.value(), kArtifactKind);
  if (!artifact) return R::err(artifact.error());
  // The comparison covers kind, path, length and digest together, so equal bytes reported under a
  // different path still count as drift.
  if (artifact.value() != installed.native_artifact) return R::err("installed DKQ observation artifact identity drift");
  return expect_zero_fallbacks(id, "installed DKQ observation fallback map shape mismatch",
                               "installed DKQ observation used forbidden fallback `", "`");
}

// Further members in `metrics` are tolerated, because no expect_fields call is made here; the
// three flags and the rows of kMetricCounts must be present and exact.
Check check_metrics(const JsonValue& obs) {
  using R = Check;
  auto v = object_field(obs, "metrics");
  if (!v) return R::err(v.error());
  auto metrics = as_object(*v.value(), "metrics");
  if (!metrics) return R::err(metrics.error());
  const JsonValue& m = *metrics.value();
  DRAVIK_TRY(expect_bool(m, "protocol_admitted", true));
  DRAVIK_TRY(expect_bool(m, "source_execution_started", true));
  DRAVIK_TRY(expect_bool(m, "artifact_identity_verified_by_executing_host", true));
  for (const LimitRow& row : kMetricCounts) {
    auto count = integer_field(m, row.key);
    if (!count) return R::err(count.error());
    if (count.value() != row.value) return R::err("installed DKQ observation metric boundary drift");
  }
  return R::ok(true);
}

// Writes all of `bytes` to `fd`, resuming after partial writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing, so `bytes` is unchanged and the same write is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also ends the loop, since retrying without progress might not terminate.
    // Nothing may disturb errno between here and project, which builds its message from it.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Checked<std::string> base64_decode(std::string_view text) {
  using R = Checked<std::string>;
  bool ascii = true;
  // Bytes from 0x80 up would fail base64_value anyway; testing them first means such text is
  // reported with the length message.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii || text.size() % 4 != 0) return R::err("installed DKQ byte channel has invalid base64 length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const char* g = text.data() + at;
    bool last = at + 4 == text.size();
    // `=` may stand in the last group alone, as its fourth character or as its third and fourth.
    // `TQ==` passes, while `TQ=x` and a padded group followed by another are refused here. In the
    // first two places `=` is caught below, where it has no value.
    if ((g[3] == '=' && !last) || (g[3] != '=' && g[2] == '='))
      return R::err("installed DKQ byte channel has invalid base64 padding");
    int a = base64_value(g[0]), b = base64_value(g[1]);
    // Padding counts as zero bits, so the shared sign test below accepts it; the matching output
    // bytes are then left out.
    int c = g[2] == '=' ? 0 : base64_value(g[2]);
    int d = g[3] == '=' ? 0 : base64_value(g[3]);
    if (a < 0 || b < 0 || c < 0 || d < 0) return R::err("installed DKQ byte channel has invalid base64");
    // Four 6-bit values make three bytes. `TWFu` has the values 19, 22, 5, 46: 19 shifted by 2
    // plus the top bits of 22 is 77, then 97, then 110, which is `Man`. `TQ==` stops after the
    // first byte, `M`.
    out += static_cast<char>((a << 2) | (b >> 4));
    if (g[2] != '=') out += static_cast<char>(((b & 0xF) << 4) | (c >> 2));
    if (g[3] != '=') out += static_cast<char>(((c & 0x3) << 6) | d);
  }
  return R::ok(std::move(out));
}

Checked<std::string> byte_channel(const JsonValue& value) {
  using R = Checked<std::string>;
  DRAVIK_TRY(as_object(value, "byte channel"));
  DRAVIK_TRY(expect_text(value, "encoding", "base64"));
  auto text = text_field(value, "base64");
  if (!text) return R::err(text.error());
  auto bytes = base64_decode(text.value());
  if (!bytes) return bytes;
  auto len = integer_field(value, "byte_len");
  if (!len) return R::err(len.error());
  auto digest = text_field(value, "sha256");
  if (!digest) return R::err(digest.error());
  // Length and digest describe the decoded bytes, not the base64 text: the channel for `TQ==` must
  // state a byte_len of 1. The sign is tested before the cast, which would turn a negative length
  // into a huge one.
  if (len.value() < 0 || static_cast<uint64_t>(len.value()) != bytes.value().size() ||
      digest.value() != sha256_hex(bytes.value()))
    return R::err("installed DKQ byte channel identity drift");
  return bytes;
}

// Serves both lists, with `warnings` saying which one is being read. The result keeps the input
// order, an empty array gives an empty list, and one bad entry refuses the whole list.
Checked<std::vector<std::string>> diagnostic_channels(const JsonValue& value, bool warnings) {
  using R = Checked<std::vector<std::string>>;
  auto items = as_array(value, "diagnostics");
  if (!items) return R::err(items.error());
  std::vector<std::string> rendered;
  for (const JsonValue& d : items.value()) {
    DRAVIK_TRY(as_object(d, "diagnostic"));
    DRAVIK_TRY(expect_fields(d, {"code", "family", "message", "phase", "severity", "irritants", "span", "rendered_bytes"},
                             "diagnostic"));
    for (std::string_view key : {"code", "family", "message", "phase"}) DRAVIK_TRY(text_field(d, key));
    auto severity = text_field(d, "severity");
    if (!severity) return R::err(severity.error());
    // A warning among the diagnostics is refused, and so is anything else among the warnings.
    // Other severity texts are not told apart, so in the diagnostics list any text but `warning`
    // passes.
    if ((severity.value() == "warning") != warnings) return R::err("installed DKQ diagnostic severity/channel drift");
    auto irritants_value = object_field(d, "irritants");
    if (!irritants_value) return R::err(irritants_value.error());
    auto irritants = as_array(*irritants_value.value(), "irritants");
    if (!irritants) return R::err(irritants.error());
    for (const JsonValue& i : irritants.value())
      if (i.kind() != JsonKind::String) return R::err("installed DKQ diagnostic irritant must be a string");
    auto span = exact_object(d, "span", {"column", "line", "source"}, "diagnostic span");
    if (!span) return R::err(span.error());
    DRAVIK_TRY(text_field(*span.value(), "source"));
    for (std::string_view key : {"line", "column"}) {
      auto n = integer_field(*span.value(), key);
      if (!n) return R::err(n.error());
      // Lines and columns count from 1, so 0 is refused as well as negative numbers.
      if (n.value() < 1) return R::err("installed DKQ diagnostic span is invalid");
    }
    auto channel = object_field(d, "rendered_bytes");
    if (!channel) return R::err(channel.error());
    auto bytes = byte_channel(*channel.value());
    if (!bytes) return R::err(bytes.error());
    rendered.push_back(std::move(bytes).value());
  }
  return R::ok(std::move(rendered));
}

Check validate_value_projection(const JsonValue& value) {
  using R = Check;
  DRAVIK_TRY(as_object(value, "value projection"));
  DRAVIK_TRY(expect_fields(value, {"schema", "values"}, "value projection"));
  DRAVIK_TRY(expect_text(value, "schema", "dravik.value-projection/v1"));
  // The result of find is dereferenced without a null test because expect_fields has just
  // established that the key exists.
  auto values = as_array(*value.find("values"), "projected values");
  if (!values) return R::err(values.error());
  for (const JsonValue& v : values.value())
    if (v.kind() != JsonKind::String) return R::err("installed DKQ projected value must be a string");
  return R::ok(true);
}

// Checks that the resource report tells the same story as `status`. Completed runs need
// `within-limit`, failures before execution need `not-started`, and both need a null `limit`. The
// remaining case, `resource`, needs `limit-exceeded`, a string in `limit` and no program output at
// all.
Check validate_resource_outcome(const JsonValue& value, std::string_view status, size_t stdout_len) {
  using R = Check;
  DRAVIK_TRY(as_object(value, "resource outcome"));
  DRAVIK_TRY(expect_fields(value, {"limit", "limits", "profile_id", "purpose", "status"}, "resource outcome"));
  DRAVIK_TRY(expect_text(value, "profile_id", "dravik-product-native/v1"));
  DRAVIK_TRY(expect_text(value, "purpose", "installed-product"));
  auto limits = exact_object(value, "limits",
                             {"frontend_transition_limit", "token_limit", "normalization_step_limit",
                              "machine_transition_limit", "output_byte_limit"},
                             "resource limits");
  if (!limits) return R::err(limits.error());
  for (const LimitRow& row : kLimits) {
    auto n = integer_field(*limits.value(), row.key);
    if (!n) return R::err(n.error());
    if (n.value() != row.value) return R::err("installed DKQ resource limits drift");
  }
  auto outcome = text_field(value, "status");
  if (!outcome) return R::err(outcome.error());
  auto limit = object_field(value, "limit");
  if (!limit) return R::err(limit.error());
  bool limit_null = limit.value()->is_null();
  if (status == "ok" || status == "runtime-error") {
    if (outcome.value() != "within-limit" || !limit_null) return R::err("installed DKQ completed resource result drift");
  } else if (status == "source-error" || status == "infrastructure-error") {
    if (outcome.value() != "not-started" || !limit_null)
      return R::err("installed DKQ pre-execution resource result drift");
  } else if (outcome.value() != "limit-exceeded" || stdout_len != 0 || limit.value()->kind() != JsonKind::String) {
    return R::err("installed DKQ resource result is incompatible");
  }
  return R::ok(true);
}

Checked<Projection> validate_observation(const JsonValue& obs, const InstalledDkq& installed,
                                         std::string_view source_sha256) {
  using R = Checked<Projection>;
  DRAVIK_TRY(as_object(obs, "observation"));
  DRAVIK_TRY(expect_fields(obs,
                           {"schema", "invocation_id", "backend", "identity", "status", "exit_status", "stdout_bytes",
                            "warnings", "diagnostics", "value_projection", "resource_outcome", "metrics"},
                           "observation"));
  DRAVIK_TRY(expect_text(obs, "schema", "dravik.observation-result/v1"));
  DRAVIK_TRY(expect_text(obs, "invocation_id", "quarn-dravik-cli"));
  auto backend = exact_object(obs, "backend", {"host_variant", "id", "profile", "version"}, "backend");
  if (!backend) return R::err(backend.error());
  DRAVIK_TRY(expect_text(*backend.value(), "id", "dkq"));
  DRAVIK_TRY(expect_text(*backend.value(), "version", kToolchainVersion));
  DRAVIK_TRY(expect_text(*backend.value(), "profile", kProfile));
  DRAVIK_TRY(expect_text(*backend.value(), "host_variant", "generated-rust"));
  DRAVIK_TRY(check_identity(obs, installed, source_sha256));

  auto status = text_field(obs, "status");
  if (!status) return R::err(status.error());
  // `row` points into the static table, so its status and exit code stay usable to the end of the
  // function. Null after the loop means an unknown status.
  const StatusRow* row = nullptr;
  for (const StatusRow& r : kStatuses)
    if (r.status == status.value()) row = &r;
  if (!row) return R::err("installed DKQ observation status is incompatible");

  Projection out;
  auto stdout_bytes = byte_channel(*obs.find("stdout_bytes"));
  if (!stdout_bytes) return R::err(stdout_bytes.error());
  out.stdout_bytes = std::move(stdout_bytes).value();
  auto warnings = diagnostic_channels(*obs.find("warnings"), true);
  if (!warnings) return R::err(warnings.error());
  auto diagnostics = diagnostic_channels(*obs.find("diagnostics"), false);
  if (!diagnostics) return R::err(diagnostics.error());
  bool ok = row->status == "ok";
  // Warnings do not count here: a successful run may carry them, and a failed run with warnings
  // alone is still refused.
  if (ok && !diagnostics.value().empty()) return R::err("successful installed DKQ observation contains diagnostics");
  if (!ok && diagnostics.value().empty()) return R::err("failed installed DKQ observation has no diagnostic");
  auto exit_status = integer_field(obs, "exit_status");
  if (!exit_status) return R::err(exit_status.error());
  if (exit_status.value() != row->exit_status) return R::err("installed DKQ observation status/exit mapping drift");
  DRAVIK_TRY(validate_value_projection(*obs.find("value_projection")));
  // This has to come after stdout_bytes is decoded, because the rule for `resource` depends on the
  // decoded length.
  DRAVIK_TRY(validate_resource_outcome(*obs.find("resource_outcome"), row->status, out.stdout_bytes.size()));
  DRAVIK_TRY(check_metrics(obs));

  out.exit_status = row->exit_status;
  out.rendered = std::move(warnings).value();
  // Appending after the warnings were moved in sets the order in which project writes to standard
  // error.
  for (std::string& d : diagnostics.value()) out.rendered.push_back(std::move(d));
  return R::ok(std::move(out));
}

// A failure on standard error comes after the program's output has gone out, so an error result
// does not mean that nothing was written.
Checked<int> project(const Projection& projection) {
  using R = Checked<int>;
  // Anything stdio still holds goes first, so the bytes keep their order.
  std::fflush(stdout);
  if (!write_all(STDOUT_FILENO, projection.stdout_bytes))
    return R::err("cannot write Dravik stdout: " + diag::os_error_text(errno));
  std::fflush(stderr);
  for (const std::string& d : projection.rendered)
    if (!write_all(STDERR_FILENO, d)) return R::err("cannot write Dravik diagnostic: " + diag::os_error_text(errno));
  return R::ok(projection.exit_status);
}

}  // namespace quarn::dravik
