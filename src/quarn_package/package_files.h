// File access of the package layer: whole-file reads that never block on or
// open anything but a regular file, and the one replacing writer (temporary
// sibling, flush to stable storage, rename) that every command writing a
// package file goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// Writes `text` to a dot-prefixed sibling of `path` created exclusively (named
// with the process id and the time), flushes it to stable storage and renames
// it over `path`. On failure the sibling is removed, the old file is left as
// it was, and the system's description of the failure is returned. The new
// file keeps the old one's permission bits; when `path` is a symbolic link,
// the file it finally names is replaced and the link stays.
data::Result<bool, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text);

// Replaces a file's content as `migrate` does: the new text goes to
// ".{name}.quarn-migrate-{pid}" beside it (flushed), the old file is kept as
// ".{name}.quarn-migrate-backup-{pid}" until the new one is renamed into
// place, and the backup is then removed. A backup already there fails with
// "stale migration backup `{backup}`". On failure the old file stays and
// neither sibling is left. Permission bits and links as above.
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
}  // namespace testing

}  // namespace quarn::package
