// The request and frame texts the runner checks byte for byte, and the
// exchange with a runner process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "quarn_dravik/request.h"
#include "quarn_dravik/runner.h"
#include "scratch_files.h"

namespace quarn::dravik {
namespace {

// The last path component becomes the name if it is usable, otherwise program.drvk takes its
// place: for dots, an empty name after a trailing slash, a backslash, or bytes that are not UTF-8.
// A quote is kept as it is, since escaping is left to the request writer.
TEST(DravikRequest, SourceNames) {
  struct Row {
    const char* argument;
    const char* name;
  };
  const Row rows[] = {
      {"dir/hello.drvk", "hello.drvk"}, {"hello", "hello"},          {"a/..", "program.drvk"},
      {"..", "program.drvk"},           {"a/.", "program.drvk"},     {"dir/", "program.drvk"},
      {"a\\b.drvk", "program.drvk"},    {"d/\xff.drvk", "program.drvk"}, {"q\"uote.drvk", "q\"uote.drvk"},
  };
  for (const Row& row : rows) EXPECT_EQ(source_name(row.argument), row.name) << row.argument;
}

// This identity is only written out, never checked against a file, so its digest can be any 64
// characters.
const Identity kArtifact{"quarn-dkq-product-artifact-bytes", "libexec/r", 5, std::string(64, 'e')};

// Key order and spacing are compared exactly. The digest d1g appears unchanged, which shows that
// run_request copies its argument and does not hash the source.
TEST(DravikRequest, ExactTexts) {
  std::string request = run_request("q\"a.drvk", "hi", "d1g", kArtifact);
  const std::string artifact =
      R"({"identity_kind":"quarn-dkq-product-artifact-bytes","path":"libexec/r","byte_len":5,"sha256":")" +
      std::string(64, 'e') + R"("})";
  const std::string expected_request =
      R"({"schema":"dravik.backend-run-request/v1","invocation_id":"quarn-dravik-cli","profile":"dravik-profile-1.5",)"
      R"("logical_source_id":"cli/q\"a.drvk","source_bytes_base64":"aGk=","source_sha256":"d1g",)"
      R"("resource_profile":"dravik-product-native/v1","limits":[20000000,2000000,20000000,100000000,16777216],)"
      R"("artifact_expectation":{"backend_id":"dkq","profile":"dravik-profile-1.5",)"
      R"("capability_schema":"dravik.primitive-capabilities/v2","observation_schema":"dravik.observation-result/v1",)"
      R"("artifact":)" + artifact + R"(},"cancellation":{"deadline_unix_millis":null,"abort_requested":false}})" "\n";
  EXPECT_EQ(request, expected_request);
  std::string frame = host_frame(request, kArtifact);
  // The quote is escaped in the request and once more inside the frame; the
  // request's final line feed is the escape at the end of the string.
  EXPECT_NE(frame.find(R"("logical_source_id\":\"cli/q\\\"a.drvk\")"), std::string::npos);
  const std::string head = R"({"schema":"quarn.dkq-host-frame/v1","request_jsonl":"{\"schema)";
  EXPECT_EQ(frame.substr(0, head.size()), head);
  // The text begins inside the escaped request: the first line feed is a backslash and an n within
  // the JSON string, while the last is the real one that ends the frame.
  const std::string tail = R"(false}}\n","binding":{"schema":"quarn.dkq-host-binding/v1","host_variant":"generated-rust",)"
                           R"("artifact":)" + artifact +
                           R"(,"deadline_unix_millis":null,"deadline_state":"none","binary_stdio":true,)"
                           R"("fresh_process":true,"process_control":true}})" "\n";
  // Without this check a frame shorter than the tail would make the unsigned subtraction below
  // wrap around, and substr() would throw.
  ASSERT_GE(frame.size(), tail.size());
  EXPECT_EQ(frame.substr(frame.size() - tail.size()), tail);
  // An empty source is still sent, as an empty base64 string, and the field is not left out.
  EXPECT_NE(run_request("e", "", "d", kArtifact).find(R"("source_bytes_base64":"",)"), std::string::npos);
}

