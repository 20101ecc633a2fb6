// CSV text in one fixed dialect: comma delimiter, double-quote quoting with
// doubled quotes inside, LF, CRLF or a lone CR as line ends on input and LF
// between rows on output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn_data/result.h"

namespace quarn::data {

// Rows of fields; rows may differ in length.
using CsvRows = std::vector<std::vector<std::string>>;

// The rows of a text, or the first fault, such as "CSV.parse: unterminated
// quoted field". The empty text has no rows, and one final line end adds no
// empty row.
Result<CsvRows, std::string> csv_parse_text(std::string_view text);

// Appends one field, in quotes (inner quotes doubled) exactly when it holds a
// comma, a quote, a LF or a CR.
void csv_append_field(std::string& out, std::string_view field);

// Rows joined by LF (none after the last), fields by commas.
std::string csv_stringify_rows(const CsvRows& rows);

}  // namespace quarn::data
