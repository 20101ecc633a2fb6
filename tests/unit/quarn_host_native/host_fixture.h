// A scratch directory for native-host tests, with helpers that read and
// write real files and links, and the text form of a host answer.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quarn_host_native/native_host.h"

namespace quarn::host_native::testing {

namespace fs = std::filesystem;

// Owns one temporary directory per object: the constructor makes it, the helpers take names
// relative to it, and the destructor removes the tree. Copying is deleted because the first copy
// destroyed would delete the files under the other.
class Scratch {
 public:
  Scratch() {
    // A writable array, since `mkdtemp` replaces the X's in place.
    char tmpl[] = "/tmp/quarn-host-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path_ = fs::canonical(made ? made : "/tmp");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string at(const std::string& rel) const { return (path_ / rel).string(); }
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Does not follow links, so a dangling link counts as existing.
  bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(path_ / rel)); }
  void mkdir(const std::string& rel) const { fs::create_directories(path_ / rel); }
  // `rel` is the new link; `target` is stored as given.
  void link(const std::string& rel, const std::string& target) const { fs::create_symlink(target, path_ / rel); }
  void remove(const std::string& rel) const { fs::remove(path_ / rel); }

 private:
  fs::path path_;
};

// "ok" or "ok VALUE", else "err MESSAGE".
template <class T>
std::string answer(const value::Expected<T, std::string>& r) {
  // An empty string value gives "ok " with its trailing space, which differs from the plain "ok"
  // of other types.
  if (!r) return "err " + r.error();
  if constexpr (std::is_same_v<T, std::string>) return "ok " + *r;
  else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) return "ok " + std::string(r->begin(), r->end());
  else return "ok";
}

// Only a view: the text behind `s` must outlive the span.
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace quarn::host_native::testing
