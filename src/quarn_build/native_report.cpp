// Reserving, filling and installing the native lowering report.
#include "quarn_build/native_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "quarn_build/artifact_fs.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag/str_cat.h"
#include "quarn_diag/utf8.h"

namespace quarn::build {

namespace fs = std::filesystem;

// Splits the joined text at each slash and keeps a stack of components, popping one for "..". With
// cwd `/w/a`, the path `../b//c.json` joins to `/w/a/../b//c.json`: `a` is pushed and popped, the
// empty part is skipped, and the result is `/w/b/c.json`. The stacked views point into `joined`,
// which must stay unchanged until `out` is built.
fs::path absolute_lexical_path(const fs::path& path, const fs::path& cwd) {
  const std::string& given = path.native();
  std::string joined = given.starts_with('/') ? given : cwd.native() + "/" + given;
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to pop, so `/../x` becomes `/x`.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? fs::path("/") : fs::path(out);
}

namespace {

// An absent value is written as `null`, so its key still appears in the document.
void push_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) diag::push_json_string(out, *text);
  else out += "null";
}

// The leading comma means a member must already stand in the object. The key is not escaped, so it
// has to be plain text such as the literals passed here.
void push_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// The four keys a decision shares with each of its functions.
void push_selection(std::string& out, std::string_view backend, std::string_view scope,
                    const std::optional<std::string>& reason, const std::optional<std::string>& detail) {
  push_key(out, "selectedBackend");
  diag::push_json_string(out, backend);
  push_key(out, "selectionScope");
  diag::push_json_string(out, scope);
  push_key(out, "declineReason");
  push_optional(out, reason);
  push_key(out, "declineDetail");
  push_optional(out, detail);
}

// `prefix {path}` between backquotes, then `: {os error}` when one is given.
std::string about(std::string_view what, const fs::path& path, int err = 0) {
  std::string text = diag::str_cat({what, " `", path.native(), "`"});
  if (err != 0) text += ": " + diag::os_error_text(err);
  return text;
}

// A single write may take only part of the bytes, so the loop drops what was accepted and goes on
// with the rest. A call interrupted by a signal is retried; `err` is set only when false is
// returned.
bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Compares whole components, so `/out-2/r.json` is not inside `/out`, as a text prefix test would
// claim. A path equal to `dir` counts as inside. Both paths must already be normalised, since a
// ".." would be compared as an ordinary name.
bool is_inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p)
    if (p == path.end() || *p != *d) return false;
  return true;
}

}  // namespace

std::string native_report_document(std::string_view command, std::string_view target, syntax::LangVersion language,
                                   const emit::NativeAttemptDecision& decision) {
  std::string out = "{\"schemaVersion\":\"quarn.native-lowering-report.v1\",\"toolchainVersion\":\"5.11.0\"";
  push_key(out, "languageMode");
  diag::push_json_string(out, diag::str_cat({"quarn-", syntax::as_str(language)}));
  push_key(out, "command");
  diag::push_json_string(out, command);
  push_key(out, "target");
  diag::push_json_string(out, target);
  out += ",\"requestedBackend\":\"native\"";
  push_selection(out, decision.selected_backend, decision.selection_scope, decision.decline_reason,
                 decision.decline_detail);
  push_key(out, "entryModule");
  diag::push_json_string(out, decision.entry_module);
  push_key(out, "moduleCount");
  out += std::to_string(decision.module_count);
  push_key(out, "containsExtern");
  out += decision.contains_extern ? "true" : "false";
  out += ",\"functions\":[";
  for (size_t i = 0; i < decision.functions.size(); ++i) {
    const emit::NativeFunctionDecision& f = decision.functions[i];
    // The first element goes without a comma; with no functions the array stays `[]`.
    out += i == 0 ? "{\"module\":" : ",{\"module\":";
    diag::push_json_string(out, f.module);
    push_key(out, "path");
    diag::push_json_string(out, f.path);
    push_key(out, "name");
    diag::push_json_string(out, f.name);
    out += diag::str_cat({",\"span\":{\"lo\":", std::to_string(f.span_lo), ",\"hi\":", std::to_string(f.span_hi), "}"});
    push_selection(out, f.selected_backend, f.selection_scope, f.decline_reason, f.decline_detail);
    out += '}';
  }
  out += "]}\n";
  return out;
}

