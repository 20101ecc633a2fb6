// The native lowering report: where it may go, what reserving it leaves
// behind, how it replaces an old report and what every failure restores.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <variant>

#include "artifact_plans.h"
#include "quarn_build/native_report.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using testing::ScratchTree;

// The session puts the process id into the names of its temporary and backup files, so tests build
// the same names from this.
std::string pid_text() { return std::to_string(::getpid()); }

// Two modules with one function on each backend. The second holds what is hard to write as JSON: a
// tab and quotes in the name, the largest 32-bit offset, and a line feed and a control character
// in the detail.
emit::NativeAttemptDecision sample_decision() {
  emit::NativeAttemptDecision d;
  d.entry_module = "main";
  d.selected_backend = "hybrid";
  d.selection_scope = "function";
  d.decline_reason = std::nullopt;
  d.decline_detail = std::nullopt;
  d.module_count = 2;
  d.contains_extern = false;
  // The order is module, path, name, span start, span end, backend, scope, decline reason and
  // decline detail. An absent reason or detail is written as null.
  d.functions.push_back({"main", "main.qrn", "add", 4, 41, "native", "function", std::nullopt, std::nullopt});
  d.functions.push_back(
      {"util", "util.qrn", "say\t\"hi\"", 0, 4294967295u, "boxed", "function", "string", "line\nfeed \x01"});
  return d;
}

// ADD_FAILURE records the message but does not return, so after a refusal the std::get below
// throws and ends the test. On success the session is moved out to the caller, who then owns the
// reservation.
NativeReportSession prepared(const fs::path& path, const std::optional<std::string>& out_dir = std::nullopt) {
  auto made = NativeReportSession::prepare(path.native(), out_dir);
  if (auto* message = std::get_if<std::string>(&made)) ADD_FAILURE() << *message;
  return std::move(std::get<NativeReportSession>(made));
}

// Returns the refusal text, or the marker "<prepared>" on success. In that case the session ends
// with this function and its temporary goes with it, so the call leaves no reservation behind.
std::string refusal(const std::string& path, const std::optional<std::string>& out_dir = std::nullopt) {
  auto made = NativeReportSession::prepare(path, out_dir);
  if (auto* message = std::get_if<std::string>(&made)) return *message;
  return "<prepared>";
}

TEST(NativeReportDocument, IsOneLineWithEveryKeyInOrder) {
  const std::string expected =
      "{\"schemaVersion\":\"quarn.native-lowering-report.v1\",\"toolchainVersion\":\"5.11.0\","
      "\"languageMode\":\"quarn-5.9\",\"command\":\"emit\",\"target\":\"rust\",\"requestedBackend\":\"native\","
      "\"selectedBackend\":\"hybrid\",\"selectionScope\":\"function\",\"declineReason\":null,\"declineDetail\":null,"
      "\"entryModule\":\"main\",\"moduleCount\":2,\"containsExtern\":false,\"functions\":["
      "{\"module\":\"main\",\"path\":\"main.qrn\",\"name\":\"add\",\"span\":{\"lo\":4,\"hi\":41},"
      "\"selectedBackend\":\"native\",\"selectionScope\":\"function\",\"declineReason\":null,\"declineDetail\":null},"
      "{\"module\":\"util\",\"path\":\"util.qrn\",\"name\":\"say\\t\\\"hi\\\"\",\"span\":{\"lo\":0,\"hi\":4294967295},"
      "\"selectedBackend\":\"boxed\",\"selectionScope\":\"function\",\"declineReason\":\"string\","
      "\"declineDetail\":\"line\\nfeed \\u0001\"}]}\n";
  EXPECT_EQ(native_report_document("emit", "rust", syntax::LangVersion::V5_9, sample_decision()), expected);

  emit::NativeAttemptDecision none;
  // A decision without functions must still give an empty list. The extern flag is turned on here
  // because the sample above covers only false.
  none.contains_extern = true;
  EXPECT_TRUE(native_report_document("build", "native", syntax::CURRENT, none)
                  .ends_with("\"moduleCount\":0,\"containsExtern\":true,\"functions\":[]}\n"));
}

