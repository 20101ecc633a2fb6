// The language server against the checker it wraps, in one run: a generated
// 10,000-line document that checks is checked in process, then `quarn lsp`
// is driven over pipes (didOpen, didChange, hover), each request waited for.
// Reports the CPU time of a publish and of a hover against the in-process
// check (target: within 1.2x), the server's resident memory after 1,000
// edits against after the first (within 1.5x), and the CPU time of
// `fmt --check` of the 200,000-line generated source, once formatted, against
// `parse` of it (within 1.2x). CPU time, not wall time: the figures must hold on a shared,
// loaded machine.
//
//   lsp_bench QUARN_EXECUTABLE [EDITS]
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "quarn_check/resolved_input.h"
#include "quarn_check/unit.h"
#include "quarn_lsp/completion.h"
#include "quarn_lsp/definition_search.h"
#include "quarn_lsp/document_check.h"
#include "quarn_lsp/document_symbols.h"
#include "quarn_lsp/hover.h"
#include "quarn_lsp/publish.h"
#include "quarn_lsp/workspace.h"
#include "quarn_diag/json_text.h"
#include "source_gen.h"

namespace {

using namespace quarn;

double cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The mean CPU time of `runs` runs of `work` in this process, after one
// run that warms the allocator and the caches.
double mean_cpu_of(int runs, const std::function<void()>& work) {
  work();
  double start = cpu_now();
  for (int i = 0; i < runs; ++i) work();
  return (cpu_now() - start) / runs;
}

// The least CPU time of `runs` runs of `work`: on a loaded machine the
// least is the figure that other processes disturb least.
double best_cpu_of(int runs, const std::function<void()>& work) {
  work();
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_now();
    work();
    best = std::min(best, cpu_now() - start);
  }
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

