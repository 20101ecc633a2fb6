// Unit resolution: entry checks, the breadth-first worklist over imports,
// then the graph passes and the later checks on a clean unit.
#include "quarn_resolve/resolve.h"

#include <algorithm>
#include <string>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn_diag/str_cat.h"
#include "quarn_resolve/codes.h"
#include "quarn_resolve/collision.h"
#include "quarn_resolve/graph.h"
#include "quarn_resolve/init_rule.h"
#include "quarn_resolve/module_parse.h"
#include "quarn_resolve/names.h"
#include "quarn_resolve/stdlib.h"
#include "quarn_syntax/import_names.h"

namespace quarn::resolve {

namespace {

using syntax::LangVersion;
using syntax::StmtKind;

// A module queued for loading; with its parse it becomes a ResolvedModule.
struct Pending {
  // Dotted name, the key for `seen_`, the import edges and the later links between modules.
  std::string name;
  std::string path;
  // Its text is already in the source map when the module is queued, so `load_module` parses
  // without asking the provider for that text.
  diag::FileId file;
  bool is_entry = false;
  bool is_extern = false;
  std::optional<std::string> extern_replay_error;
};

using diag::backquoted;

// The prefix must end at a separator: `src/main.qrn` lies in `src`, `srcs/main.qrn` does not. A
// path equal to `dir` gives false, so callers that accept equality test it themselves.
bool starts_with_dir(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

std::string joined(const std::vector<std::string>& segments, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.append(sep);
    out.append(segments[i]);
  }
  return out;
}

// The dotted name of the entry: its path below the root, without leading
// slashes and every trailing `.qrn`, with `/` read as `.`.
std::string entry_module_name(std::string_view entry, std::string_view root) {
  std::string_view rest = entry;
  // A plain prefix test is enough because `load_entry` has already refused an entry outside the
  // root. With root `src`, `src/app/main.qrn` becomes `/app/main.qrn`, then `app/main`, then
  // `app.main`.
  if (rest.starts_with(root)) rest.remove_prefix(root.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with(".qrn")) rest.remove_suffix(4);
  std::string name(rest);
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

// Top-level items an imported module may hold; anything else runs only as
// part of an entry.
bool allowed_in_imported_module(const syntax::Stmt& item) {
  // An item kind not listed here is refused, so a new kind of statement stays entry-only until it
  // is added.
  switch (item.kind.tag()) {
    case StmtKind::Tag::Import:
    case StmtKind::Tag::Export:
    case StmtKind::Tag::Function:
    case StmtKind::Tag::TypeAlias:
    case StmtKind::Tag::Impl:
    case StmtKind::Tag::Let:
    case StmtKind::Tag::Const:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Holds the state of one resolution. `load_entry` queues the entry, `load_module` takes the queue
// in order and appends one module per queued item, and `finish` turns the collected names and
// edges into the final output. The output is moved out at the end, so a resolver that has given
// its result is spent.
class Resolver {
 public:
  // `cache` may be null: modules are then parsed directly and `go_back` has nowhere to return
  // their trees.
  Resolver(const FileProvider& provider, LangVersion version, ParseCache* cache)
      : provider_(&provider), version_(version), directories_(provider), cache_(cache) {}

  ResolveOutput run(std::string_view entry_arg, std::optional<std::string_view> root_arg) {
    if (!load_entry(entry_arg, root_arg)) return std::move(out_);
    // The size is read again on each turn because `load_module` appends the imports it discovers;
    // appending at the end makes the order breadth-first.
    for (size_t i = 0; i < worklist_.size(); ++i) load_module(i);
    finish();
    return std::move(out_);
  }

  // The resumable form of `run`, see ResolveSession. Starts at the entry, or
  // at the module where the last call went back to; when the provider is left
  // incomplete, goes back to the last point before its first unanswered
  // question and gives nothing.
  std::optional<ResolveOutput> run_resumable(const FileProvider& provider, std::string_view entry_arg,
                                             std::optional<std::string_view> root_arg) {
    // Each call may bring a different provider object, so both this pointer and the one in the
    // directory index are replaced before anything is asked.
    provider_ = &provider;
    directories_.rebind(provider);
    size_t start = 0;
    if (resume_) {
      // The queue entry at this position survived `go_back`, since a mark is taken after its
      // module was queued and before it was loaded.
      start = resume_->module;
      resume_.reset();
    } else if (!load_entry(entry_arg, root_arg)) {
      // Nothing worth keeping before the entry: a later call starts afresh.
      if (provider.incomplete()) return std::nullopt;
      return std::move(out_);
    }
    std::optional<Mark> last;
    for (size_t i = start; i < worklist_.size(); ++i) {
      // No mark is taken once the provider is incomplete, so `last` stays before the module that
      // asked the first unanswered question. If that happens in module 3, `last` is the mark at 3
      // and modules 0 to 2 are kept. Loading still goes on, so the questions of the modules
      // already queued are asked in this pass too.
      if (!provider.incomplete()) last = mark(i);
      load_module(i);
    }
    if (!provider.incomplete()) {
      finish();
      return std::move(out_);
    }
    if (!last) {
      // The entry's own questions went unanswered: start afresh, keeping the
      // parses.
      go_back(Mark{});
      return std::nullopt;
    }
    go_back(*last);
    // Set after `go_back`, so the next call starts from exactly the state the mark describes.
    resume_ = last;
    return std::nullopt;
  }
  // False after a result was given or after falling back to the very start; the session then drops
  // this resolver.
  bool resumable() const { return resume_.has_value(); }

 private:
  // The resolution's state before loading a module, as sizes of what only
  // grows while modules load.
  struct Mark {
    // Both readings agree because `load_module` appends exactly one module per queue position.
    size_t module = 0;  // also the number of modules loaded
    size_t files = 0;
    size_t diagnostics = 0;
    // Counts the marked module's own entry too, so that it can be loaded again.
    size_t worklist = 0;
    size_t edges = 0;
    size_t seen = 0;
    size_t directories = 0;
  };
  Mark mark(size_t module) const {
    return Mark{module,         out_.source_map.size(), out_.diagnostics.size(), worklist_.size(),
                raw_edges_.size(), seen_order_.size(),  directories_.size()};
  }
  // Undoes everything done since `at` was taken; the trees of the modules
  // loaded since go back to the parse cache.
  void go_back(const Mark& at) {
    // The trees are handed back first: this needs the module records and the file names, which the
    // cuts below remove.
    for (size_t i = at.module; i < out_.modules.size(); ++i) {
      ResolvedModule& m = out_.modules[i];
      if (cache_)
        cache_->give_back(m.file, out_.source_map.file(m.file).name(), m.token_count, m.layout_token_count,
                          std::move(m.program), m.identifiers);
    }
    // Keeps the first `count` elements. It relies on the lists having only grown since the mark,
    // so `count` is never past the end.
    auto cut = [](auto& list, size_t count) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end()); };
    cut(out_.modules, at.module);
    cut(import_targets_, at.module);
    out_.source_map.truncate(at.files);
    cut(out_.diagnostics, at.diagnostics);
    cut(worklist_, at.worklist);
    cut(raw_edges_, at.edges);
    // The set has no order of its own, so the names to forget are read from `seen_order_`, which
    // can be cut only afterwards.
    for (size_t i = at.seen; i < seen_order_.size(); ++i) seen_.erase(seen_order_[i]);
    cut(seen_order_, at.seen);
    directories_.forget_from(at.directories);
  }

  // True the first time a name is met. The set and the ordered list must change together, or
  // `go_back` would leave names behind and their modules would not be loaded again.
  bool see(const std::string& name) {
    if (!seen_.insert(name).second) return false;
    seen_order_.push_back(name);
    return true;
  }

  diag::Diagnostic error(diag::Code code, std::string message, diag::Span span) {
    return diag::Diagnostic::error(code, std::move(message), diag::Label{span, ""});
  }
  void report(diag::Code code, std::string message, diag::Span span) {
    out_.diagnostics.push_back(error(code, std::move(message), span));
  }

  // An early stop: one synthetic file of one space, one diagnostic at its
  // start, nothing else.
  bool stop_at_synthetic(std::string file_name, diag::Code code, std::string message) {
    // The added file gives the diagnostic a valid file id and an empty span at offset 0. The
    // result is false so that `load_entry` can return it directly as its own failure.
    diag::AddFileResult added = out_.source_map.add_file(std::move(file_name), " ");
    report(code, std::move(message), diag::Span{added.id, 0, 0});
    return false;
  }

  bool load_entry(std::string_view entry_arg, std::optional<std::string_view> root_arg) {
    // `./src//main.qrn` becomes `src/main.qrn`; the later comparisons with the root work on text
    // and need this one spelling.
    const std::string entry = normalize_path(entry_arg);
    static constexpr std::string_view kParent = "entry and root paths must not contain parent (`..`) segments";
    // Normalisation keeps `..`, and a textual prefix test would accept `src/../x.qrn` as lying in
    // `src`, so such paths stop here before the provider is asked.
    if (has_parent_segment(entry)) return stop_at_synthetic(entry, codes::ROOT_CONTAINMENT, std::string(kParent));
    if (root_arg) {
      root_ = normalize_path(*root_arg);
      if (has_parent_segment(root_)) return stop_at_synthetic(entry, codes::ROOT_CONTAINMENT, std::string(kParent));
    } else {
      // Without a given root, the entry's directory is the root: `src/app/main.qrn` gives
      // `src/app`, and `main.qrn` gives the empty root.
      size_t slash = entry.rfind('/');
      root_ = slash == std::string::npos ? std::string() : entry.substr(0, slash);
    }
    // Decided here but reported only once the entry is in the source map, so that the diagnostic
    // points at the real file. A missing entry is therefore reported as missing even when it also
    // lies outside the root.
    const bool contained = root_.empty() || entry == root_ || starts_with_dir(entry, root_);

    std::optional<diag::SharedText> text = provider_->read_shared(entry);
    if (!text) {
      // Too long to load is not missing: say so from the size alone.
      if (std::optional<uint64_t> size = provider_->oversized(entry))
        return stop_at_synthetic(entry + " (loader)", codes::CANNOT_LOAD,
                                 "cannot load entry " + backquoted(entry) + ": " +
                                     diag::file_too_large_message(entry, *size));
      return stop_at_synthetic(entry, codes::MODULE_NOT_FOUND, "entry file " + backquoted(entry) + " does not exist");
    }
    diag::AddFileResult added = out_.source_map.add_file(entry, std::move(*text));
    if (!added.ok)
      return stop_at_synthetic(entry + " (loader)", codes::CANNOT_LOAD,
                               "cannot load entry " + backquoted(entry) + ": " + diag::display(added.error));
    const diag::Span start{added.id, 0, 0};
    if (!contained) {
      report(codes::ROOT_CONTAINMENT,
             "the root " + backquoted(root_) + " does not contain the entry " + backquoted(entry), start);
      return false;
    }
    // The test above compares only spelling; this one compares physical identities and catches a
    // link that leads out of the root.
    if (escapes_root(*provider_, root_, entry)) {
      report(codes::OUTSIDE_ROOT,
             "the entry " + backquoted(entry) + " resolves outside the root (symlink/alias containment)", start);
      return false;
    }

    std::string name = entry_module_name(entry, root_);
    // Marking the entry keeps an import of it from loading it a second time as an ordinary module;
    // the edge is still recorded for the cycle check.
    see(name);
    worklist_.push_back(Pending{std::move(name), entry, added.id, true, false, std::nullopt});
    return true;
  }

  // Must be called in queue order without gaps, because `modules`, `import_targets_` and the marks
  // all use the queue position as the module's index.
  void load_module(size_t index) {
    // The worklist grows below: copy this module's facts out first (they stay
    // in place for a resolution that goes back to this module).
    Pending module = worklist_[index];
    const std::string& src = out_.source_map.file(module.file).src();
    ModuleParse parsed = cache_ ? cache_->parse(module.file, out_.source_map.file(module.file).name(),
                                                out_.source_map.file(module.file).shared_src(), version_)
                                : parse_module(module.file, src, version_);
    // Added before the checks below, so a module's own parse diagnostics precede those about its
    // statements and imports.
    out_.diagnostics.insert(out_.diagnostics.end(), std::make_move_iterator(parsed.diagnostics.begin()),
                            std::make_move_iterator(parsed.diagnostics.end()));

    if (!module.is_entry) {
      for (const syntax::Stmt& item : parsed.program->items)
        if (!allowed_in_imported_module(item))
          report(codes::FREE_STATEMENT,
                 "imported module " + backquoted(module.name) +
                     " contains a top-level free statement; free statements are entry-only (the same file is "
                     "valid as an entry)",
                 item.span);
    }

    // Covers this module only, for finding duplicate import items; `seen_` covers the whole unit
    // and decides what gets loaded.
    std::unordered_set<std::string> imported;
    // Gets one element per import item, the empty string included, so that positions match the
    // order in which the imports are written.
    std::vector<std::string> targets;
    syntax::ImportRenames renames;
    for (const syntax::Stmt& item : parsed.program->items)
      if (const auto* import = item.kind.get_if<StmtKind::Import>())
        targets.push_back(load_import(module.name, import->value.path, src, imported, renames));
    import_targets_.push_back(std::move(targets));

    // The values follow the declaration order of `ResolvedModule`, so a field inserted among these
    // shifts the ones after it. The tree is moved here, after the last loop that reads it.
    out_.modules.push_back(ResolvedModule{std::move(module.name), std::move(module.path), parsed.token_count,
                                          parsed.layout_token_count, std::move(parsed.program),
                                          std::move(module.extern_replay_error), module.file, module.is_entry,
                                          module.is_extern, parsed.identifiers});
    out_.modules.back().import_renames = std::move(renames);
  }

  // The dotted name `path` names, or "" when it names no module.
  std::string load_import(const std::string& importer, const syntax::ModulePath& path, const std::string& src,
                          std::unordered_set<std::string>& imported, syntax::ImportRenames& renames) {
    // The names are cut out of the source text by span, which is why each span is checked against
    // the text's length first.
    std::vector<std::string> segments;
    for (const syntax::Ident& segment : path.segments) {
      const diag::Span s = segment.span;
      if (s.lo > s.hi || s.hi > src.size()) return {};  // not a tree of this text
      segments.emplace_back(src.substr(s.lo, s.len()));
    }
    // The checks below read `segments[0]`, which needs at least one segment.
    if (segments.empty()) return {};
    const diag::Span at = path.span;
    const std::string written = joined(segments, ".");

    // Returning here leaves no edge and no mark in `seen_`, so each import of a reserved root is
    // reported, not only the first in the unit.
    if (segments[0] == "quarn" || (segments[0] == "std" && version_ < LangVersion::V5_4)) {
      report(codes::RESERVED_ROOT,
             "the module path root " + backquoted(segments[0]) + " is reserved " +
                 (segments[0] == "quarn" ? "in v5.4" : "before v5.4") + "; user modules cannot live under it",
             at);
      return {};
    }
    // In a provider of several packages the import names a module of the
    // importer's own package, or of one of its dependencies.
    std::string dotted = written;
    // Library names skip the provider's renaming, so `std.json` names the same module whichever
    // module imports it.
    if (segments[0] != "std") {
      std::optional<std::string> named = provider_->import_name(importer, written);
      if (!named) {
        // Its own package would hold it, and does not.
        const std::string relative = joined(segments, "/") + ".qrn";
        report(codes::MODULE_NOT_FOUND,
               "no module file for " + backquoted(written) + " (expected " +
                   backquoted(root_.empty() ? relative : root_ + "/" + relative) + ")",
               at);
        return {};
      }
      if (*named != written) {
        // From here on `dotted` is the module's identity and `written` serves only messages. If
        // the provider answers `dep.b` for `b`, the rename is recorded and the segments become
        // `dep` and `b`, so the file looked for is `dep/b.qrn` below the root.
        dotted = std::move(*named);
        renames.emplace(written, dotted);
        segments.clear();
        for (size_t from = 0;;) {
          size_t dot = dotted.find('.', from);
          segments.push_back(dotted.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
          if (dot == std::string::npos) break;
          from = dot + 1;
        }
      }
    }
    // Recorded before the duplicate and seen checks, so a repeated import and an import of a
    // module already queued both keep their edge. Edges to modules that then fail to load are
    // filtered out in `finish`.
    raw_edges_.push_back(GraphEdge{importer, dotted, at});
    // Compares the resolved name, so two spellings that name one module count as a duplicate. The
    // name is still returned, which links the repeated item like the first.
    if (!imported.insert(dotted).second) {
      report(codes::DUPLICATE_IMPORT,
             backquoted(written) +
                 " is already imported by this module; a logical module may appear in at most one import item",
             at);
      return dotted;
    }
    // Marked before any lookup, so a module that fails to load is reported
    // once per unit.
    if (!see(dotted)) return dotted;

    if (segments[0] == "std") {
      load_std_module(dotted, segments, at);
      return dotted;
    }

    const std::string relative = joined(segments, "/") + ".qrn";
    const std::string full = root_.empty() ? relative : root_ + "/" + relative;
    // Comes before the read, so no text from outside the root enters the source map. A file that
    // does not exist does not count as escaping and goes on to the walk.
    if (escapes_root(*provider_, root_, full)) {
      report(codes::OUTSIDE_ROOT, backquoted(written) + " resolves outside the root (symlink/alias containment)", at);
      return dotted;
    }
    // The walk is judged before reading, so a collision or a missing name stands even where the
    // store would open the path, as a file system that ignores case may.
    WalkResult walk = directories_.walk(root_, segments);
    if (walk.kind == WalkResult::Kind::Collision) {
      report(codes::PATH_COLLISION,
             "the path " + backquoted(written) + " collides with another candidate under the module name keys: " +
                 joined(walk.candidates, " / "),
             at);
      return dotted;
    }
    if (walk.kind == WalkResult::Kind::Missing) {
      report_missing(written, dotted, full, " by exact scalars", at);
      return dotted;
    }
    std::optional<diag::SharedText> text = provider_->read_shared(full);
    // The walk found the name but the read gave nothing. Only excess length is told apart here;
    // other causes, such as text that is not UTF-8, are reported as a missing module.
    if (!text) {
      if (std::optional<uint64_t> size = provider_->oversized(full))
        report(codes::CANNOT_LOAD,
               "cannot load module " + backquoted(written) + ": " +
                   diag::file_too_large_message(provider_->shown_path(full), *size),
               at);
      else
        report_missing(written, dotted, full, "", at);
      return dotted;
    }
    diag::AddFileResult added = out_.source_map.add_file(full, std::move(*text));
    if (!added.ok) {
      report(codes::CANNOT_LOAD, "cannot load module " + backquoted(written) + ": " + diag::display(added.error), at);
      return dotted;
    }
    const bool is_extern = provider_->is_extern_file(full);
    std::optional<std::string> replay_error;
    if (is_extern) replay_error = provider_->extern_replay_error(dotted);
    // Queued only after every check has passed, so each queue entry has a text in the source map.
    worklist_.push_back(Pending{dotted, full, added.id, false, is_extern, std::move(replay_error)});
    return dotted;
  }

  void load_std_module(const std::string& dotted, const std::vector<std::string>& segments, diag::Span at) {
    // Library modules come from the built-in table, so neither the provider nor the root
    // containment test takes part.
    std::optional<StdModuleSource> found = stdlib::module_source(segments);
    if (!found) {
      report(codes::MODULE_NOT_FOUND,
             "no std module for " + backquoted(dotted) + " (expected virtual " +
                 backquoted(joined(segments, "/") + ".qrn") + ")",
             at);
      return;
    }
    diag::AddFileResult added = out_.source_map.add_file(std::string(found->path), std::string(found->source));
    if (!added.ok) {
      report(codes::CANNOT_LOAD, "cannot load std module " + backquoted(dotted) + ": " + diag::display(added.error),
             at);
      return;
    }
    worklist_.push_back(Pending{dotted, std::string(found->path), added.id, false, false, std::nullopt});
  }

  // `dotted` as written, `module` the module it names.
  void report_missing(const std::string& dotted, const std::string& module, const std::string& full,
                      std::string_view how, diag::Span at) {
    // The namespace is tested with the resolved name while the message shows the written one,
    // since only the resolved name carries a dependency's prefix.
    if (provider_->is_extern_namespace(module)) {
      report(codes::EXTERN_NOT_DECLARED, "extern module " + backquoted(dotted) + " is not declared in quarn.toml", at);
      return;
    }
    report(codes::MODULE_NOT_FOUND,
           "no module file for " + backquoted(dotted) + " (expected " + backquoted(provider_->shown_path(full)) +
               std::string(how) + ")",
           at);
  }

  // Fills every module's `imports` with positions in `modules` as they now
  // stand; `discovered[i]` is the discovery position of the module now at
  // `i`, which keys its import targets (empty: none moved).
  void link_imports(std::span<const uint32_t> discovered) {
    // The keys are views of the names inside `modules`, so the modules must not move while this
    // map is in use.
    std::unordered_map<std::string_view, uint32_t> position;
    position.reserve(out_.modules.size());
    for (uint32_t i = 0; i < out_.modules.size(); ++i) position.emplace(out_.modules[i].name, i);
    for (uint32_t i = 0; i < out_.modules.size(); ++i) {
      // With `discovered` = {2, 0, 1}, the module now first was discovered third, so its targets
      // are at index 2.
      const std::vector<std::string>& targets = import_targets_[discovered.empty() ? i : discovered[i]];
      std::vector<uint32_t>& imports = out_.modules[i].imports;
      imports.reserve(targets.size());
      for (const std::string& target : targets) {
        auto it = position.find(target);
        // A target that did not load still takes a slot, which keeps `imports` aligned with the
        // import items.
        imports.push_back(it == position.end() ? kNoModule : it->second);
      }
    }
  }

  void finish() {
    // `run` comes here without testing this itself; its output then has no import edges, no links
    // and no normative order.
    if (provider_->incomplete()) return;
    // Copies rather than views, because the module records are moved further down while `loaded`
    // still refers to these strings.
    std::vector<std::string> names;
    names.reserve(out_.modules.size());
    for (const ResolvedModule& m : out_.modules) names.push_back(m.name);
    const std::unordered_set<std::string_view> loaded(names.begin(), names.end());

    // Edges to modules that failed to load disappear here.
    std::vector<GraphEdge> edges;
    for (GraphEdge& edge : raw_edges_)
      if (loaded.contains(edge.importer) && loaded.contains(edge.imported)) edges.push_back(std::move(edge));
    // Runs before the test for diagnostics below, so a reported cycle stops the unit before it is
    // put in order.
    report_cycles(names, edges, out_.diagnostics);

    out_.import_edges.reserve(edges.size());
    for (GraphEdge& edge : edges) out_.import_edges.push_back(ImportEdge{std::move(edge.importer), std::move(edge.imported)});

    // One diagnostic of any kind is enough to stop here: the modules keep discovery order, get
    // their links and have no bindings.
    if (!out_.diagnostics.empty()) {
      link_imports({});
      return;
    }
    std::vector<std::string> order = normative_order(names, out_.import_edges);
    std::unordered_map<std::string_view, size_t> position;
    for (size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);
    // A module absent from `order` ranks after all the others.
    auto rank = [&](uint32_t discovered) {
      auto it = position.find(out_.modules[discovered].name);
      return it == position.end() ? order.size() : it->second;
    };
    std::vector<uint32_t> discovered(out_.modules.size());
    for (uint32_t i = 0; i < discovered.size(); ++i) discovered[i] = i;
    // Sorts positions, not modules, because `link_imports` needs to know where each module came
    // from. If `main` was discovered before `util` and `util` ranks first, the result is {1, 0}.
    // `rank` reads the module names, so the modules may be moved only after this.
    std::stable_sort(discovered.begin(), discovered.end(), [&](uint32_t a, uint32_t b) { return rank(a) < rank(b); });
    std::vector<ResolvedModule> sorted;
    sorted.reserve(discovered.size());
    for (uint32_t i : discovered) sorted.push_back(std::move(out_.modules[i]));
    out_.modules = std::move(sorted);
    // Has to follow the reordering, since the links are positions in the final list.
    link_imports(discovered);

    // Works on the ordered and linked unit; the initialisation rule then runs only if the name
    // check reported nothing.
    names::check(out_);
    if (out_.diagnostics.empty()) init_rule::check(out_);
  }

  // A pointer and not a reference, so that `run_resumable` can switch to another provider.
  const FileProvider* provider_;
  const LangVersion version_;
  DirectoryIndex directories_;
  // Not owned; null when parses are not kept.
  ParseCache* cache_;
  ResolveOutput out_;
  std::string root_;  // the effective root
  // Entries stay after loading: the position is the module's index, and a resumed resolution reads
  // its entry again.
  std::vector<Pending> worklist_;
  // Includes modules that failed to load, which keeps a second import from reporting the same
  // failure.
  std::unordered_set<std::string> seen_;
  std::vector<std::string> seen_order_;  // `seen_` in insertion order
  std::vector<GraphEdge> raw_edges_;
  // Per loaded module, in discovery order: the dotted name each import item
  // names ("" for none).
  std::vector<std::vector<std::string>> import_targets_;
  // Set only between two calls, when the last one went back to a module; taken and cleared at the
  // start of the next.
  std::optional<Mark> resume_;
};

ResolveOutput resolve_with_version(const FileProvider& provider, std::string_view entry,
                                   std::optional<std::string_view> root, LangVersion version) {
  return Resolver(provider, version, nullptr).run(entry, root);
}

ResolveOutput resolve_with_version(const FileProvider& provider, std::string_view entry,
                                   std::optional<std::string_view> root, LangVersion version, ParseCache* cache) {
  return Resolver(provider, version, cache).run(entry, root);
}

ResolveSession::ResolveSession() = default;
// Defined where `Resolver` is complete, which destroying the owned resolver requires.
ResolveSession::~ResolveSession() = default;

std::optional<ResolveOutput> ResolveSession::resolve(const FileProvider& provider, std::string_view entry,
                                                     std::optional<std::string_view> root, LangVersion version) {
  // A change of version, entry or root starts over, though `parses_` is kept. The provider is not
  // compared: modules loaded before the resume point stay as they are, even if the new provider
  // would answer differently for them.
  const bool same = resolver_ && resolver_->resumable() && version == version_ && entry == entry_ && root == root_;
  if (!same) {
    resolver_ = std::make_unique<Resolver>(provider, version, &parses_);
    version_ = version;
    entry_ = entry;
    // Copied, because the argument is a view that need not outlive this call, while the next call
    // compares against it.
    root_ = root ? std::optional<std::string>(*root) : std::nullopt;
  }
  std::optional<ResolveOutput> out = resolver_->run_resumable(provider, entry, root);
  // A resolver without a resume point has either given its output away or gone back to the start,
  // so the next call builds a new one.
  if (!resolver_->resumable()) resolver_.reset();
  return out;
}

}  // namespace quarn::resolve