TEST(NativeReportPaths, AbsoluteLexicalPathsFollowNoLink) {
  struct Row {
    const char* path;
    const char* cwd;
    const char* expected;
  } rows[] = {
      {"r.json", "/work", "/work/r.json"},         {"./a/../r.json", "/work", "/work/r.json"},
      {"../../../r.json", "/work", "/r.json"},     {"/x//y/./z/", "/work", "/x/y/z"},
      {"/", "/work", "/"},                         {"..", "/", "/"},
  };
  // Works on the text alone, with the working directory passed in. From /work, "../../../r.json"
  // reaches / after one step and stays there, giving /r.json; doubled and trailing slashes
  // disappear.
  for (const Row& r : rows) EXPECT_EQ(absolute_lexical_path(r.path, r.cwd), fs::path(r.expected)) << r.path;
}

TEST(NativeReportPrepare, EachCheckRefusesWithItsMessage) {
  ScratchTree t;
  const std::string root = t.path().native();
  // Writing this file also creates `out`. Together with `file` and `dir` that makes the three
  // entries expected at the end.
  t.write("out/keep", "");
  t.write("file", "");
  fs::create_directory(t / "dir");
  EXPECT_EQ(refusal(""), "`--native-report-json` requires a non-empty file path");
  // Both sides are normalized before they are compared: /x/../out/./r.json becomes /out/r.json,
  // although x does not exist.
  EXPECT_EQ(refusal(root + "/x/../out/./r.json", root + "/out"),
            "native report `" + root + "/out/r.json` must be outside managed output `" + root + "/out`");
  // The managed directory itself counts as inside it, with or without a trailing slash. `out` is
  // also a directory, yet this message is the one given, so the managed-output check comes before
  // the directory check.
  EXPECT_EQ(refusal(root + "/out", root + "/out/"),
            "native report `" + root + "/out` must be outside managed output `" + root + "/out`");
  EXPECT_EQ(refusal(root + "/dir"), "native report destination `" + root + "/dir` is a directory");
  EXPECT_EQ(refusal(root + "/missing/r.json"),
            "native report parent `" + root + "/missing` does not exist or is not a directory");
  // A parent that is a regular file gets the same message as one that does not exist.
  EXPECT_EQ(refusal(root + "/file/r.json"),
            "native report parent `" + root + "/file` does not exist or is not a directory");
  EXPECT_EQ(refusal(root + "/bad\xff.json"), "native report destination needs a UTF-8 file name");
  // Quotes and line feeds are named as they are.
  EXPECT_EQ(refusal(root + "/a \"b\"\nc/r.json"),
            "native report parent `" + root + "/a \"b\"\nc` does not exist or is not a directory");
  // Nothing was reserved by a refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 3);
}

TEST(NativeReportPrepare, OnlyTheManagedDirectoryItselfIsOffLimits) {
  ScratchTree t;
  // Only `outside` is created. `out` does not exist, so the comparison has to work for an output
  // directory that is yet to be made.
  fs::create_directory(t / "outside");
  // "outside" shares its first letters with "out" but is not inside it, and
  // an empty out-dir names no directory.
  EXPECT_EQ(refusal((t / "outside/r.json").native(), (t / "out").native()), "<prepared>");
  // Without the special case, an empty string could be taken for the working directory.
  EXPECT_EQ(refusal((t / "outside/r.json").native(), std::string()), "<prepared>");
}

