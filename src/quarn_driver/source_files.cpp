// Source-file reading for the front-end commands.
#include "quarn_driver/source_files.h"
#include "quarn_build/artifact_fs.h"
#include "quarn_driver/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_diag/bounded_read.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"

namespace quarn::driver {

using diag::os_error_text;

namespace {

SourceReadError os_error(const std::string& path, int err) {
  return SourceReadError{path + ": " + os_error_text(err)};
}

}  // namespace

// Non-blocking and regular files only, as the resolver reads: a FIFO or a
// device (`/dev/zero`) never stalls the command or fills its memory.
std::variant<std::string, SourceReadError> read_source_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(path, errno);
  if (S_ISDIR(st.st_mode)) return os_error(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return SourceReadError{path + ": not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > diag::MAX_SOURCE_LEN)
    return SourceReadError{diag::file_too_large_message(path, static_cast<uint64_t>(st.st_size))};
  diag::BoundedRead read = diag::read_bounded(fd, static_cast<size_t>(st.st_size));
  if (read.error != 0) return os_error(path, read.error);
  if (read.too_long) return SourceReadError{diag::file_too_large_message(path, read.text.size())};
  if (!diag::is_valid_utf8(read.text)) return SourceReadError{path + ": stream did not contain valid UTF-8"};
  return std::move(read.text);
}

std::optional<diag::FileId> load_source_file(const std::string& path, diag::SourceMap& map,
                                             const std::optional<std::string>& unreadable) {
  auto read = read_source_file(path);
  if (auto* err = std::get_if<SourceReadError>(&read)) {
    report_error(unreadable ? *unreadable : err->message);
    return std::nullopt;
  }
  diag::AddFileResult added = map.add_file(path, std::move(std::get<std::string>(read)));
  if (!added.ok) {
    report_error(diag::display(added.error));
    return std::nullopt;
  }
  return added.id;
}

}  // namespace quarn::driver