// Each test gets its own tree and, where it needs one, a shell script as the runner.
class DravikRunner : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& body) {
    tree.write("runner", "#!/bin/sh\n" + body);
    ::chmod((tree / "runner").c_str(), 0755);
    return tree / "runner";
  }
  // True only when the process has no child at all, neither running nor waiting to be reaped: a
  // running one makes waitpid() return 0, an ended one its process id.
  static bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }
  scratch::ScratchTree tree;
};

// The script echoes its input, then its directory, then its sorted environment. Tools outside the
// shell's default lookup are named by absolute path because PATH is not passed on.
TEST_F(DravikRunner, FrameInOutputBackInRootWithClearedEnvironment) {
  auto r = exchange_with_runner(script("cat; echo; pwd; /usr/bin/env | /usr/bin/sort\n"), tree.path(), "frame");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(WIFEXITED(r.value().wait_status) && WEXITSTATUS(r.value().wait_status) == 0);
  std::string out = r.value().stdout_bytes;
  EXPECT_EQ(out.substr(0, 6), "frame\n");
  EXPECT_NE(out.find(tree.path().native() + "\n"), std::string::npos) << out;
  // The two lines are searched for as one string, so after sorting no other variable may stand
  // between them.
  EXPECT_NE(out.find("LANG=C\nLC_ALL=C\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TZ=UTC\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
  EXPECT_EQ(out.find("PATH=/"), std::string::npos) << out;
  EXPECT_FALSE(r.value().wrote_stderr);
}

// The script fills both output pipes before it reads any of the 1 MiB frame. An exchange that
// wrote the whole frame first, or read one stream to its end before the other, would block forever
// on both sides.
TEST_F(DravikRunner, OutputIsDrainedButBounded) {
  // 40 MiB on standard output and 1 MiB on standard error, before reading.
  auto r = exchange_with_runner(
      script("/usr/bin/head -c 41943040 /dev/zero; /usr/bin/head -c 1048576 /dev/zero >&2; cat >/dev/null\n"),
      tree.path(), std::string(1 << 20, 'f'));
  ASSERT_TRUE(r.is_ok()) << r.error();
  // One byte beyond the limit is kept, enough for the transport check to see the excess without
  // storing all 40 MiB.
  EXPECT_EQ(r.value().stdout_bytes.size(), kTransportByteLimit + 1);
  EXPECT_TRUE(r.value().wrote_stderr);
  EXPECT_EQ(transport_contract(r.value()).error(),
            "installed DKQ runner violated the zero-status/empty-stderr transport contract");
}

// The 4 MiB frame is far larger than a pipe's buffer, so the write must still be under way when
// the script exits; a short frame might be accepted whole. The failure has to come back as an
// error, not as a SIGPIPE that ends the test.
TEST_F(DravikRunner, EarlyExitIsAWriteFailureAndLeavesNoChild) {
  auto r = exchange_with_runner(script("exit 0\n"), tree.path(), std::string(4 << 20, 'f'));
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "cannot write installed DKQ request: Broken pipe (os error 32)");
  EXPECT_TRUE(no_children());
}

// The runner closes its input but lives on for 30 seconds, so waiting alone after the failed write
// would stall. The exec before sleep makes it the direct child, with no shell in between.
TEST_F(DravikRunner, ClosedInputWhileAliveIsKilledAndReaped) {
  auto r = exchange_with_runner(script("exec 0<&-; exec sleep 30\n"), tree.path(), std::string(4 << 20, 'f'));
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "cannot write installed DKQ request: Broken pipe (os error 32)");
  EXPECT_TRUE(no_children());
}

// The file lacks the execute permission, so starting it fails. The error must come from the call
// itself, with no child left to reap.
TEST_F(DravikRunner, StartFailures) {
  tree.write("plain", "not a program");
  auto r = exchange_with_runner(tree / "plain", tree.path(), "x");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "cannot start installed DKQ runner: Permission denied (os error 13)");
  EXPECT_TRUE(no_children());
}

// Reading the frame first keeps the write from failing. The exchange then counts as successful,
// and judging the signal is left to transport_contract.
TEST_F(DravikRunner, SignalDeathIsReported) {
  auto r = exchange_with_runner(script("cat >/dev/null; kill -9 $$\n"), tree.path(), "x");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(WIFSIGNALED(r.value().wait_status));
}

}  // namespace
}  // namespace quarn::dravik