TEST(NativeReportPrepare, LeftoversOfThisProcessBlock) {
  ScratchTree t;
  // Only a backup with this process's id has the name that the session would use, so the id must
  // match for the refusal to occur.
  t.write(".r.json.quarn-native-report-backup-" + pid_text(), "old");
  EXPECT_EQ(refusal((t / "r.json").native()),
            "stale native report backup `" + (t / (".r.json.quarn-native-report-backup-" + pid_text())).native() +
                "` exists");
  // With the backup gone, the next refusal can come only from the leftover temporary.
  fs::remove(t / (".r.json.quarn-native-report-backup-" + pid_text()));
  // A leftover temporary is never written through, not even as a link.
  fs::create_symlink(t / "victim", t / (".r.json.quarn-native-report-" + pid_text()));
  // Error 17 is EEXIST: the temporary is created exclusively, and an exclusive create fails on an
  // existing link even if its target is missing. A plain create would follow the link and make
  // `victim`, which the next check rules out.
  EXPECT_EQ(refusal((t / "r.json").native()), "cannot reserve native report `" +
                                                  (t / (".r.json.quarn-native-report-" + pid_text())).native() +
                                                  "`: File exists (os error 17)");
  EXPECT_FALSE(fs::exists(t / "victim"));
}

TEST(NativeReportPrepare, AReadOnlyParentRefusesTheReservation) {
  ScratchTree t;
  fs::create_directory(t / "ro");
  // The superuser is not held back by permission bits, so the attempt has to run as an ordinary
  // user who can reach the tree.
  testing::give_to_unprivileged(t.path());
  fs::permissions(t / "ro", fs::perms(0555));
  const fs::path report = t / "ro/r.json";
  // The lambda returns 0 for exactly the expected message and 1 for anything else, and that result
  // arrives here as `status`.
  const int status = testing::run_unprivileged([&] {
    auto made = NativeReportSession::prepare(report.native(), std::nullopt);
    const std::string* message = std::get_if<std::string>(&made);
    // The process id is read inside the lambda, so the expected name follows the process that runs
    // it.
    const std::string temp = (t / "ro" / (".r.json.quarn-native-report-" + std::to_string(::getpid()))).native();
    return message && *message == "cannot reserve native report `" + temp + "`: Permission denied (os error 13)"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(t / "ro"));
}

TEST(NativeReportSession, ReservesATemporaryThatADropRemoves) {
  ScratchTree t;
  {
    NativeReportSession session = prepared(t / "r.json");
    EXPECT_EQ(session.temp(), t / (".r.json.quarn-native-report-" + pid_text()));
    EXPECT_EQ(session.backup(), t / (".r.json.quarn-native-report-backup-" + pid_text()));
    EXPECT_TRUE(fs::is_regular_file(session.temp()));
    // The move hands over the reservation without touching the file. Both objects end with this
    // block, and the directory must then be empty.
    NativeReportSession moved = std::move(session);
    EXPECT_TRUE(fs::is_regular_file(moved.temp()));
  }
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(NativeReportSession, FinishInstallsTheDocumentAndLeavesNothingElse) {
  ScratchTree t;
  // The session must install exactly what this function produces; the wording itself is pinned by
  // the document test above.
  const std::string expected = native_report_document("build", "native", syntax::CURRENT, sample_decision());
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("build", "native", syntax::CURRENT, sample_decision());
    EXPECT_EQ(session.finish(), std::nullopt);
  }
  EXPECT_EQ(t.read("r.json"), expected);
  // The report gets ordinary creation rights, not the narrow ones of a private temporary file:
  // with a umask of 022 the mode is 0666 & ~0022 = 0644.
  EXPECT_EQ(testing::mode_of(t / "r.json"), 0666u & ~[] {
    // The umask can be read only by setting it, so it is put to 0 and restored at once. The
    // setting belongs to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }());
  // The single entry is r.json, so neither the temporary nor a backup remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, AnOldReportIsReplacedAndItsBackupRemovedLast) {
  ScratchTree t;
  t.write("r.json", "old report");
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    EXPECT_EQ(session.finish(), std::nullopt);
  }
  EXPECT_EQ(t.read("r.json"), native_report_document("emit", "rust", syntax::CURRENT, sample_decision()));
  // Counted after the session has ended: the old report went to a backup name, and that file must
  // be gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, ADanglingLinkIsReplacedNotFollowed) {
  ScratchTree t;
  // The link's target directory does not exist. An existence check that follows links would call
  // r.json absent, although the name is taken.
  fs::create_symlink(t / "elsewhere/target.json", t / "r.json");
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    EXPECT_EQ(session.finish(), std::nullopt);
  }
  EXPECT_FALSE(fs::is_symlink(t / "r.json"));
  EXPECT_EQ(t.read("r.json"), native_report_document("emit", "rust", syntax::CURRENT, sample_decision()));
  // Writing through the link would need `elsewhere`; its absence shows that the link itself was
  // replaced.
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, WithoutOneUsefulCaptureNothingIsInstalled) {
  ScratchTree t;
  t.write("r.json", "old report");
  {
    // The block matters: the session must end and drop its temporary before the next one, because
    // both use the same name within this process.
    NativeReportSession session = prepared(t / "r.json");
    EXPECT_EQ(session.finish(), "native lowering completed without report facts");
  }
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    // Even an identical second capture spoils the session. The call itself returns nothing to
    // check, so the error appears at finish().
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    EXPECT_EQ(session.finish(), "native lowering was captured more than once");
  }
  EXPECT_EQ(t.read("r.json"), "old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, AFinishedSessionCannotWriteAgain) {
  ScratchTree t;
  NativeReportSession session = prepared(t / "r.json");
  session.capture("emit", "rust", syntax::CURRENT, sample_decision());
  ASSERT_EQ(session.finish(), std::nullopt);
  // The captured facts do not permit a second install; once finish() has succeeded the reservation
  // is closed, with a message of its own.
  EXPECT_EQ(session.finish(), "native report reservation is already closed");
}

TEST(NativeReportSession, AFailedInstallPutsTheOldReportBack) {
  ScratchTree t;
  t.write("r.json", "old report");
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    fs::remove(session.temp());  // the rename of the temporary now fails
    // By the time the rename fails the old report has been moved aside, so finish() must move it
    // back. The error is that of the missing temporary.
    EXPECT_EQ(session.finish(),
              "cannot install native report `" + (t / "r.json").native() + "`: No such file or directory (os error 2)");
  }
  EXPECT_EQ(t.read("r.json"), "old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, AnOldReportThatCannotBeMovedAsideStays) {
  ScratchTree t;
  t.write("r.json", "old report");
  {
    NativeReportSession session = prepared(t / "r.json");
    session.capture("emit", "rust", syntax::CURRENT, sample_decision());
    // Creates the backup path as a directory holding a file. This has to follow prepare(), which
    // refuses to start when the backup name already exists.
    t.write(session.backup().filename().native() + "/x", "");  // a directory no file renames over
    const std::string message = session.finish().value_or("");
    // Compares only the beginning of the message, leaving the system's error text open.
    EXPECT_EQ(message.rfind("cannot preserve previous native report `" + (t / "r.json").native() + "`: ", 0), 0u)
        << message;
    // The blocking directory was made by the test and not by the session, so the test removes it
    // before counting entries.
    fs::remove_all(session.backup());
  }
  EXPECT_EQ(t.read("r.json"), "old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(NativeReportSession, AFailingWriteLeavesTheOldReportAndNoTemporary) {
  ScratchTree t;
  t.write("r.json", "old report");
  const fs::path report = t / "r.json";
  // A child process takes the file size limit, because the hard limit is lowered too and an
  // unprivileged process cannot raise it again.
  const pid_t child = ::fork();
  if (child == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // EFBIG, error 27, which the session can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes, as soft and hard limit, is far less than any report document, so the write
    // cannot complete.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::optional<std::string> message;
    {
      // The inner block ends the session before _exit, which runs no destructors; otherwise the
      // temporary would stay behind. Leaving through _exit also keeps the child from removing the
      // scratch tree that the parent still checks.
      auto made = NativeReportSession::prepare(report.native(), std::nullopt);
      // Exit code 2 marks a failed preparation, apart from 1 for a wrong message and 0 for the
      // expected one.
      if (!std::holds_alternative<NativeReportSession>(made)) ::_exit(2);
      NativeReportSession& session = std::get<NativeReportSession>(made);
      session.capture("emit", "rust", syntax::CURRENT, sample_decision());
      message = session.finish();
    }
    ::_exit(message == "cannot write native report `" + report.native() + "`: File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(t.read("r.json"), "old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quarn::build
