// File access of the package layer: whole-file reads that never block on or
// open anything but a regular file, and the one replacing writer (temporary
// sibling, flush to stable storage, rename) that every command writing a
// package file goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn_data/hash.h"
#include "quarn_data/result.h"

namespace quarn::package {

// The bytes of a regular file, or the system's description of the failure.
// The file is opened non-blocking and its type checked on the open handle, so
// a FIFO, socket or device is refused without waiting on it.
data::Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Streams a regular file: `on_size` receives its size before any byte, then
// `on_chunk` receives the bytes in order. A file whose length changes while
// it is read fails ("file changed while it was read").
data::Result<bool, std::string> stream_file(const std::filesystem::path& path,
                                            const std::function<void(uint64_t)>& on_size,
                                            const std::function<void(std::string_view)>& on_chunk);

// As read_file_bytes, and the bytes must be valid UTF-8.
data::Result<std::string, std::string> read_text_file(const std::filesystem::path& path);

// What a regular file held when it was read: which file it was, its size,
// its modification time and a digest of its bytes. A replacement given a
// stamp first makes sure that the file is still what was read.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_sec = 0, modified_nsec = 0;
  data::Sha256Digest digest{};
};

// As read_text_file, and `stamp` receives what the file held as it was read.
data::Result<std::string, std::string> read_text_file(const std::filesystem::path& path, FileStamp& stamp);

// What a replacement does with a symbolic link at the name it replaces:
// rewrite the file the link finally names (a user's file reached through
// the link), or replace the link itself with the new file (a file the
// toolchain owns, which must never be written anywhere else).
enum class AtLink { Follow, Replace };

// Writes `text` to a dot-prefixed sibling of `path` created exclusively
// (".NAME.PID.NANOS.tmp"), flushes it to stable storage and renames it over
// `path`. On failure the sibling is removed, the old file is left as it was,
// and the system's description of the failure is returned; on SIGINT,
// SIGTERM or SIGHUP the sibling is removed too, and siblings that dead
// processes left beside the same file are removed first. The new file
// keeps the old one's permission bits. Refused before anything is written:
// a file the user may not write ("`{path}` is read-only") and a file with
// more than one hard link (a rename would split them). With `read_as`, the
// file is replaced only while it is still what that stamp says, checked
// just before the rename: a file written meanwhile (by an editor saving, a
// tool appending) keeps what was written, and the failure says so. The
// value is true when `AtLink::Replace` replaced a symbolic link.
data::Result<bool, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                        AtLink at_link = AtLink::Follow,
                                                        const FileStamp* read_as = nullptr);

// One file of an edit that spans several: the file (a link is followed, as
// `AtLink::Follow` does), its new text, and optionally the stamp it was read
// with.
struct FileReplacement {
  std::filesystem::path path;
  std::string_view text;
  const FileStamp* read_as = nullptr;
};

// Which file of an edit failed, why, and how many files before it were in
// place already (only a failed rename, after every check, leaves any).
struct ReplacementFailure {
  size_t index = 0;
  std::string message;
  size_t replaced = 0;
};

// Replaces several files as one edit, each as replace_file_atomically
// does: every new text is written to its temporary, and every file checked
// (its refusals, and its stamp), before the first is renamed into place,
// so a file that is refused, or that changed since it was read, leaves all
// of them as they were.
std::optional<ReplacementFailure> replace_files_together(std::span<const FileReplacement> files);

// Replaces a file's content as `migrate` does: the new text goes to
// ".{name}.quarn-migrate-{pid}" beside it (flushed), the old file is kept as
// ".{name}.quarn-migrate-backup-{pid}" until the new one is renamed into
// place, and the backup is then removed. A backup already there fails with
// "stale migration backup `{backup}`". On failure the old file stays and
// neither sibling is left. Permission bits, links and refusals as above.
data::Result<bool, std::string> write_atomic_text(const std::filesystem::path& path, std::string_view text);

// Renames `from` to `to` (rename(2)); 0 or the error number. Every rename of
// the package writers goes through it.
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's description of an error number.
std::string errno_text(int err);

namespace testing {
// Makes the `nth` file step from now fail with `err` (a step is one write of
// a replacing writer's temporary file, one link or one rename; counted from
// 1), so tests can show what a failure at each step leaves behind. 0 disarms.
void fail_file_step(int nth, int err);
// Raises `signal` at the `nth` file step instead, as a user's Ctrl-C would.
void signal_at_file_step(int nth, int signal);
}  // namespace testing

}  // namespace quarn::package