  // The server's CPU time so far, in seconds (user and system).
  double cpu() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = at + 2; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field.push_back(text[i]);
      }
    }
    // utime and stime are the 14th and 15th fields, the 12th and 13th after
    // the command name.
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // The mean CPU time the server spends on `work`, repeated `runs` times.
  double mean_server_cpu_of(int runs, const std::function<void()>& work) {
    double start = cpu();
    for (int i = 0; i < runs; ++i) work();
    return (cpu() - start) / runs;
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

// Runs a command with its output discarded; its CPU time in seconds, or a
// negative number when it failed to run or ended above status 1.
double cpu_of_command(const std::vector<std::string>& argv) {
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
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double best_cpu_of_command(const std::vector<std::string>& argv) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    double t = cpu_of_command(argv);
    if (t < 0) std::exit(9);
    best = std::min(best, t);
  }
  return best;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `quarn refactor rename` of the top-level `let` named `name` in `file`,
// renamed there and back twice: the least CPU time of the four runs, each
// checked to have rewritten the binding.
double best_rename_cpu(const std::string& quarn, const std::string& file, const std::string& name) {
  double best = 1e300;
  std::string from = name, to = "renamed";
  for (int i = 0; i < 4; ++i) {
    const double t = cpu_of_command({quarn, "refactor", "rename", from, to, file});
    if (t < 0 || read_all(file).find("let " + to + " = ") == std::string::npos) std::exit(17);
    best = std::min(best, t);
    std::swap(from, to);
  }
  return best;
}

void report(const char* what, double value, double base, double limit) {
  std::printf("%-34s %9.2f ms CPU  %.2fx  (target %.1fx) %s\n", what, value * 1e3, value / base, limit,
              value / base <= limit ? "ok" : "OVER");
}

void limit(const char* what, double value, double bound) {
  std::printf("%-34s %9.2f ms CPU  (limit %.0f ms) %s\n", what, value * 1e3, bound * 1e3,
              value <= bound ? "ok" : "OVER");
}

// The requests that answer from the syntax alone, on the generated document
// of `lines` lines: their mean CPU times, in seconds.
struct SyntaxTimes {
  double definition, outline, references, rename, completion;
};

SyntaxTimes syntax_times(size_t lines) {
  using namespace quarn::lsp;
  const std::string doc = bench::generate_checked_module(lines);
  // A use of the last group's `a` (the one-offset walk goes to the end) and
  // the first group's binding, used three times.
  const size_t use = doc.rfind("+ a") + 2;
  const uint32_t a0 = static_cast<uint32_t>(doc.find("a0"));
  SyntaxTimes t{};
  t.definition = best_cpu_of(10, [&] {
    if (!lsp_definition_at(doc, static_cast<uint32_t>(use), syntax::CURRENT)) std::exit(10);
  });
  t.outline = best_cpu_of(10, [&] {
    if (lsp_document_symbols(doc, syntax::CURRENT).empty()) std::exit(11);
  });
  t.references = best_cpu_of(10, [&] {
    if (lsp_references_at(doc, a0, syntax::CURRENT, true).size() != 4) std::exit(12);
  });
  t.rename = best_cpu_of(10, [&] {
    if (!lsp_rename_spans(doc, a0, "renamed", syntax::CURRENT)) std::exit(13);
  });
  t.completion = best_cpu_of(10, [&] {
    if (lsp_completion(doc, doc.size(), syntax::CURRENT).size() < 1000) std::exit(14);
  });
  return t;
}

void report_syntax_requests() {
  const SyntaxTimes one = syntax_times(10000), two = syntax_times(20000);
  struct Row {
    const char* what;
    double SyntaxTimes::*field;
    double bound;
  } rows[] = {{"definition", &SyntaxTimes::definition, 0.020},
              {"document symbols", &SyntaxTimes::outline, 0.020},
              {"references", &SyntaxTimes::references, 0.100},
              {"rename", &SyntaxTimes::rename, 0.100},
              {"general completion", &SyntaxTimes::completion, 0.100}};
  for (const Row& r : rows) {
    limit(r.what, one.*r.field, r.bound);
    std::printf("%-34s %9.2f ms CPU  %.2fx  (target 2.2x) %s\n", "  on the doubled document", two.*r.field * 1e3,
                two.*r.field / (one.*r.field), two.*r.field <= 2.2 * (one.*r.field) ? "ok" : "OVER");
  }
}

// Member completion and signature help check the document once, as hover
// does: each against the hover facts of the same text (least times of both).
void report_typed_requests(const std::string& doc, double hover) {
  using namespace quarn::lsp;
  const std::string member = doc + "let probe = \"x\"\nprobe.";
  report("member completion by type", best_cpu_of(10, [&] {
           if (!lsp_completion(member, member.size(), syntax::CURRENT).count("split")) std::exit(15);
         }),
         hover, 1.2);
  const std::string call = doc + "let probe = \"x\"\nlet parts = probe.split(";
  report("signature help by receiver type", best_cpu_of(10, [&] {
           if (!lsp_signature_help(call, call.size(), syntax::CURRENT)) std::exit(16);
         }),
         hover, 1.2);
}

std::string open_message(const std::string& uri, const std::string& text) {
  std::string open = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)";
  diag::push_json_string(open, uri);
  open += R"(,"text":)";
  diag::push_json_string(open, text);
  return open + "}}}";
}

std::string change_message(const std::string& uri, const std::string& text) {
  std::string body = R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)";
  diag::push_json_string(body, uri);
  body += R"(},"contentChanges":[{"text":)";
  diag::push_json_string(body, text);
  return body + "}]}}";
}

std::string hover_message(const std::string& uri, int line, int character) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":)";
  diag::push_json_string(body, uri);
  return body + R"(},"position":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(character) +
         "}}}";
}