// The checks run before anything is created, so a refused path leaves no file behind. Reserving
// the temporary file comes last.
std::variant<NativeReportSession, std::string> NativeReportSession::prepare(
    std::string_view path, const std::optional<std::string>& managed_out_dir) {
  if (path.empty()) return std::string("`--native-report-json` requires a non-empty file path");
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return "cannot resolve current dir: " + diag::os_error_text(ec.value());
  NativeReportSession session;
  session.destination_ = absolute_lexical_path(fs::path(std::string(path)), cwd);
  const fs::path& destination = session.destination_;
  if (managed_out_dir && !managed_out_dir->empty()) {
    const fs::path dir = absolute_lexical_path(fs::path(*managed_out_dir), cwd);
    if (is_inside(destination, dir))
      return diag::str_cat({about("native report", destination), " must be outside ", about("managed output", dir)});
  }
  // A destination that cannot be inspected, for example because it does not exist yet, passes this
  // check.
  const auto followed = stat_path(destination);
  if (followed && S_ISDIR(followed.value().st_mode)) return about("native report destination", destination) + " is a directory";
  if (destination == destination.root_path()) return std::string("native report destination has no parent");
  const fs::path parent = destination.parent_path();
  const auto parent_st = stat_path(parent);
  if (!parent_st || !S_ISDIR(parent_st.value().st_mode))
    return about("native report parent", parent) + " does not exist or is not a directory";
  const std::string name = destination.filename().native();
  if (!diag::is_valid_utf8(name)) return std::string("native report destination needs a UTF-8 file name");
  const std::string pid = std::to_string(process_id());
  // Both working names sit beside the destination, because a rename cannot cross file systems. For
  // `report.json` and process 42 the temporary file is `.report.json.quarn-native-report-42`.
  session.temp_ = parent / diag::str_cat({".", name, ".quarn-native-report-", pid});
  session.backup_ = parent / diag::str_cat({".", name, ".quarn-native-report-backup-", pid});
  // `finish` renames the old report onto this name, which would silently replace a file already
  // there.
  if (lstat_path(session.backup_)) return about("stale native report backup", session.backup_) + " exists";
  // O_EXCL makes the open fail if the name exists, so the session owns the file it later writes
  // and unlinks. O_CLOEXEC keeps the descriptor out of programs the command executes.
  const int fd = ::open(session.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return about("cannot reserve native report", session.temp_, errno);
  session.fd_ = fd;
  // Set only once the file is ours; earlier, the destructor could unlink a file this session did
  // not create.
  session.pending_ = true;
  return session;
}

// The source gives up the descriptor and the pending mark. Otherwise its destructor, which runs
// when `prepare` returns its local session, would close the file and remove the reservation.
NativeReportSession::NativeReportSession(NativeReportSession&& other) noexcept
    : destination_(std::move(other.destination_)),
      temp_(std::move(other.temp_)),
      backup_(std::move(other.backup_)),
      capture_(std::move(other.capture_)),
      command_(std::move(other.command_)),
      language_(other.language_),
      fd_(std::exchange(other.fd_, -1)),
      captured_twice_(other.captured_twice_),
      pending_(std::exchange(other.pending_, false)) {}

NativeReportSession::~NativeReportSession() {
  if (fd_ >= 0) ::close(fd_);
  if (pending_) ::unlink(temp_.c_str());
}

void NativeReportSession::capture(std::string_view command, std::string_view target, syntax::LangVersion language,
                                  emit::NativeAttemptDecision decision) {
  if (capture_) {
    captured_twice_ = true;
    return;
  }
  capture_ = Capture{std::string(target), std::move(decision)};
  command_ = command;
  language_ = language;
}

// The document goes to the temporary file first and the destination is touched only after a
// successful sync. An error return leaves `pending_` set, so the destructor removes the temporary
// file.
std::optional<std::string> NativeReportSession::finish() {
  if (captured_twice_) return "native lowering was captured more than once";
  if (!capture_) return "native lowering completed without report facts";
  const std::string document = native_report_document(command_, capture_->target, language_, capture_->decision);
  // Taking the descriptor out of the member keeps the destructor from closing it a second time.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return "native report reservation is already closed";
  int err = 0;
  if (!write_all(fd, document, err)) {
    ::close(fd);
    return about("cannot write native report", destination_, err);
  }
  // Syncing before the rename keeps a crash from leaving the final name on a file whose contents
  // never reached the disk.
  if (::fsync(fd) != 0) {
    // Saved first, since `close` may overwrite errno.
    err = errno;
    ::close(fd);
    return about("cannot sync native report", destination_, err);
  }
  ::close(fd);
  const bool had_old = static_cast<bool>(lstat_path(destination_));
  if (had_old && std::rename(destination_.c_str(), backup_.c_str()) != 0)
    return about("cannot preserve previous native report", destination_, errno);
  if (std::rename(temp_.c_str(), destination_.c_str()) != 0) {
    // Saved before the restoring rename, which may change errno.
    err = errno;
    if (had_old) (void)std::rename(backup_.c_str(), destination_.c_str());
    return about("cannot install native report", destination_, err);
  }
  // The old report is deleted only now that the new one holds the destination name.
  if (had_old) ::unlink(backup_.c_str());
  // The temporary name was renamed away, so the destructor has nothing left to unlink.
  pending_ = false;
  return std::nullopt;
}

}  // namespace quarn::build
