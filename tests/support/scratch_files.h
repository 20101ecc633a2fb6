// A temporary directory for tests that write files, with snapshots of what a
// tree holds and a way to run a step without the privileges that would let it
// write through read-only directories.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quarn::scratch {

namespace fs = std::filesystem;

class ScratchTree {
 public:
  // `base` is where the directory is made ("/dev/shm" for a test that makes
  // many metadata changes).
  explicit ScratchTree(const std::string& base = "/tmp") {
    std::string tmpl = base + "/quarn-out-XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "/tmp";
  }
  ~ScratchTree() {
    std::error_code ec;
    // Restore permissions a test took away, so everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

  void write(const std::string& rel, const std::string& bytes) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path path_;
};

// What one entry of a tree is: kind, inode, modification time, mode, content.
struct EntryState {
  char kind;
  ino_t inode;
  int64_t mtime_ns;
  mode_t mode;
  std::string content;
  bool operator==(const EntryState&) const = default;
};

// Every entry below `root` (not following links), by relative path.
inline std::map<std::string, EntryState> snapshot(const fs::path& root) {
  std::map<std::string, EntryState> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    EntryState e{S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f', st.st_ino,
                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_mode & 07777, ""};
    if (e.kind == 'f') {
      std::ifstream in(it->path(), std::ios::binary);
      e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[fs::relative(it->path(), root).string()] = e;
  }
  return out;
}

inline mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The uid the unprivileged steps run as when the tests run as root.
inline constexpr uid_t kNobody = 65534;

// Runs `step` where permission bits bind: as root, in a child process that
// has become nobody (the tree it touches must be theirs); otherwise in this
// process. The step's result is an exit code; 0 means it behaved.
inline int run_unprivileged(const std::function<int()>& step) {
  if (::geteuid() != 0) return step();
  pid_t child = ::fork();
  if (child < 0) return 100;
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
    ::_exit(step());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return 102;
  return WEXITSTATUS(status);
}

// Hands a tree to the unprivileged user (when running as root).
inline void give_to_unprivileged(const fs::path& root) {
  if (::geteuid() != 0) return;
  if (::chown(root.c_str(), kNobody, kNobody) != 0) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return;
}

}  // namespace quarn::scratch
