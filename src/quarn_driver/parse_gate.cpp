/*
 * Parses one source text by itself, without resolving its imports, prints what the parser reports
 * and returns the program only if there was no error; the yes-or-no form runs the same parse and
 * drops the program.
 */
#include "quarn_driver/parse_gate.h"

#include "quarn_driver/output.h"
#include "quarn_diag/render.h"
#include "quarn_diag/source_map.h"
#include "quarn_parser/parser.h"

namespace quarn::driver {

std::optional<syntax::Program> parse_source_program(std::string_view path, std::string text,
                                                   syntax::LangVersion language) {
  diag::SourceMap map;
  diag::AddFileResult added = map.add_file(std::string(path), std::move(text));
  // A text the source map does not accept is reported here and never reaches the parser.
  if (!added.ok) {
    report_error(diag::display(added.error));
    return std::nullopt;
  }
  parser::ParseOutput out = parser::parse_with_options(added.id, map.file(added.id).src(), language);
  for (const diag::Diagnostic& d : out.diagnostics) {
    std::string line = diag::render(d, map);
    line.push_back('\n');
    write_err(line);
  }
  // Diagnostics below error level are printed but do not withhold the program.
  if (diag::has_errors(out.diagnostics)) return std::nullopt;
  return std::move(out.program);
}

bool parse_source_ok(std::string_view path, std::string text, syntax::LangVersion language) {
  return parse_source_program(path, std::move(text), language).has_value();
}

}  // namespace quarn::driver
