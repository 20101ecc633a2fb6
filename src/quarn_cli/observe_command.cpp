// `compiler observe`: drive the kernel to the generated-source phase for an
// entry or the package, build the observation bundle and install it as a
// directory outside the observed sources. The install is a transaction over
// hidden siblings of the output: the new bundle is written, flushed and
// validated in a staging directory and appears through one rename, the old
// one is moved aside first and removed last, so the output always holds
// nothing, the old bundle or the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "quarn_build/artifact_fs.h"
#include "quarn_driver/entry_path.h"
#include "quarn_driver/fact_host.h"
#include "quarn_driver/keep_until_exit.h"
#include "quarn_cli/observation_commands.h"
#include "quarn_driver/output.h"
#include "quarn_driver/package_fact_host.h"
#include "quarn_driver/package_target.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"
#include "quarn_kernel/build_observation.h"

namespace quarn::cli {

using namespace driver;

using build::canonical_path;
using build::lstat_path;
using build::make_directories;
using diag::os_error_text;
using build::process_id;
using build::remove_tree;
using build::stat_path;
using build::write_new_file;

namespace {

namespace fs = std::filesystem;
using diag::str_cat;
using Message = std::optional<std::string>;

std::string failed(std::string_view what, std::string_view path, std::string_view error) {
  return str_cat({what, " `", path, "`: ", error});
}

// The output path without trailing separators, and its last component;
// a path that ends in `.` or `..`, or is the root, has none.
std::optional<std::string> final_name(std::string_view out) {
  while (out.size() > 1 && out.back() == '/') out.remove_suffix(1);
  size_t slash = out.rfind('/');
  std::string_view name = slash == std::string_view::npos ? out : out.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return std::string(name);
}

// The directory the output lies in: "." when the path names none.
std::string parent_of(std::string_view out) {
  while (out.size() > 1 && out.back() == '/') out.remove_suffix(1);
  fs::path parent = fs::path(std::string(out)).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool exists_no_follow(const std::string& path) { return static_cast<bool>(lstat_path(path)); }

// Flushes a directory's entries, so that files created in it and renames
// into it survive a crash.
Message sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return os_error_text(err);
  return std::nullopt;
}

std::optional<std::string> canonical(const std::string& path, int& err) {
  std::optional<fs::path> resolved = canonical_path(path, err);
  if (!resolved) return std::nullopt;
  return resolved->string();
}

// Whether `path` is `root` or lies below it, component by component (both
// canonical).
bool under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// Writes every member under the staging directory, each file created new
// and flushed, then flushes every directory made on the way.
Message write_members(const std::string& staging, const kernel::ObservationBundle& bundle) {
  std::vector<std::string> dirs{staging};
  for (const kernel::ObservationFile& file : bundle.files) {
    std::string path = str_cat({staging, "/", file.path});
    std::string parent = fs::path(path).parent_path().string();
    if (parent != staging) {
      std::vector<fs::path> created;
      if (Message bad = make_directories(parent, 0777, &created)) return failed("cannot create", parent, *bad);
      for (const fs::path& d : created) dirs.push_back(d.string());
    }
    if (Message bad = write_new_file(path, file.bytes, 0644)) return failed("cannot write", path, *bad);
  }
  // Innermost first: a directory's own entry lives in its parent.
  for (size_t i = dirs.size(); i-- > 0;)
    if (Message bad = sync_directory(dirs[i])) return failed("cannot write", dirs[i], *bad);
  return std::nullopt;
}

// Removes a sibling the install made, whatever is left of it; its errors
// cannot be helped and do not change the outcome.
void discard(const std::string& sibling) { (void)remove_tree(sibling); }

}  // namespace

ObservationInstall install_observation_bundle(const std::string& out, const kernel::ObservationBundle& bundle) {
  const std::string parent = parent_of(out);
  if (Message bad = make_directories(parent, 0777)) return {failed("cannot create", parent, *bad), {}};

  const bool replacing = exists_no_follow(out);
  if (replacing) {
    // A link is not a managed bundle even when it reaches one: replacing it
    // would move the link, not the bundle.
    auto st = lstat_path(out);
    std::string why;
    if (st && S_ISLNK(st.value().st_mode)) {
      why = str_cat({"observation path `", out, "` is not a directory"});
    } else if (auto loaded = load_observation_bundle(out); !loaded) {
      why = loaded.error();
    }
    if (!why.empty()) return {failed("cannot replace unmanaged observation directory", out, why), {}};
  }

  auto staging = unique_observation_sibling(out, "staging");
  if (!staging) return {staging.error(), {}};
  const std::string& stage = staging.value();
  if (::mkdir(stage.c_str(), 0777) != 0) return {failed("cannot create", stage, os_error_text(errno)), {}};
  if (Message bad = write_members(stage, bundle)) {
    discard(stage);
    return {bad, {}};
  }
  if (auto reloaded = load_observation_bundle(stage); !reloaded) {
    discard(stage);
    return {reloaded.error(), {}};
  }

  if (!replacing) {
    if (::rename(stage.c_str(), out.c_str()) != 0) {
      std::string error = os_error_text(errno);
      discard(stage);
      return {failed("cannot install", out, error), {}};
    }
    (void)sync_directory(parent);
    return {};
  }
  auto backup = unique_observation_sibling(out, "backup");
  if (!backup) {
    discard(stage);
    return {backup.error(), {}};
  }
  const std::string& aside = backup.value();
  if (::rename(out.c_str(), aside.c_str()) != 0) {
    std::string error = os_error_text(errno);
    discard(stage);
    return {"cannot stage previous observation: " + error, {}};
  }
  if (::rename(stage.c_str(), out.c_str()) != 0) {
    std::string error = os_error_text(errno);
    (void)::rename(aside.c_str(), out.c_str());
    discard(stage);
    return {"cannot install new observation: " + error, {}};
  }
  (void)sync_directory(parent);
  auto removed = remove_tree(aside);
  if (!removed) return {{}, failed("cannot remove replaced managed observation", aside, removed.error())};
  return {};
}

namespace {

// The kernel run, its bundle and the install, once the request is made.
int observe(const kernel::HostFactSource& host, kernel::KernelRequest request, const std::string& out) {
  request.terminal_phase = kernel::KernelPhase::RustSource;
  kernel::KernelExecution execution = kernel::drive_checked(host, std::move(request));
  auto bundle = kernel::build_observation(execution);
  keep_until_exit(std::move(execution));
  if (!bundle) {
    report_error("cannot build compiler observation: " + bundle.error());
    return 1;
  }
  ObservationInstall installed = install_observation_bundle(out, bundle.value());
  keep_until_exit(std::move(bundle).value());
  if (installed.failure) {
    report_error("cannot write compiler observation: " + *installed.failure);
    return 1;
  }
  if (installed.leftover) report_error("compiler observation installed; " + *installed.leftover);
  write_out(str_cat({out, ": compiler-observation-ok\n"}));
  return 0;
}

}  // namespace

data::Result<std::string, std::string> unique_observation_sibling(const std::string& out, std::string_view role) {
  using R = data::Result<std::string, std::string>;
  std::optional<std::string> name = final_name(out);
  if (!name || !diag::is_valid_utf8(*name)) name = "observation";
  const std::string parent = parent_of(out);
  const std::string pid = std::to_string(process_id());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string sibling =
        str_cat({parent, "/.quarn-", *name, "-", role, "-", pid, "-", std::to_string(attempt)});
    if (!exists_no_follow(sibling)) return R::ok(std::move(sibling));
  }
  return R::err("cannot allocate an observation transaction sibling");
}

