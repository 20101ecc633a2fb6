// Opening an output directory: create it, then either verify its manifest and
// every file the manifest lists, or recognise an older unmanaged output, or
// resume the ownership an interrupted install recorded in its journal.
#include <dirent.h>


#include "quarn_build/artifact.h"
#include "quarn_build/artifact_fs.h"

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

using OpenResult = data::Result<Destination, std::string>;

// Any stat failure counts as absent, not only a missing file, so recognise_legacy then answers
// "not recognised" instead of failing.
bool exists_following(const fs::path& path) { return stat_path(path).is_ok(); }

// Step 13 of the manifest checks for one file; fills what open saw of it.
std::optional<std::string> verify_managed_file(const fs::path& root, const ManifestFile& file, std::string& seen_sha,
                                               struct stat& seen) {
  // The file system sees the normalised path: "a/" names the file a.
  fs::path full = root;
  for (std::string_view component : path_components(file.path)) full /= component;
  // The whole content is read because the digest needs every byte. A file that is missing or
  // unreadable is reported as a mismatch with the manifest, with the system's reason added.
  auto content = read_whole_file(full);
  if (!content) return "managed artifact `" + file.path + "` does not match its manifest: " + content.error();
  std::string digest = sha256_hex(data::as_bytes(content.value()));
  // Both the length and the digest must agree. The length compared is that of the bytes just read,
  // not the one stat reports.
  if (content.value().size() != file.bytes || digest != file.sha256)
    return "managed artifact `" + file.path + "` does not match its recorded identity";
  auto st = stat_path(full);
  if (!st) return "cannot inspect managed artifact `" + file.path + "`: " + os_error_text(st.error());
  // Any one of the three execute bits is enough: mode 0744 passes, 0644 fails. The test goes one
  // way only, so an execute bit on a file recorded as not executable is accepted.
  if (file.executable && (st.value().st_mode & 0111) == 0)
    return "managed artifact `" + file.path + "` is not executable as required by its manifest";
  // The outputs are set only after all checks have passed, so the caller may use them only when
  // nullopt comes back.
  seen = st.value();
  seen_sha = std::move(digest);
  return std::nullopt;
}

// The names a recognised older output owns, in the order they are migrated.
constexpr std::string_view kCargoNames[] = {"Cargo.toml", "Cargo.lock", "rust-toolchain.toml", "src", "vendor",
                                            "target"};
// One list serves web, web-worker and web-app. The names are returned whether or not they exist on
// disk, so a caller has to expect missing ones. Some, such as "src" and "target", are directories.
constexpr std::string_view kWebNames[] = {"Cargo.toml",    "Cargo.lock",       "rust-toolchain.toml", "src",
                                          "vendor",        "target",           "quarn-web.js",        "quarn-web.d.ts",
                                          "quarn-web.wasm", "quarn-web-worker.js", "quarn-web-worker-client.js"};

using LegacyResult = data::Result<std::optional<std::vector<std::string>>, std::string>;

LegacyResult legacy_failure(const fs::path& file, const std::string& error) {
  return LegacyResult::err("cannot inspect legacy " + quoted(file) + ": " + error);
}

// N is deduced from the array, so both name tables work without a separate length. The views are
// copied into strings because take_legacy moves the names into the Destination.
template <size_t N>
std::vector<std::string> names_of(const std::string_view (&names)[N]) {
  return std::vector<std::string>(std::begin(names), std::end(names));
}

// The relative names of a recognised older output of `target`, or none.
LegacyResult recognise_legacy(const fs::path& root, Target target) {
  // Gives a successful result with no list, meaning "not recognised". That is distinct from an
  // error, which makes Destination::open fail, while this leads only to a warning.
  auto none = [] { return LegacyResult::ok(std::nullopt); };
  switch (target) {
    case Target::Native: {
      fs::path cargo = root / "Cargo.toml";
      if (!exists_following(cargo)) return none();
      auto text = read_text_file(cargo);
      if (!text) return legacy_failure(cargo, text.error());
      std::string_view t = text.value();
      // Both marks are needed. A Cargo.toml with just one of them may belong to somebody else's
      // crate, and recognising it would claim "src", "vendor" and the other listed names.
      if (t.find("name = \"quarn-emitted\"") == std::string_view::npos ||
          t.find("vendor/crates/quarn_rt") == std::string_view::npos)
        return none();
      return LegacyResult::ok(names_of(kCargoNames));
    }
    case Target::Python: {
      fs::path program = root / "program.py";
      if (!exists_following(program) || !exists_following(root / "quarn_py_rt.py")) return none();
      auto text = read_text_file(program);
      if (!text) return legacy_failure(program, text.error());
      std::string_view t = text.value();
      if (!t.starts_with("# Quarn Python backend parity artifact.") &&
          !t.starts_with("# Generated Quarn Python application artifact."))
        return none();
      std::vector<std::string> names = {"program.py", "quarn_py_rt.py"};
      // The cache is taken only when it is a real directory: a link would
      // lead the migration's deletions out of the output directory.
      fs::path cache = root / "__pycache__";
      auto cache_st = lstat_path(cache);
      // A missing or unsuitable cache is no failure: the two program files are still returned.
      if (!cache_st || !S_ISDIR(cache_st.value().st_mode)) return LegacyResult::ok(std::move(names));
      DIR* d = ::opendir(cache.c_str());
      if (!d) return legacy_failure(cache, os_error_text(errno));
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared before the first call, and again after each entry because the calls in the loop
      // body may set it.
      errno = 0;
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        auto st = lstat_path(cache / name);
        // Only regular files with one of the two program prefixes and a .pyc ending are taken:
        // "program.cpython-311.pyc" is listed, while "helper.cpython-311.pyc" stays out of the
        // list.
        if (st && S_ISREG(st.value().st_mode) && (name.starts_with("program.") || name.starts_with("quarn_py_rt.")) &&
            name.ends_with(".pyc"))
          names.push_back("__pycache__/" + std::string(name));
        errno = 0;
      }
      // Saved before closedir, which may overwrite errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return LegacyResult::err("cannot inspect legacy cache: " + os_error_text(err));
      return LegacyResult::ok(std::move(names));
    }
    case Target::Web:
    case Target::WebWorker:
    case Target::WebApp: {
      fs::path js = root / "quarn-web.js";
      if (!exists_following(js) || !exists_following(root / "quarn-web.wasm")) return none();
      auto text = read_text_file(js);
      if (!text) return legacy_failure(js, text.error());
      if (text.value().find("Quarn") == std::string::npos) return none();
      return LegacyResult::ok(names_of(kWebNames));
    }
    case Target::HttpService: return none();
  }
  return none();
}

