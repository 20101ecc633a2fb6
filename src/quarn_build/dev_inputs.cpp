// The input snapshot, taken every 25 ms while the server idles: directories
// are listed with `getdents64` into one buffer and files looked at with
// `fstatat` relative to their directory, and every path is written into a
// string kept from the look before.
#include "quarn_build/dev_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quarn::build {

namespace {

bool is_skipped_dir(std::string_view name) {
  return std::find(std::begin(kSkippedSourceDirs), std::end(kSkippedSourceDirs), name) != std::end(kSkippedSourceDirs);
}

// The extension as the platform's path rules take it: after the last dot
// of the name, unless that dot starts it.
bool has_source_extension(std::string_view name) {
  // The last dot decides: `a.qrn` has it at 1 and passes, `a.qrn.bak` is judged by `bak`, and
  // `.qrn` has it at 0 and fails.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "qrn";
}

// Overwrites `out` in place to reuse its buffer, so `name` must not point into `out`. An empty
// parent adds no slash, which keeps entries of the root as plain names.
void join_into(std::string& out, std::string_view parent, std::string_view name) {
  out.assign(parent);
  if (!out.empty()) out += '/';
  out += name;
}

}  // namespace

// The first look is kept at once, so `stamps()` is filled before any `refresh()`, which then
// reports only what changed since construction.
InputSnapshot::InputSnapshot(std::filesystem::path root, std::vector<std::string> declared)
    : root_(std::move(root)), declared_(std::move(declared)), listing_(32768) {
  take();
  keep();
}

bool InputSnapshot::refresh() {
  take();
  bool same = kept_used_ == order_used_;
  // Both lists are sorted by path and free of duplicates, so comparing position by position is
  // enough; the equal counts checked first keep `order_[k]` in range.
  for (size_t k = 0; same && k < kept_used_; ++k) same = kept_[k] == fresh_[order_[k]];
  if (same) return false;
  keep();
  return true;
}

void InputSnapshot::keep() {
  // Grows only. After a shorter look the surplus entries stay with their buffers, and `kept_used_`
  // alone says how many count.
  if (kept_.size() < order_used_) kept_.resize(order_used_);
  for (size_t k = 0; k < order_used_; ++k) {
    const InputStamp& from = fresh_[order_[k]];
    InputStamp& to = kept_[k];
    to.path.assign(from.path);
    to.size = from.size;
    to.mtime_ns = from.mtime_ns;
  }
  kept_used_ = order_used_;
}

void InputSnapshot::take() {
  fresh_used_ = 0;
  order_used_ = 0;
  root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A root that cannot be opened gives an empty look, which `refresh()` reports as a change if
  // anything was kept before.
  if (root_fd_ < 0) return;
  add(root_fd_, "quarn.toml", "", true);
  add(root_fd_, "quarn.lock", "", true);
  walk("", true);
  for (const std::string& path : declared_) {
    struct stat st;
    if (::fstatat(root_fd_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk(path, false);
    if (S_ISREG(st.st_mode)) add(root_fd_, path.c_str(), "", false);
  }
  ::close(root_fd_);
  root_fd_ = -1;
  if (order_.size() < fresh_used_) order_.resize(fresh_used_);
  for (size_t i = 0; i < fresh_used_; ++i) order_[i] = static_cast<uint32_t>(i);
  const auto begin = order_.begin(), end = begin + static_cast<ptrdiff_t>(fresh_used_);
  std::sort(begin, end, [&](uint32_t a, uint32_t b) { return fresh_[a].path < fresh_[b].path; });
  // A `.qrn` file that is also declared is recorded twice; sorting puts its two indices side by
  // side and one is dropped. `order_` may be longer than this look, hence the explicit `end`.
  order_used_ = static_cast<size_t>(
      std::unique(begin, end, [&](uint32_t a, uint32_t b) { return fresh_[a].path == fresh_[b].path; }) - begin);
}

// The string may still hold an older path, so the caller must overwrite it, and do so before the
// next call, which may move the vector's strings.
std::string& InputSnapshot::next_pending() {
  if (pending_used_ == pending_.size()) pending_.emplace_back();
  return pending_[pending_used_++];
}

void InputSnapshot::walk(std::string_view top, bool sources) {
  next_pending().assign(top);
  while (pending_used_ > 0) {
    // The swap leaves the old buffer in the freed slot for reuse. `current_` must live outside
    // `pending_`, because it is read while `pending_` may grow.
    current_.swap(pending_[--pending_used_]);
    const int dir = ::openat(root_fd_, current_.empty() ? "." : current_.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;  // gone, unreadable or replaced by a link: passed over
    for (;;) {
      const ssize_t got = ::getdents64(dir, listing_.data(), listing_.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(listing_.data() + at);
        // Advanced before any `continue`, so a passed-over entry cannot stall the loop.
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          // Whatever is neither a directory nor a regular file becomes `DT_LNK`, which no branch
          // below takes.
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          if (!sources || !is_skipped_dir(name)) join_into(next_pending(), current_, name);
        } else if (type == DT_REG && (!sources || has_source_extension(name))) {
          add(dir, entry->d_name, current_, false);
        }
      }
    }
    ::close(dir);
  }
}

void InputSnapshot::add(int dir, const char* name, std::string_view parent, bool follow) {
  struct stat st;
  if (::fstatat(dir, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Negative seconds would wrap to a huge unsigned time below.
  if (st.st_mtim.tv_sec < 0) return;
  if (fresh_used_ == fresh_.size()) fresh_.emplace_back();
  InputStamp& stamp = fresh_[fresh_used_++];
  join_into(stamp.path, parent, name);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace quarn::build
