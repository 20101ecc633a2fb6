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
  struct Row {
    std::string head;
    Answer answer;
    bool head_only;
    std::string path;
  } rows[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", Answer::File, false, "index.html"},
      {"GET /index.html?x=1&y=/.. HTTP/1.1", Answer::File, false, "index.html"},
      {"HEAD /quarn-app.js HTTP/1.1", Answer::File, true, "quarn-app.js"},
      {"GET\t/styles/app.css", Answer::File, false, "styles/app.css"},
      {"GET", Answer::File, false, "index.html"},
      {"GET //etc/passwd HTTP/1.1", Answer::File, false, "etc/passwd"},
      {"GET /styles/ HTTP/1.1", Answer::File, false, "styles/"},
      {"GET /__quarn_version HTTP/1.1", Answer::Version, false, ""},
      {"HEAD /__quarn_version?t=3 HTTP/1.1", Answer::Version, true, ""},
      {"get / HTTP/1.1", Answer::MethodNotAllowed, false, ""},
      {"POST / HTTP/1.1", Answer::MethodNotAllowed, false, ""},
      {"", Answer::MethodNotAllowed, false, ""},
      {"GET /%2e%2e/quarn.toml HTTP/1.1", Answer::BadPath, false, ""},
      {"GET /a\\b HTTP/1.1", Answer::BadPath, false, ""},
      {"GET /../x HTTP/1.1", Answer::BadPath, false, ""},
      {"GET /a/../../x HTTP/1.1", Answer::BadPath, false, ""},
      {"GET /./index.html HTTP/1.1", Answer::BadPath, false, ""},
      {"GET /index.html?%2e HTTP/1.1", Answer::File, false, "index.html"},
      {std::string("GET /a\0b HTTP/1.1", 17), Answer::BadRequest, false, ""},
      {"GET /\xff HTTP/1.1", Answer::BadRequest, false, ""},
  };
  for (const Row& row : rows) {
    DevRequest r = route_dev_request(row.head);
    EXPECT_EQ(r.answer, row.answer) << row.head;
    EXPECT_EQ(r.head_only, row.head_only) << row.head;
    EXPECT_EQ(r.path, row.path) << row.head;
  }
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

// One connection of a socket pair: the test's end and the server's.
struct Connection {
  int client = -1, server = -1;
  std::string log;

  Connection() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = fds[0];
    server = fds[1];
  }
  ~Connection() {
    ::close(client);
    if (server >= 0) ::close(server);
  }
  void send(std::string_view bytes) const { ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  // The server answers the connection and closes its end; what the client
  // then reads.
  std::string serve(const fs::path& dir, uint64_t version = 1) {
    serve_dev_connection(server, dir, version, [this](std::string_view line) { log += line; });
    ::close(server);
    server = -1;
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

std::string response(std::string_view status, std::string_view type, std::string_view body, size_t length) {
  return std::string("HTTP/1.1 ") + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

TEST(DevConnections, EachRequestGetsOneResponseByteForByte) {
  DevDir d;
  const std::string plain = "text/plain; charset=utf-8";
  struct Row {
    std::string request;
    std::string response;
  } rows[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       response("200 OK", "text/html; charset=utf-8", "<!doctype html>\n", 16)},
      {"HEAD /styles/app.css HTTP/1.1\r\n\r\n", response("200 OK", "text/css; charset=utf-8", "", 8)},
      {"GET /__quarn_version HTTP/1.1\r\n\r\n", response("200 OK", plain, "7", 1)},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       response("405 Method Not Allowed", plain, "method not allowed", 18)},
      {"GET /%2e%2e/quarn.toml HTTP/1.1\r\n\r\n", response("400 Bad Request", plain, "bad path", 8)},
      {"GET /up.toml HTTP/1.1\r\n\r\n", response("400 Bad Request", plain, "bad path", 8)},
      {"GET /styles HTTP/1.1\r\n\r\n", response("400 Bad Request", plain, "bad path", 8)},
      {"GET /missing.js HTTP/1.1\r\n\r\n", response("404 Not Found", plain, "not found", 9)},
      {"HEAD /missing.js HTTP/1.1\r\n\r\n", response("404 Not Found", plain, "", 9)},
      {"GET /\x01\x02\xfe HTTP/1.1\r\n\r\n", response("400 Bad Request", plain, "bad request", 11)},
      // A client that ends its side after the request line is answered.
      {"GET /index.html HTTP/1.0\r\n", response("200 OK", "text/html; charset=utf-8", "<!doctype html>\n", 16)},
  };
  for (const Row& row : rows) {
    Connection c;
    c.send(row.request);
    ::shutdown(c.client, SHUT_WR);
    EXPECT_EQ(c.serve(d.dir, 7), row.response) << row.request;
    EXPECT_EQ(c.log, "") << row.request;
  }
}

TEST(DevConnections, AHeadTooLargeIsABadRequestAndAPeerThatSendsNothingIsReported) {
  DevDir d;
  {
    // A megabyte-long request line: refused once the limit is passed, the
    // rest is read away before the connection closes.
    Connection c;
    std::thread sender([&] {
      const std::string line = "GET /" + std::string(1 << 20, 'a');
      for (size_t at = 0; at < line.size();) {
        const ssize_t n = ::send(c.client, line.data() + at, line.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::shutdown(c.client, SHUT_WR);
    });
    const std::string got = c.serve(d.dir);
    sender.join();
    EXPECT_EQ(got, response("400 Bad Request", "text/plain; charset=utf-8", "bad request", 11));
  }
  {
    Connection c;
    ::shutdown(c.client, SHUT_WR);
    EXPECT_EQ(c.serve(d.dir), "");
    EXPECT_EQ(c.log, "quarn: dev request failed: the connection closed before a request arrived\n");
  }
}

TEST(DevConnections, OneDeadlineCoversTheWholeHeadHoweverSlowlyItComes) {
  DevDir d;
  Connection c;
  // A byte every 150 ms never finishes the head; the server gives up two
  // seconds after the connection came, not two seconds after the last byte.
  std::thread trickle([&] {
    for (char ch : std::string("GET / HTTP/1.1\r\nX-Slow: yes")) {
      if (::send(c.client, &ch, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  serve_dev_connection(c.server, d.dir, 1, [&](std::string_view line) { c.log += line; });
  const auto took = std::chrono::steady_clock::now() - started;
  ::shutdown(c.server, SHUT_RDWR);
  trickle.join();
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(c.log, "quarn: dev request failed: no whole request head arrived within 2 seconds\n");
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
