// The message loop: read a message, dispatch on its method, write the reply
// and notifications, one message at a time.
#include "quarn_lsp/server.h"

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "quarn_lsp/completion.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/document_symbols.h"
#include "quarn_lsp/positions.h"
#include "quarn_lsp/publish.h"
#include "quarn_lsp/scan.h"
#include "quarn_lsp/transport.h"
#include "quarn_lsp/workspace.h"
#include "quarn_driver/output.h"
#include "quarn_profile/lsp_quick_fix.h"
#include "quarn_diag/json_text.h"

namespace quarn::lsp {

using namespace driver;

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
  bool definition(std::string_view body, const std::string& id);
  bool references(std::string_view body, const std::string& id);
  bool rename(std::string_view body, const std::string& id);
  bool document_symbols(std::string_view body, const std::string& id);
  bool code_actions(std::string_view body, const std::string& id);
  // The text of the request's document (empty when it is not open) and the
  // offset of its position; none when the request lacks one of them.
  struct At {
    std::string uri;
    std::string_view text;
    size_t offset;
  };
  std::optional<At> at(std::string_view body) const;
  std::string_view text_of(const std::string& uri) const;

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

std::string_view Server::text_of(const std::string& uri) const {
  auto it = documents_.find(uri);
  return it == documents_.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<Server::At> Server::at(std::string_view body) const {
  auto uri = json_string_field(body, "uri");
  auto line = json_u32_field(body, "line");
  auto character = json_u32_field(body, "character");
  if (!uri || !line || !character) return std::nullopt;
  std::string_view text = text_of(*uri);
  return At{*uri, text, position_to_offset(text, *line, *character)};
}

// `{"uri":URI,"range":RANGE}` for a span of the document.
void push_location(std::string& out, std::string_view uri, const LineIndex& lines, diag::Span span) {
  out += "{\"uri\":";
  diag::push_json_string(out, uri);
  out += ",\"range\":";
  lines.push_range(out, span.lo, span.hi);
  out += '}';
}

// A JSON list written an element at a time.
class ListText {
 public:
  std::string& next() {
    text_ += text_.empty() ? '[' : ',';
    return text_;
  }
  std::string done() && { return text_.empty() ? "[]" : std::move(text_) + "]"; }

 private:
  std::string text_;
};

bool Server::definition(std::string_view body, const std::string& id) {
  std::optional<At> a = at(body);
  if (!a) return true;
  std::optional<diag::Span> found = lsp_definition_at(a->text, static_cast<uint32_t>(a->offset), language_);
  if (!found) return send(reply(id, "null"));
  std::string result;
  push_location(result, a->uri, LineIndex(a->text), *found);
  return send(reply(id, result));
}

bool Server::references(std::string_view body, const std::string& id) {
  std::optional<At> a = at(body);
  if (!a) return true;
  bool include = true;
  if (auto flag = json_field_value_start(body, "includeDeclaration"))
    include = !body.substr(flag->value).starts_with("false");
  std::vector<diag::Span> spans = lsp_references_at(a->text, static_cast<uint32_t>(a->offset), language_, include);
  const LineIndex lines(a->text);
  ListText list;
  for (const diag::Span& span : spans) push_location(list.next(), a->uri, lines, span);
  return send(reply(id, std::move(list).done()));
}

bool Server::rename(std::string_view body, const std::string& id) {
  std::optional<At> a = at(body);
  if (!a) return true;
  std::optional<std::string> name = json_string_field(body, "newName");
  if (!name) return true;
  std::optional<std::vector<diag::Span>> spans =
      lsp_rename_spans(a->text, static_cast<uint32_t>(a->offset), *name, language_);
  if (!spans) return send(reply(id, "null"));
  const LineIndex lines(a->text);
  std::string result = "{\"changes\":{";
  diag::push_json_string(result, a->uri);
  result += ":[";
  for (size_t i = 0; i < spans->size(); ++i) {
    if (i) result += ',';
    result += "{\"range\":";
    lines.push_range(result, (*spans)[i].lo, (*spans)[i].hi);
    result += ",\"newText\":";
    diag::push_json_string(result, *name);
    result += '}';
  }
  result += "]}}";
  return send(reply(id, result));
}

bool Server::document_symbols(std::string_view body, const std::string& id) {
  auto uri = json_string_field(body, "uri");
  if (!uri) return true;
  std::string_view text = text_of(*uri);
  const LineIndex lines(text);
  ListText list;
  for (const LspDocumentSymbol& symbol : lsp_document_symbols(text, language_))
    push_lsp_document_symbol(list.next(), lines, symbol);
  return send(reply(id, std::move(list).done()));
}

bool Server::code_actions(std::string_view body, const std::string& id) {
  auto uri = json_string_field(body, "uri");
  if (!uri) return true;
  std::string_view text = text_of(*uri);
  const LineIndex lines(text);
  ListText list;
  for (const diag::Diagnostic& d : lsp_document_diagnostics(text, language_)) {
    std::optional<std::string> replacement = profile::lsp_diagnostic_replacement(d);
    if (!replacement) continue;
    std::string& out = list.next();
    out += "{\"title\":";
    diag::push_json_string(out, "Replace with `" + *replacement + "`");
    out += ",\"kind\":\"quickfix\",\"edit\":{\"changes\":{";
    diag::push_json_string(out, *uri);
    out += ":[{\"range\":";
    lines.push_range(out, d.primary.span.lo, d.primary.span.hi);
    out += ",\"newText\":";
    diag::push_json_string(out, *replacement);
    out += "}]}}}";
  }
  return send(reply(id, std::move(list).done()));
}

bool Server::handle(std::string_view body) {
  // A body that is not JSON is no message, whatever fields a scan would
  // find in it: a cut-off `initialize` or `exit` does nothing.
  if (!json_well_formed(body)) return true;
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
  if (m == "textDocument/definition") return !id || definition(body, *id);
  if (m == "textDocument/references") return !id || references(body, *id);
  if (m == "textDocument/rename") return !id || rename(body, *id);
  if (m == "textDocument/documentSymbol") return !id || document_symbols(body, *id);
  if (m == "textDocument/codeAction") return !id || code_actions(body, *id);
  if (m == "textDocument/completion" || m == "textDocument/signatureHelp") {
    if (!id) return true;
    std::optional<At> a = at(body);
    if (!a) return true;
    if (m == "textDocument/completion")
      return send(reply(*id, completion_result(lsp_completion(a->text, a->offset, language_))));
    return send(reply(*id, signature_help_result(lsp_signature_help(a->text, a->offset, language_))));
  }
  // Every other method, and every message without a method.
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
    if (read.kind == ReadOutcome::NotUtf8) {
      // Framed whole, so the next message is where it should be: this one
      // is passed over as any body that is not JSON is.
      write_err("quarn lsp: ignored a message: " + read.text + "\n");
      continue;
    }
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

}  // namespace quarn::lsp
