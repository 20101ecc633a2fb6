// A host double for tests: files and read failures are scripted, printed
// lines and every file operation are recorded, and open handles are tracked
// so that a test can check that each one was closed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_value/call.h"

namespace quarn::value::testing {

class ScriptedHost : public Host {
 public:
  std::string input_text;
  std::optional<std::string> input_error;  // input() fails with this text
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> read_errors;  // path -> the read's error text
  std::vector<std::string> printed;
  std::vector<std::string> log;  // "open a.txt", "read 1", "close 1", ...
  std::set<uint64_t> open_handles;
  // Files and listings: a path in `write_errors` opens but its write fails;
  // with `fs_ops` the host reads and writes bytes and lists directories
  // itself ("no such directory: PATH" for a path not in `listings`),
  // otherwise those operations are the defaults every minimal host gets.
  struct Written {
    std::string path;
    std::string data;
    bool bytes;  // written by write_bytes rather than through a handle
  };
  std::map<std::string, std::string> write_errors;
  std::map<std::string, std::vector<HostDirEntry>> listings;
  bool fs_ops = false;
  std::vector<Written> written;

  void print(std::string_view line) override { printed.emplace_back(line); }
  Expected<ResourceId, std::string> open(std::string_view path) override {
    log.push_back("open " + std::string(path));
    auto it = files.find(std::string(path));
    if (it == files.end()) return unexpected("no such file: " + std::string(path));
    uint64_t id = next_++;
    paths_[id] = it->first;
    open_handles.insert(id);
    return ResourceId{id};
  }
  Expected<std::string, std::string> read(ResourceId h) override {
    log.push_back("read " + std::to_string(h.value));
    auto path = paths_.find(h.value);
    if (path == paths_.end() || !open_handles.count(h.value)) return unexpected(std::string("bad handle"));
    auto err = read_errors.find(path->second);
    if (err != read_errors.end()) return unexpected(err->second);
    return files.at(path->second);
  }
  Expected<void, std::string> write(ResourceId h, std::string_view s) override {
    log.push_back("write " + std::to_string(h.value) + " " + std::string(s));
    auto path = paths_.find(h.value);
    if (path == paths_.end() || !open_handles.count(h.value)) return unexpected(std::string("bad handle"));
    auto err = write_errors.find(path->second);
    if (err != write_errors.end()) return unexpected(err->second);
    files[path->second] = std::string(s);
    written.push_back(Written{path->second, std::string(s), false});
    return {};
  }
  void close(ResourceId h) override {
    log.push_back("close " + std::to_string(h.value));
    open_handles.erase(h.value);
  }
  Expected<std::vector<uint8_t>, std::string> read_bytes(std::string_view path) override {
    if (!fs_ops) return Host::read_bytes(path);
    log.push_back("read_bytes " + std::string(path));
    auto it = files.find(std::string(path));
    if (it == files.end()) return unexpected("no such file: " + std::string(path));
    auto err = read_errors.find(it->first);
    if (err != read_errors.end()) return unexpected(err->second);
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  Expected<void, std::string> write_bytes(std::string_view path, std::span<const uint8_t> bytes) override {
    if (!fs_ops) return Host::write_bytes(path, bytes);
    log.push_back("write_bytes " + std::string(path));
    auto err = write_errors.find(std::string(path));
    if (err != write_errors.end()) return unexpected(err->second);
    std::string data(bytes.begin(), bytes.end());
    files[std::string(path)] = data;
    written.push_back(Written{std::string(path), std::move(data), true});
    return {};
  }
  Expected<std::vector<HostDirEntry>, std::string> list_dir(std::string_view path) override {
    if (!fs_ops) return Host::list_dir(path);
    log.push_back("list_dir " + std::string(path));
    auto it = listings.find(std::string(path));
    if (it == listings.end()) return unexpected("no such directory: " + std::string(path));
    return it->second;
  }
  uint64_t now_millis() override { return 0; }
  void defer_error(std::string_view) override {}
  Expected<std::string, std::string> input() override {
    if (input_error) return unexpected(*input_error);
    return input_text;
  }

 private:
  uint64_t next_ = 1;
  std::map<uint64_t, std::string> paths_;
};

}  // namespace quarn::value::testing
