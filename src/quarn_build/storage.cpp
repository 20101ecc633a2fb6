// Build workspaces and their reclaiming. `storage clean` removes the
// workspaces whose owner is gone and the directories without any marker
// that no live process holds; `storage status` lists both, and the
// directories without a marker that a live process holds, each with what
// `clean` does to it. Removal never follows a symbolic link out of the
// builds root.
#include "quarn_build/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "quarn_build/artifact_fs.h"
#include "quarn_build/process.h"
#include "quarn_data/json_parser.h"

extern char** environ;

namespace quarn::build {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Whole seconds since the Unix epoch, or none when the clock reads earlier.
std::optional<uint64_t> epoch_seconds(Clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return static_cast<uint64_t>(s);
}

uint64_t epoch_nanos_of(Clock::time_point t) {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool nonempty(const std::optional<std::string>& v) { return v && !v->empty(); }

// Whether `kill -0 pid` succeeds, its output discarded.
bool kill_probe(uint32_t pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string pid_text = std::to_string(pid);
  char arg0[] = "kill", arg1[] = "-0";
  char* argv[] = {arg0, arg1, pid_text.data(), nullptr};
  pid_t child;
  int spawned = posix_spawnp(&child, "kill", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (wait_for_child(child, status) != 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads a workspace's marker and whether another open of it holds its lock.
// Anything odd about the file (a link, a FIFO, unreadable, invalid) answers
// none: such a directory is not a workspace.
std::optional<OwnedEntry> read_entry(const fs::path& dir) {
  fs::path marker_path = dir / kMarkerName;
  int fd = ::open(marker_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  bool locked = ok && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (!ok) return std::nullopt;
  auto marker = parse_marker(text);
  if (!marker) return std::nullopt;
  return OwnedEntry{dir, marker->created_epoch_seconds, marker->pid, locked};
}

// Takes the lock a workspace's creator holds on the directory itself from
// before its marker exists: the open directory when no live process holds
// it, else none.
std::optional<int> lock_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

// The directories of the root that have no marker at all, sorted: what a
// build stopped before its workspace was complete left behind, or what a
// toolchain killed mid-build went on writing after its workspace was
// removed. A directory with a marker, valid or not, is not one of them.
std::vector<fs::path> unmarked_directories(const fs::path& root) {
  std::vector<fs::path> dirs;
  DIR* d = ::opendir(root.c_str());
  if (!d) return dirs;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::path dir = root / name;
    auto st = lstat_path(dir);
    if (!st || !S_ISDIR(st.value().st_mode)) continue;
    if (auto marker = lstat_path(dir / kMarkerName); marker || marker.error() != ENOENT) continue;
    dirs.push_back(std::move(dir));
  }
  ::closedir(d);
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

// Removes, with `log`, every unmarked directory of the root that no live
// process holds.
void reclaim_unmarked(const fs::path& root, std::string& log, Reclaimed& done) {
  for (const fs::path& dir : unmarked_directories(root)) {
    std::optional<int> held = lock_directory(dir);
    if (!held) continue;
    // Looked at again under the lock: a marker written meanwhile makes it
    // a workspace.
    if (auto marker = lstat_path(dir / kMarkerName); marker || marker.error() != ENOENT) {
      ::close(*held);
      continue;
    }
    auto size = directory_size(dir);
    auto removed = size ? remove_tree(dir) : data::Result<bool, std::string>::ok(false);
    ::close(*held);
    if (!size) {
      done.failures.push_back(std::move(size).error());
      continue;
    }
    if (!removed) {
      done.failures.push_back("cannot remove " + quoted(dir) + ": " + removed.error());
      continue;
    }
    if (!removed.value()) continue;
    ++done.count;
    done.bytes = saturating_add(done.bytes, size.value());
    log += "removed " + dir.string() + " (" + format_size(size.value()) + ", no owner marker)\n";
  }
}

// Whether a live process holds the unmarked directory `dir`, as the
// reclaim would find it: the lock is taken and given back at once.
bool unmarked_held(const fs::path& dir) {
  std::optional<int> lock = lock_directory(dir);
  if (!lock) return true;
  ::close(*lock);
  return false;
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

fs::path builds_root(const EnvLookup& env) {
  if (auto dir = env("QUARN_STORAGE_DIR")) return fs::path(*dir) / "builds";
  if (auto dir = env("XDG_RUNTIME_DIR")) return fs::path(*dir) / "quarn" / "builds";
  // A root shared by every user of the machine could not be kept private,
  // so the per-user cache comes before the temporary directory.
  auto cache = env("XDG_CACHE_HOME");
  if (nonempty(cache) && fs::path(*cache).is_absolute()) return fs::path(*cache) / "quarn" / "builds";
  if (auto home = env("HOME"); nonempty(home)) return fs::path(*home) / ".cache" / "quarn" / "builds";
  auto tmp = env("TMPDIR");
  return fs::path(nonempty(tmp) ? *tmp : "/tmp") / "quarn-storage" / "builds";
}

std::string builds_root_origin(const EnvLookup& env) {
  // The same order as builds_root: the first variable that decides wins.
  if (env("QUARN_STORAGE_DIR")) return "QUARN_STORAGE_DIR";
  if (env("XDG_RUNTIME_DIR")) return "XDG_RUNTIME_DIR";
  auto cache = env("XDG_CACHE_HOME");
  if (nonempty(cache) && fs::path(*cache).is_absolute()) return "XDG_CACHE_HOME";
  if (nonempty(env("HOME"))) return "HOME";
  if (nonempty(env("TMPDIR"))) return "TMPDIR";
  return "the default `/tmp`";
}

std::string marker_text(const Marker& marker) {
  return "{\n  \"schema\": \"" + std::string(kMarkerSchema) + "\",\n  \"pid\": " + std::to_string(marker.pid) +
         ",\n  \"createdEpochSeconds\": " + std::to_string(marker.created_epoch_seconds) + "\n}\n";
}

std::optional<Marker> parse_marker(std::string_view text) {
  auto parsed = data::json_parse(text);
  if (!parsed || parsed.value().kind() != data::JsonKind::Object) return std::nullopt;
  const data::JsonValue& root = parsed.value();
  const data::JsonValue* schema = root.find("schema");
  const data::JsonValue* pid = root.find("pid");
  const data::JsonValue* created = root.find("createdEpochSeconds");
  if (!schema || schema->kind() != data::JsonKind::String || schema->as_string() != kMarkerSchema) return std::nullopt;
  if (!pid || pid->kind() != data::JsonKind::Number || !created || created->kind() != data::JsonKind::Number)
    return std::nullopt;
  auto pid_value = pid->number_int();
  auto created_value = created->number_int();
  if (!pid_value || *pid_value < 0 || *pid_value > 4294967295LL || !created_value || *created_value < 0)
    return std::nullopt;
  return Marker{static_cast<uint32_t>(*pid_value), static_cast<uint64_t>(*created_value)};
}

data::Result<std::vector<OwnedEntry>, std::string> owned_entries(const fs::path& root) {
  using R = data::Result<std::vector<OwnedEntry>, std::string>;
  std::vector<OwnedEntry> out;
  if (!stat_path(root)) return R::ok(std::move(out));
  DIR* d = ::opendir(root.c_str());
  if (!d) return R::err("cannot inspect Quarn storage " + quoted(root) + ": " + os_error_text(errno));
  std::optional<std::string> error;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    fs::path dir = root / name;
    auto st = lstat_path(dir);
    if (!st && st.error() != ENOENT) {
      error = "cannot inspect " + quoted(dir) + ": " + os_error_text(st.error());
      break;
    }
    if (st && S_ISDIR(st.value().st_mode))
      if (auto entry = read_entry(dir)) out.push_back(std::move(*entry));
    errno = 0;
  }
  if (!error && errno != 0 && errno != ENOENT) error = "cannot inspect Quarn storage: " + os_error_text(errno);
  ::closedir(d);
  if (error) return R::err(std::move(*error));
  std::sort(out.begin(), out.end(), [](const OwnedEntry& a, const OwnedEntry& b) { return a.path < b.path; });
  return R::ok(std::move(out));
}

bool marker_active(uint64_t created_epoch_seconds, uint32_t pid, Clock::time_point now) {
  if (auto seconds = epoch_seconds(now)) {
    uint64_t age = *seconds > created_epoch_seconds ? *seconds - created_epoch_seconds : 0;
    if (age >= kInactiveAfterSeconds) return false;
  }
  if (pid == process_id()) return true;
  return kill_probe(pid);
}

bool entry_active(const OwnedEntry& entry, Clock::time_point now) {
  return entry.locked || marker_active(entry.created_epoch_seconds, entry.pid, now);
}

data::Result<uint64_t, std::string> directory_size(const fs::path& path) {
  using R = data::Result<uint64_t, std::string>;
  auto inspect_failure = [](const fs::path& p, int err) { return R::err("cannot inspect " + quoted(p) + ": " + os_error_text(err)); };
  auto top = lstat_path(path);
  if (!top) return top.error() == ENOENT ? R::ok(0) : inspect_failure(path, top.error());
  mode_t mode = top.value().st_mode;
  if (S_ISREG(mode)) return R::ok(static_cast<uint64_t>(top.value().st_size));
  // Links count nothing, and so do FIFOs, sockets and devices: they hold no
  // data of their own and are not directories to list.
  if (!S_ISDIR(mode)) return R::ok(0);
  // Through descriptors, so that no depth (a tree deeper than a path can
  // name) stops the measure.
  uint64_t total = 0;
  TreeWalk walk{[&](int dir, const char* name) {
                  struct stat st;
                  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
                  if (S_ISREG(st.st_mode)) total = saturating_add(total, static_cast<uint64_t>(st.st_size));
                  return 0;
                },
                [](int, const char*) { return 0; }};
  if (auto failed = walk_tree(path, walk)) {
    if (!failed->message.empty()) return R::err("cannot inspect " + quoted(failed->where) + ": " + failed->message);
    if (failed->err == ENOENT) return R::ok(total);
    return inspect_failure(failed->where, failed->err);
  }
  return R::ok(total);
}

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

data::Result<Reclaimed, std::string> reclaim_inactive(const fs::path& root, std::string* log, Clock::time_point now) {
  using R = data::Result<Reclaimed, std::string>;
  const bool silent = log == nullptr;
  auto entries = owned_entries(root);
  if (!entries) return silent ? R::ok(Reclaimed{}) : R::err(std::move(entries).error());
  Reclaimed done;
  for (const OwnedEntry& entry : entries.value()) {
    if (entry_active(entry, now)) continue;
    // A workspace that cannot be measured or removed is reported and
    // passed over; the others are still reclaimed.
    auto size = directory_size(entry.path);
    if (!size) {
      if (!silent) done.failures.push_back(std::move(size).error());
      continue;
    }
    auto removed = remove_tree(entry.path);
    if (!removed) {
      if (!silent) done.failures.push_back("cannot remove " + quoted(entry.path) + ": " + removed.error());
      continue;
    }
    if (!removed.value()) continue;
    ++done.count;
    done.bytes = saturating_add(done.bytes, size.value());
    if (log) *log += "removed " + entry.path.string() + " (" + format_size(size.value()) + ")\n";
  }
  return R::ok(done);
}

std::optional<std::string> storage_status(const fs::path& root, std::string& out, Clock::time_point now) {
  auto entries = owned_entries(root);
  if (!entries) return std::move(entries).error();
  // Everything `clean` looks at, in path order: the workspaces and the
  // directories without a marker, each with what `clean` would do to it.
  struct Listed {
    fs::path path;
    std::string state;
  };
  std::vector<Listed> listed;
  for (const OwnedEntry& entry : entries.value())
    listed.push_back({entry.path, "created=" + std::to_string(entry.created_epoch_seconds) + "\t" +
                                      (entry_active(entry, now)
                                           ? "active"
                                           : "safe to clean: owner marker valid and process inactive")});
  for (fs::path& dir : unmarked_directories(root)) {
    std::string state = unmarked_held(dir) ? "no owner marker, held by a live process: in use"
                                           : "no owner marker, no live holder: clean removes it";
    listed.push_back({std::move(dir), std::move(state)});
  }
  if (listed.empty()) {
    out += "Quarn storage: 0 owned workspaces (0 B)\nRoot: " + root.string() + "\n";
    return std::nullopt;
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  std::string lines = "Quarn-owned build workspaces:\n";
  uint64_t total = 0;
  // A directory that cannot be measured is listed as such, and the others
  // still are; the failures are reported once all are listed.
  std::string failures;
  for (const Listed& entry : listed) {
    auto size = directory_size(entry.path);
    if (size) total = saturating_add(total, size.value());
    else failures += (failures.empty() ? "" : "; ") + size.error();
    lines += entry.path.string() + "\t" + (size ? format_size(size.value()) : std::string("size unknown")) + "\t" +
             entry.state + "\n";
  }
  out += lines + "Total: " + format_size(total) + "\n";
  if (!failures.empty()) return failures;
  return std::nullopt;
}

std::optional<std::string> storage_clean(const fs::path& root, std::string& out, Clock::time_point now) {
  auto reclaimed = reclaim_inactive(root, &out, now);
  if (!reclaimed) return std::move(reclaimed).error();
  reclaim_unmarked(root, out, reclaimed.value());
  out += "Quarn storage clean: removed " + std::to_string(reclaimed.value().count) +
         " inactive workspace(s), reclaimed " + format_size(reclaimed.value().bytes) + "\n";
  const std::vector<std::string>& failures = reclaimed.value().failures;
  if (failures.empty()) return std::nullopt;
  std::string joined = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
  return joined;
}

data::Result<Workspace, std::string> Workspace::create(const fs::path& builds_root, const WallClock& clock) {
  using R = data::Result<Workspace, std::string>;
  if (auto error = make_directories(builds_root, 0777))
    return R::err("cannot create Quarn storage " + quoted(builds_root) + ": " + *error);
  // One workspace this process cannot measure or remove (another user's, a
  // read-only tree) must not stop every later build: the silent reclaim
  // passes over it, and `storage clean` still reports it.
  reclaim_inactive(builds_root, nullptr, clock());

  // A workspace is made complete under a hidden name, its directory locked
  // and its marker written first, and only then renamed into place: no
  // workspace is ever without its marker, and a directory left half made
  // holds no marker and no live lock, which `storage clean` reclaims.
  Workspace w;
  fs::path dir;
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string name = "build-" + std::to_string(process_id()) + "-" + std::to_string(epoch_nanos_of(clock())) +
                             "-" + std::to_string(attempt);
    dir = builds_root / name;
    if (auto st = lstat_path(dir); st || st.error() != ENOENT) continue;
    const fs::path staging = builds_root / ("." + name + ".new");
    if (::mkdir(staging.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return R::err("cannot create Quarn workspace: " + os_error_text(errno));
    }
    // A reclaim that found the directory before it was locked takes it
    // away, and a `storage status` that looks at it may hold it for a
    // moment; either way it is given up, still empty, for another name.
    std::optional<int> held = lock_directory(staging);
    if (!held) {
      ::rmdir(staging.c_str());
      continue;
    }
    w.dir_lock_fd_ = *held;
    auto created = epoch_seconds(clock());
    if (auto error = write_new_file(staging / kMarkerName, marker_text(Marker{process_id(), created.value_or(0)}), 0666,
                                    &w.lock_fd_)) {
      const bool gone = !lstat_path(staging);
      remove_tree(staging);
      w.release_locks();
      if (gone) continue;
      return R::err("cannot mark Quarn workspace: " + *error);
    }
    for (const char* sub : {"source", "cwd", "cargo-home", "target"}) {
      if (::mkdir((staging / sub).c_str(), 0700) != 0) {
        int err = errno;
        remove_tree(staging);
        w.release_locks();
        return R::err("cannot create Quarn workspace " + quoted(dir / sub) + ": " + os_error_text(err));
      }
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      remove_tree(staging);
      w.release_locks();
      if (err == EEXIST) continue;
      return R::err("cannot create Quarn workspace: " + os_error_text(err));
    }
    w.live_ = true;
    break;
  }
  if (!w.live_) return R::err("could not allocate a unique Quarn workspace");
  std::error_code ec;
  fs::path canonical = fs::canonical(dir, ec);
  w.root = ec ? dir : canonical;
  w.source = w.root / "source";
  w.cwd = w.root / "cwd";
  w.cargo_home = w.root / "cargo-home";
  w.target = w.root / "target";
  return R::ok(std::move(w));
}

Workspace& Workspace::operator=(Workspace&& other) noexcept {
  if (this != &other) {
    cleanup();
    root = std::move(other.root);
    source = std::move(other.source);
    cwd = std::move(other.cwd);
    cargo_home = std::move(other.cargo_home);
    target = std::move(other.target);
    lock_fd_ = other.lock_fd_;
    dir_lock_fd_ = other.dir_lock_fd_;
    live_ = other.live_;
    other.lock_fd_ = -1;
    other.dir_lock_fd_ = -1;
    other.live_ = false;
  }
  return *this;
}

void Workspace::cleanup() {
  if (live_) remove_tree(root);
  live_ = false;
  release_locks();
}

void Workspace::release_locks() {
  for (int* fd : {&lock_fd_, &dir_lock_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace quarn::build