double wall_now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What an editor waits for on a document saved on disk: the first answer
// after opening it (a fresh server's publish, then its first hover), and an
// edit followed by a hover (the publish and the hover reply). The least of
// several runs, in wall time and in the server's CPU time. `text` is the
// document, `module` (when not empty) a sibling `words.qrn` it imports.
void report_editor(const std::string& quarn, const char* what, const std::string& text, const std::string& module) {
  char dir[] = "/tmp/quarn-lsp-editor-XXXXXX";
  if (!::mkdtemp(dir)) std::exit(18);
  const std::string path = std::string(dir) + "/doc.qrn", words = std::string(dir) + "/words.qrn";
  std::ofstream(path, std::ios::binary) << text;
  if (!module.empty()) std::ofstream(words, std::ios::binary) << module;
  const std::string uri = "file://" + path;
  // Line 1, character 4: the first group's `a0`.
  const int line = module.empty() ? 1 : 2;
  double open_wall = 1e300, open_cpu = 1e300, first_hover_wall = 1e300;
  for (int run = 0; run < 5; ++run) {
    Server server(quarn);
    const double cpu0 = server.cpu(), wall0 = wall_now();
    server.send(open_message(uri, text));
    if (server.receive().find("\"diagnostics\":[]") == std::string::npos) std::exit(19);
    open_wall = std::min(open_wall, wall_now() - wall0);
    open_cpu = std::min(open_cpu, server.cpu() - cpu0);
    const double hover0 = wall_now();
    server.send(hover_message(uri, line, 4));
    if (server.receive().find("a0: int") == std::string::npos) std::exit(20);
    first_hover_wall = std::min(first_hover_wall, wall_now() - hover0);
  }
  Server server(quarn);
  server.send(open_message(uri, text));
  server.receive();
  double edit_wall = 1e300, edit_cpu = 1e300;
  for (int edit = 0; edit < 20; ++edit) {
    const double cpu0 = server.cpu(), wall0 = wall_now();
    server.send(change_message(uri, text + "let edit = " + std::to_string(edit) + "\n"));
    server.receive();
    server.send(hover_message(uri, line, 4));
    if (server.receive().find("a0: int") == std::string::npos) std::exit(21);
    edit_wall = std::min(edit_wall, wall_now() - wall0);
    edit_cpu = std::min(edit_cpu, server.cpu() - cpu0);
  }
  std::printf("%s\n", what);
  std::printf("  %-32s %9.2f ms wall %9.2f ms CPU (process start included)\n", "first publish after didOpen",
              open_wall * 1e3, open_cpu * 1e3);
  std::printf("  %-32s %9.2f ms wall\n", "then the first hover", first_hover_wall * 1e3);
  std::printf("  %-32s %9.2f ms wall %9.2f ms CPU\n", "didChange, then hover", edit_wall * 1e3, edit_cpu * 1e3);
  std::remove(path.c_str());
  if (!module.empty()) std::remove(words.c_str());
  ::rmdir(dir);
}

