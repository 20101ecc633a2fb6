// Regular-file reads and the replacing writer of the package layer.
#include "quarn_package/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "quarn_diag/utf8.h"

namespace quarn::package {
namespace {

using R = data::Result<std::string, std::string>;

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

data::Result<bool, std::string> stream_file(const std::filesystem::path& path,
                                            const std::function<void(uint64_t)>& on_size,
                                            const std::function<void(std::string_view)>& on_chunk) {
  using S = data::Result<bool, std::string>;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return S::err(errno_text(errno));
  auto fail = [&](std::string why) {
    ::close(fd);
    return S::err(std::move(why));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  uint64_t expected = static_cast<uint64_t>(st.st_size);
  on_size(expected);
  uint64_t total = 0;
  static thread_local char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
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

data::Result<bool, std::string> replace_file_atomically(const std::filesystem::path& link_or_file,
                                                        std::string_view text) {
  using W = data::Result<bool, std::string>;
  auto resolved = final_target(link_or_file);
  if (!resolved) return W::err(resolved.error());
  const std::filesystem::path& path = resolved.value();
  struct stat old_stat {};
  bool had_file = ::stat(path.c_str(), &old_stat) == 0;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string name = ".";
  name += path.filename().string();
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(nanos);
  name += ".tmp";
  std::filesystem::path temp = path.parent_path() / name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return W::err(errno_text(errno));
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return W::err(errno_text(err));
  };
  // The replacement keeps the permission bits of the file it replaces.
  if (had_file && ::fchmod(fd, old_stat.st_mode & 07777) != 0) return fail(errno);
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
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here leaves the new file in
  // place, so it is not reported.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return W::ok(true);
}

}  // namespace quarn::package
