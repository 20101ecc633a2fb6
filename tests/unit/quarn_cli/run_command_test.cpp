// How `run` and `test` end: the exit status an exported `main`'s result
// gives with its message, how a test run is judged, and the bench line.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "quarn_cli/run_command.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"
#include "quarn_value/stop_request.h"

namespace quarn::cli {
namespace {

using namespace driver;

using value::Value;

// What one captured call leaves behind: its returned status and the text it wrote to each stream.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

// Runs `f`, which must return an int status, with both streams redirected. gtest allows one
// capturer per stream at a time, so calls must not be nested.
template <class F>
Ended capture(F f) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int status = f();
  // Text still in the stdio buffer has to reach the redirected stream before the capture ends.
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  return Ended{status, out, ::testing::internal::GetCapturedStderr()};
}

// Only `Ok` of an int from 0 to 255 passes its number on as the status. Everything else ends with
// 1: an `Err` string is printed bare, while the other rows get a message that names the shape
// found and the shape expected.
TEST(ExplicitMainExit, ResultsToStatuses) {
  struct Row {
    Value result;
    int status;
    const char* err;
  };
  // 255 and 256 stand on either side of the upper limit. The out-of-range numbers become 1 and are
  // not cut down to a byte, which would have turned 256 into 0 and so into success.
  const Row rows[] = {
      {Value::ok(Value::from_int(0)), 0, ""},
      {Value::ok(Value::from_int(255)), 255, ""},
      {Value::ok(Value::from_int(256)), 1, "quarn: explicit main returned exit code 256; expected 0..255\n"},
      {Value::ok(Value::from_int(-1)), 1, "quarn: explicit main returned exit code -1; expected 0..255\n"},
      {Value::ok(Value::str("x")), 1, "quarn: explicit main returned `Ok(string)`; expected `Ok(int)`\n"},
      {Value::err(Value::str("boom")), 1, "boom\n"},
      {Value::err(Value::unit()), 1, "quarn: explicit main returned `Err(())`; expected `Err(string)`\n"},
      {Value::from_int(5), 1, "quarn: explicit main returned `int`; expected `Result<int, string>`\n"},
      {Value::some(Value::from_int(0)), 1, "quarn: explicit main returned `Option`; expected `Result<int, string>`\n"},
  };
  for (const Row& r : rows) {
    Ended e = capture([&] { return explicit_main_exit(r.result, true); });
    EXPECT_EQ(e.status, r.status) << r.err;
    EXPECT_EQ(e.err, r.err);
  }
  // Without `main` any value is success.
  EXPECT_EQ(capture([] { return explicit_main_exit(Value::err(Value::str("x")), false); }).status, 0);
}

// Nothing is executed in these tests: each one hands `finish_test_run` a hand-made result, so the
// verdict can be checked apart from the interpreter. The resolved unit is there to give a stop
// some source text to point into.
class FinishTest : public ::testing::Test {
 protected:
  resolve::InMemoryProvider provider;
  resolve::ResolveOutput unit;
  interp::TestHost host;
  void SetUp() override {
    // `let x = ` takes 8 bytes, so `1 / 0` covers offsets 8 to 13. The stop test below depends on
    // those offsets.
    provider.add_file("t.qrn", "let x = 1 / 0\n");
    unit = resolve::resolve_with_version(provider, "t.qrn", std::nullopt, syntax::CURRENT);
    // These lines are printed before any capture starts, yet they appear in the captured output:
    // the host keeps them and `finish_test_run` writes them out.
    host.print("first");
    host.print("second");
  }
  Ended finish(bool has_main, interp::RunResult r) {
    return capture([&] { return finish_test_run("t.qrn", unit, host, has_main, r); });
  }
  // Builds the result of a run that ended with a value and sets no stop.
  static interp::RunResult value(Value v) {
    interp::RunResult r;
    r.value = std::move(v);
    return r;
  }
};

TEST_F(FinishTest, PrintedLinesComeFirstThenTheVerdict) {
  // Success puts its verdict on stdout after the program's lines; the failing cases below put
  // theirs on stderr and leave stdout to the program.
  Ended ok = finish(true, value(Value::ok(Value::from_int(0))));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "first\nsecond\nt.qrn: test-ok\n");
  EXPECT_EQ(ok.err, "");
  // A failing status is the test's status, after main's own message.
  Ended three = finish(true, value(Value::ok(Value::from_int(3))));
  EXPECT_EQ(three.status, 3);
  EXPECT_EQ(three.out, "first\nsecond\n");
  EXPECT_EQ(three.err, "t.qrn: test failed (main returned exit status 3)\n");
  // A status out of range is main's own message, and no status of main's.
  Ended far = finish(true, value(Value::ok(Value::from_int(300))));
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.err, "quarn: explicit main returned exit code 300; expected 0..255\nt.qrn: test failed\n");
  Ended err = finish(true, value(Value::err(Value::str("bad"))));
  EXPECT_EQ(err.status, 1);
  EXPECT_EQ(err.err, "bad\nt.qrn: test failed\n");
}