std::optional<std::string> require_observation_outside_source(const std::string& source_root, const std::string& out) {
  int err = 0;
  std::optional<std::string> root = canonical(source_root, err);
  if (!root) return failed("cannot resolve observed source root", source_root, os_error_text(err));
  std::string absolute = out;
  if (!out.starts_with('/')) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return "cannot determine the current directory: " + os_error_text(errno);
    absolute = str_cat({cwd, "/", out});
  }
  // Up to the nearest ancestor that exists (links followed), remembering the
  // names of the missing paths on the way.
  fs::path at(absolute);
  std::vector<std::string> missing;
  while (!stat_path(at)) {
    fs::path name = at.filename();
    if (name.empty()) {
      // A trailing separator: the same path without it.
      std::string text = at.string();
      if (text.size() > 1 && text.back() == '/') {
        at = fs::path(text.substr(0, text.size() - 1));
        continue;
      }
    }
    if (name.empty() || name == "." || name == "..") return str_cat({"cannot resolve observation destination `", out, "`"});
    missing.push_back(name.string());
    at = at.parent_path();
  }
  std::optional<std::string> resolved = canonical(at.string(), err);
  if (!resolved) return failed("cannot resolve", at.string(), os_error_text(err));
  std::string destination = *resolved;
  for (size_t i = missing.size(); i-- > 0;) {
    if (destination.back() != '/') destination.push_back('/');
    destination += missing[i];
  }
  if (under(destination, *root))
    return str_cat({"compiler observation output `", out, "` must be outside the observed source root `", *root, "`"});
  return std::nullopt;
}

int compiler_observe(const std::optional<std::string>& entry, const std::optional<std::string>& root,
                     std::optional<syntax::LangVersion> language_given, syntax::LangVersion language, bool locked,
                     const std::optional<std::string>& out_dir) {
  if (language != syntax::CURRENT) {
    report_error(str_cat({"`compiler observe` requires current language `quarn-", syntax::as_str(syntax::CURRENT), "`"}));
    return 1;
  }
  if (!out_dir) {
    report_error("`compiler observe` requires --out-dir");
    return 1;
  }
  const std::string& out = *out_dir;
  if (entry) {
    if (locked) {
      report_error("`--locked` applies only to package observation");
      return 1;
    }
    std::string entry_path = forward_slashes(*entry);
    std::optional<SplitEntry> located = locate_entry(entry_path, root);
    if (!located) return 1;
    const SplitEntry& where = *located;
    std::string observed = where.root ? str_cat({where.base, "/", *where.root})
                                      : str_cat({where.base, "/", forward_slashes(fs::path(where.entry).parent_path().string())});
    if (Message bad = require_observation_outside_source(observed, out)) {
      report_error(*bad);
      return 1;
    }
    std::optional<std::string_view> logical_root;
    if (where.root) logical_root = *where.root;
    PhysicalFactHost host(where.base);
    return observe(host, kernel::KernelRequest::checked(where.entry, logical_root, syntax::CURRENT, {}), out);
  }
  std::optional<PackageTarget> target = load_package_target(root, language_given, locked, false);
  if (!target) return 1;
  if (Message bad = require_observation_outside_source(target->root, out)) {
    report_error(*bad);
    return 1;
  }
  PackageFactHost host(*target);
  return observe(host,
                 kernel::KernelRequest::checked(target->entry, std::string_view(""), target->language,
                                                package_kernel_facts(*target)),
                 out);
}

}  // namespace quarn::cli
