// libFuzzer harness for the language server's message loop: the input is a
// list of message bodies, NUL-separated, each sent in its own frame. A body
// beginning with `#` is sent as `didOpen` of the text after it, so that
// checks, diagnostics and hover see arbitrary documents. After them comes a
// `shutdown` request of its own id. Properties: no crash; the server ends
// with status 0 whatever the bodies hold (not JSON, not UTF-8, ids of every
// kind); every frame written is well formed and its body parses as JSON;
// the last request is answered unless a body was an `exit`.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quarn_lsp/server.h"
#include "quarn_data/json_parser.h"
#include "quarn_diag/json_text.h"

namespace {

using namespace quarn;

std::string framed(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string open_message(std::string_view text) {
  std::string body = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///f.qrn","text":)";
  diag::push_json_string(body, text);
  body += "}}}";
  return body;
}

std::string read_back(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

constexpr std::string_view kLastRequest = R"({"jsonrpc":"2.0","id":"fuzz-end","method":"shutdown"})";
constexpr std::string_view kLastReply = R"({"jsonrpc":"2.0","id":"fuzz-end","result":null})";

void run(std::string_view input) {
  std::string stream;
  for (std::string_view part : fuzzing::split(input, '\0')) {
    if (part.starts_with('#')) stream += framed(open_message(part.substr(1)));
    else stream += framed(part);
  }
  stream += framed(kLastRequest);
  int in = ::memfd_create("lsp-in", 0), out = ::memfd_create("lsp-out", 0);
  if (in < 0 || out < 0 || ::write(in, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return;
  }
  ::lseek(in, 0, SEEK_SET);
  int status = lsp::lsp_serve(in, out, syntax::CURRENT, std::nullopt);
  std::string written = read_back(out);
  ::close(in);
  ::close(out);
  fuzzing::check(status == 0, "the server ended with a failure");
  std::string_view rest = written;
  bool answered = false;
  while (!rest.empty()) {
    constexpr std::string_view kHead = "Content-Length: ";
    fuzzing::check(rest.starts_with(kHead), "a frame without its header");
    rest.remove_prefix(kHead.size());
    size_t end = rest.find("\r\n\r\n");
    fuzzing::check(end != std::string_view::npos, "a header block without its end");
    size_t length = std::stoul(std::string(rest.substr(0, end)));
    rest.remove_prefix(end + 4);
    fuzzing::check(length <= rest.size(), "a frame longer than the output");
    fuzzing::check(data::json_parse(rest.substr(0, length)).is_ok(), "a reply that is not JSON");
    answered = answered || rest.substr(0, length) == kLastReply;
    rest.remove_prefix(length);
  }
  fuzzing::check(answered || input.find("exit") != std::string_view::npos, "the last request went unanswered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new fuzzing::LargeStackWorker();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  worker->run([&] { run(input); });
  return 0;
}
