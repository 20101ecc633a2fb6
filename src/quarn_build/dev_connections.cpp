// The development server's connections on one epoll instance. Connections
// live in slots reused from a free list; an epoll event carries its slot's
// index and generation, so an event for a connection closed earlier in the
// same batch is recognised and dropped. The slots of each phase form a queue
// in the order of their deadlines (a head's is fixed at its accept, a
// response's moves to the back on each progress, a linger's is fixed when it
// starts), so expiry and eviction look at the front only.
#include "quarn_build/dev_connections.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "quarn_build/artifact_fs.h"
#include "quarn_diag/str_cat.h"

namespace quarn::build {

namespace fs = std::filesystem;
using diag::str_cat;

namespace {

// Descriptors left for everything but connections: builds open files,
// pipes to cargo and directories while they walk.
constexpr size_t kSpareFiles = 64;
constexpr uint64_t kListenerData = UINT64_MAX;
// Connections taken from the listener before the others are looked at again.
constexpr int kAcceptBurst = 128;
constexpr int kEventBatch = 256;
// The largest piece of a file read and sent at once. The bytes are copied
// out of the file, not handed to the kernel by reference (sendfile): pages
// handed over that way are read only when the socket sends them, so a file
// truncated meanwhile would send bytes it never held.
constexpr size_t kFilePiece = size_t{64} << 10;

uint64_t event_data(uint32_t index, uint32_t generation) { return (uint64_t{generation} << 32) | index; }

}  // namespace

size_t dev_connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kDevMaxConnections;
  const rlim_t wanted = 2 * kDevMaxConnections + kSpareFiles;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return kDevMaxConnections;
  // A small limit still serves a few connections; past it, accepting waits
  // for one to close.
  const size_t files = static_cast<size_t>(limit.rlim_cur);
  return std::max<size_t>(4, files > kSpareFiles ? (files - kSpareFiles) / 2 : 0);
}

data::Result<std::unique_ptr<DevServer>, std::string> DevServer::open(int listener, fs::path dir, uint16_t port,
                                                                     size_t cap, ErrorWriter write_err) {
  using R = data::Result<std::unique_ptr<DevServer>, std::string>;
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return R::err(os_error_text(errno));
  std::unique_ptr<DevServer> server(
      new DevServer(epoll, listener, std::move(dir), port, std::max<size_t>(cap, 1), std::move(write_err)));
  if (listener >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerData;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) != 0) return R::err(os_error_text(errno));
  }
  return R::ok(std::move(server));
}

DevServer::DevServer(int epoll, int listener, fs::path dir, uint16_t port, size_t cap, ErrorWriter write_err)
    : epoll_(epoll),
      listener_(listener),
      dir_(std::move(dir)),
      port_(port),
      cap_(cap),
      write_err_(std::move(write_err)),
      events_(kEventBatch),
      scratch_(new char[kDevHeadLimit + 1]) {}

DevServer::~DevServer() {
  for (Slot& slot : slots_) {
    if (slot.file >= 0) ::close(slot.file);
    if (slot.fd >= 0) ::close(slot.fd);
  }
  ::close(epoll_);
}

void DevServer::enter(uint32_t index, Phase phase, Clock::time_point deadline) {
  Slot& slot = slots_[index];
  slot.phase = phase;
  slot.deadline = deadline;
  Queue& q = queue(phase);
  slot.prev = q.last;
  slot.next = kNone;
  (q.last == kNone ? q.first : slots_[q.last].next) = index;
  q.last = index;
}

void DevServer::leave(uint32_t index) {
  Slot& slot = slots_[index];
  Queue& q = queue(slot.phase);
  (slot.prev == kNone ? q.first : slots_[slot.prev].next) = slot.next;
  (slot.next == kNone ? q.last : slots_[slot.next].prev) = slot.prev;
  slot.prev = slot.next = kNone;
  slot.phase = Phase::Free;
}

void DevServer::watch(uint32_t index, bool writing) {
  Slot& slot = slots_[index];
  if (slot.writing == writing) return;
  slot.writing = writing;
  epoll_event event{};
  event.events = writing ? EPOLLOUT : EPOLLIN;
  event.data.u64 = event_data(index, slot.generation);
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, slot.fd, &event);
}

void DevServer::close_slot(uint32_t index) {
  Slot& slot = slots_[index];
  leave(index);
  if (slot.file >= 0) ::close(slot.file);
  ::close(slot.fd);  // which also takes it out of the epoll set
  slot.fd = slot.file = -1;
  slot.writing = false;
  slot.head.clear();
  std::string().swap(slot.out);  // a file's piece is not kept by a free slot
  ++slot.generation;
  free_.push_back(index);
  --open_;
  // A listener set aside for want of descriptors is looked at again.
  if (!accepting_ && listener_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerData;
    accepting_ = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event) == 0;
  }
}

void DevServer::failed(uint32_t index, std::string_view why) {
  write_err_(str_cat({"quarn: dev request failed: ", why, "\n"}));
  close_slot(index);
}

