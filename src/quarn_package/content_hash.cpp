// Content hashes of packages, manifests and extern files.
#include "quarn_package/content_hash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quarn_data/hex.h"
#include "quarn_package/package_files.h"
#include "quarn_diag/utf8.h"

namespace quarn::package {
namespace {

// These are the first bytes of every package content digest, so a change to this text changes all
// the hashes already recorded.
constexpr std::string_view kHeader = "quarn-package-content-v1\n";
constexpr std::string_view kSkippedDirs[] = {".git", ".quarn", "target", "node_modules"};

std::string digest_text(const data::Sha256Digest& d) {
  std::string out = "sha256:";
  data::bytes_to_hex_into(out, d);
  return out;
}

}  // namespace

std::string hex_sha256(data::ByteView bytes) { return digest_text(data::sha256(bytes)); }

std::string manifest_sha256(std::string_view manifest_text) { return hex_sha256(data::as_bytes(manifest_text)); }

// Calls the action for a directory's own files while that directory is handled, and enters its
// subdirectories later. `b.qrn` in the root is thus reported before `a/x.qrn`, which is not the
// byte order of the whole paths. An empty result means success.
PackageStatus walk_package_files(const std::filesystem::path& root, std::string_view symlink_refusal,
                                 const PackageFileAction& on_file) {
  // Directories still to list, as paths relative to the root (raw bytes).
  // Each listing is sorted by raw name bytes and its subdirectories are
  // pushed in reverse, so directories are visited in the order a recursive
  // walk would visit them and the first failure is the same one.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    std::string dir = root.native();
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    dir += rel;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
      return package_error("cannot read package dir `" + diag::to_text_lossy(dir) + "`: " + std::strerror(errno));
    // Each name with the type its directory entry gives (DT_UNKNOWN where
    // the file system gives none), so most entries need no lstat.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (true) {
      // readdir returns null both at the end and on failure, and errno alone tells them apart, so
      // it is cleared before the call.
      errno = 0;
      dirent* entry = ::readdir(handle);
      if (!entry) {
        if (errno != 0) {
          // closedir may overwrite errno, so the value is kept for the message.
          int err = errno;
          ::closedir(handle);
          return package_error("cannot read package dir `" + diag::to_text_lossy(dir) + "`: " +
                               std::strerror(err));
        }
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name, entry->d_type);
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end());
    std::vector<std::string> subdirs;
    for (const auto& entry : names) {
      const std::string& name = entry.first;
      const unsigned char type = entry.second;
      // For the root itself `dir` already ends in a slash and gets no second one; for a
      // subdirectory such as `/p/src` the slash is added here.
      auto full = [&] { return dir + (rel.empty() || dir.back() == '/' ? "" : "/") + name; };
      // DTTOIF puts the entry type into the mode bits of stat, so the same S_IS tests serve both
      // sources. For DT_UNKNOWN the value is replaced by the one lstat gives below.
      mode_t mode = DTTOIF(type);
      if (type == DT_UNKNOWN) {
        struct stat st;
        // lstat reports a link as a link; stat would follow it and hide it from the test below.
        if (::lstat(full().c_str(), &st) != 0) {
          const int err = errno;
          return package_error("cannot inspect `" + diag::to_text_lossy(full()) + "`: " + std::strerror(err));
        }
        mode = st.st_mode;
      }
      // This test runs before the list of skipped directories is looked at, so a link named
      // `target` fails the walk as well.
      if (S_ISLNK(mode)) return package_error(std::string(symlink_refusal) + " `" + diag::to_text_lossy(full()) + "`");
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (S_ISREG(mode)) {
        std::string text = diag::to_text_lossy(child);
        std::replace(text.begin(), text.end(), '\\', '/');
        // `text` is the whole relative path, so `quarn.toml` matches in the root alone, while
        // `sub/quarn.toml` is passed over.
        if (text == "quarn.toml" || text.ends_with(".qrn")) {
          if (auto e = on_file(child, std::move(text))) return e;
        }
      } else if (S_ISDIR(mode)) {
        if (std::find(std::begin(kSkippedDirs), std::end(kSkippedDirs), name) != std::end(kSkippedDirs)) continue;
        subdirs.push_back(std::move(child));
      }
    }
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
  return std::nullopt;
}

// Appends in walk order, unsorted, and does not clear `out` first; after a failure it still holds
// the paths found up to then.
PackageStatus collect_package_files(const std::filesystem::path& root, std::vector<std::string>& out) {
  return walk_package_files(root, "package content hashing rejects symlink", [&](const std::string&, std::string text) {
    out.push_back(std::move(text));
    return PackageStatus();
  });
}

ContentHasher::ContentHasher() { ctx_.update(data::as_bytes(kHeader)); }

// Starts the frame of one file: for `a.qrn` of 5 bytes it feeds `a.qrn`, a zero byte, `5` and a
// newline. The length tells where the bytes end, so content that looks like another head cannot
// pass for one. The caller must then give update as many bytes as `size` says.
void ContentHasher::begin_file(std::string_view path, uint64_t size) {
  std::string head(path);
  head.push_back('\0');
  head += std::to_string(size);
  head.push_back('\n');
  ctx_.update(data::as_bytes(head));
}

void ContentHasher::update(std::string_view bytes) { ctx_.update(data::as_bytes(bytes)); }

void ContentHasher::end_file() { ctx_.update(data::as_bytes("\n")); }

std::string ContentHasher::finish() { return digest_text(ctx_.finish()); }

