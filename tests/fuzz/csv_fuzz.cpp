// Fuzzes the CSV reader: any UTF-8 text gives rows or one of its messages,
// and the rows written back read as the same rows (except that a last row
// holding one empty field is written as a bare line end, which adds none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_data/csv.h"
#include "quarn_diag/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quarn::diag::is_valid_utf8(text)) return 0;
  auto r = quarn::data::csv_parse_text(text);
  if (!r) {
    if (!r.error().starts_with("CSV.parse: ")) std::abort();
    return 0;
  }
  const quarn::data::CsvRows& rows = r.value();
  if (!rows.empty() && rows.back() == std::vector<std::string>{""}) return 0;
  auto back = quarn::data::csv_parse_text(quarn::data::csv_stringify_rows(rows));
  if (!back || back.value() != rows) std::abort();
  return 0;
}