void DevServer::refuse() {
  write_err_(str_cat({"quarn: dev request failed: refused: every connection the server holds open (",
                      std::to_string(open_), ") is being answered\n"}));
}

void DevServer::adopt(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    write_err_(str_cat({"quarn: cannot configure dev connection: ", os_error_text(errno), "\n"}));
    ::close(fd);
    return;
  }
  if (open_ >= cap_ && !make_room()) {
    refuse();
    ::close(fd);
    return;
  }
  add(fd);
}

void DevServer::add(int fd) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.fd = fd;
  slot.out_sent = 0;
  slot.file_read = slot.file_size = 0;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = event_data(index, slot.generation);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    write_err_(str_cat({"quarn: dev request failed: ", os_error_text(errno), "\n"}));
    ::close(fd);
    slot.fd = -1;
    free_.push_back(index);
    return;
  }
  ++open_;
  enter(index, Phase::Head, Clock::now() + kDevRequestDeadline);
}

// At the cap, a connection that was answered and lingers goes first, then
// the oldest that has not sent its request (it would be the next to time
// out); connections whose responses are under way are kept.
bool DevServer::make_room() {
  if (const uint32_t lingering = queue(Phase::Linger).first; lingering != kNone) {
    close_slot(lingering);
    return true;
  }
  if (const uint32_t waiting = queue(Phase::Head).first; waiting != kNone) {
    failed(waiting, str_cat({"closed before its request arrived, to make room for a newer connection (at most ",
                             std::to_string(cap_), " are held open)"}));
    return true;
  }
  return false;
}

std::optional<std::string> DevServer::accept_waiting() {
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (open_ >= cap_ && !make_room()) {
        refuse();
        ::close(fd);
        continue;
      }
      add(fd);
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return std::nullopt;
      // A connection its client reset before it was taken, or one the
      // network dropped, is the client's matter, not the server's.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        continue;
      // Out of descriptors or memory: a connection held open gives its
      // place, else the listener waits until one closes (or the next look).
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM: {
        const int err = errno;
        if (open_ > 0 && make_room()) continue;
        write_err_(str_cat({"quarn: dev request failed: cannot accept a connection: ", os_error_text(err), "\n"}));
        epoll_event event{};
        event.data.u64 = kListenerData;
        accepting_ = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event) != 0;
        return std::nullopt;
      }
      default: return os_error_text(errno);
    }
  }
  return std::nullopt;
}

void DevServer::handle(uint64_t data, uint32_t events) {
  const uint32_t index = static_cast<uint32_t>(data);
  if (index >= slots_.size() || slots_[index].generation != static_cast<uint32_t>(data >> 32)) return;
  switch (slots_[index].phase) {
    case Phase::Free: return;
    case Phase::Head: read_head(index); return;
    case Phase::Send:
      if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) send_more(index);
      return;
    case Phase::Linger: drain(index); return;
  }
}

void DevServer::read_head(uint32_t index) {
  Slot& slot = slots_[index];
  // One read can finish or overflow any head: the buffer holds one byte
  // past the limit.
  const ssize_t n = ::recv(slot.fd, scratch_.get(), kDevHeadLimit + 1, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    failed(index, os_error_text(errno));
    return;
  }
  if (n == 0) {
    // A peer that stopped sending after part of a head is answered on
    // what it sent.
    if (slot.head.empty()) {
      failed(index, "the connection closed before a request arrived");
      return;
    }
    respond(index, route_dev_request(slot.head.text(), port_));
    return;
  }
  switch (slot.head.add(std::string_view(scratch_.get(), static_cast<size_t>(n)))) {
    case RequestHead::State::Reading: return;
    case RequestHead::State::TooLarge: respond(index, DevRequest{}); return;
    case RequestHead::State::Complete: respond(index, route_dev_request(slot.head.text(), port_)); return;
  }
}

