// Writes the run request and the host frame field by field: the runner
// checks them byte for byte, so their texts are fixed, not serialised.
#include "quarn_dravik/request.h"

#include <filesystem>

#include "quarn_data/base64.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/utf8.h"

namespace quarn::dravik {

std::string source_name(std::string_view file_argument) {
  std::filesystem::path path{std::string(file_argument)};
  // A path ending in a separator has no last component; "." and ".." are
  // refused as names.
  std::string last = path.has_filename() ? path.filename().native() : std::string();
  if (!diag::is_valid_utf8(last) || !neutral_component(last)) return "program.drvk";
  return last;
}

std::string run_request(std::string_view source_name, std::string_view source_bytes, std::string_view source_sha256,
                        const Identity& native_artifact) {
  // A program can be large: the text is built once, without regrowing.
  std::string out;
  out.reserve(source_bytes.size() / 3 * 4 + 1024);
  out +=
      "{\"schema\":\"dravik.backend-run-request/v1\",\"invocation_id\":\"quarn-dravik-cli\","
      "\"profile\":\"dravik-profile-1.5\",\"logical_source_id\":";
  out += json_string("cli/" + std::string(source_name));
  out += ",\"source_bytes_base64\":\"";
  // Base64 text never needs escaping.
  out += data::base64_encode(data::ByteView(reinterpret_cast<const uint8_t*>(source_bytes.data()), source_bytes.size()));
  out += "\",\"source_sha256\":";
  out += json_string(source_sha256);
  out +=
      ",\"resource_profile\":\"dravik-product-native/v1\","
      "\"limits\":[20000000,2000000,20000000,100000000,16777216],"
      "\"artifact_expectation\":{\"backend_id\":\"dkq\",\"profile\":\"dravik-profile-1.5\","
      "\"capability_schema\":\"dravik.primitive-capabilities/v2\","
      "\"observation_schema\":\"dravik.observation-result/v1\",\"artifact\":";
  out += render_identity(native_artifact);
  out += "},\"cancellation\":{\"deadline_unix_millis\":null,\"abort_requested\":false}}\n";
  return out;
}

std::string host_frame(std::string_view request, const Identity& native_artifact) {
  std::string out;
  out.reserve(request.size() + request.size() / 8 + 1024);
  out += "{\"schema\":\"quarn.dkq-host-frame/v1\",\"request_jsonl\":";
  diag::push_json_string(out, request);
  out +=
      ",\"binding\":{\"schema\":\"quarn.dkq-host-binding/v1\",\"host_variant\":\"generated-rust\","
      "\"artifact\":";
  out += render_identity(native_artifact);
  out +=
      ",\"deadline_unix_millis\":null,\"deadline_state\":\"none\",\"binary_stdio\":true,"
      "\"fresh_process\":true,\"process_control\":true}}\n";
  return out;
}

}  // namespace quarn::dravik
