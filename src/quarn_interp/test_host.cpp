// The test host's operations. Files are keyed by the path text exactly as
// the program wrote it; a directory exists only as a prefix of stored paths.
// Bytes are stored as written: a text read of bytes that are not UTF-8 is a
// failure, never a silently altered text.
#include "quarn_interp/test_host.h"

#include <algorithm>

#include "quarn_diag/utf8.h"
#include "quarn_value/stop_request.h"

namespace quarn::interp {

using value::Expected;
using value::unexpected;

namespace {

// The tail goes after the closing backtick: "cannot open", "a.txt" and ": not found" give "cannot
// open `a.txt`: not found".
std::string cannot(std::string_view what, std::string_view path, std::string_view tail = "") {
  std::string out(what);
  out += " `";
  out += path;
  out += "`";
  out += tail;
  return out;
}

}  // namespace

// Only a host that raised the stop request withdraws it, so the request does not outlive the run
// it was meant for.
TestHost::~TestHost() {
  if (cut_) value::withdraw_stop(value::STOP_OUTPUT_LIMIT);
}

void TestHost::print(std::string_view line) {
  if (cut_) return;
  // The 1 is the line feed. The count kept never passes the limit, so the subtraction cannot wrap:
  // with 10 bytes left, a line of 9 fits and one of 10 does not.
  if (line.size() + 1 > MAX_TEST_OUTPUT_BYTES - printed_bytes_) {
    cut_ = true;
    value::request_stop(value::STOP_OUTPUT_LIMIT);
    return;
  }
  printed_bytes_ += line.size() + 1;
  printed_.emplace_back(line);
}

// Ids start at 1 and are not reused, so opening one path twice gives two handles that close
// separately. A handle keeps the path, not the contents, so a read sees whatever was stored last.
Expected<value::ResourceId, std::string> TestHost::open(std::string_view path) {
  if (!files_.contains(std::string(path))) return unexpected(cannot("cannot open", path, ": not found"));
  open_[++last_] = Resource{std::string(path), false};
  return value::ResourceId{last_};
}

Expected<std::string, std::string> TestHost::read(value::ResourceId handle) {
  auto r = open_.find(handle.value);
  if (r == open_.end()) return unexpected(std::string("file is not open"));
  if (r->second.closed) return unexpected(std::string("file is closed"));
  auto f = files_.find(r->second.path);
  if (f == files_.end() || !diag::is_valid_utf8(f->second)) return unexpected(cannot("cannot read", r->second.path));
  return f->second;
}

Expected<void, std::string> TestHost::write(value::ResourceId handle, std::string_view s) {
  auto r = open_.find(handle.value);
  if (r == open_.end()) return unexpected(std::string("file is not open"));
  if (r->second.closed) return unexpected(std::string("file is closed"));
  // Replaces the whole contents; nothing is appended.
  files_[r->second.path] = s;
  return {};
}

// The entry stays, marked closed, so a later read or write reports "file is closed" and not "file
// is not open". Closing twice or closing an unknown handle does nothing.
void TestHost::close(value::ResourceId handle) {
  auto r = open_.find(handle.value);
  if (r != open_.end()) r->second.closed = true;
}

// Returns the time before the step: with a tick of 5 the calls give 0, 5, 10. With a tick of 0 the
// clock stands still.
uint64_t TestHost::now_millis() {
  uint64_t now = clock_;
  clock_ += tick_;
  return now;
}

Expected<std::vector<uint8_t>, std::string> TestHost::read_bytes(std::string_view path) {
  auto f = files_.find(std::string(path));
  if (f == files_.end()) return unexpected(cannot("cannot read", path));
  return std::vector<uint8_t>(f->second.begin(), f->second.end());
}

Expected<void, std::string> TestHost::write_bytes(std::string_view path, std::span<const uint8_t> bytes) {
  files_[std::string(path)] = std::string(bytes.begin(), bytes.end());
  return {};
}

Expected<std::vector<value::HostDirEntry>, std::string> TestHost::list_dir(std::string_view path) {
  std::string prefix;
  if (!path.empty() && path != ".") {
    prefix = path;
    // The slash keeps `ab.txt` out of a listing of `a`.
    if (prefix.back() != '/') prefix += '/';
  }
  std::vector<value::HostDirEntry> entries;
  auto named = [&](std::string_view name) {
    return std::find_if(entries.begin(), entries.end(), [&](const value::HostDirEntry& e) { return e.name == name; });
  };
  for (const auto& [key, contents] : files_) {
    if (!key.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(key).substr(prefix.size());
    if (rest.empty()) continue;
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      std::string_view dir = rest.substr(0, slash);
      // Many files below one directory add it once. A name that is both a file and a directory
      // stays a file, as the key `a/x` comes before `a/x/y`.
      if (named(dir) == entries.end()) entries.push_back(value::HostDirEntry{std::string(dir), "directory", {}});
      continue;
    }
    value::HostDirEntry file{std::string(rest), "file", static_cast<int64_t>(contents.size())};
    if (auto at = named(rest); at != entries.end())
      *at = std::move(file);
    else
      entries.push_back(std::move(file));
  }
  if (!entries.empty()) {
    // Key order is not name order: `a-b` sorts before `a/x`, yet the name `a` sorts before `a-b`.
    std::sort(entries.begin(), entries.end(),
              [](const value::HostDirEntry& a, const value::HostDirEntry& b) { return a.name < b.name; });
    return entries;
  }
  // A path that is itself a stored file, with nothing below it, lists as empty instead of failing.
  if (files_.contains(std::string(path))) return entries;
  return unexpected(cannot("cannot list", path));
}

Expected<value::Value, std::string> TestHost::extern_call(std::string_view module, std::string_view function,
                                                          std::vector<value::Value> args) {
  return extern_replay_.call_replay_sandbox(module, function, args);
}

}  // namespace quarn::interp
