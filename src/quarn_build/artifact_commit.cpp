// Committing a managed artifact: every check that could refuse the plan runs
// before anything changes; files are staged and flushed beside the output
// root, then renamed into place; unchanged files are left alone; the manifest
// is installed last, and a journal covers the install while no manifest does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_build_embedded.h"

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string_view>;

// Components joined by "/": equal joins are equal paths, since no component
// holds a "/" or a NUL.
std::string join(const Components& c, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out.push_back('/');
    out.append(c[i]);
  }
  return out;
}
std::string join(const Components& c) { return join(c, c.size()); }

bool inside(const Components& a, const Components& b) {
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// A set of paths that answers, by component, whether a path is one of them,
// lies inside one of them, or holds one of them.
class PathIndex {
 public:
  void add(const Components& c, size_t index) {
    whole_.emplace(join(c), index);
    for (size_t k = 0; k < c.size(); ++k) holders_.insert(join(c, k));
  }
  // The index of the first path added with these components.
  std::optional<size_t> find(const std::string& joined) const {
    auto it = whole_.find(joined);
    return it == whole_.end() ? std::nullopt : std::optional<size_t>(it->second);
  }
  bool holds_one(const std::string& joined) const { return holders_.count(joined) != 0; }  // strictly
  bool inside_one(const Components& c) const {                                            // strictly
    for (size_t k = 1; k < c.size(); ++k)
      if (whole_.count(join(c, k))) return true;
    return false;
  }

 private:
  std::unordered_map<std::string, size_t> whole_;
  std::unordered_set<std::string> holders_;
};

// Deletes every stage file still registered when the commit ends.
struct StageGuard {
  std::vector<fs::path> paths;
  ~StageGuard() {
    for (const fs::path& p : paths) ::unlink(p.c_str());
  }
};

// `full` is where the file goes, `shown` how messages name it: the root
// joined with the path text as the plan wrote it ("a//b" stays so).
struct Install {
  fs::path stage, full, shown;
  bool executable;
};

}  // namespace

class CommitRun {
 public:
  CommitRun(Destination& d, Plan& plan) : d_(d), plan_(plan) {}

