// Regular-file reads and the replacing writer of the package layer.
#include "quarn_package/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

#include "quarn_diag/temp_files.h"
#include "quarn_diag/utf8.h"
#include "quarn_package/manifest.h"

namespace quarn::package {
namespace {

using R = data::Result<std::string, std::string>;

int fault_countdown = 0;
int fault_errno = 0;
int fault_signal = 0;

// The injected failure of this step, or 0; or the injected signal, raised.
int injected_fault() {
  if (fault_countdown <= 0 || --fault_countdown > 0) return 0;
  if (fault_signal != 0) ::raise(fault_signal);
  return fault_errno;
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int err = injected_fault()) return err;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace testing {
void fail_file_step(int nth, int err) {
  fault_countdown = nth;
  fault_errno = err;
  fault_signal = 0;
}
void signal_at_file_step(int nth, int signal) {
  fault_countdown = nth;
  fault_errno = 0;
  fault_signal = signal;
}
}  // namespace testing

namespace {

// stream_file, and `seen` receives the file's status as it was opened.
data::Result<bool, std::string> stream_file_seen(const std::filesystem::path& path, struct stat& seen,
                                                 const std::function<void(uint64_t)>& on_size,
                                                 const std::function<void(std::string_view)>& on_chunk) {
  using S = data::Result<bool, std::string>;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return S::err(errno_text(errno));
  auto fail = [&](std::string why) {
    ::close(fd);
    return S::err(std::move(why));
  };
  struct stat& st = seen;
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  uint64_t expected = static_cast<uint64_t>(st.st_size);
  on_size(expected);
  uint64_t total = 0;
  // On the heap, made at the first read: a buffer in thread storage would be
  // zeroed at the start of every run and every thread, reading or not.
  constexpr size_t kBuffer = size_t{1} << 16;
  static thread_local std::unique_ptr<char[]> held;
  if (!held) held = std::make_unique_for_overwrite<char[]>(kBuffer);
  char* const buf = held.get();
  while (true) {
    ssize_t n = ::read(fd, buf, kBuffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > expected) return fail("file changed while it was read");
    on_chunk(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  if (total != expected) return S::err("file changed while it was read");
  return S::ok(true);
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp.modified_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return stamp;
}

// The file at `path` as it is now, digest included; nullopt when it cannot
// be read.
std::optional<FileStamp> stamp_now(const std::filesystem::path& path) {
  struct stat seen {};
  data::Sha256Context digest;
  auto read = stream_file_seen(
      path, seen, [](uint64_t) {},
      [&](std::string_view chunk) { digest.update(data::as_bytes(chunk)); });
  if (!read) return std::nullopt;
  FileStamp stamp = stamp_of(seen);
  stamp.digest = digest.finish();
  return stamp;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_sec == b.modified_sec &&
         a.modified_nsec == b.modified_nsec && a.digest == b.digest;
}

}  // namespace

data::Result<bool, std::string> stream_file(const std::filesystem::path& path,
                                            const std::function<void(uint64_t)>& on_size,
                                            const std::function<void(std::string_view)>& on_chunk) {
  struct stat seen {};
  return stream_file_seen(path, seen, on_size, on_chunk);
}

R read_file_bytes(const std::filesystem::path& path) {
  std::string out;
  auto r = stream_file(
      path, [&](uint64_t size) { out.reserve(static_cast<size_t>(size)); },
      [&](std::string_view chunk) { out.append(chunk); });
  if (!r) return R::err(r.error());
  return R::ok(std::move(out));
}

R read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (bytes && !diag::is_valid_utf8(bytes.value())) return R::err("stream did not contain valid UTF-8");
  return bytes;
}

R read_text_file(const std::filesystem::path& path, FileStamp& stamp) {
  std::string out;
  struct stat seen {};
  auto read = stream_file_seen(
      path, seen, [&](uint64_t size) { out.reserve(static_cast<size_t>(size)); },
      [&](std::string_view chunk) { out.append(chunk); });
  if (!read) return R::err(read.error());
  if (!diag::is_valid_utf8(out)) return R::err("stream did not contain valid UTF-8");
  stamp = stamp_of(seen);
  stamp.digest = data::sha256(data::as_bytes(out));
  return R::ok(std::move(out));
}

namespace {

// Follows symbolic links from `path` to the file they finally name, so that a
// replacement rewrites the linked file and leaves the link itself in place. A
// name that does not exist yet is its own target.
data::Result<std::filesystem::path, std::string> final_target(const std::filesystem::path& path) {
  using T = data::Result<std::filesystem::path, std::string>;
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return T::ok(std::move(current));
    std::string buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return T::err(errno_text(errno));
    if (static_cast<size_t>(n) == buffer.size()) return T::err(errno_text(ENAMETOOLONG));
    buffer.resize(static_cast<size_t>(n));
    std::filesystem::path next(buffer);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return T::err(errno_text(ELOOP));
}

}  // namespace

namespace {

using W = data::Result<bool, std::string>;

// Creates `temp` exclusively, gives it the permission bits of `like` when
// there is such a file, writes `text` and flushes it to stable storage; 0 or
// the error number, with `temp` removed again when this call created it.
int write_temporary(const std::filesystem::path& temp, std::string_view text, const struct stat* like) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (like && ::fchmod(fd, like->st_mode & 07777) != 0) return fail(errno);
  if (int err = injected_fault()) return fail(err);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  fd = -1;
  return closed != 0 ? fail(errno) : 0;
}

// Makes the renames in `path`'s directory durable; a failure here leaves the
// new file in place, so it is not reported.
void sync_directory_of(const std::filesystem::path& path) {
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The file name a sibling of `path` is named after: its own, or `fallback`
// when it has none or it is not UTF-8.
std::string sibling_base(const std::filesystem::path& path, std::string_view fallback) {
  std::string base = path.filename().native();
  if (base.empty() || !diag::is_valid_utf8(base)) base = fallback;
  return base;
}

// A dot-prefixed sibling of `path`: "." + its file name (or `fallback`) + `suffix`.
std::filesystem::path hidden_sibling(const std::filesystem::path& path, std::string_view fallback,
                                     std::string_view suffix) {
  return path.parent_path() / ("." + sibling_base(path, fallback) + std::string(suffix));
}

// What a plain write would refuse, or what a rename would silently undo,
// refused before anything is written: a file the user may not write, and a
// file with other names (a rename gives this name a new file and leaves the
// others with the old text). `shown` is the path as the caller gave it.
std::optional<std::string> refuse_replacing(const struct stat& st, const std::filesystem::path& path,
                                            const std::filesystem::path& shown) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    return "`" + path_text(shown) + "` is read-only";
  if (st.st_nlink > 1)
    return "`" + path_text(shown) + "` has " + std::to_string(st.st_nlink) +
           " hard links; replacing it would leave the other names with the old text";
  return std::nullopt;
}

// Removes what an earlier process, killed while it replaced the same file,
// left beside it.
void sweep_stale_temporaries(const std::filesystem::path& path, std::string_view leaf) {
  const std::filesystem::path parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  diag::remove_stale_temporaries(dir, leaf);
  ::close(dir);
}

}  // namespace

namespace {

// A new text written beside the file it replaces and not yet renamed over
// it: removed again unless it is.
struct PendingReplacement {
  std::filesystem::path path;  // the file replaced, a followed link resolved
  std::filesystem::path temp;
  bool replacing_link = false;
  bool written = false;  // `temp` is this replacement's, and still there
  std::optional<diag::TemporaryGuard> guard;
  ~PendingReplacement() {
    if (written) ::unlink(temp.c_str());
  }
};

// Everything of a replacement but the rename: the refusals, and the new
// text written to a flushed temporary beside the file.
std::optional<std::string> prepare_replacement(PendingReplacement& out, const std::filesystem::path& link_or_file,
                                               std::string_view text, AtLink at_link) {
  struct stat seen {};
  const bool is_link = ::lstat(link_or_file.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode);
  out.path = link_or_file;
  if (is_link && at_link == AtLink::Follow) {
    auto resolved = final_target(link_or_file);
    if (!resolved) return resolved.error();
    out.path = std::move(resolved).value();
  }
  struct stat old_stat {};
  out.replacing_link = is_link && at_link == AtLink::Replace;
  bool had_file = !out.replacing_link && ::stat(out.path.c_str(), &old_stat) == 0;
  if (had_file)
    if (auto refused = refuse_replacing(old_stat, out.path, link_or_file)) return refused;
  const std::string leaf = sibling_base(out.path, "file");
  sweep_stale_temporaries(out.path, leaf);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  out.temp = out.path.parent_path() / diag::temporary_name(leaf, static_cast<uint64_t>(nanos < 0 ? 0 : nanos));
  out.guard.emplace(AT_FDCWD, out.temp.native());
  if (int err = write_temporary(out.temp, text, had_file ? &old_stat : nullptr)) return errno_text(err);
  out.written = true;
  return std::nullopt;
}

// Whether the file is still what `read_as` says (no stamp: always).
std::optional<std::string> still_as_read(const PendingReplacement& pending, const FileStamp* read_as) {
  if (!read_as) return std::nullopt;
  const std::optional<FileStamp> now = stamp_now(pending.path);
  if (now && same_stamp(*now, *read_as)) return std::nullopt;
  return "it changed after it was read; what was written to it is kept (run the command again)";
}

std::optional<std::string> finish_replacement(PendingReplacement& pending) {
  if (int err = rename_path(pending.temp, pending.path)) return errno_text(err);
  pending.written = false;
  pending.guard.reset();
  sync_directory_of(pending.path);
  return std::nullopt;
}

}  // namespace

W replace_file_atomically(const std::filesystem::path& link_or_file, std::string_view text, AtLink at_link,
                          const FileStamp* read_as) {
  PendingReplacement pending;
  if (auto failed = prepare_replacement(pending, link_or_file, text, at_link)) return W::err(std::move(*failed));
  // As late as it can be: what was written to the file up to here is kept.
  if (auto failed = still_as_read(pending, read_as)) return W::err(std::move(*failed));
  if (auto failed = finish_replacement(pending)) return W::err(std::move(*failed));
  return W::ok(pending.replacing_link);
}

std::optional<ReplacementFailure> replace_files_together(std::span<const FileReplacement> files) {
  std::deque<PendingReplacement> pending;
  for (size_t k = 0; k < files.size(); ++k)
    if (auto failed = prepare_replacement(pending.emplace_back(), files[k].path, files[k].text, AtLink::Follow))
      return ReplacementFailure{k, std::move(*failed), 0};
  for (size_t k = 0; k < files.size(); ++k)
    if (auto failed = still_as_read(pending[k], files[k].read_as)) return ReplacementFailure{k, std::move(*failed), 0};
  for (size_t k = 0; k < files.size(); ++k)
    if (auto failed = finish_replacement(pending[k])) return ReplacementFailure{k, std::move(*failed), k};
  return std::nullopt;
}

// The backup is a second name of the old file (or, where the file system
// cannot link, a flushed copy of it), made before the temporary file is
// renamed over the target: the target is never missing, and at every moment
// either the old or the new text is in place.
W write_atomic_text(const std::filesystem::path& link_or_file, std::string_view text) {
  auto resolved = final_target(link_or_file);
  if (!resolved) return W::err(resolved.error());
  const std::filesystem::path& path = resolved.value();
  const std::string pid = std::to_string(::getpid());
  const std::filesystem::path temp = hidden_sibling(path, "quarn.toml", ".quarn-migrate-" + pid);
  const std::filesystem::path backup = hidden_sibling(path, "quarn.toml", ".quarn-migrate-backup-" + pid);
  struct stat old_stat {};
  if (::stat(path.c_str(), &old_stat) != 0) return W::err(errno_text(errno));
  if (auto refused = refuse_replacing(old_stat, path, link_or_file)) return W::err(*refused);
  bool backup_made = false;
  auto fail = [&](std::string why) {
    ::unlink(temp.c_str());
    if (backup_made) ::unlink(backup.c_str());
    return W::err(std::move(why));
  };
  if (int err = write_temporary(temp, text, &old_stat)) return fail(errno_text(err));
  struct stat seen {};
  if (::lstat(backup.c_str(), &seen) == 0) return fail("stale migration backup `" + path_text(backup) + "`");
  int linked = injected_fault();
  if (linked == 0 && ::link(path.c_str(), backup.c_str()) != 0) linked = errno;
  if (linked != 0) {
    auto old_text = read_file_bytes(path);
    if (!old_text) return fail(old_text.error());
    if (int err = write_temporary(backup, old_text.value(), &old_stat)) return fail(errno_text(err));
  }
  backup_made = true;
  if (int err = rename_path(temp, path)) return fail(errno_text(err));
  ::unlink(backup.c_str());
  sync_directory_of(path);
  return W::ok(true);
}

}  // namespace quarn::package