void DevServer::respond(uint32_t index, const DevRequest& request) {
  Slot& slot = slots_[index];
  const DevAnswer answer = answer_dev_request(request, dir_, version_);
  if (answer.file.empty()) {
    slot.out = http_response_head(answer.status, kDevPlainText, answer.body.size());
    if (!request.head_only) slot.out += answer.body;
  } else {
    // The file goes out from its descriptor a piece at a time: no copy of it
    // is held, and a rebuild that replaces it meanwhile does not change what
    // is sent.
    slot.file = ::open(answer.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (slot.file < 0 || ::fstat(slot.file, &st) != 0) {
      const int err = errno;
      failed(index, str_cat({"cannot read ", quoted(answer.file), ": ", os_error_text(err)}));
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      failed(index, str_cat({"cannot read ", quoted(answer.file), ": not a regular file"}));
      return;
    }
    slot.file_size = request.head_only ? 0 : static_cast<uint64_t>(st.st_size);
    slot.out = http_response_head(200, web_mime(answer.file), static_cast<uint64_t>(st.st_size));
    if (slot.file_size == 0) {
      ::close(slot.file);
      slot.file = -1;
    }
  }
  slot.head.clear();
  leave(index);
  enter(index, Phase::Send, Clock::now() + kDevRequestDeadline);
  send_more(index);
}

void DevServer::send_more(uint32_t index) {
  Slot& slot = slots_[index];
  bool progressed = false;
  for (;;) {
    ssize_t sent;
    if (slot.out_sent < slot.out.size()) {
      // The head waits for the file's first bytes, a piece for the next:
      // full segments.
      const int more = slot.file >= 0 && slot.file_read < slot.file_size ? MSG_MORE : 0;
      sent = ::send(slot.fd, slot.out.data() + slot.out_sent, slot.out.size() - slot.out_sent,
                    MSG_NOSIGNAL | MSG_DONTWAIT | more);
      if (sent > 0) slot.out_sent += static_cast<size_t>(sent);
    } else if (slot.file >= 0 && slot.file_read < slot.file_size) {
      // The next piece: only bytes read from the file are sent, and a file
      // that became shorter ends the body where its bytes end.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kFilePiece, slot.file_size - slot.file_read));
      slot.out.resize(want);
      slot.out_sent = 0;
      const ssize_t got = ::pread(slot.file, slot.out.data(), want, static_cast<off_t>(slot.file_read));
      if (got < 0 && errno == EINTR) {
        slot.out.clear();
        continue;
      }
      if (got <= 0) {
        const int err = errno;
        failed(index, got == 0 ? "the file became shorter while it was sent" : os_error_text(err));
        return;
      }
      slot.out.resize(static_cast<size_t>(got));
      slot.file_read += static_cast<uint64_t>(got);
      continue;
    } else {
      break;
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed(index, os_error_text(errno));
        return;
      }
      if (progressed) {
        leave(index);
        enter(index, Phase::Send, Clock::now() + kDevRequestDeadline);
      }
      watch(index, true);
      return;
    }
    progressed = true;
  }
  // Sent whole: end the sending side and read what the peer still sends.
  if (slot.file >= 0) {
    ::close(slot.file);
    slot.file = -1;
    std::string().swap(slot.out);
  }
  if (::shutdown(slot.fd, SHUT_WR) != 0) {
    close_slot(index);
    return;
  }
  leave(index);
  enter(index, Phase::Linger, Clock::now() + kDevLinger);
  watch(index, false);
}

void DevServer::drain(uint32_t index) {
  const Slot& slot = slots_[index];
  for (;;) {
    const ssize_t n = ::recv(slot.fd, scratch_.get(), kDevHeadLimit + 1, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_slot(index);
    return;
  }
}

void DevServer::expire(Clock::time_point now) {
  // A head whose bytes came while the server was busy (a rebuild) is read
  // before its deadline counts.
  for (uint32_t i; (i = queue(Phase::Head).first) != kNone && slots_[i].deadline <= now;) {
    const uint32_t generation = slots_[i].generation;
    read_head(i);
    if (slots_[i].generation == generation && slots_[i].phase == Phase::Head)
      failed(i, "no whole request head arrived within 2 seconds");
  }
  for (uint32_t i; (i = queue(Phase::Send).first) != kNone && slots_[i].deadline <= now;)
    failed(i, "the client took no more of the response within 2 seconds");
  for (uint32_t i; (i = queue(Phase::Linger).first) != kNone && slots_[i].deadline <= now;) close_slot(i);
}

std::optional<DevServer::Clock::time_point> DevServer::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (Phase phase : {Phase::Head, Phase::Send, Phase::Linger}) {
    const uint32_t first = queues_[static_cast<size_t>(phase)].first;
    if (first != kNone && (!next || slots_[first].deadline < *next)) next = slots_[first].deadline;
  }
  return next;
}

std::optional<std::string> DevServer::serve_until(Clock::time_point until) {
  if (!accepting_ && listener_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerData;
    accepting_ = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event) == 0;
  }
  for (;;) {
    Clock::time_point wake = until;
    if (std::optional<Clock::time_point> next = next_deadline(); next && *next < wake) wake = *next;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    const int n = ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()),
                               left > 0 ? static_cast<int>(std::min<int64_t>(left, 60000)) : 0);
    if (n < 0) {
      if (errno == EINTR) return std::nullopt;
      return os_error_text(errno);
    }
    // Connections are taken after the batch's events are handled, so no
    // slot of the batch is reused within it.
    bool waiting = false;
    for (int i = 0; i < n; ++i) {
      if (events_[i].data.u64 == kListenerData) waiting = true;
      else handle(events_[i].data.u64, events_[i].events);
    }
    if (waiting)
      if (std::optional<std::string> error = accept_waiting()) return error;
    const Clock::time_point now = Clock::now();
    expire(now);
    if (now >= until) return std::nullopt;
  }
}

}  // namespace quarn::build
