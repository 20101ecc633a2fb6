// libFuzzer harness for the language server's reader and field scanners: the
// input is the raw byte stream of standard input. Properties: no crash; every
// body read is UTF-8; an envelope is read only from JSON; every located value
// lies inside the body; decoded strings are UTF-8; a string id comes back as
// one JSON string.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quarn_lsp/scan.h"
#include "quarn_lsp/transport.h"
#include "quarn_data/json_parser.h"
#include "quarn_diag/utf8.h"

namespace {

using namespace quarn;
using namespace quarn::lsp;

void scan(std::string_view body) {
  for (size_t start = 0; start < body.size() && start < 64; ++start) {
    if (auto s = parse_json_string(body, start))
      fuzzing::check(s->end > start && s->end <= body.size() && diag::is_valid_utf8(s->text), "a bad decoded string");
  }
  const Envelope e = lsp_envelope(body);
  fuzzing::check(!e.id.empty(), "an empty id");
  if (e.id[0] == '"') fuzzing::check(data::json_parse(e.id).is_ok(), "a string id that is not one JSON string");
  if (e.kind == Envelope::Kind::ParseError) return;
  fuzzing::check(json_well_formed(body), "an envelope read from a body that is not JSON");
  if (!e.params) return;
  fuzzing::check(*e.params < body.size(), "parameters outside the body");
  for (std::initializer_list<std::string_view> path :
       {std::initializer_list<std::string_view>{"textDocument", "uri"}, {"position", "line"}, {"contentChanges"},
        {"context", "includeDeclaration"}}) {
    std::optional<size_t> at = json_path(body, *e.params, path);
    if (!at) continue;
    fuzzing::check(*at < body.size(), "a value outside the body");
    json_u32_at(body, *at);
    json_elements(body, *at);
    if (auto text = json_string_at(body, *at)) fuzzing::check(diag::is_valid_utf8(*text), "a decoded string that is not UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("lsp-input", 0);
  if (fd < 0) return 0;
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  ::lseek(fd, 0, SEEK_SET);
  MessageReader reader(fd);
  for (int n = 0; n < 1000; ++n) {
    ReadOutcome got = reader.read_message();
    if (got.kind == ReadOutcome::Failure) fuzzing::check(!got.text.empty(), "a failure without a message");
    if (got.kind == ReadOutcome::NotUtf8) {
      fuzzing::check(!got.text.empty(), "a defect without a message");
      continue;
    }
    if (got.kind != ReadOutcome::Body) break;
    fuzzing::check(diag::is_valid_utf8(got.text), "a body that is not UTF-8");
    scan(got.text);
  }
  ::close(fd);
  return 0;
}
