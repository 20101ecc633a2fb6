// help, version, explain, license and notice. Their texts are data files
// carried in the executable.
#include "quarn_cli/info_commands.h"

#include <cstdio>
#include <string>

#include "quarn_driver/output.h"
#include "quarn_build_embedded.h"
#include "quarn_cli_lib_embedded.h"
#include "quarn_diag/explain.h"

namespace quarn::cli {

using namespace driver;

std::string_view usage_text() { return data::usage_txt(); }

// The reason alone, then where the usage is: the whole usage text after it
// would bury the one line that says what is wrong.
void report_usage_error(std::string_view message) {
  std::string text = "quarn: ";
  text += message;
  text += "\nquarn: run `quarn help` for the usage text\n";
  write_err(text);
}

int print_usage() {
  write_out(usage_text());
  return 0;
}

int print_version(bool verbose, syntax::LangVersion language) {
  if (!verbose) {
    write_out("Quarn 5.11.0\n");
    return 0;
  }
  std::string text = "Quarn compiler 5.11.0\nLanguage mode: quarn-";
  text += syntax::as_str(language);
  text += "\nRuntime: quarn_rt 5.11.0\nRust backend: rust (CDR-006)\n";
  write_out(text);
  return 0;
}

int explain_diagnostic(std::string_view code, bool json) {
  if (!diag::is_explain_code_shape(code)) {
    report_error("diagnostic code must have shape QRN#### (got `" + std::string(code) + "`)");
    return 1;
  }
  const diag::DiagnosticExplanation* record = diag::explain_code(code);
  if (!record) {
    report_error("no explanation registered for `" + std::string(code) + "`");
    return 1;
  }
  if (json) {
    std::string text = diag::render_explain_json(*record);
    text.push_back('\n');
    write_out(text);
  } else {
    write_out(diag::render_explain(*record));
  }
  return 0;
}

int print_license() {
  write_out(build::data::license_txt());
  write_out("\n");
  write_out(data::unicode_license_txt());
  return 0;
}

int print_notice() {
  write_out(build::data::notice_txt());
  return 0;
}

}  // namespace quarn::cli
