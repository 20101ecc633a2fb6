// The language server against the checker it wraps, in one run: a generated
// 10,000-line document that checks is checked in process, then `quarn lsp`
// is driven over pipes (didOpen, didChange, hover) and timed until each
// answer arrives. Reports publish and hover time against the in-process
// check (target: within 1.2x), the server's resident memory after 1,000
// edits against after the first (within 1.5x), and `fmt --check` of the
// 200,000-line generated source against `parse` of it (within 1.2x).
//
//   lsp_bench QUARN_EXECUTABLE [EDITS]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_cli/lsp/workspace.h"
#include "quarn_diag/json_text.h"
#include "source_gen.h"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(work));
  return best;
}

class Server {
 public:
  explicit Server(const std::string& quarn) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) std::exit(2);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      ::execl(quarn.c_str(), quarn.c_str(), "lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~Server() {
    send(R"({"jsonrpc":"2.0","method":"exit"})");
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  void send(const std::string& body) {
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t done = 0; done < frame.size();) {
      ssize_t n = ::write(in_, frame.data() + done, frame.size() - done);
      if (n <= 0) std::exit(3);
      done += static_cast<size_t>(n);
    }
  }

  std::string receive() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) more();
    size_t length = std::stoul(buffer_.substr(16, end - 16));
    while (buffer_.size() < end + 4 + length) more();
    std::string body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return body;
  }

  // Resident memory in KiB.
  long rss() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
  }

 private:
  void more() {
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) std::exit(4);
    buffer_.append(chunk, static_cast<size_t>(n));
  }

  pid_t pid_;
  int in_, out_;
  std::string buffer_;
};

std::string did_change(const std::string& text) {
  std::string body = R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///bench/doc.qrn"},"contentChanges":[{"text":)";
  diag::push_json_string(body, text);
  return body + "}]}}";
}

int run_quiet(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(const char* what, double value, double base, double limit) {
  std::printf("%-34s %9.2f ms  %.2fx  (target %.1fx) %s\n", what, value * 1e3, value / base, limit,
              value / base <= limit ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench QUARN_EXECUTABLE [EDITS]\n");
    return 2;
  }
  const std::string quarn = argv[1];
  const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string doc = bench::generate_checked_module(10000);

  const double check = best_of(5, [&] {
    resolve::ResolveOutput unit = cli::lsp::resolve_document(doc, syntax::CURRENT);
    check::CheckOutput out = check::check_unit_with_version(check::unit_modules(unit), syntax::CURRENT, true);
    if (!out.diagnostics.empty()) std::exit(5);
  });
  std::printf("in-process check of 10,000 lines   %9.2f ms\n", check * 1e3);

  Server server(quarn);
  std::string open = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///bench/doc.qrn","text":)";
  diag::push_json_string(open, doc);
  server.send(open + "}}}");
  if (server.receive().find("\"diagnostics\":[]") == std::string::npos) return 6;
  const long rss_first = server.rss();

  int edit = 0;
  auto publish = [&] {
    server.send(did_change(doc + "let edit = " + std::to_string(edit++) + "\n"));
    server.receive();
  };
  report("publish after didChange", best_of(5, publish), check, 1.2);
  const std::string hover =
      R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///bench/doc.qrn"},"position":{"line":1,"character":4}}})";
  report("hover", best_of(5, [&] {
           server.send(hover);
           if (server.receive().find("a0: int") == std::string::npos) std::exit(7);
         }),
         check, 1.2);
  while (edit < edits) publish();
  const long rss_last = server.rss();
  std::printf("%-34s %9ld KiB after the first, %ld KiB after %d: %.2fx (target 1.5x) %s\n", "resident memory",
              rss_first, rss_last, edit, static_cast<double>(rss_last) / static_cast<double>(rss_first),
              static_cast<double>(rss_last) <= 1.5 * static_cast<double>(rss_first) ? "ok" : "OVER");

  char dir[] = "/tmp/quarn-lsp-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 8;
  const std::string file = std::string(dir) + "/big.qrn";
  std::ofstream(file, std::ios::binary) << bench::generate_quarn_source(200000);
  if (run_quiet({quarn, "fmt", "--check", file}) > 1) return 9;
  const double parse = best_of(3, [&] { run_quiet({quarn, "parse", file}); });
  const double fmt = best_of(3, [&] { run_quiet({quarn, "fmt", "--check", file}); });
  std::printf("quarn parse of 200,000 lines       %9.2f ms\n", parse * 1e3);
  report("quarn fmt --check", fmt, parse, 1.2);
  std::remove(file.c_str());
  ::rmdir(dir);
  return 0;
}
