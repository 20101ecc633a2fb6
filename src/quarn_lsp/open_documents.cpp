// The open documents and the bookkeeping of their checks: a check records
// the files its unit read with their metadata, and an index from each file
// to the documents that read it tells which checks a change reaches.
#include "quarn_lsp/open_documents.h"

#include <algorithm>

#include "quarn_lsp/workspace.h"
#include "quarn_resolve/codes.h"

namespace quarn::lsp {

namespace {

// How many documents keep their checks; a unit's check can be large, and
// an editor has few documents in view at a time.
constexpr size_t kKeptChecks = 8;

// Strictly below: the byte after `dir` must be a slash, so `/a/b` holds `/a/b/c` but neither
// `/a/bc` nor itself. The root already ends in its slash and needs its own case. An empty `dir`
// holds nothing.
bool below(const std::string& dir, const std::string& path) {
  if (dir.empty()) return false;
  if (dir == "/") return path.starts_with('/');
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

// A root that cannot be made canonical leaves `root_` empty and loads no package, yet every check
// still goes stale. The generation is raised here too, so that a scratch check is remade even with
// no document open.
void OpenDocuments::load_root(const std::string& root) {
  std::optional<std::string> canonical = canonical_path(root);
  root_ = canonical.value_or("");
  if (canonical) packages_.at(*canonical);
  shared_.clear();
  ++generation_;
  for (const auto& [uri, doc] : documents_) mark_stale(uri);
}

// Only documents with a state count: one marked stale adds no base until it is checked again. The
// set gives the order and drops repeats.
std::vector<std::string> OpenDocuments::bases_above(const std::string& path) const {
  std::set<std::string> out;
  for (const auto& [uri, state] : states_)
    if (!state.base.empty() && path_below(state.base, path)) out.insert(state.base);
  return {out.begin(), out.end()};
}

// Undoes what `check` entered in `readers_` from `state.reads`, so it must run before those reads
// are cleared or the state is erased. Emptied sets go too, which keeps `sweep_disk` from stamping
// files without a reader.
void OpenDocuments::unregister(const std::string& uri, const State& state) {
  for (const auto& [path, stamp] : state.reads) {
    auto readers = readers_.find(path);
    if (readers == readers_.end()) continue;
    readers->second.erase(uri);
    if (readers->second.empty()) readers_.erase(readers);
  }
}

void OpenDocuments::mark_stale(const std::string& uri) {
  ++generation_;
  auto it = states_.find(uri);
  if (it != states_.end()) {
    unregister(uri, it->second);
    // `recheck` looks in `shared_` first and would otherwise take the outdated check from there
    // again.
    if (it->second.shared_key) shared_.erase(*it->second.shared_key);
    // Each URI in `missed_` must have a state, since `mark_missing_below` looks it up with `at`.
    missed_.erase(uri);
    states_.erase(it);
  }
  if (documents_.contains(uri)) stale_.insert(uri);
}

void OpenDocuments::mark_readers(const std::string& path) {
  auto it = readers_.find(path);
  if (it == readers_.end()) return;
  // A copy, because `mark_stale` removes URIs from this very set and may erase its entry in
  // `readers_`.
  const std::set<std::string> readers = it->second;
  for (const std::string& uri : readers) mark_stale(uri);
}

void OpenDocuments::mark_missing_below(const std::string& path) {
  // Collected first, since `mark_stale` erases from `missed_` while it would be walked.
  std::vector<std::string> reached;
  for (const std::string& uri : missed_)
    if (below(states_.at(uri).base, path)) reached.push_back(uri);
  for (const std::string& uri : reached) mark_stale(uri);
}

void OpenDocuments::store(const std::string& uri, std::string text) {
  auto [it, added] = documents_.try_emplace(uri);
  Document& doc = it->second;
  doc.text = std::move(text);
  const std::optional<std::string> was = doc.path;
  if (!added && was) open_.erase(*was);
  doc.path = document_host_path(uri);
  mark_stale(uri);
  // Whoever read the old path got this document's text for it, which is no longer there.
  if (was && was != doc.path) mark_readers(*was);
  if (!doc.path) return;
  const bool new_file = !open_.contains(*doc.path);
  open_[*doc.path] = doc.text;
  mark_readers(*doc.path);
  if (new_file) mark_missing_below(*doc.path);
}

void OpenDocuments::forget(const std::string& uri) {
  auto it = documents_.find(uri);
  if (it == documents_.end()) return;
  std::optional<std::string> path = std::move(it->second.path);
  mark_stale(uri);
  documents_.erase(it);
  // `mark_stale` has just entered the URI, as the document was still open then; a closed one must
  // not be listed as stale.
  stale_.erase(uri);
  kept_.erase(std::remove(kept_.begin(), kept_.end(), uri), kept_.end());
  if (!path) return;
  // If several open URIs name the file, the text of the last in URI order takes over.
  open_.erase(*path);
  // Another URI may name the same file.
  for (const auto& [other, doc] : documents_)
    if (doc.path == path) open_[*path] = doc.text;
  mark_readers(*path);
}

void OpenDocuments::touched(const std::string& path, bool made_or_deleted) {
  mark_readers(path);
  if (made_or_deleted) mark_missing_below(path);
}

void OpenDocuments::sweep_disk() {
  // Marking waits until the walk is over because it changes `readers_`. A URI listed twice does no
  // harm: the second call finds no state left.
  std::vector<std::string> changed;
  for (const auto& [path, readers] : readers_) {
    // An open document's file is read from its text, not from disk.
    if (open_.contains(path)) continue;
    const std::string now = file_stamp(path);
    for (const std::string& uri : readers) {
      // Both `at` lookups rely on `readers_` mirroring the `reads` of the states, including those
      // whose check `keep` has dropped.
      const State& state = states_.at(uri);
      if (state.reads.at(path) != now) changed.push_back(uri);
    }
  }
  for (const std::string& uri : changed) mark_stale(uri);
}

std::optional<std::string> OpenDocuments::path_of(const std::string& uri) const {
  auto it = documents_.find(uri);
  return it != documents_.end() ? it->second.path : document_host_path(uri);
}

std::optional<std::string> OpenDocuments::uri_of(const std::string& path) const {
  if (!open_.contains(path)) return std::nullopt;
  for (const auto& [uri, doc] : documents_)
    if (doc.path == path) return uri;
  return std::nullopt;
}

// The view points into the stored text and ends with the next `store` or `forget` of this URI.
std::string_view OpenDocuments::text(const std::string& uri) const {
  auto it = documents_.find(uri);
  return it == documents_.end() ? std::string_view() : std::string_view(it->second.text);
}

DocumentChecker OpenDocuments::checker(const std::string& uri) {
  return DocumentChecker::at_path(path_of(uri), language_, packages_, open_);
}

void OpenDocuments::recheck(const std::string& uri, State& state) {
  const DocumentChecker checker = this->checker(uri);
  state.base = checker.base();
  state.shared_key = checker.shared_key();
  std::optional<CheckedDocument> checked;
  // Another document of the package may have left a check under this key; the text is checked on
  // its own only when that yields nothing.
  if (state.shared_key)
    if (auto shared = shared_.find(*state.shared_key); shared != shared_.end()) checked = checker.within(shared->second);
  if (!checked) {
    checked = checker.check(text(uri));
    if (state.shared_key && checker.is_shared(*checked)) shared_[*state.shared_key] = checked->shared;
  }
  state.reads.clear();
  for (const auto& [file, path] : checked->disk_files()) state.reads.emplace(path, std::string());
  for (std::string& path : checker.settings_files()) state.reads.emplace(std::move(path), std::string());
  // Stamped once both lists are in the map, so a path named by both is stamped once.
  for (auto& [path, stamp] : state.reads) stamp = file_stamp(path);
  state.missed_module = false;
  for (const diag::Diagnostic& d : checked->unit().diagnostics)
    state.missed_module = state.missed_module || d.code == resolve::codes::MODULE_NOT_FOUND;
  state.check = std::move(checked);
  // The facts were worked out from the check just replaced.
  state.facts.reset();
}

// Least recently used goes first: a ninth document drops the check at the front. Its state stays,
// with reads and base, so file changes still reach it, and `check` remakes what is missing. The
// URI just added is at the back and is not the one dropped.
void OpenDocuments::keep(const std::string& uri) {
  kept_.erase(std::remove(kept_.begin(), kept_.end(), uri), kept_.end());
  kept_.push_back(uri);
  while (kept_.size() > kKeptChecks) {
    auto dropped = states_.find(kept_.front());
    if (dropped != states_.end()) {
      dropped->second.check.reset();
      dropped->second.facts.reset();
    }
    kept_.pop_front();
  }
}

// For an open document the reference holds until it goes stale or eight others have been checked
// since; for any other URI, until the scratch is replaced.
const CheckedDocument& OpenDocuments::check(const std::string& uri) {
  if (!documents_.contains(uri)) {
    // There is one scratch, for one URI; any `mark_stale` since raises the generation and outdates
    // it.
    if (!scratch_ || scratch_->uri != uri || scratch_->generation != generation_) {
      scratch_.emplace(Scratch{uri, generation_, State{}});
      scratch_->state.check = checker(uri).check({});
    }
    return *scratch_->state.check;
  }
  State& state = states_[uri];
  if (!state.check) {
    // Never made, or dropped to save memory (a shared check may still be
    // there to take it from).
    unregister(uri, state);
    // This refills `state.reads`, so the old reads had to leave `readers_` before it and the new
    // ones are entered after it.
    recheck(uri, state);
    for (const auto& [path, stamp] : state.reads) readers_[path].insert(uri);
    if (state.missed_module) missed_.insert(uri);
    else missed_.erase(uri);
    stale_.erase(uri);
  }
  keep(uri);
  return *state.check;
}

// The outer optional says whether the facts were worked out, the inner is the answer of
// `hover_facts`, so an empty answer is kept as well. `check` comes first because it creates the
// state read here.
const std::optional<std::vector<HoverFact>>& OpenDocuments::facts(const std::string& uri) {
  const CheckedDocument& checked = check(uri);
  State& state = documents_.contains(uri) ? states_.at(uri) : scratch_->state;
  if (!state.facts) state.facts = hover_facts(checked);
  return *state.facts;
}

}  // namespace quarn::lsp
