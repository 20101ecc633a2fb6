// The native host on real descriptors: standard input read once (from a
// pipe, a terminal, a directory, bytes that are not UTF-8), printed lines
// kept in order with standard error, and a closed pipe on standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace quarn::host_native::testing {
namespace {

// A pipe whose write end is filled with `bytes` and closed, leaving the
// read end to the host.
int pipe_with(const std::string& bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  if (::fork() == 0) {
    ::close(fds[0]);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  return fds[0];
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A pseudo-terminal: the host gets the terminal end.
struct Pty {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  int terminal = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                     ? ::open(::ptsname(master), O_RDWR | O_NOCTTY)
                     : -1;
  ~Pty() {
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
  }
};

TEST(NativeInput, ReadOnceAndTheSameEveryTime) {
  int in = pipe_with("two words\n");
  NativeHost host(StdFds{in, 1, 2});
  EXPECT_EQ(answer(host.input()), "ok two words\n");
  EXPECT_EQ(answer(host.input()), "ok two words\n");
  ::close(in);
}

TEST(NativeInput, LargeInputArrivesWhole) {
  std::string big(20 << 20, 'x');
  big[12345] = '\n';
  int in = pipe_with(big);
  NativeHost host(StdFds{in, 1, 2});
  auto text = host.input();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), big.size());
  EXPECT_TRUE(*text == big);
  ::close(in);
}

TEST(NativeInput, ATerminalGivesTheEmptyTextWithoutWaiting) {
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  NativeHost host(StdFds{pty.terminal, 1, 2});
  EXPECT_EQ(answer(host.input()), "ok ");
}

TEST(NativeInput, UnreadableInputIsAnErrorNeverAnEmptyText) {
  struct Row {
    std::string bytes;
    const char* expected;
  };
  for (const Row& r : std::initializer_list<Row>{
           {"f\xff", "err standard input is not valid UTF-8 (invalid byte at offset 1)"},
           {"ok\xe2\x82", "err standard input is not valid UTF-8 (invalid byte at offset 2)"},
           {"\xed\xa0\x80", "err standard input is not valid UTF-8 (invalid byte at offset 0)"},  // a surrogate
           {"", "ok "},
       }) {
    int in = pipe_with(r.bytes);
    NativeHost host(StdFds{in, 1, 2});
    EXPECT_EQ(answer(host.input()), r.expected);
    EXPECT_EQ(answer(host.input()), r.expected);
    ::close(in);
  }
  Scratch tree;
  int dir = ::open(tree.at("").c_str(), O_RDONLY | O_DIRECTORY);
  NativeHost from_dir(StdFds{dir, 1, 2});
  EXPECT_EQ(answer(from_dir.input()), "err cannot read standard input: Is a directory (os error 21)");
  ::close(dir);
}

TEST(NativeOutput, StandardErrorWaitsForThePrintedLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    NativeHost host(StdFds{0, fds[1], fds[1]});
    host.print("one");
    host.print("two");
    host.defer_error("boom");
    host.print("three");
    host.flush();
    ASSERT_EQ(::write(fds[1], "quarn: last\n", 12), 12);
    host.print("after");
  }  // the rest goes out when the host ends
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "one\ntwo\ndeferred action error: boom\nthree\nquarn: last\nafter\n");
  ::close(fds[0]);
}

// On a terminal each line shows as it is printed, not when a buffer fills.
TEST(NativeOutput, ATerminalSeesEachLineAtOnce) {
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  NativeHost host(StdFds{0, pty.terminal, 2});
  host.print("progress");
  pollfd p{pty.master, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[64];
  ssize_t n = ::read(pty.master, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "progress\r\n");
}

TEST(NativeOutput, AClosedPipeIsNotedAndNeverStallsTheRun) {
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  NativeHost host(StdFds{0, fds[1], 2});
  for (int i = 0; i < 200000; ++i) host.print("a line that goes nowhere");
  host.flush();
  EXPECT_TRUE(host.output_failed());
  host.print("still fine");
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace quarn::host_native::testing
