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

}  // namespace quarn::package
