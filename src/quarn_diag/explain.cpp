// Explanation records: data-file reader and the two renderings.
#include "quarn_diag/explain.h"

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/json_text.h"
#include "quarn_diag_embedded.h"

namespace quarn::diag {

namespace {

void append_line(std::string& field, std::string_view value) {
  // The line feed goes between values, so the joined text has none at its end; an empty first
  // value leaves no line of its own.
  if (!field.empty()) field.push_back('\n');
  field.append(value);
}

}  // namespace

// Works line by line: a bracketed line opens a record and the `key: value` lines after it fill
// that record. Repeated bad, good and fixit lines accumulate, for the other keys the last value
// wins, and unknown keys are ignored.
std::vector<DiagnosticExplanation> parse_explanations(std::string_view text) {
  std::vector<DiagnosticExplanation> out;
  // Examples are collected line by line and attached when the record ends.
  bool has_bad = false, has_good = false;
  std::string bad, good;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A last line without a line feed is still handled; moving to the end of the text then stops
    // the loop.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    // Both tests can hold only for a line of at least two bytes, so the size - 2 below cannot
    // wrap; `[QRN2001]` gives the code QRN2001.
    if (line.front() == '[' && line.back() == ']') {
      // The collected examples belong to the record before this header, so they are attached
      // before emplace_back makes a new one the last. If only one kind was given, the other is an
      // empty string.
      if (!out.empty() && (has_bad || has_good)) out.back().examples = ExplainExamples{bad, good};
      out.emplace_back();
      out.back().code = std::string(line.substr(1, line.size() - 2));
      has_bad = has_good = false;
      bad.clear();
      good.clear();
      continue;
    }
    // Lines before the first header are dropped; out.back() needs a record to exist.
    if (out.empty()) continue;
    // Splits at the first colon followed by a space, so a value may hold further ones: `why: a: b`
    // gives the value `a: b`.
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon), value = line.substr(colon + 2);
    DiagnosticExplanation& r = out.back();
    if (key == "phase") r.phase = value;
    else if (key == "kind") r.machine_kind = value;
    else if (key == "title") r.title = value;
    else if (key == "summary") r.summary = value;
    else if (key == "why") r.why = value;
    else if (key == "fixit") r.fixits.emplace_back(value);
    else if (key == "bad") append_line(bad, value), has_bad = true;
    else if (key == "good") append_line(good, value), has_good = true;
  }
  // No header follows the last record, so its examples are attached here.
  if (!out.empty() && (has_bad || has_good)) out.back().examples = ExplainExamples{bad, good};
  return out;
}

const std::vector<DiagnosticExplanation>& explanations() {
  // Initialised once, even with concurrent first calls, and never changed afterwards, so the
  // pointers explain_code returns stay valid while the program runs.
  static const std::vector<DiagnosticExplanation> registry = parse_explanations(data::explanations_txt());
  return registry;
}

const DiagnosticExplanation* explain_code(std::string_view code) {
  for (const DiagnosticExplanation& r : explanations())
    if (r.code == code) return &r;
  return nullptr;
}

bool is_explain_code_shape(std::string_view text) { return Code{text}.is_well_formed(); }

void indent_block(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line inside the text still gets its two spaces, while an empty text appends
    // nothing.
    out += "  ";
    out += line;
    out.push_back('\n');
  }
}

std::string render_explain(const DiagnosticExplanation& r) {
  std::string out;
  out += r.code + ": " + r.title + "\n";
  out += "phase: " + r.phase + "\n";
  out += "machine.kind: " + r.machine_kind + "\n\n";
  out += r.summary + "\n\n";
  out += "why: " + r.why + "\n";
  if (r.examples) {
    // Each optional section brings its own leading line feed, so the blank line before it appears
    // only when the section does.
    out += "\nbad:\n";
    indent_block(out, r.examples->bad);
    out += "good:\n";
    indent_block(out, r.examples->good);
  }
  if (!r.fixits.empty()) {
    out += "\nfix-it:\n";
    for (const std::string& f : r.fixits) out += "  - " + f + "\n";
  }
  return out;
}

std::string render_explain_json(const DiagnosticExplanation& r) {
  std::string out = "{\"code\":";
  push_json_string(out, r.code);
  out += ",\"phase\":";
  push_json_string(out, r.phase);
  out += ",\"machine\":{\"kind\":";
  push_json_string(out, r.machine_kind);
  out += "},\"title\":";
  push_json_string(out, r.title);
  out += ",\"summary\":";
  push_json_string(out, r.summary);
  out += ",\"why\":";
  push_json_string(out, r.why);
  out += ",\"examples\":";
  if (r.examples) {
    out += "{\"bad\":";
    push_json_string(out, r.examples->bad);
    out += ",\"good\":";
    push_json_string(out, r.examples->good);
    out += "}";
  } else {
    // A record without examples keeps the key with null, whereas one without fix-its gets an empty
    // array, so the set of top-level keys is the same for every record.
    out += "null";
  }
  out += ",\"fixits\":[";
  for (size_t i = 0; i < r.fixits.size(); ++i) {
    if (i) out.push_back(',');
    push_json_string(out, r.fixits[i]);
  }
  out += "]}";
  return out;
}

}  // namespace quarn::diag
