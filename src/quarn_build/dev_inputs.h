// What the development server watches: a snapshot of the package's inputs
// (its manifest and lockfile, every `.qrn` source below the root, every file
// the [web] table declares) by size and modification time, taken again every
// poll; and when a rebuild is due after the last change seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

// One input: its path relative to the package root, its size and its
// modification time in nanoseconds since the Unix epoch.
struct InputStamp {
  std::string path;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
  bool operator==(const InputStamp&) const = default;
};

// The directories the source walk passes over wherever they are.
inline constexpr std::string_view kSkippedSourceDirs[] = {"node_modules", ".quarn", "target", "vendor", ".git"};

// The snapshot of one package's inputs, sorted by path without duplicates:
// `quarn.toml` and `quarn.lock` at the root; every regular file whose name
// has the extension "qrn" below the root, in directories other than the
// skipped ones; every regular file at or below a declared path. Links are
// never followed and other kinds of file are passed over; an entry that
// cannot be read or whose time is before the epoch is left out. Taking it
// again reuses the memory of the last one, so a poll allocates nothing
// while nothing changes.
class InputSnapshot {
 public:
  InputSnapshot(std::filesystem::path root, std::vector<std::string> declared);

  // Looks at every input again; true when the list differs from the one
  // kept (in length, or in any entry's path, size or time), which it then
  // replaces.
  bool refresh();
  std::span<const InputStamp> stamps() const { return {kept_.data(), kept_used_}; }

 private:
  // Fills `fresh_` and `order_` with a new look.
  void take();
  // Copies the new look into `kept_`.
  void keep();
  // The files below the directory `top` (relative to the root): `.qrn`
  // sources outside the skipped directories, or every regular file.
  void walk(std::string_view top, bool sources);
  // Records the file `name` of the directory `dir` as `parent/name` when
  // it is a regular file (`follow`: after following a link).
  void add(int dir, const char* name, std::string_view parent, bool follow);
  std::string& next_pending();

  std::filesystem::path root_;
  std::vector<std::string> declared_;
  // The vectors keep the strings of earlier looks past their used counts,
  // so a look overwrites them in place; a look's entries stay where the walk
  // put them and are ordered through `order_`, so no string ever moves.
  std::vector<InputStamp> kept_, fresh_;
  size_t kept_used_ = 0, fresh_used_ = 0;
  std::vector<uint32_t> order_;  // the distinct entries of `fresh_`, by path
  size_t order_used_ = 0;
  std::vector<std::string> pending_;  // directories still to list
  size_t pending_used_ = 0;
  std::string current_;        // the directory being listed
  std::vector<char> listing_;  // its entries as the system gives them
  int root_fd_ = -1;
};

// When the rebuild after a change is due: once the last change seen is at
// least 180 ms old by the wall clock. Each change seen marks the time
// again, so a burst of saves is built once; a clock that went back keeps
// the rebuild waiting.
class RebuildSchedule {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr std::chrono::milliseconds kSettle{180};

  void changed(Time now) {
    marked_ = now;
    pending_ = true;
  }
  bool due(Time now) const { return pending_ && now - marked_ >= kSettle; }
  bool pending() const { return pending_; }
  void clear() { pending_ = false; }

 private:
  Time marked_{};
  bool pending_ = false;
};

}  // namespace quarn::build