  // Every refusal `run` could meet before it writes, for a plan whose paths
  // are known before its bytes are.
  std::optional<std::string> preflight() {
    if (auto error = check_plan()) return error;
    if (auto error = check_links_of_removals()) return error;
    for (size_t i = 0; i < plan_.files.size(); ++i) {
      if (auto error = refuse_linked_parents(plan_components_[i])) return error;
      std::optional<struct stat> there;
      if (auto error = check_place(i, there)) return error;
    }
    // The commit stages its files in the root before renaming them; asked
    // without writing, so the directory stays exactly as it was.
    if (::faccessat(AT_FDCWD, d_.root.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return "cannot write in " + quoted(d_.root) + ": " + os_error_text(errno);
    return std::nullopt;
  }

  std::optional<std::string> run() {
    if (auto error = check_plan()) return error;
    if (auto error = check_links_of_removals()) return error;
    for (size_t i = 0; i < plan_.files.size(); ++i)
      if (auto error = prepare(i)) return error;
    const fs::path manifest_path = d_.root / kManifestName;
    const fs::path journal_path = d_.root / kJournalName;
    bool stale = false;
    for (const std::string& p : d_.previous) stale = stale || !plan_texts_.count(p);
    if (installs_.empty() && d_.legacy.empty() && !stale) {
      auto old = read_whole_file(manifest_path);
      if (old && old.value() == manifest_text_) {
        if (lstat_path(journal_path)) ::unlink(journal_path.c_str());
        return std::nullopt;
      }
    }

    fs::path manifest_stage = stage_path(plan_.files.size());
    if (auto error = stage(manifest_stage, manifest_text_)) return "cannot stage " + quoted(manifest_path) + ": " + *error;
    if (auto error = install_journal(journal_path)) return error;

    if (stat_path(manifest_path) && ::unlink(manifest_path.c_str()) != 0)
      return "cannot replace " + quoted(manifest_path) + ": " + os_error_text(errno);
    for (const fs::path& legacy : d_.legacy)
      if (stat_path(legacy))
        if (auto error = remove_managed_path(legacy)) return error;
    for (const Install& install : installs_) {
      fs::path parent = install.full.parent_path();
      if (auto error = make_directories(parent, 0777)) return "cannot recreate " + quoted(parent) + ": " + *error;
      // A regular file is replaced by the rename itself, atomically; anything
      // else in the way is removed first.
      auto there = stat_path(install.full);
      if (there && !S_ISREG(there.value().st_mode))
        if (auto error = remove_managed_path(install.full)) return error;
      if (::rename(install.stage.c_str(), install.full.c_str()) != 0)
        return "cannot install " + quoted(install.shown) + ": " + os_error_text(errno);
      if (auto error = set_executable(install.full, install.executable)) return error;
    }
    for (size_t k = 0; k < d_.previous.size(); ++k)
      if (!plan_texts_.count(d_.previous[k]))
        if (auto error = remove_managed_path(d_.root / join(previous_components_[k]))) return error;
    if (::rename(manifest_stage.c_str(), manifest_path.c_str()) != 0)
      return "cannot install " + quoted(manifest_path) + ": " + os_error_text(errno);
    ::unlink(journal_path.c_str());
    return std::nullopt;
  }

 private:
  // Phase 1: nothing is written.
  std::optional<std::string> check_plan() {
    if (plan_.target != d_.target) return "artifact plan target differs from destination preflight";
    add_notice("LICENSE", data::license_txt());
    add_notice("NOTICE", data::notice_txt());
    add_notice("GENERATED-OUTPUT-NOTICE.txt", data::generated_output_notice_txt());

    for (const File& f : plan_.files) {
      if (auto error = validate_relative(f.path)) return error;
      Components c = path_components(f.path);
      // Compared by component, so that "quarn-artifact.json/" cannot stand
      // in for the manifest either.
      if (c.size() == 1 && c[0] == kManifestName) return "quarn-artifact.json is written by the artifact committer";
      if (!plan_texts_.insert(f.path).second) return "duplicate managed file `" + f.path + "`";
      plan_components_.push_back(std::move(c));
    }

    // Overlaps are found through the index; only a plan that has one pays
    // for the pairwise walk that names the first pair in plan order.
    bool overlap = false;
    for (size_t i = 0; i < plan_.files.size(); ++i) {
      std::string joined = join(plan_components_[i]);
      overlap = overlap || plan_index_.find(joined) || plan_index_.holds_one(joined) ||
                plan_index_.inside_one(plan_components_[i]);
      plan_index_.add(plan_components_[i], i);
    }
    if (overlap) {
      for (size_t a = 0; a < plan_.files.size(); ++a)
        for (size_t b = 0; b < plan_.files.size(); ++b)
          if (plan_.files[a].path != plan_.files[b].path &&
              (inside(plan_components_[a], plan_components_[b]) || inside(plan_components_[b], plan_components_[a])))
            return "managed paths overlap: `" + plan_.files[a].path + "` and `" + plan_.files[b].path + "`";
    }

    Manifest m;
    m.toolchain_version = kToolchainVersion;
    m.language = plan_.language;
    m.target = plan_.target;
    m.entry = plan_.entry;
    m.runtime_requirements = plan_.runtime_requirements;
    m.invocation = plan_.invocation;
    for (const File& f : plan_.files)
      m.files.push_back(ManifestFile{f.path, sha256_hex(f.bytes), f.bytes.size(), f.executable});
    manifest_text_ = write_manifest_text(m);
    digests_.reserve(m.files.size());
    for (ManifestFile& f : m.files) digests_.push_back(std::move(f.sha256));

    for (size_t k = 0; k < d_.previous.size(); ++k) {
      Components c = path_components(d_.previous[k]);
      std::string joined = join(c);
      auto same = plan_index_.find(joined);
      bool hit = (same && plan_.files[*same].path != d_.previous[k]) || plan_index_.holds_one(joined) ||
                 plan_index_.inside_one(c);
      if (hit) {
        for (size_t n = 0; n < plan_.files.size(); ++n)
          if (plan_.files[n].path != d_.previous[k] &&
              (inside(c, plan_components_[n]) || inside(plan_components_[n], c)))
            return "previous managed path `" + d_.previous[k] + "` overlaps new managed path `" + plan_.files[n].path +
                   "`";
      }
      previous_components_.push_back(std::move(c));
      previous_index_.add(previous_components_.back(), k);
    }
    for (size_t k = 0; k < d_.legacy_relative_.size(); ++k) {
      legacy_components_.push_back(path_components(d_.legacy_relative_[k]));
      legacy_index_.add(legacy_components_.back(), k);
    }
    return std::nullopt;
  }

  void add_notice(std::string_view path, std::string_view text) {
    for (const File& f : plan_.files)
      if (f.path == path) return;
    plan_.files.push_back(File::text(std::string(path), text));
  }

  // No directory on the way from the root to a path this commit writes or
  // deletes may be a symbolic link: following one would reach outside the
  // output directory. `checked` remembers directories already seen.
  std::optional<std::string> refuse_linked_parents(const Components& c) {
    for (size_t k = 1; k < c.size(); ++k) {
      std::string joined = join(c, k);
      if (checked_dirs_.count(joined)) continue;
      fs::path dir = d_.root / joined;
      auto st = lstat_path(dir);
      if (!st) break;
      if (S_ISLNK(st.value().st_mode)) return "managed output " + quoted(dir) + " is a symlink; refusing to follow it";
      checked_dirs_.insert(std::move(joined));
    }
    return std::nullopt;
  }

  std::optional<std::string> check_links_of_removals() {
    for (const Components& c : previous_components_)
      if (auto error = refuse_linked_parents(c)) return error;
    for (const Components& c : legacy_components_)
      if (auto error = refuse_linked_parents(c)) return error;
    return std::nullopt;
  }

  bool owns(const Components& c, const std::string& joined) const {
    return previous_index_.find(joined) || legacy_index_.find(joined) || legacy_index_.inside_one(c);
  }

  bool owns_parent(const Components& dir) const {
    std::string joined = join(dir);
    return previous_index_.find(joined) || previous_index_.holds_one(joined) || legacy_index_.find(joined) ||
           legacy_index_.holds_one(joined) || legacy_index_.inside_one(dir);
  }

  // Whether the existing regular file at `full` holds exactly the plan
  // file's bytes. A file `open` verified and nobody touched since is known
  // by its digest; any other is read and compared.
  bool unchanged(size_t i, const std::string& joined, const fs::path& full, const struct stat& st) const {
    const File& f = plan_.files[i];
    if (static_cast<uint64_t>(st.st_size) != f.bytes.size()) return false;
    if (auto k = previous_index_.find(joined)) {
      const Destination::Seen& seen = d_.seen_[*k];
      if (seen.device == st.st_dev && seen.inode == st.st_ino && seen.size == static_cast<uint64_t>(st.st_size) &&
          seen.mtime_ns == nanos_of(st.st_mtim) && seen.ctime_ns == nanos_of(st.st_ctim))
        return seen.sha256 == digests_[i];
    }
    auto content = read_whole_file(full);
    return content && std::equal(content.value().begin(), content.value().end(), f.bytes.begin(), f.bytes.end(),
                                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  }

  // The refusals of phase 2 for one plan file, which write nothing: a link
  // on the way or in its place, a file or a parent directory it does not
  // own. What is in its place now, if anything, goes to `there`.
  std::optional<std::string> check_place(size_t i, std::optional<struct stat>& there) const {
    const Components& c = plan_components_[i];
    const std::string joined = join(c);
    const fs::path shown = d_.root / plan_.files[i].path;
    if (auto st = lstat_path(d_.root / joined)) {
      if (S_ISLNK(st.value().st_mode)) return "managed output " + quoted(shown) + " is a symlink; refusing to follow it";
      if (!owns(c, joined)) return "output path " + quoted(shown) + " already exists but is not owned by Quarn";
      there = st.value();
    }
    Components parent(c.begin(), c.end() - 1);
    if (!parent.empty() && !created_.count(join(parent)) && lstat_path(d_.root / join(parent)) && !owns_parent(parent))
      return "output directory " + quoted(d_.root / join(parent)) + " already exists but is not owned by Quarn";
    return std::nullopt;
  }

  // Phase 2 for one plan file.
  std::optional<std::string> prepare(size_t i) {
    const File& f = plan_.files[i];
    const Components& c = plan_components_[i];
    std::string joined = join(c);
    // The file system sees the normalised path: "a/" names the file a.
    fs::path full = d_.root / joined;
    fs::path shown = d_.root / f.path;
    if (auto error = refuse_linked_parents(c)) return error;
    std::optional<struct stat> there;
    if (auto error = check_place(i, there)) return error;
    if (there) {
      // A file at or below a legacy path is removed with it before the
      // install, so it is staged even when its content is already right.
      bool removed_as_legacy = legacy_index_.find(joined) || legacy_index_.inside_one(c);
      if (S_ISREG(there->st_mode) && !removed_as_legacy && unchanged(i, joined, full, *there))
        return set_executable(full, f.executable);
    }
    Components parent(c.begin(), c.end() - 1);
    if (!parent.empty()) {
      fs::path parent_path = d_.root / join(parent);
      if (!lstat_path(parent_path)) {
        for (size_t k = 1; k <= parent.size(); ++k) {
          std::string prefix = join(parent, k);
          if (::mkdir((d_.root / prefix).c_str(), 0777) == 0)
            created_.insert(std::move(prefix));
          else if (errno != EEXIST)
            return "cannot create " + quoted(parent_path) + ": " + os_error_text(errno);
        }
      }
    }
    fs::path stage_file = stage_path(i);
    std::string_view bytes(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (auto error = stage(stage_file, bytes)) return "cannot stage " + quoted(shown) + ": " + *error;
    installs_.push_back(Install{std::move(stage_file), std::move(full), std::move(shown), f.executable});
    return std::nullopt;
  }

  fs::path stage_path(size_t index) const {
    return d_.root / (".quarn-stage-" + std::to_string(process_id()) + "-" + std::to_string(epoch_nanos()) + "-" +
                      std::to_string(index));
  }

  std::optional<std::string> stage(const fs::path& path, std::string_view bytes) {
    if (auto error = write_new_file(path, bytes, 0666)) return error;
    guard_.paths.push_back(path);
    return std::nullopt;
  }

  std::optional<std::string> install_journal(const fs::path& journal_path) {
    std::vector<std::string> paths = d_.previous;
    paths.insert(paths.end(), d_.legacy_relative_.begin(), d_.legacy_relative_.end());
    for (const File& f : plan_.files) paths.push_back(f.path);
    fs::path journal_stage = stage_path(plan_.files.size() + 1);
    if (auto error = stage(journal_stage, write_journal_text(paths)))
      return "cannot stage " + quoted(journal_path) + ": " + *error;
    if (::rename(journal_stage.c_str(), journal_path.c_str()) != 0)
      return "cannot install " + quoted(journal_path) + ": " + os_error_text(errno);
    return std::nullopt;
  }

  Destination& d_;
  Plan& plan_;
  std::unordered_set<std::string> plan_texts_;
  std::vector<Components> plan_components_, previous_components_, legacy_components_;
  PathIndex plan_index_, previous_index_, legacy_index_;
  std::vector<std::string> digests_;  // per plan file
  std::string manifest_text_;
  std::unordered_set<std::string> created_, checked_dirs_;
  std::vector<Install> installs_;
  StageGuard guard_;
};

std::optional<std::string> Destination::commit(Plan plan) && {
  Destination d = std::move(*this);
  return CommitRun(d, plan).run();
}

std::optional<std::string> Destination::preflight(const std::vector<std::string>& paths) const {
  Destination d = *this;
  Plan plan;
  plan.target = target;
  for (const std::string& path : paths) plan.files.push_back(File::text(path, ""));
  return CommitRun(d, plan).preflight();
}

bool Destination::owns_parent(std::string_view relative_dir) const {
  Components dir = path_components(relative_dir);
  for (const std::string& p : previous)
    if (inside(path_components(p), dir)) return true;
  for (const std::string& l : legacy_relative_) {
    Components c = path_components(l);
    if (inside(c, dir) || inside(dir, c)) return true;
  }
  return false;
}

std::optional<std::string> set_executable(const fs::path& path, bool executable) {
  if (!executable) return std::nullopt;
  auto st = stat_path(path);
  if (!st) return "cannot inspect " + quoted(path) + ": " + os_error_text(st.error());
  if ((st.value().st_mode & 07777) == 0755) return std::nullopt;
  if (::chmod(path.c_str(), 0755) != 0) return "cannot mark " + quoted(path) + " executable: " + os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> remove_managed_path(const fs::path& path) {
  auto st = lstat_path(path);
  if (!st) {
    if (st.error() == ENOENT) return std::nullopt;
    return "cannot inspect " + quoted(path) + ": " + os_error_text(st.error());
  }
  mode_t mode = st.value().st_mode;
  if (S_ISREG(mode) || S_ISLNK(mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return "cannot remove managed path " + quoted(path) + ": " + os_error_text(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(mode)) return "unsupported managed path " + quoted(path);
  auto removed = remove_tree(path);
  if (!removed) return "cannot remove managed path " + quoted(path) + ": " + removed.error();
  return std::nullopt;
}

}  // namespace quarn::build
