// Child runs with piped streams: input written while both outputs drain,
// kept output bounded, and each failure stage told apart.
#include "quarn_build/piped.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace quarn::build {
namespace {

TEST(RunPiped, InputWrittenWhileOutputsAreDrained) {
  // Two megabytes on each output before the child reads anything: with the
  // input written first, both sides would wait on full pipes.
  const std::string script =
      "head -c 2000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero >&2; read line; echo \"got $line\"; exit 3";
  const std::string input(300000, 'x');
  auto run = run_piped("/bin/sh", {"-c", script}, input + "\n", PipedOptions{});
  ASSERT_TRUE(run) << run.error().error;
  EXPECT_EQ(run.value().out.size(), 2000000u + 4u + input.size() + 1u);
  EXPECT_TRUE(run.value().out.ends_with("got " + input + "\n"));
  EXPECT_EQ(run.value().err.size(), 2000000u);
  ASSERT_TRUE(WIFEXITED(run.value().wait_status));
  EXPECT_EQ(WEXITSTATUS(run.value().wait_status), 3);
}

TEST(RunPiped, LimitsKeepAPrefixAndCountEverything) {
  PipedOptions options;
  options.out_limit = 3;
  options.err_limit = 0;
  options.env = std::vector<std::string>{"ONLY=this"};
  options.cwd = "/";
  auto run = run_piped("/bin/sh", {"-c", "echo \"$ONLY $(pwd)\"; echo err >&2"}, "", options);
  ASSERT_TRUE(run) << run.error().error;
  EXPECT_EQ(run.value().out, "thi");
  EXPECT_EQ(run.value().out_bytes, 7u);
  EXPECT_EQ(run.value().err, "");
  EXPECT_EQ(run.value().err_bytes, 4u);
}

TEST(RunPiped, FailuresNameTheirStage) {
  auto missing = run_piped("/nonexistent/program", {}, "", PipedOptions{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, PipedFailure::Stage::Start);
  EXPECT_EQ(missing.error().error, "No such file or directory (os error 2)");
  // A child that closes its input without reading: more input than a pipe
  // holds cannot be written.
  auto closed = run_piped("/bin/sh", {"-c", "exec 0<&-; sleep 1"}, std::string(1 << 20, 'x'), PipedOptions{});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().stage, PipedFailure::Stage::Write);
  EXPECT_EQ(closed.error().error, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace quarn::build