TEST_F(FinishTest, DeferErrorsWinOverEverything) {
  // `main` still returns `Ok(0)`, which alone would pass, so the recorded error is what turns the
  // status into 1 and suppresses `test-ok`.
  host.defer_error("cleanup failed");
  Ended e = finish(true, value(Value::ok(Value::from_int(0))));
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "first\nsecond\n");
  EXPECT_EQ(e.err, "quarn test defer error: cleanup failed\nt.qrn: test failed (defer errors)\n");
}

TEST_F(FinishTest, AStopIsRenderedAgainstTheUnit) {
  interp::RunResult r;
  // The span's end is exclusive and the shown column counts from 1: offset 8 becomes column 9, and
  // 13 - 8 gives five carets. The file id is taken from the unit so that the renderer finds the
  // name and line of `t.qrn`.
  r.stop = value::fault(value::codes::FAULT_DIV_ZERO, "integer division by zero",
                        diag::Span{unit.modules[0].file, 8, 13});
  Ended e = finish(false, r);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err,
            "error[QRN4002]: integer division by zero\n --> t.qrn:1:9\n  |\n1 | let x = 1 / 0\n  |         ^^^^^\n\n"
            "t.qrn: test failed\n");
}

// `test status.qrn -- max` past the checking gate: main's arguments come
// from after `--`, and its status is the failing test's status.
TEST(TestRun, MainsStatusIsTheTestsStatus) {
  resolve::InMemoryProvider provider;
  provider.add_file("status.qrn",
                    "export function main(args: Array<string>, stdin: string) {\n"
                    "  print(\"args {args} [{stdin}]\")\n"
                    "  if args[0] == \"max\" { Ok(255) } else { Ok(0) }\n"
                    "}\n");
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "status.qrn", std::nullopt, syntax::CURRENT);
  ASSERT_TRUE(unit.diagnostics.empty());
  for (const auto& [given, status, out, err] : {std::tuple{"max", 255, "args [max] []\n",
                                                           "status.qrn: test failed (main returned exit status 255)\n"},
                                                std::tuple{"zero", 0, "args [zero] []\nstatus.qrn: test-ok\n", ""}}) {
    // A plain local is used because a lambda cannot capture a structured binding before C++20.
    const std::string arg = given;
    // Each row needs its own host, since the host keeps printed lines and the second run would
    // otherwise repeat those of the first.
    auto host = std::make_shared<interp::TestHost>();
    Ended e = capture([&] {
      auto result = run_on_host(unit, host, {arg});
      return finish_test_run("status.qrn", unit, *host, true, *result);
    });
    EXPECT_EQ(e.status, status) << arg;
    EXPECT_EQ(e.out, out);
    EXPECT_EQ(e.err, err);
  }
}

// A test that prints without end is stopped once the host has kept all it
// keeps, and fails saying so; the stop ends with its host, so the next run in
// the process starts unasked.
TEST(TestRun, AnEndlessPrinterIsStoppedAtTheOutputBound) {
  resolve::InMemoryProvider provider;
  provider.add_file("yes.qrn", "loop { print(\"y\") }\n");
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "yes.qrn", std::nullopt, syntax::CURRENT);
  ASSERT_TRUE(unit.diagnostics.empty());
  {
    // The host lives only in this inner scope, so it is gone before the last check of the test.
    auto host = std::make_shared<interp::TestHost>();
    Ended e = capture([&] {
      auto result = run_on_host(unit, host, {});
      return finish_test_run("yes.qrn", unit, *host, false, *result);
    });
    EXPECT_TRUE(host->output_cut());
    EXPECT_EQ(e.status, 1);
    // Stdout holds exactly the bound, so neither the notice nor the verdict was added to it.
    EXPECT_EQ(e.out.size(), interp::MAX_TEST_OUTPUT_BYTES);
    EXPECT_EQ(e.err, "quarn: the program printed more than 16 MiB, all a test keeps; it was stopped there\n"
                     "yes.qrn: test failed\n");
  }
  // Zero means that no stop is pending. A request left over here would reach whatever runs next in
  // this process.
  EXPECT_EQ(value::stop_requested(), 0);
}

// Times are shown in milliseconds with three decimals: 12345678 ns is 12.345678 ms and prints as
// 12.346, and 500 ns is 0.0005 ms and prints as 0.001. The JSON form escapes the quotes in the
// entry path.
TEST(BenchResult, TextAndJsonLines) {
  Ended text = capture([] {
    print_bench_result("a.qrn", 1, std::chrono::nanoseconds(12345678), false);
    print_bench_result("dir/b \"q\".qrn", 3, std::chrono::nanoseconds(500), true);
    // The value only satisfies `capture`, which needs an int; the status is not checked here.
    return 0;
  });
  EXPECT_EQ(text.out,
            "a.qrn: bench check-ok (1 module) elapsed_ms=12.346\n"
            "{\"status\":\"check-ok\",\"entry\":\"dir/b \\\"q\\\".qrn\",\"modules\":3,\"elapsedMs\":0.001}\n");
}

}  // namespace
}  // namespace quarn::cli
