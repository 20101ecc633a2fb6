// libFuzzer harness for the checks on a runner's observation and on its
// byte channels. Properties: no crash; an accepted observation maps to 0, 1
// or 2 with its status, and a "resource" result shows no output; whatever the
// channel decoder accepts has the length its padding says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_dravik/observation.h"
#include "quarn_data/json_parser.h"

using namespace quarn::dravik;
using quarn::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = base64_decode(text);
  if (decoded) {
    size_t padding = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
    check(decoded.value().size() == text.size() / 4 * 3 - padding, "a decoded length that its padding does not give");
  }

  auto parsed = quarn::data::json_parse(text);
  if (!parsed) return 0;
  InstalledDkq dkq;
  dkq.native_artifact = Identity{std::string(kArtifactKind), "libexec/dkq/runner", 5, std::string(64, 'a')};
  auto projection = validate_observation(parsed.value(), dkq, std::string(64, 'b'));
  if (projection) {
    int status = projection.value().exit_status;
    check(status >= 0 && status <= 2, "an exit status outside 0, 1 and 2");
    const auto* s = parsed.value().find("status");
    check(s && (s->as_string() != "resource" || projection.value().stdout_bytes.empty()),
          "a resource result that shows output");
  } else {
    check(!projection.error().empty(), "a refusal without a message");
  }
  return 0;
}