// Collects the names, sorts them, then streams each file through one ContentHasher, so the result
// depends on paths and bytes and not on the order in which the disk lists them.
PackageResult<std::string> package_content_hash(const std::filesystem::path& root) {
  using R = PackageResult<std::string>;
  // Files are hashed under their names as text. A name that is not its own
  // text (invalid UTF-8, a backslash) would name some other file, or none:
  // such a package is refused rather than hashed from the wrong bytes.
  std::vector<std::string> files;
  auto walked = walk_package_files(root, "package content hashing rejects symlink",
                                   [&](const std::string& rel, std::string text) -> PackageStatus {
                                     // `text` differs from `rel` once a byte was replaced:
                                     // `a\b.qrn` arrives as `a/b.qrn`, and opening that would read
                                     // another file.
                                     if (!std::equal(text.begin(), text.end(), rel.begin(), rel.end()))
                                       return package_error("package content hashing cannot name `" + text +
                                                            "`: file names must be UTF-8 without backslashes");
                                     files.push_back(std::move(text));
                                     return PackageStatus();
                                   });
  if (walked) return R::err(*walked);
  if (std::find(files.begin(), files.end(), "quarn.toml") == files.end())
    return R::err(package_error("package `" + path_text(root) + "` has no quarn.toml"));
  // The digest is defined over the byte order of the paths, which the walk does not give.
  std::sort(files.begin(), files.end());
  ContentHasher hasher;
  for (const std::string& rel : files) {
    std::filesystem::path full = root / rel;
    auto streamed = stream_file(
        full, [&](uint64_t size) { hasher.begin_file(rel, size); },
        [&](std::string_view chunk) { hasher.update(chunk); });
    if (!streamed) return R::err(package_error("cannot read `" + path_text(full) + "`: " + streamed.error()));
    hasher.end_file();
  }
  return R::ok(hasher.finish());
}

std::string where_recorded(const std::filesystem::path& root, const std::filesystem::path& file,
                           std::string_view value) {
  // Both paths are compared by their text, without asking the disk. With no relation between them,
  // say one absolute and one relative, the result is empty and the file is shown as given.
  std::filesystem::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  const std::string shown = relative == "quarn.toml"
                                ? std::string("the package's `quarn.toml`")
                                : "`" + path_text(relative.empty() ? file : relative) + "`";
  auto text = read_text_file(file);
  if (!text || value.empty()) return shown;
  const size_t at = text.value().find(value);
  if (at == std::string::npos) return shown;
  const auto lines = std::count(text.value().begin(), text.value().begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return "line " + std::to_string(lines + 1) + " of " + shown;
}

PackageStatus check_local_content(std::string_view name, const std::filesystem::path& dir,
                                  std::string_view recorded, const std::filesystem::path& root,
                                  const std::filesystem::path& manifest, std::string_view owner) {
  auto computed = package_content_hash(dir);
  if (!computed) return computed.error();
  if (computed.value() == recorded) return std::nullopt;
  std::string message = "local package `" + std::string(name) + "` content hash is stale (recorded " +
                        std::string(recorded) + ", its files now hash to " + computed.value() +
                        "): if the change is meant, set its `hash` to \"" + computed.value() + "\" on " +
                        where_recorded(root, manifest, recorded);
  // Editing a manifest that belongs to another package changes that package's own hash, so the
  // message warns that one more stale hash will follow.
  if (!owner.empty())
    message += ", the manifest of `" + std::string(owner) + "`; that edit changes the content hash of `" +
               std::string(owner) + "` too, which the next run names the same way";
  return package_error(message + "; then run `quarn lock`");
}

std::string extern_artifact_stale(const std::filesystem::path& root, const std::filesystem::path& manifest,
                                  std::string_view module, std::string_view recorded, std::string_view computed) {
  return "extern module `" + std::string(module) + "` artifact hash is stale (recorded " + std::string(recorded) +
         ", its artifact now hashes to " + std::string(computed) + "): if the artifact's change is meant, set its " +
         "`hash` to \"" + std::string(computed) + "\" on " + where_recorded(root, manifest, recorded) +
         "; then run `quarn lock`";
}

PackageResult<std::string> extern_artifact_hash(const std::filesystem::path& root, std::string_view module,
                                                const ExternModule& m) {
  using R = PackageResult<std::string>;
  std::string mod(module);
  // `artifact_path` is optional, and render_lockfile tests it before calling; a call without it
  // ends in this error.
  if (!m.artifact_path) return R::err(package_error("extern module `" + mod + "` has no artifact path to verify"));
  auto bytes = read_file_bytes(root / *m.artifact_path);
  if (!bytes)
    return R::err(package_error("cannot read extern module `" + mod + "` artifact `" + *m.artifact_path +
                                "`: " + bytes.error()));
  return R::ok(hex_sha256(data::as_bytes(bytes.value())));
}

PackageResult<std::string> extern_replay_hash(const std::filesystem::path& root, std::string_view module,
                                              const ExternModule& m) {
  using R = PackageResult<std::string>;
  // No test for a missing path is needed: parse_extern_module refuses a module without a fixture.
  auto bytes = read_file_bytes(root / m.replay_fixture);
  if (!bytes)
    return R::err(package_error("cannot read extern module `" + std::string(module) + "` replay fixture `" +
                                m.replay_fixture + "`: " + bytes.error()));
  return R::ok(hex_sha256(data::as_bytes(bytes.value())));
}

}  // namespace quarn::package
