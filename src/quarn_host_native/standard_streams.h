// The process's standard streams as the native host uses them: printed lines
// collected in a buffer and written in large pieces (line by line on a
// terminal), anything for standard error written only after that buffer,
// and standard input read to its end once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_value/expected.h"

namespace quarn::host_native {

// The descriptors a host works on; tests hand in pipes and terminals.
struct StdFds {
  int in = 0;
  int out = 1;
  int err = 2;
};

class StandardStreams {
 public:
  explicit StandardStreams(StdFds fds);
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  // Appends one line and its line feed.
  void out_line(std::string_view line);
  void flush_out();
  // Flushes standard output first. A failure here is dropped: there is no
  // channel left to report it on.
  void err(std::string_view text);
  // A write to standard output failed; everything printed afterwards is
  // dropped rather than retried, so a closed pipe never stalls the run.
  bool out_failed() const { return out_failed_; }

  // Writes what the streams still hold, without allocating: for the last
  // moments of a process that ran out of memory where no destructor will
  // run (see flush_output_before_exit).
  void flush_out_now() noexcept;

  // All of standard input, read once and kept: the empty text on a
  // terminal; an error text (without "quarn: ") when a read fails or the
  // bytes are not UTF-8.
  value::Expected<std::string, std::string> input();

 private:
  StdFds fds_;
  bool out_tty_ = false;
  bool out_failed_ = false;
  std::string out_buf_;
  std::optional<value::Expected<std::string, std::string>> input_;
};

// Writes the output the live standard streams still buffer (the most
// recently made ones that still exist, if any). For an end that runs no
// destructor: a process that runs out of memory where the failure cannot
// be unwound still leaves what its program printed.
void flush_output_before_exit() noexcept;

}  // namespace quarn::host_native
