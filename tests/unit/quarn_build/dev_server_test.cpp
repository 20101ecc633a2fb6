// The development server's parts below its loop: the port text, request
// heads as their bytes arrive, the routing of requests, files resolved in
// a development directory with links in and out of it, content types,
// whole connections answered byte for byte over socket pairs (slow and
// silent peers included), the input snapshot over real trees, and the
// rebuild's settling time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "quarn_build/dev_connections.h"
#include "quarn_build/dev_http.h"
#include "quarn_build/dev_inputs.h"
#include "scratch_files.h"

namespace quarn::build {
namespace {

namespace fs = std::filesystem;
using scratch::ScratchTree;
using Answer = DevRequest::Answer;

TEST(DevPort, DigitsWithAnOptionalPlusFromOneThrough65535) {
  struct Row {
    const char* text;
    std::optional<uint16_t> port;
  } rows[] = {
      {"8000", 8000},  {"+8080", 8080},    {"1", 1},          {"65535", 65535},       {"08080", 8080},
      {"", {}},        {"+", {}},          {"-", {}},         {"-1", {}},             {"0", {}},
      {"00", {}},      {"65536", {}},      {"++1", {}},       {" 80", {}},            {"8 0", {}},
      {"80a", {}},     {"0x50", {}},       {"99999999999999999999999", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_dev_port(row.text), row.port) << '"' << row.text << '"';
}

TEST(DevRequestHead, TheHeadEndsAtItsFirstEmptyLineWithinTheLimit) {
  {
    // Byte by byte, lines ended by CRLF; what follows the head is not part of it.
    RequestHead head;
    const std::string bytes = "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody";
    RequestHead::State state = RequestHead::State::Reading;
    for (char c : bytes) state = head.add(std::string_view(&c, 1));
    EXPECT_EQ(state, RequestHead::State::Complete);
    EXPECT_EQ(head.text(), "GET / HTTP/1.1\r\nHost: x\r\n");
  }
  {
    RequestHead head;
    EXPECT_EQ(head.add("GET /a HTTP/1.0\n\n"), RequestHead::State::Complete);
    EXPECT_EQ(head.text(), "GET /a HTTP/1.0\n");
  }
  const std::string line = "GET / HTTP/1.1\r\nX: ";
  for (size_t total : {kDevHeadLimit, kDevHeadLimit + 1}) {
    // A head of exactly the limit, its empty line included, and one byte more.
    RequestHead head;
    const std::string bytes = line + std::string(total - line.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(bytes.size(), total);
    EXPECT_EQ(head.add(bytes), total == kDevHeadLimit ? RequestHead::State::Complete : RequestHead::State::TooLarge)
        << total;
  }
  // A megabyte without a line feed is too large, and is not kept.
  RequestHead head;
  EXPECT_EQ(head.add(std::string(1 << 20, 'G')), RequestHead::State::TooLarge);
  EXPECT_LE(head.text().size(), kDevHeadLimit + 1);
}

TEST(DevRequestRoute, MethodsPathsAndTheVersionEndpoint) {
  // Every head names this server (port 8000) after its request line.
  const std::string host = "\r\nHost: 127.0.0.1:8000";
  struct Row {
    std::string head;
    Answer answer;
    bool head_only;
    std::string path;
  } rows[] = {
      {"GET / HTTP/1.1" + host + "\r\nAccept: */*\r\n", Answer::File, false, "index.html"},
      {"GET /index.html?x=1&y=/.. HTTP/1.1" + host, Answer::File, false, "index.html"},
      {"HEAD /quarn-app.js HTTP/1.1" + host, Answer::File, true, "quarn-app.js"},
      {"GET\t/styles/app.css" + host, Answer::File, false, "styles/app.css"},
      {"GET" + host, Answer::File, false, "index.html"},
      {"GET //etc/passwd HTTP/1.1" + host, Answer::File, false, "etc/passwd"},
      {"GET /styles/ HTTP/1.1" + host, Answer::File, false, "styles/"},
      {"GET /__quarn_version HTTP/1.1" + host, Answer::Version, false, ""},
      {"HEAD /__quarn_version?t=3 HTTP/1.1" + host, Answer::Version, true, ""},
      {"get / HTTP/1.1" + host, Answer::MethodNotAllowed, false, ""},
      {"POST / HTTP/1.1" + host, Answer::MethodNotAllowed, false, ""},
      {host, Answer::MethodNotAllowed, false, ""},
      {"GET /%2e%2e/quarn.toml HTTP/1.1" + host, Answer::BadPath, false, ""},
      {"GET /a\\b HTTP/1.1" + host, Answer::BadPath, false, ""},
      {"GET /../x HTTP/1.1" + host, Answer::BadPath, false, ""},
      {"GET /a/../../x HTTP/1.1" + host, Answer::BadPath, false, ""},
      {"GET /./index.html HTTP/1.1" + host, Answer::BadPath, false, ""},
      {"GET /index.html?%2e HTTP/1.1" + host, Answer::File, false, "index.html"},
      {std::string("GET /a\0b HTTP/1.1", 17) + host, Answer::BadRequest, false, ""},
      {"GET /\xff HTTP/1.1" + host, Answer::BadRequest, false, ""},
      // The Host: this server's names with its port, in any case and with
      // blanks around the value.
      {"GET / HTTP/1.1\r\nHost: localhost:8000", Answer::File, false, "index.html"},
      {"GET / HTTP/1.1\r\nhOST:LocalHost:8000", Answer::File, false, "index.html"},
      {"GET / HTTP/1.1\r\nHost: [::1]:8000", Answer::File, false, "index.html"},
      {"GET / HTTP/1.1\nHost:\t127.0.0.1:08000 \r\n", Answer::File, false, "index.html"},
      // Another server's name, or this one at another port, is refused
      // before anything is looked up; so is one without its port.
      {"GET / HTTP/1.1\r\nHost: attacker.example:8000", Answer::MisdirectedHost, false, ""},
      {"GET /__quarn_version HTTP/1.1\r\nHost: 127.0.0.1:8001", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: localhost.:8000", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1.attacker.example:8000", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: [fe80::1]:8000", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: a-b_c.~!$&'()*+,;=%41:8000", Answer::MisdirectedHost, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:", Answer::MisdirectedHost, false, ""},
      {"POST / HTTP/1.1\r\nHost: attacker.example:8000", Answer::MisdirectedHost, false, ""},
      // A value that is no host at all is a bad request, whatever it
      // might have meant.
      {"GET / HTTP/1.1\r\nHost: ", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:abc", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8000:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: [::1", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: [::1]x:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: [zz]:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: a b", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: user@127.0.0.1:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: :8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:0", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:99999", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:000008000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: %zz:8000", Answer::BadRequest, false, ""},
      {"POST / HTTP/1.1\r\nHost: a/b", Answer::BadRequest, false, ""},
      // None, two, a blank before the colon, or a folded line: two readers
      // of the head could see different hosts.
      {"GET / HTTP/1.0", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nX-Host: 127.0.0.1:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1" + host + host, Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1" + host + "\r\nHost: attacker.example", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost : 127.0.0.1:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1\r\nHost: attacker.example\r\n 127.0.0.1:8000", Answer::BadRequest, false, ""},
      {"GET / HTTP/1.1" + host + "\r\n\tfolded", Answer::BadRequest, false, ""},
  };
  for (const Row& row : rows) {
    DevRequest r = route_dev_request(row.head, 8000);
    EXPECT_EQ(r.answer, row.answer) << row.head;
    EXPECT_EQ(r.head_only, row.head_only) << row.head;
    EXPECT_EQ(r.path, row.path) << row.head;
  }
}

TEST(DevRequestRoute, AHostWithoutItsPortMeansPort80) {
  struct Row {
    const char* host;
    uint16_t port;
    bool allowed;
  } rows[] = {
      {"localhost", 80, true},       {"localhost:80", 80, true},   {"localhost:", 80, true},
      {"127.0.0.1", 80, true},       {"[::1]", 80, true},          {"[::1]:", 80, true},
      {"localhost", 8080, false},    {"localhost:8080", 80, false}, {"localhost:65616", 80, false},
      {"localhost:+80", 80, false},  {"localhost:8 0", 80, false},  {"[::1", 80, false},
      {"::1", 80, false},            {"0.0.0.0:80", 80, false},    {"127.0.0.2:80", 80, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(dev_host_allowed(row.host, row.port), row.allowed) << row.host << " " << row.port;
}

// A development directory beside a sibling whose name extends it, with
// links into both and out of the tree.
struct DevDir {
  ScratchTree tree;
  fs::path dir = tree / "dev/web-app";

  DevDir() {
    tree.write("dev/web-app/index.html", "<!doctype html>\n");
    tree.write("dev/web-app/styles/app.css", "body {}\n");
    tree.write("dev/web-app2/secret.txt", "sibling");
    tree.write("quarn.toml", "[package]\n");
    fs::create_symlink("styles/app.css", dir / "alias.css");
    fs::create_symlink("../../quarn.toml", dir / "up.toml");
    fs::create_symlink("../web-app2/secret.txt", dir / "sibling.txt");
    fs::create_symlink("/etc", dir / "etc");
  }
};

TEST(DevFiles, OnlyRegularFilesInsideTheDirectoryResolve) {
  DevDir d;
  const fs::path canonical = fs::canonical(d.dir);
  // The resolved path, or the status as text.
  const auto resolved = [](const std::variant<fs::path, int>& r) {
    return std::holds_alternative<int>(r) ? std::to_string(std::get<int>(r)) : std::get<fs::path>(r).string();
  };
  struct Row {
    const char* rel;
    std::string resolved;
  } rows[] = {
      {"index.html", (canonical / "index.html").string()},
      {"styles/app.css", (canonical / "styles/app.css").string()},
      {"alias.css", (canonical / "styles/app.css").string()},
      {"missing.js", "404"},
      {"styles", "400"},
      {"styles/", "400"},
      {"up.toml", "400"},
      {"sibling.txt", "400"},
      {"etc/passwd", "400"},
      {"etc/missing", "404"},
  };
  for (const Row& row : rows) EXPECT_EQ(resolved(resolve_dev_file(d.dir, row.rel)), row.resolved) << row.rel;
  EXPECT_EQ(resolved(resolve_dev_file(d.tree / "nowhere", "index.html")), "404");
}

TEST(DevFiles, ContentTypesGoByTheExactExtension) {
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {
      {"/d/quarn-app.js", "text/javascript; charset=utf-8"},
      {"/d/worker.mjs", "text/javascript; charset=utf-8"},
      {"/d/index.html", "text/html; charset=utf-8"},
      {"/d/styles/app.css", "text/css; charset=utf-8"},
      {"/d/quarn-web-capabilities.json", "application/json; charset=utf-8"},
      {"/d/quarn-web.wasm", "application/wasm"},
      {"/d/a.svg", "image/svg+xml"},
      {"/d/a.png", "image/png"},
      {"/d/a.jpg", "image/jpeg"},
      {"/d/a.jpeg", "image/jpeg"},
      {"/d/a.gif", "image/gif"},
      {"/d/a.webp", "image/webp"},
      {"/d/favicon.ico", "image/x-icon"},
      {"/d/notes.txt", "text/plain; charset=utf-8"},
      {"/d/APP.JS", "application/octet-stream"},
      {"/d/archive.tar.gz", "application/octet-stream"},
      {"/d/.js", "application/octet-stream"},
      {"/d/LICENSE", "application/octet-stream"},
      {"/d.js/LICENSE", "application/octet-stream"},
      {"/d/a.\xff", "application/octet-stream"},
  };
  for (const Row& row : rows) EXPECT_EQ(web_mime(row.path), row.type) << row.path;
}

constexpr uint16_t kPort = 8000;
const std::string kHost = "\r\nHost: 127.0.0.1:8000";

// A server on a development directory, fed connections of socket pairs.
struct Server {
  std::string log;
  std::unique_ptr<DevServer> server;

  Server(const fs::path& dir, size_t cap = kDevMaxConnections) {
    auto opened = DevServer::open(-1, dir, kPort, cap, [this](std::string_view line) { log += line; });
    EXPECT_TRUE(opened);
    server = std::move(opened.value());
  }
  // The client's end of a new connection.
  int connect() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server->adopt(fds[1]);
    return fds[0];
  }
  void serve_for(std::chrono::milliseconds span) {
    EXPECT_EQ(server->serve_until(DevServer::Clock::now() + span), std::nullopt);
  }
  // Serves until the server has closed the client's connection `fd` (or
  // five seconds pass); what the client read.
  std::string answer(int fd) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      serve_for(std::chrono::milliseconds(5));
      char buf[65536];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<size_t>(n));
      if (n == 0 || std::chrono::steady_clock::now() > give_up) return got;
    }
  }
};

// Sends `bytes` (and, with `end`, ends the sending side).
void send_all(int fd, std::string_view bytes, bool end = true) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  if (end) ::shutdown(fd, SHUT_WR);
}

std::string response(std::string_view status, std::string_view type, std::string_view body, size_t length) {
  return std::string("HTTP/1.1 ") + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

const std::string kPlain = "text/plain; charset=utf-8";

TEST(DevConnections, EachRequestGetsOneResponseByteForByte) {
  DevDir d;
  struct Row {
    std::string request;
    std::string response;
  } rows[] = {
      {"GET / HTTP/1.1" + kHost + "\r\n\r\n",
       response("200 OK", "text/html; charset=utf-8", "<!doctype html>\n", 16)},
      {"HEAD /styles/app.css HTTP/1.1" + kHost + "\r\n\r\n", response("200 OK", "text/css; charset=utf-8", "", 8)},
      {"GET /__quarn_version HTTP/1.1" + kHost + "\r\n\r\n", response("200 OK", kPlain, "7", 1)},
      {"POST / HTTP/1.1" + kHost + "\r\nContent-Length: 5\r\n\r\nhello",
       response("405 Method Not Allowed", kPlain, "method not allowed", 18)},
      {"GET /%2e%2e/quarn.toml HTTP/1.1" + kHost + "\r\n\r\n", response("400 Bad Request", kPlain, "bad path", 8)},
      {"GET /up.toml HTTP/1.1" + kHost + "\r\n\r\n", response("400 Bad Request", kPlain, "bad path", 8)},
      {"GET /styles HTTP/1.1" + kHost + "\r\n\r\n", response("400 Bad Request", kPlain, "bad path", 8)},
      {"GET /missing.js HTTP/1.1" + kHost + "\r\n\r\n", response("404 Not Found", kPlain, "not found", 9)},
      {"HEAD /missing.js HTTP/1.1" + kHost + "\r\n\r\n", response("404 Not Found", kPlain, "", 9)},
      {"GET /\x01\x02\xfe HTTP/1.1" + kHost + "\r\n\r\n", response("400 Bad Request", kPlain, "bad request", 11)},
      // A page of another name that resolves to 127.0.0.1 reads nothing.
      {"GET / HTTP/1.1\r\nHost: attacker.example:8000\r\n\r\n",
       response("421 Misdirected Request", kPlain, "misdirected request", 19)},
      {"GET /__quarn_version HTTP/1.0\r\n\r\n", response("400 Bad Request", kPlain, "bad request", 11)},
      // A client that ends its side before the empty line is answered.
      {"GET /index.html HTTP/1.0" + kHost + "\r\n",
       response("200 OK", "text/html; charset=utf-8", "<!doctype html>\n", 16)},
  };
  Server s(d.dir);
  s.server->set_version(7);
  for (const Row& row : rows) {
    const int client = s.connect();
    send_all(client, row.request);
    EXPECT_EQ(s.answer(client), row.response) << row.request;
    ::close(client);
  }
  s.serve_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.log, "");
  EXPECT_EQ(s.server->open_connections(), 0u);
}

TEST(DevConnections, AHeadTooLargeIsABadRequestAndAPeerThatSendsNothingIsReported) {
  DevDir d;
  Server s(d.dir);
  {
    // A megabyte-long request line: refused once the limit is passed, the
    // rest is read away before the connection closes.
    const int client = s.connect();
    std::thread sender([&] {
      const std::string line = "GET /" + std::string(1 << 20, 'a');
      for (size_t at = 0; at < line.size();) {
        const ssize_t n = ::send(client, line.data() + at, line.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
    });
    std::string got;
    char buf[4096];
    while (got.find("bad request") == std::string::npos) {
      s.serve_for(std::chrono::milliseconds(5));
      for (ssize_t n; (n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    // Nothing more comes; the server reads the rest away until the sender
    // stops or the linger ends, then closes.
    EXPECT_EQ(s.answer(client), "");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.server->open_connections() > 0 && std::chrono::steady_clock::now() < give_up)
      s.serve_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.server->open_connections(), 0u);
    sender.join();
    EXPECT_EQ(got, response("400 Bad Request", kPlain, "bad request", 11));
    ::close(client);
  }
  {
    const int client = s.connect();
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(s.answer(client), "");
    EXPECT_EQ(s.log, "quarn: dev request failed: the connection closed before a request arrived\n");
    ::close(client);
  }
}

TEST(DevConnections, SilentAndSlowConnectionsHoldNothingButThemselves) {
  DevDir d;
  Server s(d.dir);
  const auto started = std::chrono::steady_clock::now();
  // Three silent connections, and one that sends a byte every 150 ms and
  // never finishes its head.
  int silent[3];
  for (int& fd : silent) fd = s.connect();
  const int slow = s.connect();
  std::thread trickle([&] {
    for (char ch : std::string("GET / HTTP/1.1\r\nX-Slow: yes")) {
      if (::send(slow, &ch, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  // Meanwhile a request is answered at once.
  const int client = s.connect();
  send_all(client, "GET /__quarn_version HTTP/1.1" + kHost + "\r\n\r\n");
  EXPECT_EQ(s.answer(client), response("200 OK", kPlain, "1", 1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  ::close(client);
  // The others are given up two seconds after they came, however slowly
  // their bytes come, each on its own.
  while (s.server->open_connections() > 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
    s.serve_for(std::chrono::milliseconds(20));
  const auto took = std::chrono::steady_clock::now() - started;
  ::shutdown(slow, SHUT_RDWR);
  trickle.join();
  EXPECT_GE(took, std::chrono::milliseconds(1950));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  std::string timed_out;
  for (int i = 0; i < 4; ++i)
    timed_out += "quarn: dev request failed: no whole request head arrived within 2 seconds\n";
  EXPECT_EQ(s.log, timed_out);
  for (int fd : silent) ::close(fd);
  ::close(slow);
}

TEST(DevConnections, AtTheCapTheOldestSilentConnectionMakesRoom) {
  DevDir d;
  Server s(d.dir, 3);
  const int oldest = s.connect(), second = s.connect(), third = s.connect();
  s.serve_for(std::chrono::milliseconds(5));
  const int client = s.connect();
  send_all(client, "GET /__quarn_version HTTP/1.1" + kHost + "\r\n\r\n");
  EXPECT_EQ(s.answer(client), response("200 OK", kPlain, "1", 1));
  EXPECT_EQ(s.log, "quarn: dev request failed: closed before its request arrived, to make room for a newer "
                   "connection (at most 3 are held open)\n");
  // The oldest was closed; the others are still open.
  char byte;
  EXPECT_EQ(::recv(oldest, &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(::recv(second, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(::recv(third, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(s.server->open_connections(), 2u);
  for (int fd : {oldest, second, third, client}) ::close(fd);
}

TEST(DevConnections, AResponseTheClientDoesNotTakeIsGivenUpAndKeepsItsBytes) {
  DevDir d;
  const std::string big(4 << 20, 'b');
  d.tree.write("dev/web-app/big.bin", big);
  d.tree.write("dev/web-app/other.bin", big);
  Server s(d.dir, 1);
  const int client = s.connect();
  send_all(client, "GET /big.bin HTTP/1.1" + kHost + "\r\n\r\n");
  s.serve_for(std::chrono::milliseconds(20));
  // A rebuild replaces the file while its response waits: what is sent is
  // the file as it was when the request came.
  d.tree.write("dev/web-app/big.bin.new", "short");
  fs::rename(d.dir / "big.bin.new", d.dir / "big.bin");
  // The only place is taken by a response under way: a new connection is
  // refused at once.
  const int refused = s.connect();
  char byte;
  EXPECT_EQ(::recv(refused, &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(s.log,
            "quarn: dev request failed: refused: every connection the server holds open (1) is being answered\n");
  ::close(refused);
  s.log.clear();
  std::string got = s.answer(client);
  EXPECT_EQ(got, response("200 OK", "application/octet-stream", big, big.size()));
  ::close(client);
  EXPECT_EQ(s.log, "");

  // A client that takes nothing of its response is given up two seconds
  // after the last progress.
  const int stalled = s.connect();
  send_all(stalled, "GET /other.bin HTTP/1.1" + kHost + "\r\n\r\n");
  const auto started = std::chrono::steady_clock::now();
  while (s.server->open_connections() > 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
    s.serve_for(std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1950));
  EXPECT_EQ(s.log, "quarn: dev request failed: the client took no more of the response within 2 seconds\n");
  ::close(stalled);
}

TEST(DevConnections, AFileTruncatedWhileItIsSentSendsOnlyBytesItHeld) {
  DevDir d;
  const std::string big(4 << 20, 'b');
  d.tree.write("dev/web-app/big.bin", big);
  Server s(d.dir);
  const int client = s.connect();
  send_all(client, "GET /big.bin HTTP/1.1" + kHost + "\r\n\r\n");
  s.serve_for(std::chrono::milliseconds(20));
  // Cut short in place while the response waits for the client.
  ASSERT_EQ(::truncate((d.dir / "big.bin").c_str(), 1000), 0);
  const std::string got = s.answer(client);
  const std::string head = response("200 OK", "application/octet-stream", "", big.size());
  ASSERT_EQ(got.substr(0, head.size()), head);
  const std::string body = got.substr(head.size());
  EXPECT_LT(body.size(), big.size());
  EXPECT_EQ(body.find_first_not_of('b'), std::string::npos) << "a byte the file never held at that place";
  EXPECT_EQ(s.log, "quarn: dev request failed: the file became shorter while it was sent\n");
  EXPECT_EQ(s.server->open_connections(), 0u);
  ::close(client);
}

// The snapshot's paths, in order.
std::vector<std::string> paths_of(const InputSnapshot& s) {
  std::vector<std::string> out;
  for (const InputStamp& stamp : s.stamps()) out.push_back(stamp.path);
  return out;
}

void set_mtime(const fs::path& p, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(DevInputs, TheSnapshotHoldsTheManifestTheSourcesAndTheDeclaredFiles) {
  ScratchTree t;
  for (const char* rel : {"quarn.toml", "src/main.qrn", "src/lib/a.qrn", "src/notes.txt", "src/.qrn", "src/x.qrn.bak",
                          "tests/app.qrn", "target/gen.qrn", "deep/vendor/dep.qrn", "deep/node_modules/m.qrn",
                          ".git/hook.qrn", ".quarn/dev/web-app/x.qrn", "styles/app.css", "assets/img/logo.png",
                          "assets/img/script.qrn", "assets/b.txt", "other/o.qrn", "old.qrn"})
    t.write(rel, "x");
  fs::create_symlink("main.qrn", t / "src/alias.qrn");
  fs::create_directory_symlink(t / "other", t / "src/linked");
  fs::create_symlink(t / "other/o.qrn", t / "assets/link.qrn");
  ASSERT_EQ(::mkfifo((t / "src/pipe.qrn").c_str(), 0600), 0);
  set_mtime(t / "old.qrn", -10);  // before the epoch: left out
  InputSnapshot s(t.path(), {"styles/app.css", "assets", "assets/img", "missing"});
  EXPECT_EQ(paths_of(s), (std::vector<std::string>{"assets/b.txt", "assets/img/logo.png", "assets/img/script.qrn",
                                                   "other/o.qrn", "quarn.toml", "src/lib/a.qrn", "src/main.qrn",
                                                   "styles/app.css", "tests/app.qrn"}));
  EXPECT_FALSE(s.refresh());

  // Each kind of change is seen once.
  const auto changes = [&](const std::function<void()>& change) {
    change();
    const bool seen = s.refresh();
    return seen && !s.refresh();
  };
  EXPECT_TRUE(changes([&] { set_mtime(t / "src/main.qrn", 1000); }));
  EXPECT_TRUE(changes([&] { t.write("src/main.qrn", "xy"); }));
  EXPECT_TRUE(changes([&] { t.write("quarn.lock", "lock"); }));
  EXPECT_TRUE(changes([&] { t.write("assets/img/new.png", "n"); }));
  EXPECT_TRUE(changes([&] { fs::remove(t / "src/lib/a.qrn"); }));
  EXPECT_FALSE(changes([&] { t.write("src/notes.txt", "more"); }));
  EXPECT_FALSE(changes([&] { t.write("target/other.qrn", "more"); }));
}

TEST(DevInputs, EntriesThatCannotBeReadAreLeftOut) {
  ScratchTree t;
  for (const char* rel : {"quarn.toml", "src/main.qrn", "src/locked/hidden.qrn", "assets/locked/a.png", "assets/b.png"})
    t.write(rel, "x");
  scratch::give_to_unprivileged(t.path());
  fs::permissions(t / "src/locked", fs::perms::none);
  fs::permissions(t / "assets/locked", fs::perms::none);
  const int status = scratch::run_unprivileged([&] {
    InputSnapshot s(t.path(), {"assets"});
    return paths_of(s) == std::vector<std::string>{"assets/b.png", "quarn.toml", "src/main.qrn"} ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(DevInputs, APollWhileNothingChangesAllocatesNothing) {
  ScratchTree t;
  t.write("quarn.toml", "x");
  for (int i = 0; i < 200; ++i) t.write("src/m" + std::to_string(i % 7) + "/module_with_a_long_name_" + std::to_string(i) + ".qrn", "x");
  InputSnapshot s(t.path(), {});
  ASSERT_EQ(s.stamps().size(), 201u);
  EXPECT_FALSE(s.refresh());  // the walk's buffers reach their sizes
  const size_t before = test::allocations_so_far();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(s.refresh());
  EXPECT_EQ(test::allocations_so_far() - before, 0u);
}

TEST(DevInputs, ARebuildIsDueOnceTheLastChangeIsSettled) {
  using std::chrono::milliseconds;
  const RebuildSchedule::Time t0 = RebuildSchedule::Time() + std::chrono::hours(24 * 365 * 50);
  RebuildSchedule s;
  EXPECT_FALSE(s.due(t0));
  s.changed(t0);
  EXPECT_FALSE(s.due(t0 + milliseconds(179)));
  EXPECT_TRUE(s.due(t0 + milliseconds(180)));
  // A second save 100 ms later moves the rebuild with it.
  s.changed(t0 + milliseconds(100));
  EXPECT_FALSE(s.due(t0 + milliseconds(200)));
  EXPECT_TRUE(s.due(t0 + milliseconds(280)));
  // A clock that went back keeps the change waiting.
  EXPECT_FALSE(s.due(t0 - std::chrono::seconds(5)));
  EXPECT_TRUE(s.pending());
  s.clear();
  EXPECT_FALSE(s.due(t0 + std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quarn::build
