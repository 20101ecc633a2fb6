// The explanation registry behind `quarn explain`: one record per diagnostic
// code, read from a data file carried in the executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::diag {

struct ExplainExamples {
  std::string bad;
  std::string good;
};

struct DiagnosticExplanation {
  std::string code;
  std::string phase;
  std::string machine_kind;
  std::string title;
  std::string summary;
  std::string why;
  std::optional<ExplainExamples> examples;
  std::vector<std::string> fixits;
};

// Every record in registry order; parsed on first use.
const std::vector<DiagnosticExplanation>& explanations();
// The first record whose code equals the text exactly, or null.
const DiagnosticExplanation* explain_code(std::string_view code);
// Seven bytes, "QRN" and four ASCII digits (whether or not it is registered).
bool is_explain_code_shape(std::string_view text);

std::string render_explain(const DiagnosticExplanation& record);
std::string render_explain_json(const DiagnosticExplanation& record);
// Appends each line of the text prefixed by two spaces; a final line feed adds
// no empty line and one trailing "\r" per line is dropped.
void indent_block(std::string& out, std::string_view text);

// Parses registry text in the data-file format; exposed for tests.
std::vector<DiagnosticExplanation> parse_explanations(std::string_view text);

}  // namespace quarn::diag
