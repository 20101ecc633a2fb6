// The editor's open documents, the last check of each and what that check
// read: which documents a change of a file reaches (every open document
// whose unit holds it), and which checks a change on disk has made stale.
// The documents of a package that its entry reaches share one check.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_lsp/document_check.h"
#include "quarn_lsp/hover.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

class OpenDocuments {
 public:
  explicit OpenDocuments(syntax::LangVersion language) : language_(language) {}

  // The package at a root the editor or the command line names, loaded at
  // once; every check is then stale.
  void load_root(const std::string& root);
  // That root, canonical; empty when none was named.
  const std::string& root() const { return root_; }
  // The directories above `path` that the open documents' last checks read
  // their modules below, in order.
  std::vector<std::string> bases_above(const std::string& path) const;
  // A document opened or changed: it, and every open document whose last
  // check read its file, are stale; so is every one whose check missed a
  // module, when the document's file is new to the open set.
  void store(const std::string& uri, std::string text);
  // A document closed: every open document whose last check read its file
  // is stale (that file is now read from disk, or is gone).
  void forget(const std::string& uri);
  // The file at `path` changed on disk (the editor says so): the documents
  // whose last check read it are stale, and, for a file made or deleted,
  // those whose check missed a module below the directory they read their
  // modules from.
  void touched(const std::string& path, bool made_or_deleted);
  // Marks stale the checks that read a file whose metadata has changed on
  // disk since.
  void sweep_disk();
  // The open documents whose diagnostics are stale, in URI order.
  std::vector<std::string> stale() const { return {stale_.begin(), stale_.end()}; }

  bool is_open(const std::string& uri) const { return documents_.contains(uri); }
  // The host path of the document at `uri`, and the URI the editor has a
  // file open under (the first, in URI order).
  std::optional<std::string> path_of(const std::string& uri) const;
  std::optional<std::string> uri_of(const std::string& path) const;
  PackageCache& packages() { return packages_; }
  // The server's line, of files outside any package.
  syntax::LangVersion language() const { return language_; }
  // The document's text; empty for one that is not open.
  std::string_view text(const std::string& uri) const;
  const OpenTexts& texts() const { return open_; }
  // How the document at `uri` is checked, and the line it is read at.
  DocumentChecker checker(const std::string& uri);
  // The check of the document's current text, made again when stale.
  const CheckedDocument& check(const std::string& uri);
  // The hover facts of that check, worked out once per check.
  const std::optional<std::vector<HoverFact>>& facts(const std::string& uri);

 private:
  struct State {
    std::optional<CheckedDocument> check;
    std::optional<std::optional<std::vector<HoverFact>>> facts;
    // The host paths the check read, with their metadata then.
    std::map<std::string, std::string, std::less<>> reads;
    // Where its modules were read from, its shared check's key, and
    // whether it missed a module.
    std::string base;
    std::optional<std::string> shared_key;
    bool missed_module = false;
  };
  struct Document {
    std::string text;
    std::optional<std::string> path;
  };

  void unregister(const std::string& uri, const State& state);
  void mark_stale(const std::string& uri);
  void mark_readers(const std::string& path);
  void mark_missing_below(const std::string& path);
  void recheck(const std::string& uri, State& state);
  // Keeps the checks of the last few documents used; the older ones are
  // made again when asked for.
  void keep(const std::string& uri);

  syntax::LangVersion language_;
  std::string root_;
  PackageCache packages_;
  std::map<std::string, Document> documents_;
  // The open texts by host path, kept up as they change, so that a check
  // reads the other open documents without going over all of them.
  OpenTexts open_;
  std::map<std::string, State> states_;
  std::set<std::string> stale_;
  // Host path -> the open documents whose fresh checks read it.
  std::map<std::string, std::set<std::string>, std::less<>> readers_;
  // The open documents whose fresh checks missed a module.
  std::set<std::string> missed_;
  std::map<std::string, std::shared_ptr<const CheckedUnit>> shared_;
  std::deque<std::string> kept_;
  // The check of a document that is not open (its empty text).
  struct Scratch {
    std::string uri;
    uint64_t generation = 0;
    State state;
  };
  std::optional<Scratch> scratch_;
  uint64_t generation_ = 0;
};

}  // namespace quarn::lsp
