// `parse` and `dump-ast`: one file through the staged parse, with the tree
// streamed to standard output for `dump-ast`.
#include "quarn_cli/parse_command.h"

#include <cstdio>
#include <string>
#include <variant>

#include "quarn_driver/output.h"
#include "quarn_driver/source_files.h"
#include "quarn_diag/render.h"
#include "quarn_diag/source_map.h"
#include "quarn_parser/parser.h"
#include "quarn_syntax/ast_debug.h"

namespace quarn::cli {

using namespace driver;

// Loads one file into a source map, parses it and turns the outcome into an exit status. The
// parser hands back a program beside its diagnostics, so a dump is written even for a file with
// errors, and the map has to live until the last diagnostic has been rendered against it.
int parse_file(const std::string& file, bool dump, syntax::LangVersion language) {
  diag::SourceMap map;
  std::optional<diag::FileId> id = load_source_file(file, map);
  if (!id) return 1;
  const std::string& src = map.file(*id).src();
  parser::ParseOutput out = parser::parse_with_options(*id, src, language);

  if (dump) {
    syntax::FileSink sink(stdout);
    syntax::write_dump_ast(sink, out.program);
    // The flush pushes out what stdio still buffers, so a write that fails late, as on a full
    // disk, gives status 1 instead of passing for a complete tree.
    if (!sink.ok() || std::fflush(stdout) != 0) {
      report_error("cannot write the syntax tree to standard output");
      output_failure_reported();
      return 1;
    }
  }
  for (const diag::Diagnostic& d : out.diagnostics) {
    std::string text = diag::render(d, map);
    text.push_back('\n');
    write_err(text);
  }
  if (diag::has_errors(out.diagnostics)) {
    size_t n = out.diagnostics.size();
    write_err(file + ": " + std::to_string(n) + (n == 1 ? " diagnostic\n" : " diagnostics\n"));
    return 1;
  }
  if (!dump) write_out(file + ": parse-ok\n");
  return 0;
}

}  // namespace quarn::cli
