// The message loop: read a message, dispatch on its method, write the reply
// and notifications, one message at a time.
#include "quarn_lsp/server.h"

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <variant>

#include "quarn_lsp/completion.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/document_check.h"
#include "quarn_lsp/document_symbols.h"
#include "quarn_lsp/hover.h"
#include "quarn_lsp/member_definition.h"
#include "quarn_lsp/open_documents.h"
#include "quarn_lsp/positions.h"
#include "quarn_lsp/publish.h"
#include "quarn_lsp/scan.h"
#include "quarn_lsp/transport.h"
#include "quarn_lsp/unit_definition.h"
#include "quarn_lsp/unit_rename.h"
#include "quarn_lsp/workspace.h"
#include "quarn_driver/output.h"
#include "quarn_profile/lsp_quick_fix.h"
#include "quarn_diag/json_text.h"

namespace quarn::lsp {

using namespace driver;

namespace {

constexpr std::string_view kCapabilities =
    R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":1,"save":{"includeText":false}},)"
    R"("hoverProvider":true,"definitionProvider":true,)"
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

std::string error_reply(std::string_view id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  diag::push_json_string(out, message);
  out += "}}";
  return out;
}

// A request the server cannot serve: `-32602` with what was wrong.
std::string invalid_params(std::string_view id, std::string_view what) {
  return error_reply(id, -32602, "invalid params: " + std::string(what));
}

// The parameters of one message, read by the paths of their fields.
struct Params {
  std::string_view body;
  std::optional<size_t> at;

  std::optional<size_t> find(std::initializer_list<std::string_view> path) const {
    return at ? json_path(body, *at, path) : std::nullopt;
  }
  std::optional<std::string> string(std::initializer_list<std::string_view> path) const {
    std::optional<size_t> value = find(path);
    return value ? json_string_at(body, *value) : std::nullopt;
  }
  std::optional<uint32_t> u32(std::initializer_list<std::string_view> path) const {
    std::optional<size_t> value = find(path);
    return value ? json_u32_at(body, *value) : std::nullopt;
  }
  std::optional<std::string> uri() const { return string({"textDocument", "uri"}); }
};

constexpr std::string_view kBadUri = "`textDocument.uri` must be a string";
constexpr std::string_view kBadLine = "`position.line` must be a whole number from 0 to 4294967295";
constexpr std::string_view kBadCharacter = "`position.character` must be a whole number from 0 to 4294967295";

class Server {
 public:
  Server(int out, syntax::LangVersion language, const std::optional<std::string>& root)
      : out_(out), docs_(language) {
    if (root) docs_.load_root(*root);
  }

  // False once the server must stop; `status` then holds its exit status.
  bool handle(const Envelope& message, std::string_view body);
  int status = 0;

 private:
  bool send(std::string_view message);
  bool publish(const std::string& uri);
  // Publishes every open document whose check is stale.
  bool publish_stale();
  bool clear_uncovered(const std::set<std::string>& uris, const std::string& owner);
  bool notice(const std::string& method, const Params& p);
  bool hover(const Params& p, const std::string& id);
  bool definition(const Params& p, const std::string& id);
  bool references(const Params& p, const std::string& id);
  bool rename(const Params& p, const std::string& id);
  bool document_symbols(const Params& p, const std::string& id);
  bool code_actions(const Params& p, const std::string& id);
  bool completion(const Params& p, const std::string& id, bool signature);
  // The text of the request's document (empty when it is not open) and the
  // offset of its position; or, when the request lacks one of them, what
  // is wrong with it.
  struct At {
    std::string uri;
    std::string_view text;
    size_t offset;
  };
  std::variant<At, std::string_view> at(const Params& p) const;
  syntax::LangVersion language_of(const std::string& uri) { return docs_.checker(uri).language(); }