void report_editor_figures(const std::string& quarn) {
  const std::string doc = bench::generate_checked_module(10000);
  {
    // The check itself, in process: alone, and as a file on disk (the
    // compilation kernel's road, as `quarn check` runs it).
    char dir[] = "/tmp/quarn-lsp-editor-XXXXXX";
    if (!::mkdtemp(dir)) std::exit(18);
    const std::string path = std::string(dir) + "/doc.qrn";
    std::ofstream(path, std::ios::binary) << doc;
    lsp::PackageCache packages;
    const lsp::OpenTexts none;
    const double alone = best_cpu_of(10, [&] { lsp::DocumentChecker::alone(syntax::CURRENT).check(doc); });
    const double disk = best_cpu_of(10, [&] {
      lsp::DocumentChecker::at_path(path, syntax::CURRENT, packages, none).check(doc);
    });
    std::printf("in-process check alone              %9.2f ms CPU\n", alone * 1e3);
    std::printf("in-process check of the file on disk %8.2f ms CPU\n", disk * 1e3);
    std::remove(path.c_str());
    ::rmdir(dir);
  }
  report_editor(quarn, "editor, 10,000 lines and 2,000 functions saved on disk", doc, "");
  report_editor(quarn, "editor, the same importing a sibling module", "import words { shout }\n" + doc,
                "export function shout(s: string) -> string { s + \"!\" }\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench QUARN_EXECUTABLE [EDITS]\n");
    return 2;
  }
  const std::string quarn = argv[1];
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 2 && std::string_view(argv[2]) == "editor") {
    report_editor_figures(quarn);
    return 0;
  }
  const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
  // The allocator settings the server runs with, so that both sides of the
  // comparison pay the same for memory.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  const std::string doc = bench::generate_checked_module(10000);

  const double check = mean_cpu_of(20, [&] {
    resolve::ResolveOutput unit = lsp::resolve_document(doc, syntax::CURRENT);
    check::CheckOutput out = check::check_unit(unit, syntax::CURRENT, true);
    if (!out.diagnostics.empty()) std::exit(5);
  });
  std::printf("in-process check of 10,000 lines   %9.2f ms CPU\n", check * 1e3);
  std::printf("in-process publish                 %9.2f ms CPU\n", mean_cpu_of(20, [&] {
                const lsp::CheckedDocument checked = lsp::DocumentChecker::alone(syntax::CURRENT).check(doc);
                lsp::lsp_publish_diagnostics("file:///d.qrn", doc, checked, {});
              }) * 1e3);
  const double hover_facts = best_cpu_of(20, [&] { lsp::lsp_hover_facts(doc, syntax::CURRENT); });
  std::printf("in-process hover facts             %9.2f ms CPU\n", hover_facts * 1e3);
  report_typed_requests(doc, hover_facts);
  report_syntax_requests();

  Server server(quarn);
  std::string open = R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///bench/doc.qrn","text":)";
  diag::push_json_string(open, doc);
  server.send(open + "}}}");
  if (server.receive().find("\"diagnostics\":[]") == std::string::npos) return 6;

  int edit = 0;
  auto publish = [&] {
    server.send(did_change(doc + "let edit = " + std::to_string(edit++) + "\n"));
    server.receive();
  };
  publish();
  const long rss_first = server.rss();
  report("publish after didChange", server.mean_server_cpu_of(20, publish), check, 1.2);
  while (edit < edits) publish();
  const long rss_last = server.rss();
  const std::string hover =
      R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///bench/doc.qrn"},"position":{"line":1,"character":4}}})";
  report("hover", server.mean_server_cpu_of(20, [&] {
           server.send(hover);
           if (server.receive().find("a0: int") == std::string::npos) std::exit(7);
         }),
         check, 1.2);
  std::printf("%-34s %9ld KiB after the first, %ld KiB after %d: %.2fx (target 1.5x) %s\n", "resident memory",
              rss_first, rss_last, edit, static_cast<double>(rss_last) / static_cast<double>(rss_first),
              static_cast<double>(rss_last) <= 1.5 * static_cast<double>(rss_first) ? "ok" : "OVER");

  char dir[] = "/tmp/quarn-lsp-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 8;
  const std::string file = std::string(dir) + "/big.qrn";
  std::ofstream(file, std::ios::binary) << bench::generate_quarn_source(200000);
  const double parse = best_cpu_of_command({quarn, "parse", file});
  // The generated text is not quite formatted (it ends in a blank line):
  // checking it parses the formatted text again to compare the two.
  const double unformatted = best_cpu_of_command({quarn, "fmt", "--check", file});
  best_cpu_of_command({quarn, "fmt", file});
  const double fmt = best_cpu_of_command({quarn, "fmt", "--check", file});
  std::printf("quarn parse of 200,000 lines       %9.2f ms CPU\n", parse * 1e3);
  std::printf("%-34s %9.2f ms CPU  %.2fx\n", "quarn fmt --check, as generated", unformatted * 1e3, unformatted / parse);
  report("quarn fmt --check, formatted", fmt, parse, 1.2);
  std::remove(file.c_str());

  // The rename command end to end, process start and write included: a
  // binding of the 10,000-line document, and one with 10,000 references.
  std::ofstream(file, std::ios::binary) << doc;
  limit("quarn refactor rename, 10,000 lines", best_rename_cpu(quarn, file, "a0"), 0.200);
  std::string many = "let a = 1\n";
  for (int i = 0; i < 10000; ++i) many += "let b" + std::to_string(i) + " = a + " + std::to_string(i) + "\n";
  std::ofstream(file, std::ios::binary) << many;
  std::printf("%-34s %9.2f ms CPU\n", "  10,000 references of one name", best_rename_cpu(quarn, file, "a") * 1e3);
  std::remove(file.c_str());
  ::rmdir(dir);
  return 0;
}
