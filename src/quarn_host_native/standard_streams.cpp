// Buffered standard output, ordered standard error and the one read of
// standard input.
#include "quarn_host_native/standard_streams.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quarn_diag/os_error.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/stop_request.h"

namespace quarn::host_native {

namespace {

constexpr size_t kFlushAt = 64 * 1024;

// Writes every byte; false (with errno set) on the first failure. A
// non-blocking descriptor is waited on instead of spun on.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// The streams flush_output_before_exit writes: the newest live ones. The
// toolchain is single-threaded, and a run makes one host.
StandardStreams* live_streams = nullptr;

}  // namespace

StandardStreams::StandardStreams(StdFds fds) : fds_(fds), out_tty_(::isatty(fds.out) == 1) { live_streams = this; }

StandardStreams::~StandardStreams() {
  if (live_streams == this) live_streams = nullptr;
  flush_out();
}

void StandardStreams::flush_out_now() noexcept {
  if (!out_failed_ && !out_buf_.empty()) (void)write_all(fds_.out, out_buf_);
  out_buf_.clear();
}

void flush_output_before_exit() noexcept {
  if (live_streams) live_streams->flush_out_now();
}

void StandardStreams::out_line(std::string_view line) {
  if (out_failed_) return;
  out_buf_.append(line);
  out_buf_.push_back('\n');
  if (out_tty_ || out_buf_.size() >= kFlushAt) flush_out();
}

void StandardStreams::flush_out() {
  if (out_buf_.empty()) return;
  // The first failed write also stops the running program: whatever it
  // prints afterwards could only be dropped.
  if (!out_failed_ && !write_all(fds_.out, out_buf_)) {
    out_failed_ = true;
    value::request_stop(value::STOP_OUTPUT_GONE);
  }
  out_buf_.clear();
}

void StandardStreams::err(std::string_view text) {
  flush_out();
  (void)write_all(fds_.err, text);
}

value::Expected<std::string, std::string> StandardStreams::input() {
  if (input_) return *input_;
  input_.emplace(std::string());
  if (::isatty(fds_.in) == 1) return *input_;  // an interactive run never waits for the keyboard
  std::string text;
  struct stat st;
  if (::fstat(fds_.in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    off_t at = ::lseek(fds_.in, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) text.reserve(static_cast<size_t>(st.st_size - at) + 1);
  }
  // One pass: each read lands straight in the text's own storage, in
  // windows that are zero-filled once; only when the storage is full does a
  // read go through a small buffer, so the end of a file whose size was
  // known costs no reallocation.
  char spill[1 << 16];
  for (;;) {
    const size_t room = text.capacity() - text.size();
    ssize_t n;
    int err = 0;
    if (room < 4096) {
      n = ::read(fds_.in, spill, sizeof spill);
      err = errno;
      if (n > 0) text.append(spill, static_cast<size_t>(n));
    } else {
      const size_t before = text.size();
      const size_t window = std::min(room, size_t(1) << 22);
      text.resize(before + window);
      n = ::read(fds_.in, text.data() + before, window);
      err = errno;
      text.resize(before + (n > 0 ? static_cast<size_t>(n) : 0));
    }
    if (n == 0) break;
    if (n < 0) {
      if (err == EINTR) continue;
      *input_ = value::unexpected("cannot read standard input: " + diag::os_error_text(err));
      return *input_;
    }
  }
  const size_t valid = diag::valid_utf8_prefix(text);
  if (valid != text.size())
    *input_ = value::unexpected("standard input is not valid UTF-8 (invalid byte at offset " + std::to_string(valid) +
                                ")");
  else
    *input_ = std::move(text);
  return *input_;
}

}  // namespace quarn::host_native
