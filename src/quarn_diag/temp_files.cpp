// The registry of temporaries in flight, its signal handler, and the sweep
// of temporaries that dead processes left behind.
#include "quarn_diag/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quarn::diag {

namespace {

enum SlotState : int { Free = 0, Filling = 1, Registered = 2 };

}  // namespace

// The name is the guard's own; the slot holds it only while registered.
struct TemporaryGuard::Slot {
  std::atomic<int> state{Free};
  int dir = AT_FDCWD;
  const char* name = nullptr;
};

namespace {

// The slots, a block at a time: an edit of many files holds a temporary
// for each until it renames them all. A block is never freed or moved, so
// the handler walks them without taking a lock or allocating; a full
// registry gets a new block twice the size of the last.
struct SlotBlock {
  TemporaryGuard::Slot* slots = nullptr;
  size_t count = 0;
  std::atomic<SlotBlock*> next{nullptr};
};

constexpr size_t kFirstSlots = 16;
// Static storage, not thread-local: the handler may run on any thread.
TemporaryGuard::Slot first_slots[kFirstSlots];
SlotBlock first_block{first_slots, kFirstSlots, {}};

extern "C" void remove_and_end(int signal) {
  remove_registered_temporaries();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
}

// Takes SIGINT, SIGTERM and SIGHUP where nobody else has: an ignored signal
// stays ignored, and a command's own handler stays in place. Asked at every
// registration (three system calls beside a file write): a signal's action
// may have changed since.
void install_handlers() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = remove_and_end;
    sigemptyset(&ours.sa_mask);
    ::sigaction(s, &ours, nullptr);
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The file a temporary's name belongs to and the process that made it, or
// an empty leaf when the name is not one of ours.
struct TempName {
  std::string_view leaf;
  long pid = 0;
};

TempName parse_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return {};
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  const size_t unique_dot = rest.rfind('.');
  if (unique_dot == std::string_view::npos || !all_digits(rest.substr(unique_dot + 1))) return {};
  rest = rest.substr(0, unique_dot);
  const size_t pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return {};
  const std::string_view pid = rest.substr(pid_dot + 1);
  if (!all_digits(pid) || pid.size() > 9) return {};
  long value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return {rest.substr(0, pid_dot), value};
}

bool process_is_gone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A directory's identity: device, inode and, where the file system keeps
// it, the time it was made (a new directory may reuse a removed one's inode).
struct DirectoryId {
  uint64_t dev_major = 0, dev_minor = 0, ino = 0;
  int64_t born_sec = 0;
  uint32_t born_nsec = 0;
  bool operator==(const DirectoryId&) const = default;
};

std::optional<DirectoryId> directory_id(int dir) {
  struct statx st {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  DirectoryId id{st.stx_dev_major, st.stx_dev_minor, st.stx_ino, 0, 0};
  if (st.stx_mask & STATX_BTIME) {
    id.born_sec = st.stx_btime.tv_sec;
    id.born_nsec = st.stx_btime.tv_nsec;
  }
  return id;
}

// What the first listing of a directory found: stale temporary names by the
// file they belong to, with the process each names.
struct SweptDirectory {
  DirectoryId id;
  std::unordered_map<std::string, std::vector<std::pair<std::string, long>>> stale;
};

std::vector<SweptDirectory>& swept_directories() {
  static auto* swept = new std::vector<SweptDirectory>();
  return *swept;
}

SweptDirectory* sweep(int dir) {
  std::optional<DirectoryId> id = directory_id(dir);
  if (!id) return nullptr;
  for (SweptDirectory& d : swept_directories())
    if (d.id == *id) return &d;
  SweptDirectory found{*id, {}};
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return nullptr;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    const TempName temp = parse_temporary(name);
    if (!temp.leaf.empty() && process_is_gone(temp.pid))
      found.stale[std::string(temp.leaf)].emplace_back(std::string(name), temp.pid);
  }
  ::closedir(listing);
  swept_directories().push_back(std::move(found));
  return &swept_directories().back();
}

}  // namespace

TemporaryGuard::TemporaryGuard(int dir, std::string_view name) {
  // Nothing here throws: out of memory, the temporary is simply not removed
  // on a signal.
  name_.reset(new (std::nothrow) char[name.size() + 1]);
  if (!name_) return;
  std::memcpy(name_.get(), name.data(), name.size());
  name_[name.size()] = '\0';
  install_handlers();
  for (SlotBlock* block = &first_block;;) {
    for (size_t i = 0; i < block->count; ++i) {
      Slot& slot = block->slots[i];
      int expected = Free;
      if (!slot.state.compare_exchange_strong(expected, Filling)) continue;
      slot.dir = dir;
      slot.name = name_.get();
      slot.state.store(Registered);
      slot_ = &slot;
      return;
    }
    SlotBlock* next = block->next.load();
    if (!next) {
      std::unique_ptr<SlotBlock> grown(new (std::nothrow) SlotBlock{});
      if (grown) grown->slots = new (std::nothrow) Slot[block->count * 2];
      if (!grown || !grown->slots) return;
      grown->count = block->count * 2;
      if (block->next.compare_exchange_strong(next, grown.get())) {
        next = grown.release();
      } else {
        delete[] grown->slots;  // another thread added a block first: `next` is it
      }
    }
    block = next;
  }
}

TemporaryGuard::~TemporaryGuard() { release(); }

void TemporaryGuard::release() {
  if (!slot_) return;
  slot_->state.store(Free);
  slot_ = nullptr;
}

void remove_registered_temporaries() {
  for (SlotBlock* block = &first_block; block; block = block->next.load())
    for (size_t i = 0; i < block->count; ++i)
      if (const TemporaryGuard::Slot& slot = block->slots[i]; slot.state.load() == Registered)
        (void)::unlinkat(slot.dir, slot.name, 0);
}

std::string temporary_name(std::string_view leaf, uint64_t unique) {
  std::string name = ".";
  name += leaf;
  name += '.';
  name += std::to_string(::getpid());
  name += '.';
  name += std::to_string(unique);
  name += ".tmp";
  return name;
}

void remove_stale_temporaries(int dir, std::string_view leaf) {
  SweptDirectory* swept = sweep(dir);
  if (!swept) return;
  auto it = swept->stale.find(std::string(leaf));
  if (it == swept->stale.end()) return;
  // Asked again: the process id may have been given to a new process since.
  for (const auto& [name, pid] : it->second)
    if (process_is_gone(pid)) (void)::unlinkat(dir, name.c_str(), 0);
  swept->stale.erase(it);
}

}  // namespace quarn::diag