  int out_;
  OpenDocuments docs_;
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
    if (docs_.is_open(uri)) continue;
    bool still = false;
    for (const auto& [doc, others] : covered_) still = still || (doc != owner && others.count(uri));
    if (!still && !send(empty_diagnostics_message(uri))) return false;
  }
  return true;
}

bool Server::publish(const std::string& uri) {
  const CheckedDocument& checked = docs_.check(uri);
  Published published = lsp_publish_diagnostics(uri, docs_.text(uri), checked, docs_.texts());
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

bool Server::publish_stale() {
  for (const std::string& uri : docs_.stale())
    if (!publish(uri)) return false;
  return true;
}

bool Server::hover(const Params& p, const std::string& id) {
  std::variant<At, std::string_view> a = at(p);
  if (auto* bad = std::get_if<std::string_view>(&a)) return send(invalid_params(id, *bad));
  const At& here = std::get<At>(a);
  const std::optional<std::vector<HoverFact>>& facts = docs_.facts(here.uri);
  const HoverFact* best = facts ? narrowest_fact(*facts, here.offset) : nullptr;
  if (!best) return send(reply(id, "null"));
  std::string result = R"({"contents":{"kind":"markdown","value":)";
  diag::push_json_string(result, "```quarn\n" + best->name + ": " + best->label + "\n```");
  result += "},\"range\":";
  LineIndex(here.text).push_range(result, best->span.lo, best->span.hi);
  result += '}';
  return send(reply(id, result));
}

std::variant<Server::At, std::string_view> Server::at(const Params& p) const {
  auto uri = p.uri();
  if (!uri) return kBadUri;
  auto line = p.u32({"position", "line"});
  if (!line) return kBadLine;
  auto character = p.u32({"position", "character"});
  if (!character) return kBadCharacter;
  std::string_view text = docs_.text(*uri);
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

// `{"uri":URI,"range":RANGE}` for a place in the unit of the document at
// `uri` (whose text is `text`); none for a file that is not on disk.
std::optional<std::string> unit_location(const CheckedDocument& checked, std::string_view uri, std::string_view text,
                                         UnitPlace place) {
  std::string out;
  if (checked.file && place.file == *checked.file) {
    push_location(out, uri, LineIndex(text), place.span);
    return out;
  }
  for (const auto& [file, path] : checked.disk_files())
    if (file == place.file && path.starts_with('/')) {
      push_location(out, lsp_file_uri(path), LineIndex(checked.unit().source_map.file(file).src()), place.span);
      return out;
    }
  return std::nullopt;
}

bool Server::definition(const Params& p, const std::string& id) {
  std::variant<At, std::string_view> got = at(p);
  if (auto* bad = std::get_if<std::string_view>(&got)) return send(invalid_params(id, *bad));
  const At* a = &std::get<At>(got);
  const uint32_t offset = static_cast<uint32_t>(a->offset);
  const CheckedDocument& checked = docs_.check(a->uri);
  // A name another module declares goes there, as the name check found it;
  // a member name where its owner's type says, when the check knows it;
  // the name search, from the syntax alone, answers the rest.
  if (std::optional<UnitPlace> imported = imported_definition(checked, offset))
    if (std::optional<std::string> location = unit_location(checked, a->uri, a->text, *imported))
      return send(reply(id, *location));
  const MemberDefinition member = typed_member_definition(checked, a->text, offset);
  if (member.kind == MemberDefinition::Kind::None) return send(reply(id, "null"));
  if (member.kind == MemberDefinition::Kind::Found) {
    std::optional<std::string> location = unit_location(checked, a->uri, a->text, UnitPlace{member.file, member.span});
    return send(reply(id, location ? *location : "null"));
  }
  std::optional<diag::Span> found = lsp_definition_at(a->text, offset, language_of(a->uri));
  if (!found) return send(reply(id, "null"));
  std::string result;
  push_location(result, a->uri, LineIndex(a->text), *found);
  return send(reply(id, result));
}

bool Server::references(const Params& p, const std::string& id) {
  std::variant<At, std::string_view> got = at(p);
  if (auto* bad = std::get_if<std::string_view>(&got)) return send(invalid_params(id, *bad));
  const At* a = &std::get<At>(got);
  bool include = true;
  if (auto flag = p.find({"context", "includeDeclaration"})) include = json_bool_at(p.body, *flag) != false;
  std::vector<diag::Span> spans =
      lsp_references_at(a->text, static_cast<uint32_t>(a->offset), language_of(a->uri), include);
  const LineIndex lines(a->text);
  ListText list;
  for (const diag::Span& span : spans) push_location(list.next(), a->uri, lines, span);
  return send(reply(id, std::move(list).done()));
}

// Where a rename at `offset` of the checked document takes place: the
// document itself, or, for a name another module exports (imported
// without an alias, or read as `ns.name`), that module, whose declaration
// is renamed with every file that imports it. None when that module is
// not a file of the unit.
struct RenameSite {
  std::optional<std::string> path;  // none for a document with no file
  std::string_view text;
  uint32_t offset;
  const resolve::ResolvedModule* module;
};

std::optional<RenameSite> rename_site(const CheckedDocument& checked, std::optional<std::string> path,
                                      std::string_view text, uint32_t offset, syntax::LangVersion language) {
  RenameSite here{std::move(path), text, offset, checked.module()};
  std::optional<UnitPlace> origin = imported_definition(checked, offset);
  if (!origin) return here;
  std::optional<diag::Span> binding = lsp_definition_at(text, offset, language);
  if (binding && !(here.module && names_an_import(*here.module->program, *binding))) return here;
  RenameSite there{std::nullopt, checked.unit().source_map.file(origin->file).src(), origin->span.lo, nullptr};
  for (const auto& [file, host] : checked.disk_files())
    if (file == origin->file) there.path = host;
  for (const resolve::ResolvedModule& m : checked.unit().modules)
    if (m.file == origin->file) there.module = &m;
  if (!there.path || !there.module) return std::nullopt;
  return there;
}

bool Server::rename(const Params& p, const std::string& id) {
  std::variant<At, std::string_view> got = at(p);
  if (auto* bad = std::get_if<std::string_view>(&got)) return send(invalid_params(id, *bad));
  const At* a = &std::get<At>(got);
  std::optional<std::string> name = p.string({"newName"});
  if (!name) return send(invalid_params(id, "`newName` must be a string"));
  const std::optional<RenameSite> site = rename_site(docs_.check(a->uri), docs_.path_of(a->uri), a->text,
                                                     static_cast<uint32_t>(a->offset), language_of(a->uri));
  if (!site) return send(reply(id, "null"));
  const syntax::LangVersion language = site->path ? docs_.checker(lsp_file_uri(*site->path)).language()
                                                  : language_of(a->uri);
  std::optional<std::vector<diag::Span>> spans = lsp_rename_spans(site->text, site->offset, *name, language);
  const DefinitionIndex index(site->text, language);
  std::optional<diag::Span> binding = index.definition_at(site->offset);
  // A field's name is no binding of the name search, but a member of an
  // exported type that other files use must be refused saying so.
  for (const diag::Span& token : lsp_identifier_candidate_spans(site->text))
    if (!binding && !spans && token.lo <= site->offset && site->offset < token.hi) binding = token;
  std::vector<FileRename> files;
  if (spans) files.push_back(FileRename{site->path.value_or(""), std::string(site->text), std::nullopt, *spans});
  if (site->path && site->module && binding && (spans || names_an_exported_member(*site->module->program, *binding))) {
    // The requesting document's program, and those of the open documents
    // that may import the module from above it.
    std::vector<std::string> also = docs_.bases_above(*site->path);
    if (DocumentChecker own = docs_.checker(a->uri); !own.base().empty()) also.insert(also.begin(), own.base());
    UnitRename plan =
        plan_unit_rename(*site->path, site->text, *site->module->program, *binding,
                         spans.value_or(std::vector<diag::Span>{}), *name,
                         RenameScope{docs_.packages(), docs_.texts(), docs_.language(), also, docs_.root()});
    // Refused, the editor shows why; -32803 is the protocol's failed request.
    if (plan.refusal) return send(error_reply(id, -32803, *plan.refusal));
    if (spans) files = std::move(plan.files);
  }
  if (!spans) return send(reply(id, "null"));
  std::string result = "{\"changes\":{";
  const std::optional<std::string> requested = docs_.path_of(a->uri);
  for (size_t k = 0; k < files.size(); ++k) {
    const FileRename& f = files[k];
    if (k) result += ',';
    const bool own = (k == 0 && !site->path) || (requested && f.path == *requested);
    diag::push_json_string(result, own ? a->uri : docs_.uri_of(f.path).value_or(lsp_file_uri(f.path)));
    result += ":[";
    const LineIndex lines(f.text);
    for (size_t i = 0; i < f.spans.size(); ++i) {
      if (i) result += ',';
      result += "{\"range\":";
      lines.push_range(result, f.spans[i].lo, f.spans[i].hi);
      result += ",\"newText\":";
      diag::push_json_string(result, *name);
      result += '}';
    }
    result += ']';
  }
  result += "}}";
  return send(reply(id, result));
}

bool Server::document_symbols(const Params& p, const std::string& id) {
  auto uri = p.uri();
  if (!uri) return send(invalid_params(id, kBadUri));
  std::string_view text = docs_.text(*uri);
  const LineIndex lines(text);
  ListText list;
  for (const LspDocumentSymbol& symbol : lsp_document_symbols(text, language_of(*uri)))
    push_lsp_document_symbol(list.next(), lines, symbol);
  return send(reply(id, std::move(list).done()));
}

bool Server::code_actions(const Params& p, const std::string& id) {
  auto uri = p.uri();
  if (!uri) return send(invalid_params(id, kBadUri));
  std::string_view text = docs_.text(*uri);
  const LineIndex lines(text);
  ListText list;
  const CheckedDocument& checked = docs_.check(*uri);
  for (const diag::Diagnostic& d : checked.diagnostics()) {
    if (!checked.file || d.primary.span.file != *checked.file) continue;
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

bool Server::completion(const Params& p, const std::string& id, bool signature) {
  std::variant<At, std::string_view> got = at(p);
  if (auto* bad = std::get_if<std::string_view>(&got)) return send(invalid_params(id, *bad));
  const At& a = std::get<At>(got);
  // The typed sources check a text changed at the cursor, as this document.
  const DocumentChecker checker = docs_.checker(a.uri);
  if (signature) return send(reply(id, signature_help_result(lsp_signature_help(a.text, a.offset, checker))));
  return send(reply(id, completion_result(lsp_completion(a.text, a.offset, checker))));
}

// The notifications of the documents' life, and of files changed on disk.
bool Server::notice(const std::string& m, const Params& p) {
  if (m == "textDocument/didOpen") {
    auto uri = p.uri();
    auto text = p.string({"textDocument", "text"});
    if (uri && text) {
      docs_.store(*uri, std::move(*text));
      if (!publish(*uri)) return false;
    }
  } else if (m == "textDocument/didChange") {
    auto uri = p.uri();
    if (!uri) return publish_stale();
    // The whole text each time: the last change holds what the document
    // now reads. A change without text keeps the text there is (none for a
    // document never opened: the empty text is published).
    std::optional<std::string> text;
    const std::vector<size_t> changes = json_elements(p.body, p.find({"contentChanges"}));
    if (!changes.empty())
      if (std::optional<size_t> value = json_member(p.body, changes.back(), "text")) text = json_string_at(p.body, *value);
    if (text) docs_.store(*uri, std::move(*text));
    if (!publish(*uri)) return false;
  } else if (m == "textDocument/didClose") {
    auto uri = p.uri();
    if (!uri) return publish_stale();
    docs_.forget(*uri);
    if (!send(empty_diagnostics_message(*uri))) return false;
    auto it = covered_.find(*uri);
    if (it != covered_.end()) {
      std::set<std::string> others = std::move(it->second);
      covered_.erase(it);
      if (!clear_uncovered(others, *uri)) return false;
    }
  } else if (m == "textDocument/didSave") {
    // Saved, the file on disk is the document's text; what else the save
    // wrote is found by the sweep.
    if (auto uri = p.uri())
      if (auto path = document_host_path(*uri)) docs_.touched(*path, false);
  } else if (m == "workspace/didChangeWatchedFiles") {
    for (const size_t change : json_elements(p.body, p.find({"changes"}))) {
      std::optional<size_t> uri = json_member(p.body, change, "uri");
      std::optional<std::string> text = uri ? json_string_at(p.body, *uri) : std::nullopt;
      std::optional<size_t> type = json_member(p.body, change, "type");
      // 2 is a change; 1 and 3 make and delete the file.
      const std::optional<uint32_t> kind = type ? json_u32_at(p.body, *type) : std::nullopt;
      if (auto path = text ? document_host_path(*text) : std::nullopt) docs_.touched(*path, kind != 2u);
    }
  }
  return publish_stale();
}

bool Server::handle(const Envelope& message, std::string_view body) {
  using Kind = Envelope::Kind;
  if (message.kind == Kind::ParseError) return send(error_reply("null", -32700, message.refusal));
  if (message.kind == Kind::InvalidRequest) return send(error_reply(message.id, -32600, message.refusal));
  // The server sends no requests, so an answer from the client is to none.
  if (message.kind == Kind::Response) return true;
  const Params p{body, message.params};
  const std::string& m = message.method;
  const std::optional<std::string> id =
      message.kind == Kind::Request ? std::optional<std::string>(message.id) : std::nullopt;

  if (m == "exit") return false;
  // What changed on disk since the checks that read it is picked up first,
  // whatever the message: by the next request at the latest.
  docs_.sweep_disk();
  if (m == "initialize") {
    if (auto root_uri = p.string({"rootUri"})) {
      if (auto path = lsp_file_uri_path(*root_uri)) docs_.load_root(*path);
    }
    if (id && !send(reply(*id, kCapabilities))) return false;
    return publish_stale();
  }
  if (m == "initialized") return publish_stale();
  if (m == "shutdown") return publish_stale() && (!id || send(reply(*id, "null")));
  if (m.starts_with("textDocument/did") || m == "workspace/didChangeWatchedFiles") return notice(m, p);
  // Diagnostics made stale by the disk go out before the answer.
  if (id && !publish_stale()) return false;
  if (m == "textDocument/hover") return !id || hover(p, *id);
  if (m == "textDocument/definition") return !id || definition(p, *id);
  if (m == "textDocument/references") return !id || references(p, *id);
  if (m == "textDocument/rename") return !id || rename(p, *id);
  if (m == "textDocument/documentSymbol") return !id || document_symbols(p, *id);
  if (m == "textDocument/codeAction") return !id || code_actions(p, *id);
  if (m == "textDocument/completion") return !id || completion(p, *id, false);
  if (m == "textDocument/signatureHelp") return !id || completion(p, *id, true);
  // Every other method.
  if (!id) return publish_stale();
  return send(error_reply(*id, -32601, "method not found"));
}

}  // namespace

int lsp_serve(int in, int out, syntax::LangVersion language, const std::optional<std::string>& root) {
  MessageReader reader(in);
  Server server(out, language, root);
  for (;;) {
    ReadOutcome read = reader.read_message();
    if (read.kind == ReadOutcome::End) return 0;
    // Framed whole, so the next message is where it should be.
    if (read.kind == ReadOutcome::NotUtf8) {
      if (!server.handle(lsp_not_utf8(read.text), {})) return server.status;
      continue;
    }
    if (read.kind == ReadOutcome::Failure) {
      write_err("quarn lsp: " + read.text + "\n");
      return 1;
    }
    if (!server.handle(lsp_envelope(read.text), read.text)) return server.status;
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
