// The native host's operations: the resource table, the messages the
// program sees (naming the path exactly as the program gave it), and the
// capability checks made before every file access.
#include "quarn_host_native/native_host.h"

#include <time.h>

#include <cerrno>

#include "quarn_diag/os_error.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/utf8.h"
#include "quarn_host_native/file_access.h"

namespace quarn::host_native {

using value::Expected;
using value::unexpected;

namespace {

// Readings count from an arbitrary origin, so only a difference between two of them means
// anything: the constructor keeps one in start_ns_ and now_millis subtracts it. Unlike the wall
// clock, this one doesn't jump when the system time is set.
uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes before the multiplication so that the product is computed in 64 unsigned bits.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string quoted(std::string_view path) {
  std::string out = "`";
  out += path;
  out += "`";
  return out;
}

std::string cannot_open(std::string_view path, std::string_view why) {
  return "cannot open " + quoted(path) + ": " + std::string(why);
}

// The program's text of a failed access (`verb` names the operation), with
// the path as the program gave it. A missing file is "not found" only where
// the program could not tell it from a refused open.
std::string message(const FsError& e, std::string_view shown, std::string_view verb) {
  // The verb reaches only the Os text. A file that vanished after it was opened therefore still
  // reads "cannot open ...: not found" when a later read or write fails.
  switch (e.kind) {
    case FsError::NotFound: return cannot_open(shown, "not found");
    case FsError::Outside: return cannot_open(shown, "resolves outside package fs capabilities");
    case FsError::TooLarge:
      return "cannot read " + quoted(shown) + ": larger than " + std::to_string(diag::MAX_SOURCE_LEN) + " bytes";
    case FsError::Os: break;
  }
  return "cannot " + std::string(verb) + " " + quoted(shown) + ": " + diag::os_error_text(e.err);
}

}  // namespace

// The streams live on the heap because StandardStreams registers its own address for the flush
// before exit; moving the host moves the pointer and leaves that address valid. With caps_ left
// empty the host is unconfined.
NativeHost::NativeHost(StdFds fds) : start_ns_(monotonic_ns()), streams_(std::make_unique<StandardStreams>(fds)) {}

NativeHost NativeHost::with_fs_capabilities(std::string_view base, const std::vector<std::string>& read_roots,
                                            const std::vector<std::string>& write_roots, StdFds fds) {
  NativeHost host(fds);
  FsCaps caps;
  // The base is normalised first because the roots, and later each program path, are joined onto
  // it. Access is decided by comparing text, so both sides need the same form: base "/pkg/." and
  // root "data/" give "/pkg/data". If both lists are empty, resolve_open refuses every path.
  caps.base = normalize_path(base);
  for (const std::string& r : read_roots) caps.read_roots.push_back(normalize_under(caps.base, r));
  for (const std::string& r : write_roots) caps.write_roots.push_back(normalize_under(caps.base, r));
  host.caps_ = std::move(caps);
  return host;
}

// This returns a reference to the same host, not a new one, so a caller chaining on a temporary
// must move the result into a host before the full expression ends.
NativeHost&& NativeHost::with_extern_replay(value::ExternReplayStore store) && {
  extern_replay_ = std::move(store);
  return std::move(*this);
}

NativeHost::~NativeHost() {
  // A moved-from host has a null streams_ and nothing to flush.
  if (streams_) streams_->flush_out();
}

// This is the purely textual gate; links are dealt with later by the file operations. It succeeds
// when either right is held, so callers must still test the flag for their own operation.
Expected<NativeHost::Resolved, std::string> NativeHost::resolve_open(std::string_view path) const {
  Resolved r;
  if (!caps_) {
    r.target = std::string(path);
  } else {
    r.target = normalize_under(caps_->base, path);
    r.read_allowed = allowed(r.target, caps_->read_roots);
    r.write_allowed = allowed(r.target, caps_->write_roots);
    if (!r.read_allowed && !r.write_allowed)
      return unexpected(cannot_open(path, "not permitted by package fs capabilities"));
  }
  // The empty path (the relative base itself) is the current directory.
  if (r.target.empty()) r.target = ".";
  return r;
}

// An empty optional becomes a null pointer at the callers and means no confinement. A confined
// host whose roots all drop out still yields a present but empty list, so it never turns into an
// unconfined one.
std::optional<CanonicalRoots> NativeHost::confined_to(std::vector<std::string> FsCaps::*roots) const {
  if (!caps_) return std::nullopt;
  return canonical_roots(caps_->base, (*caps_).*roots);
}

void NativeHost::print(std::string_view line) { streams_->out_line(line); }

// No descriptor is kept: the resource is a table entry, and each later read or write goes back to
// the file through the stored target.
Expected<value::ResourceId, std::string> NativeHost::open(std::string_view path) {
  auto resolved = resolve_open(path);
  if (!resolved) return unexpected(std::move(resolved).error());
  const Resolved& r = *resolved;
  std::optional<CanonicalRoots> canon;
  if (caps_) {
    // Every root that admits the target, so a file reached through a link
    // counts as inside when it lands under any of them.
    std::vector<std::string> roots;
    if (r.read_allowed) roots = caps_->read_roots;
    // The union serves the probe alone. Reading and writing are later confined to their own lists,
    // so a successful open does not promise that either will succeed.
    if (r.write_allowed) roots.insert(roots.end(), caps_->write_roots.begin(), caps_->write_roots.end());
    canon = canonical_roots(caps_->base, roots);
  }
  FsResult<void> there = probe(r.target, canon ? &*canon : nullptr);
  if (!there) return unexpected(message(there.error(), path, "open"));
  // Ids start at 1 and are not reused, since closed entries stay in the table.
  const uint64_t id = ++next_;
  files_[id] = OpenFile{std::string(path), r.target, r.read_allowed, r.write_allowed, false};
  return value::ResourceId{id};
}

// The returned pointer leads into files_; map nodes stay put when others are inserted and no entry
// is erased, so it remains valid during the operation.
Expected<const NativeHost::OpenFile*, std::string> NativeHost::usable(value::ResourceId handle, bool writing) const {
  auto it = files_.find(handle.value);
  if (it == files_.end()) return unexpected(std::string("file is not open"));
  const OpenFile& f = it->second;
  if (f.closed) return unexpected(std::string("file is closed"));
  if (writing && !f.write_allowed) return unexpected(std::string("file is not writable by package fs capabilities"));
  if (!writing && !f.read_allowed) return unexpected(std::string("file is not readable by package fs capabilities"));
  return &f;
}

// There is no read position: every call returns the whole file as it is at that moment.
Expected<std::string, std::string> NativeHost::read(value::ResourceId handle) {
  auto file = usable(handle, false);
  if (!file) return unexpected(std::move(file).error());
  const OpenFile& f = **file;
  std::optional<CanonicalRoots> canon = confined_to(&FsCaps::read_roots);
  FsResult<std::string> text = read_file(f.target, canon ? &*canon : nullptr);
  if (!text) return unexpected(message(text.error(), f.shown, "read"));
  if (!diag::is_valid_utf8(*text)) return unexpected(std::string("stream did not contain valid UTF-8"));
  // The text sits inside another Expected, so without the move it would be copied.
  return std::move(*text);
}

// Each write replaces the whole content; after two writes through one handle only the second text
// remains.
Expected<void, std::string> NativeHost::write(value::ResourceId handle, std::string_view s) {
  auto file = usable(handle, true);
  if (!file) return unexpected(std::move(file).error());
  const OpenFile& f = **file;
  std::optional<CanonicalRoots> canon = confined_to(&FsCaps::write_roots);
  FsResult<void> done = write_file(f.target, s, canon ? &*canon : nullptr);
  if (!done) return unexpected(message(done.error(), f.shown, "write"));
  return {};
}

void NativeHost::close(value::ResourceId handle) {
  auto it = files_.find(handle.value);
  // Marking the entry instead of erasing it lets usable tell "file is closed" from "file is not
  // open". Unknown handles and repeated closes are ignored.
  if (it != files_.end()) it->second.closed = true;
}

// The division truncates: 1999999 ns after the start is 1 ms.
uint64_t NativeHost::now_millis() { return (monotonic_ns() - start_ns_) / 1000000u; }

void NativeHost::defer_error(std::string_view rendered) {
  std::string line = "deferred action error: ";
  line += rendered;
  line += '\n';
  streams_->err(line);
}

Expected<std::string, std::string> NativeHost::input() { return streams_->input(); }

Expected<std::vector<uint8_t>, std::string> NativeHost::read_bytes(std::string_view path) {
  auto resolved = resolve_open(path);
  if (!resolved) return unexpected(std::move(resolved).error());
  // A path under a write root alone passes resolve_open and is stopped here.
  if (!resolved->read_allowed)
    return unexpected("cannot read " + quoted(path) + ": not permitted by package fs capabilities");
  std::optional<CanonicalRoots> canon = confined_to(&FsCaps::read_roots);
  FsResult<std::string> data = read_file(resolved->target, canon ? &*canon : nullptr);
  if (!data) {
    // Only `open` answers "not found"; here a missing file is the
    // system's own error.
    if (data.error().kind == FsError::NotFound) return unexpected(message(FsError{FsError::Os, ENOENT}, path, "read"));
    return unexpected(message(data.error(), path, "read"));
  }
  // The bytes are returned unchecked; only read demands UTF-8.
  return std::vector<uint8_t>(data->begin(), data->end());
}

Expected<void, std::string> NativeHost::write_bytes(std::string_view path, std::span<const uint8_t> bytes) {
  auto resolved = resolve_open(path);
  if (!resolved) return unexpected(std::move(resolved).error());
  if (!resolved->write_allowed)
    return unexpected("cannot write " + quoted(path) + ": not permitted by package fs capabilities");
  // The view borrows the caller's bytes without copying; an empty span leaves an empty file.
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<CanonicalRoots> canon = confined_to(&FsCaps::write_roots);
  FsResult<void> done = write_file(resolved->target, data, canon ? &*canon : nullptr);
  if (!done) return unexpected(message(done.error(), path, "write"));
  return {};
}

Expected<std::vector<value::HostDirEntry>, std::string> NativeHost::list_dir(std::string_view path) {
  auto resolved = resolve_open(path);
  if (!resolved) return unexpected(std::move(resolved).error());
  // Listing needs the read right; there is no separate one for directories.
  if (!resolved->read_allowed)
    return unexpected("cannot list " + quoted(path) + ": not permitted by package fs capabilities");
  std::optional<CanonicalRoots> canon = confined_to(&FsCaps::read_roots);
  FsResult<std::vector<value::HostDirEntry>> entries = list_directory(resolved->target, canon ? &*canon : nullptr);
  if (!entries) return unexpected(message(entries.error(), path, "list"));
  return std::move(*entries);
}

Expected<value::Value, std::string> NativeHost::extern_call(std::string_view module, std::string_view function,
                                                            std::vector<value::Value> args) {
  // The replay store gives every answer, and it is the empty one until with_extern_replay sets
  // another.
  return extern_replay_.call_replay_sandbox(module, function, args);
}

}  // namespace quarn::host_native
