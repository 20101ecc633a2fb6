// The CSV reader and writer. The reader goes byte by byte: every character
// it acts on is ASCII, and UTF-8 never uses ASCII bytes inside a longer
// scalar, so bytes and scalars give the same table.
#include "quarn_data/csv.h"

namespace quarn::data {

// Three flags carry the state: in_quotes inside a quoted part, after_quote from the closing quote
// to the end of the field, and just_ended_row to tell a final line end from a row still open.
Result<CsvRows, std::string> csv_parse_text(std::string_view text) {
  using R = Result<CsvRows, std::string>;
  CsvRows rows;
  if (text.empty()) return R::ok(std::move(rows));
  std::vector<std::string> row;
  std::string field;
  bool in_quotes = false, after_quote = false, just_ended_row = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (in_quotes) {
      just_ended_row = false;
      const size_t close = text.find('"', i);
      if (close == std::string_view::npos) {
        // No closing quote is left, so the rest is taken and the loop ends with in_quotes still
        // set, which the check after the loop reports.
        field.append(text.substr(i));
        i = n;
      } else if (close + 1 < n && text[close + 1] == '"') {
        // The copied run includes the first quote of the pair and the index skips both, so a""b
        // inside quotes becomes a"b.
        field.append(text.substr(i, close + 1 - i));
        i = close + 2;
      } else {
        field.append(text.substr(i, close - i));
        in_quotes = false;
        after_quote = true;
        i = close + 1;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      after_quote = false;
      just_ended_row = true;
      i += c == '\r' && i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    just_ended_row = false;
    ++i;
    if (c == '"') {
      if (!field.empty() || after_quote) return R::err("CSV.parse: unexpected quote in unquoted field");
      in_quotes = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      after_quote = false;
    } else if (after_quote) {
      // Blanks after the closing quote stay in the value: "a" ,b gives a first field of a plus one
      // space.
      if (c != ' ' && c != '\t') return R::err("CSV.parse: quoted field must end before the delimiter");
      field += c;
    } else {
      // The run of ordinary bytes up to the next special one.
      size_t j = i;
      while (j < n && text[j] != ',' && text[j] != '"' && text[j] != '\n' && text[j] != '\r') ++j;
      // The index already stands past c, so the run starts at i - 1.
      field.append(text.substr(i - 1, j - i + 1));
      i = j;
    }
  }
  if (in_quotes) return R::err("CSV.parse: unterminated quoted field");
  // A row not closed by a line end is still pending here: the text a, owes a row with an empty
  // second field, while a text ending in LF owes nothing.
  if (!(just_ended_row && field.empty() && row.empty())) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return R::ok(std::move(rows));
}

void csv_append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_stringify_rows(const CsvRows& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += '\n';
    for (size_t f = 0; f < rows[r].size(); ++f) {
      if (f) out += ',';
      csv_append_field(out, rows[r][f]);
    }
  }
  return out;
}

}  // namespace quarn::data