// Whether the directory holds any entry; an error is the platform's text.
data::Result<bool, std::string> has_entries(const fs::path& dir) {
  using R = data::Result<bool, std::string>;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return R::err(os_error_text(errno));
  errno = 0;
  bool any = false;
  // Stops at the first real entry, since one is enough to answer. "." and ".." appear in an empty
  // directory too and do not count.
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  int err = errno;
  ::closedir(d);
  // An error matters only when no entry was seen. Once one has been found the answer is already
  // certain.
  if (!any && err != 0) return R::err(os_error_text(err));
  return R::ok(any);
}

}  // namespace

// Tries three sources of ownership in turn and stops at the first present: the manifest, then the
// journal, then recognition of an older layout. Any check that fails returns an error rather than
// a partly filled Destination, though the directory may already have been created.
OpenResult Destination::open(const fs::path& dir, Target target) {
  if (dir.empty()) return OpenResult::err("output directory is empty");
  if (auto error = make_directories(dir, 0777)) return OpenResult::err("cannot create " + quoted(dir) + ": " + *error);

  Destination d;
  d.root = dir;
  d.target = target;
  // Fills legacy and legacy_relative_ in step, so the same index means the same file in both. The
  // full path must be built before `rel` is moved, because the components are views into it.
  auto take_legacy = [&d](std::vector<std::string>& names) {
    for (std::string& rel : names) {
      fs::path full = d.root;
      for (std::string_view component : path_components(rel)) full /= component;
      d.legacy.push_back(std::move(full));
      d.legacy_relative_.push_back(std::move(rel));
    }
  };
  fs::path manifest_path = dir / kManifestName;
  if (stat_path(manifest_path)) {
    auto text = read_text_file(manifest_path);
    if (!text) return OpenResult::err("cannot read " + quoted(manifest_path) + ": " + text.error());
    auto reading = read_manifest_text(text.value(), manifest_path.string());
    if (!reading) return OpenResult::err(std::move(reading).error());
    const Manifest& m = reading.value().manifest;
    for (const ManifestFile& file : m.files) {
      struct stat st;
      Seen seen;
      // Files are checked in manifest order and the first failure ends the open. previous and
      // seen_ grow together, so index i in both belongs to the same file.
      if (auto error = verify_managed_file(dir, file, seen.sha256, st)) return OpenResult::err(std::move(*error));
      seen.device = st.st_dev;
      seen.inode = st.st_ino;
      seen.size = static_cast<uint64_t>(st.st_size);
      seen.mtime_ns = nanos_of(st.st_mtim);
      seen.ctime_ns = nanos_of(st.st_ctim);
      d.previous.push_back(file.path);
      d.seen_.push_back(std::move(seen));
    }
    // Reported only now, so a mismatch on disk in an earlier entry takes precedence over a
    // malformed later entry.
    if (reading.value().file_error) return OpenResult::err(std::move(*reading.value().file_error));
    // Comes after the file checks, so a damaged output is reported as damaged even when it also
    // belongs to another target.
    if (m.target != target)
      return OpenResult::err("output directory " + quoted(dir) + " contains target `" +
                             std::string(target_label(m.target)) + "`; choose another directory for `" +
                             std::string(target_label(target)) + "`");
    return OpenResult::ok(std::move(d));
  }

  // No manifest, but the journal of an install that stopped half way: every
  // path it names may hold this toolchain's files, so the next commit owns
  // and replaces them.
  fs::path journal_path = dir / kJournalName;
  if (lstat_path(journal_path)) {
    auto text = read_text_file(journal_path);
    if (!text) return OpenResult::err("cannot read " + quoted(journal_path) + ": " + text.error());
    auto paths = read_journal_text(text.value(), journal_path.string());
    if (!paths) return OpenResult::err(std::move(paths).error());
    take_legacy(paths.value());
    return OpenResult::ok(std::move(d));
  }

  auto any = has_entries(dir);
  if (!any) return OpenResult::err("cannot inspect " + quoted(dir) + ": " + any.error());
  // An empty or newly created directory has nothing to take over, so it opens without a notice.
  if (!any.value()) return OpenResult::ok(std::move(d));
  auto legacy = recognise_legacy(dir, target);
  if (!legacy) return OpenResult::err(std::move(legacy).error());
  // An empty optional means the content was not recognised. Then the legacy lists stay empty and
  // only the warning is set; the open succeeds either way.
  if (legacy.value()) {
    take_legacy(*legacy.value());
    d.notice = "quarn: migrating recognized pre-v5.6.1 " + std::string(target_label(target)) + " output in " +
               quoted(dir) + "\n";
  } else {
    d.notice = "quarn: warning: " + quoted(dir) +
               " is a nonempty pre-v5.6.1 output directory; unknown files will be preserved\n";
  }
  return OpenResult::ok(std::move(d));
}

}  // namespace quarn::build
