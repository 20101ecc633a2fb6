// Reference cycles a running program makes: call scopes that bind a
// function closing over them, cells that hold themselves. They are freed while
// the program runs, and nothing the program can still reach goes with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "quarn_value/cycles.h"
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

// Notes how many cells and function values are alive each time the program
// prints.
struct SamplingHost : value::testing::ScriptedHost {
  std::vector<size_t> alive;
  void print(std::string_view line) override {
    alive.push_back(value::cycle_candidates());
    ScriptedHost::print(line);
  }
};

TEST(Cycles, ACallScopeThatBindsAFunctionIsFreedWhileTheProgramRuns) {
  const std::string source =
      "function outer(i: int) {\n"
      "  function inner() { i }\n"
      "  let mut xs = [i]\n"
      "  xs.push(xs)\n"
      "  inner()\n"
      "}\n"
      "let mut total = 0\n"
      "for i in 0 ..< 100000 {\n"
      "  total = total + outer(i)\n"
      "  if i % 10000 == 0 { print(\"{i}\") }\n"
      "}\n"
      "total";
  const size_t before = value::cycle_candidates();
  auto host = std::make_shared<SamplingHost>();
  const std::string out = run_files_on({{"main.qrn", source}}, host);
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "=> 4999950000");
  ASSERT_EQ(host->alive.size(), 10u);
  // Each call leaves a scope, a function and an array behind: without the
  // collector the last sample would be near 200,000.
  const size_t peak = *std::max_element(host->alive.begin(), host->alive.end());
  EXPECT_LT(peak, before + 4 * value::CYCLE_MIN_GROWTH);
  EXPECT_EQ(value::cycle_candidates(), before);
}

TEST(Cycles, WhatTheProgramCanReachSurvivesCollections) {
  run_table({
      {"closures kept in an array, each closing over its own counter",
       "function counter() { let mut n = 0\n function next() { n = n + 1\n n }\n next }\n"
       "let mut cs = []\nfor i in 0 ..< 30000 { cs.push(counter()) }\n"
       "let mut s = 0\nfor c in cs { c()\n s = s + c() }\ns",
       "=> 60000"},
      {"self-holding arrays collected into a comprehension",
       "function mk(i: int) { let mut xs = [i]\n xs.push(xs)\n xs }\n"
       "let ys = [for i in 0 ..< 40000 => mk(i)]\n\"{ys[39999][0]} {ys[7][1][1][0]} {ys.length}\"",
       "=> 39999 7 40000"},
      {"a map that holds itself, reached through a function's scope",
       "function mk() { let mut m = map{\"n\": 1}\n m.insert(\"self\", m)\n () => m }\n"
       "let mut fs = []\nfor i in 0 ..< 20000 { fs.push(mk()) }\n\"{fs[19999]().length} {fs[0]().length}\"",
       "=> 2 2"},
  });
}

}  // namespace
}  // namespace quarn::interp::testing
