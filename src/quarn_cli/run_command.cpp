// `run`: the unit of an entry file resolved and run by the interpreter on a
// console host. Printed lines go to standard output as they happen; a
// runtime stop is one rendered diagnostic on standard error and status 1.
#include "quarn_cli/run_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "quarn_cli/entry_path.h"
#include "quarn_cli/output.h"
#include "quarn_cli/source_files.h"
#include "quarn_diag/render.h"
#include "quarn_diag/source_map.h"
#include "quarn_interp/interp.h"
#include "quarn_parser/parser.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::cli {

namespace {

// The effects a plain run has in this build: console lines, the clock and
// standard input. File access is refused with an error text the program
// sees as an `Err`.
class ConsoleHost final : public value::Host {
 public:
  void print(std::string_view line) override {
    write_out(line);
    write_out("\n");
  }
  value::Expected<value::ResourceId, std::string> open(std::string_view) override {
    return value::unexpected(std::string("file access is not available in this build yet"));
  }
  value::Expected<std::string, std::string> read(value::ResourceId) override {
    return value::unexpected(std::string("file access is not available in this build yet"));
  }
  value::Expected<void, std::string> write(value::ResourceId, std::string_view) override {
    return value::unexpected(std::string("file access is not available in this build yet"));
  }
  void close(value::ResourceId) override {}
  uint64_t now_millis() override {
    auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
  }
  void defer_error(std::string_view rendered) override {
    write_err("deferred action error: ");
    write_err(rendered);
    write_err("\n");
  }
  std::string input() override {
    if (!input_) {
      input_.emplace();
      if (!isatty(STDIN_FILENO)) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) input_->append(buf, n);
      }
    }
    return *input_;
  }

 private:
  std::optional<std::string> input_;
};

// Prints the outcome of a run; the exit status.
int report(const interp::RunResult& result, const diag::SourceMap& map) {
  if (result.internal_error) {
    report_error("internal error: " + *result.internal_error);
    return 1;
  }
  if (result.stop) {
    const value::RtError& e = *result.stop;
    diag::Diagnostic d = diag::Diagnostic::error(e.code, e.message, diag::Label{e.span, ""});
    write_err(diag::render(d, map) + "\n");
    return 1;
  }
  return 0;
}

void print_diagnostics(const diag::Diagnostics& diagnostics, const diag::SourceMap& map) {
  for (const diag::Diagnostic& d : diagnostics) write_err(diag::render(d, map) + "\n");
}

// The frozen single-file line: no modules, no resolver.
int run_single_file(std::string_view entry) {
  const std::string file(entry);
  diag::SourceMap map;
  std::optional<diag::FileId> id = load_source_file(file, map, "cannot read `" + file + "`");
  if (!id) return 1;
  const std::string& src = map.file(*id).src();
  parser::ParseOutput out = parser::parse_with_options(*id, src, syntax::LangVersion::V5_1);
  print_diagnostics(out.diagnostics, map);
  if (diag::has_errors(out.diagnostics)) return 1;
  return report(interp::run_single(out.program, src, std::make_shared<ConsoleHost>()), map);
}

}  // namespace

int run_entry(std::string_view entry, const std::optional<std::string>& root, syntax::LangVersion language,
              bool unchecked) {
  if (language == syntax::LangVersion::V5_1) return run_single_file(entry);
  std::optional<SplitEntry> where = locate_entry(entry, root);
  if (!where) return 1;
  resolve::PhysicalProvider provider(where->base);
  std::optional<std::string_view> logical_root;
  if (where->root) logical_root = *where->root;
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, where->entry, logical_root, language);
  print_diagnostics(unit.diagnostics, unit.source_map);
  if (diag::has_errors(unit.diagnostics)) return 1;
  if (!unchecked) {
    report_error("type checking is not available in this build yet; use `--unchecked` to run without it");
    return 1;
  }
  return report(interp::run_unit(unit, std::make_shared<ConsoleHost>()), unit.source_map);
}

}  // namespace quarn::cli
