// Contained children: a group of their own that outlives neither the child
// nor this process, the environment, directory and streams they are given,
// and the failure to start one.
#include "quarn_build/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace quarn::build {
namespace {

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie has ended; only its parent has not collected it yet.
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  (void)!std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const char* state = std::strrchr(buf, ')');
  return state && state[2] != 'Z';
}

TEST(ContainedChild, WhatItStartedEndsWithIt) {
  // The child leaves a process behind that holds none of its streams.
  Command command{"sh", {"-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!; echo \"$PROBE $(pwd)\" >&2; exit 4"},
                  std::vector<std::string>{"PROBE=given", "PATH=/usr/bin:/bin"}, "/", true};
  auto run = run_captured(command);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run.value().ended.code, 4);
  EXPECT_EQ(run.value().err, "given /\n");
  const pid_t left = static_cast<pid_t>(std::stol(run.value().out));
  for (int i = 0; i < 100 && alive(left); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(left));
  EXPECT_EQ(stopping_signal(), 0);
  EXPECT_EQ(status_after_stop(1), 1);
}

TEST(ContainedChild, OneThatCannotStartIsAnError) {
  for (const char* program : {"no-such-program-anywhere", "/no/such/program"}) {
    auto run = run_quiet(Command{program, {}, std::nullopt, std::nullopt, true});
    ASSERT_FALSE(run) << program;
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)") << program;
  }
}

}  // namespace
}  // namespace quarn::build
