// The message loop: read a message, dispatch on its method, write the reply
// and notifications, one message at a time.
#include "quarn_cli/lsp/server.h"

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "quarn_cli/lsp/positions.h"
#include "quarn_cli/lsp/publish.h"
#include "quarn_cli/lsp/scan.h"
#include "quarn_cli/lsp/transport.h"
#include "quarn_cli/lsp/workspace.h"
#include "quarn_cli/output.h"
#include "quarn_diag/json_text.h"

namespace quarn::cli::lsp {

namespace {

constexpr std::string_view kCapabilities =
    R"({"capabilities":{"textDocumentSync":1,"hoverProvider":true,"definitionProvider":true,)"
    R"("referencesProvider":true,"renameProvider":true,"documentSymbolProvider":true,)"
    R"("completionProvider":{"triggerCharacters":["."," ",":"]},)"
    R"("signatureHelpProvider":{"triggerCharacters":["(",","]},)"
    R"("codeActionProvider":{"codeActionKinds":["quickfix"]}}})";

std::string reply(std::string_view id, std::string_view result) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += ",\"result\":";
  out += result;
  out += '}';
  return out;
}

class Server {
 public:
  Server(int out, syntax::LangVersion language, const std::optional<std::string>& root)
      : out_(out), language_(language) {
    if (root) workspace_ = lsp_workspace(*root);
  }

  // False once the server must stop; `status` then holds its exit status.
  bool handle(std::string_view body);
  int status = 0;

 private:
  bool send(std::string_view message);
  bool publish(const std::string& uri);
  bool clear_uncovered(const std::set<std::string>& uris, const std::string& owner);
  bool hover(std::string_view body, const std::string& id);

  int out_;
  syntax::LangVersion language_;
  std::optional<PackageTarget> workspace_;
  DocumentTable documents_;
  // Per document, the other files its last check published to.
  std::map<std::string, std::set<std::string>> covered_;
};

bool Server::send(std::string_view message) {
  if (auto failed = write_lsp_message(out_, message)) {
    write_err("quarn lsp: " + *failed + "\n");
    status = 1;
    return false;
  }
  return true;
}

// Clears the URIs that no document's last check covers any more, unless the
// editor has them open (their own checks speak for them).
bool Server::clear_uncovered(const std::set<std::string>& uris, const std::string& owner) {
  for (const std::string& uri : uris) {
    if (documents_.count(uri)) continue;
    bool still = false;
    for (const auto& [doc, others] : covered_) still = still || (doc != owner && others.count(uri));
    if (!still && !send(empty_diagnostics_message(uri))) return false;
  }
  return true;
}

bool Server::publish(const std::string& uri) {
  auto it = documents_.find(uri);
  const std::string empty;
  const std::string& text = it == documents_.end() ? empty : it->second;
  Published published = lsp_publish_diagnostics(uri, text, language_, workspace_ ? &*workspace_ : nullptr,
                                                 documents_);
  if (!send(published.document)) return false;
  std::set<std::string> now;
  for (const Notification& n : published.others) {
    if (!send(n.body)) return false;
    now.insert(n.uri);
  }
  std::set<std::string> gone;
  for (const std::string& was : covered_[uri])
    if (!now.count(was)) gone.insert(was);
  if (now.empty()) covered_.erase(uri);
  else covered_[uri] = std::move(now);
  return clear_uncovered(gone, uri);
}

bool Server::hover(std::string_view body, const std::string& id) {
  auto uri = json_string_field(body, "uri");
  auto line = json_u32_field(body, "line");
  auto character = json_u32_field(body, "character");
  if (!uri || !line || !character) return true;
  auto it = documents_.find(*uri);
  std::string_view text = it == documents_.end() ? std::string_view() : std::string_view(it->second);
  const size_t offset = position_to_offset(text, *line, *character);
  auto facts = lsp_hover_facts(text, language_);
  const HoverFact* best = facts ? narrowest_fact(*facts, offset) : nullptr;
  if (!best) return send(reply(id, "null"));
  std::string result = R"({"contents":{"kind":"markdown","value":)";
  diag::push_json_string(result, "```quarn\n" + best->name + ": " + best->label + "\n```");
  result += "},\"range\":";
  LineIndex(text).push_range(result, best->span.lo, best->span.hi);
  result += '}';
  return send(reply(id, result));
}

bool Server::handle(std::string_view body) {
  const std::optional<std::string> method = json_string_field(body, "method");
  const std::optional<std::string> id = lsp_request_id(body);
  const std::string_view m = method ? std::string_view(*method) : std::string_view();

  if (m == "exit") return false;
  if (m == "initialize") {
    if (auto root_uri = json_string_field(body, "rootUri")) {
      if (auto path = lsp_file_uri_path(*root_uri)) workspace_ = lsp_workspace(*path);
    }
    return !id || send(reply(*id, kCapabilities));
  }
  if (m == "initialized") return true;
  if (m == "shutdown") return !id || send(reply(*id, "null"));
  if (m == "textDocument/didOpen") {
    auto uri = json_string_field(body, "uri");
    auto text = json_string_field(body, "text");
    if (!uri || !text) return true;
    documents_[*uri] = std::move(*text);
    return publish(*uri);
  }
  if (m == "textDocument/didChange") {
    auto uri = json_string_field(body, "uri");
    if (!uri) return true;
    if (auto text = json_string_field(body, "text")) documents_[*uri] = std::move(*text);
    return publish(*uri);
  }
  if (m == "textDocument/didClose") {
    auto uri = json_string_field(body, "uri");
    if (!uri) return true;
    documents_.erase(*uri);
    if (!send(empty_diagnostics_message(*uri))) return false;
    auto it = covered_.find(*uri);
    if (it == covered_.end()) return true;
    std::set<std::string> others = std::move(it->second);
    covered_.erase(it);
    return clear_uncovered(others, *uri);
  }
  if (m == "textDocument/hover") return !id || hover(body, *id);
  // Every other method, the ones advertised but not served yet included,
  // and every message without a method.
  if (!id) return true;
  std::string error = R"({"jsonrpc":"2.0","id":)";
  error += *id;
  error += R"(,"error":{"code":-32601,"message":"method not found"}})";
  return send(error);
}

}  // namespace

int lsp_serve(int in, int out, syntax::LangVersion language, const std::optional<std::string>& root) {
  MessageReader reader(in);
  Server server(out, language, root);
  for (;;) {
    ReadOutcome read = reader.read_message();
    if (read.kind == ReadOutcome::End) return 0;
    if (read.kind == ReadOutcome::Failure) {
      write_err("quarn lsp: " + read.text + "\n");
      return 1;
    }
    if (!server.handle(read.text)) return server.status;
  }
}

int lsp_stdio(syntax::LangVersion language, const std::optional<std::string>& root) {
  // A vanished editor is a write failure to report, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  // Every request builds and frees a whole checked unit. Left to itself the
  // allocator hands that memory back to the system after each request (the
  // driver's worker thread allocates from an arena that trims eagerly) and
  // faults it in again for the next, which costs about as much as the check;
  // kept, the server's footprint stays that of its largest check.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return lsp_serve(STDIN_FILENO, STDOUT_FILENO, language, root);
}

}  // namespace quarn::cli::lsp
