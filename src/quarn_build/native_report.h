// The reservation behind `--native-report-json`: the report's temporary file
// is made before the command runs, receives the native backend's decision
// during it, and is installed over the destination atomically only after the
// command succeeded. A session that is dropped unfinished removes its
// temporary file; an old report is never lost.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_emit/native_decision.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::build {

// `path` made absolute against `cwd` and normalised by its text alone: "."
// components dropped, ".." removing the component before it (never above
// the root), repeated and trailing separators gone. No link is followed.
std::filesystem::path absolute_lexical_path(const std::filesystem::path& path, const std::filesystem::path& cwd);

// The report document: one JSON object on one line, then a line feed.
std::string native_report_document(std::string_view command, std::string_view target, syntax::LangVersion language,
                                   const emit::NativeAttemptDecision& decision);

class NativeReportSession {
 public:
  // Checks the destination and reserves its temporary file. `managed_out_dir`
  // is the command's `--out-dir`: the report may not lie inside it. The
  // message of the first failing check otherwise.
  static std::variant<NativeReportSession, std::string> prepare(std::string_view path,
                                                                const std::optional<std::string>& managed_out_dir);

  NativeReportSession(NativeReportSession&& other) noexcept;
  NativeReportSession& operator=(NativeReportSession&&) = delete;
  NativeReportSession(const NativeReportSession&) = delete;
  NativeReportSession& operator=(const NativeReportSession&) = delete;
  ~NativeReportSession();

  // The first capture is kept; a later one only marks the session, and
  // `finish` then fails.
  void capture(std::string_view command, std::string_view target, syntax::LangVersion language,
               emit::NativeAttemptDecision decision);

  // Writes, syncs and installs the document; the message when that failed
  // (the previous report is then back in place).
  std::optional<std::string> finish();

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temp() const { return temp_; }
  const std::filesystem::path& backup() const { return backup_; }

 private:
  struct Capture {
    std::string target;
    emit::NativeAttemptDecision decision;
  };

  NativeReportSession() = default;

  std::filesystem::path destination_, temp_, backup_;
  std::optional<Capture> capture_;
  std::string command_;
  syntax::LangVersion language_ = syntax::CURRENT;
  int fd_ = -1;
  bool captured_twice_ = false;
  bool pending_ = false;
};

}  // namespace quarn::build
