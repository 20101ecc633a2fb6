// Answers requests on standard input with the data library's regex, URL and
// CSV readers, one answer line per request line, for the Rust value core's
// agreement test. Every text travels in hexadecimal (patterns and texts hold
// spaces and line ends). Requests:
//   regex BUDGET PATTERN TEXT  the `findAll` scan with that step budget per
//                              search: "err REASON" when the pattern does not
//                              compile, else every match as
//                              "START-END[GROUP;...]" (a group "A-B" or "_")
//                              and then "end", or "limit" where a search ran
//                              out of steps; then "calls=N", the least budget
//                              with which the first search does not run out
//                              (N at most 100,000, else "calls=over")
//   url TEXT                   "err MESSAGE", or "ok" and the canonical text,
//                              scheme, authority, host, path, each query
//                              pair KEY=VALUE and the fragment, an absent
//                              part "_"
//   csv TEXT                   "err MESSAGE", or "ok ROWS" with fields joined
//                              by "," and rows by ";", then the rows written
//                              back
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_data/csv.h"
#include "quarn_data/regex_compile.h"
#include "quarn_data/regex_match.h"
#include "quarn_data/url.h"
#include "quarn_diag/utf8.h"

namespace {

using namespace quarn;

std::string unhex(const std::string& h) {
  if (h == "_") return {};
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string hex(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  if (s.empty()) return "_";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string opt_hex(const std::optional<std::string>& s) { return s ? "+" + hex(*s) : "-"; }

std::string scan(uint32_t budget, const std::string& pattern, const std::string& text) {
  auto code = data::regex_compile(pattern);
  if (!code) return "err " + code.error();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  std::vector<char32_t> scalars;
  if (!ascii)
    for (size_t i = 0; i < text.size();) scalars.push_back(diag::decode_at(text, i));
  const uint32_t n = static_cast<uint32_t>(ascii ? text.size() : scalars.size());
  data::RegexMatcher m = ascii ? data::RegexMatcher(code.value(), std::string_view(text), budget)
                               : data::RegexMatcher(code.value(), std::span<const char32_t>(scalars), budget);
  std::ostringstream out;
  data::RegexFound f;
  for (uint32_t pos = 0; pos <= n;) {
    const data::RegexOutcome o = m.find_from(pos, f);
    if (o == data::RegexOutcome::StepLimit) return out.str() + "limit";
    if (o == data::RegexOutcome::NotFound) break;
    out << f.start << '-' << f.end << '[';
    for (size_t g = 0; g < f.groups.size(); ++g) {
      if (g) out << ';';
      if (f.groups[g])
        out << f.groups[g]->first << '-' << f.groups[g]->second;
      else
        out << '_';
    }
    out << "] ";
    pos = f.end == f.start ? f.end + 1 : f.end;
  }
  return out.str() + "end";
}

// The least budget at which the first search ends without running out: the
// calls that search makes, every budget boundary pinned by one number.
std::string first_search_calls(const data::RegexCode& code, const std::string& text) {
  std::vector<char32_t> scalars;
  for (size_t i = 0; i < text.size();) scalars.push_back(diag::decode_at(text, i));
  auto runs_out = [&](uint32_t budget) {
    data::RegexMatcher m(code, std::span<const char32_t>(scalars), budget);
    data::RegexFound f;
    return m.find_from(0, f) == data::RegexOutcome::StepLimit;
  };
  if (runs_out(data::REGEX_STEP_LIMIT)) return "calls=over";
  uint32_t lo = 0, hi = data::REGEX_STEP_LIMIT;  // runs out at lo (or lo is 0), not at hi
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    (runs_out(mid) ? lo : hi) = mid;
  }
  return "calls=" + std::to_string(hi);
}

std::string url(const std::string& text) {
  auto u = data::parse_url_text(text);
  if (!u) return "err " + u.error();
  const data::UrlParts& p = u.value();
  std::string out = "ok " + hex(p.canonical) + " " + hex(p.scheme) + " " + opt_hex(p.authority) + " " +
                    opt_hex(p.host) + " " + hex(p.path) + " [";
  for (const auto& [k, v] : p.query) out += hex(k) + "=" + hex(v) + " ";
  return out + "] " + opt_hex(p.fragment);
}

std::string csv(const std::string& text) {
  auto rows = data::csv_parse_text(text);
  if (!rows) return "err " + rows.error();
  std::string out = "ok ";
  for (const auto& row : rows.value()) {
    for (size_t f = 0; f < row.size(); ++f) out += (f ? "," : "") + hex(row[f]);
    out += ";";
  }
  return out + " " + hex(data::csv_stringify_rows(rows.value()));
}

std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  std::vector<std::string> f;
  in >> op;
  for (std::string x; in >> x;) f.push_back(x);
  if (op == "regex") {
    const std::string pattern = unhex(f.at(1)), text = unhex(f.at(2));
    std::string out = scan(static_cast<uint32_t>(std::stoul(f.at(0))), pattern, text);
    if (auto code = data::regex_compile(pattern)) out += " " + first_search_calls(code.value(), text);
    return out;
  }
  if (op == "url") return url(unhex(f.at(0)));
  if (op == "csv") return csv(unhex(f.at(0)));
  throw std::runtime_error("unknown request " + op);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      std::cout << answer(line) << '\n';
    } catch (const std::exception& e) {
      std::cout << "bad request: " << e.what() << '\n';
    }
  }
  return 0;
}
