// The development server's connections: every open connection is read and
// answered as its bytes arrive, from one thread, so a connection that is
// slow or silent (a browser's speculative pre-connect, a stalled client, a
// port scan) holds nothing but itself. Each connection goes through three
// phases, each with its deadline: its request head (2 s from its accept for
// the whole head), its response (2 s without progress), and a short linger
// after the response so that closing never resets a response the peer has
// not read yet. How many connections are held open is capped; the oldest
// that has not sent its request makes room for a new one.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn_build/dev_http.h"
#include "quarn_build/native_build.h"
#include "quarn_data/result.h"

namespace quarn::build {

// After its response the server reads what the peer still sends, for this
// long at most.
inline constexpr std::chrono::milliseconds kDevLinger{250};
// The most connections the server holds open at once.
inline constexpr size_t kDevMaxConnections = 2048;

// How many connections the server may hold open: each needs a descriptor,
// and one more for a file while it is sent, and builds need some of their
// own. The process's soft open-file limit is raised toward what
// `kDevMaxConnections` needs, within the hard limit.
size_t dev_connection_cap();

class DevServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Serves the development directory `dir` for requests to loopback port
  // `port`, accepting from `listener` (a non-blocking listening socket the
  // caller keeps, or -1 for none), holding at most `cap` connections.
  // Failed requests are reported as "quarn: dev request failed: " lines.
  static data::Result<std::unique_ptr<DevServer>, std::string> open(int listener, std::filesystem::path dir,
                                                                     uint16_t port, size_t cap, ErrorWriter write_err);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // The counter the version endpoint answers from now on.
  void set_version(uint64_t version) { version_ = version; }

  // Takes a connected socket as if it had been accepted (it is closed
  // with the server).
  void adopt(int fd);

  // Serves until `until` passes or a signal interrupts the wait; the error
  // text when the server cannot go on (its listener or its wait failed).
  std::optional<std::string> serve_until(Clock::time_point until);

  size_t open_connections() const { return open_; }

 private:
  enum class Phase : uint8_t { Free, Head, Send, Linger };
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Slot {
    int fd = -1;
    uint32_t generation = 0;
    Phase phase = Phase::Free;
    bool writing = false;  // waiting for room to send, not for bytes
    uint32_t prev = kNone, next = kNone;
    Clock::time_point deadline;
    RequestHead head;
    std::string out;  // the response head and a text body, or a file's piece
    size_t out_sent = 0;
    int file = -1;  // a file body, read and sent a piece at a time
    uint64_t file_read = 0, file_size = 0;
  };
  // The connections of one phase in the order their deadlines come.
  struct Queue {
    uint32_t first = kNone, last = kNone;
  };

  DevServer(int epoll, int listener, std::filesystem::path dir, uint16_t port, size_t cap, ErrorWriter write_err);

  Queue& queue(Phase phase) { return queues_[static_cast<size_t>(phase)]; }
  void enter(uint32_t index, Phase phase, Clock::time_point deadline);
  void leave(uint32_t index);
  void watch(uint32_t index, bool writing);
  void close_slot(uint32_t index);
  void failed(uint32_t index, std::string_view why);

  std::optional<std::string> accept_waiting();
  bool make_room();
  void refuse();
  void add(int fd);
  void handle(uint64_t data, uint32_t events);
  void read_head(uint32_t index);
  void respond(uint32_t index, const DevRequest& request);
  void send_more(uint32_t index);
  void drain(uint32_t index);
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;

  int epoll_;
  int listener_;
  bool accepting_ = true;  // the listener is watched
  std::filesystem::path dir_;
  uint16_t port_;
  size_t cap_;
  ErrorWriter write_err_;
  uint64_t version_ = 1;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  Queue queues_[4];
  size_t open_ = 0;
  std::vector<epoll_event> events_;
  std::unique_ptr<char[]> scratch_;  // what a read takes from a connection
};

}  // namespace quarn::build
