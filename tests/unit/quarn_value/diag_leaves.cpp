// Vector leaves of the diagnostic and syntax libraries' pure functions, the
// ones the carried Rust crates repeat: positions, the two renderings of a
// diagnostic, the did-you-mean rule, explanations, keywords and language
// lines.
#include <utility>

#include "quarn_diag/explain.h"
#include "quarn_diag/render.h"
#include "quarn_diag/source_map.h"
#include "quarn_diag/suggest.h"
#include "quarn_syntax/lang_version.h"
#include "quarn_syntax/token.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

namespace {

// Checked before the cast, which would wrap silently: 4294967296 would become 0 and -1 would
// become 4294967295. The largest offset accepted is 4294967295.
uint32_t offset(const Value& v) {
  if (v.as_int() < 0 || v.as_int() > UINT32_MAX) throw VectorError("an offset is a 32-bit unsigned number");
  return static_cast<uint32_t>(v.as_int());
}

// One file "main.qrn" holding `src`.
diag::SourceMap one_file(const Value& src, diag::FileId& id) {
  // `id` is set only when the file is accepted, and it belongs to the returned map, so use the two
  // together.
  diag::SourceMap map;
  diag::AddFileResult added = map.add_file("main.qrn", std::string(src.as_str()));
  if (!added.ok) throw VectorError("the source is refused");
  id = added.id;
  return map;
}

// [message, src, [lo, hi, label], [[lo, hi, label], ...], [note, ...]]: an
// error with code QRN2002 in "main.qrn", rendered by `render`.
template <class Render>
Leaf diagnostic_leaf(Render render) {
  // `render` is captured by copy because the leaf is stored in the table and runs long after this
  // function has returned.
  return [render](std::vector<Value>& a) -> Answer {
    need(a, 5);
    diag::FileId id;
    diag::SourceMap map = one_file(a[1], id);
    // Captures `id` by reference, so it may only be called once `one_file` has filled it in. For
    // example, [4, 7, "here"] becomes a label over offsets 4 to 7 of that file.
    auto label = [&](const Value& v) {
      const std::vector<Value>& l = v.array_items();
      if (l.size() != 3) throw VectorError("a label is [lo, hi, message]");
      return diag::Label{diag::Span{id, offset(l[0]), offset(l[1])}, std::string(l[2].as_str())};
    };
    diag::Diagnostic d = diag::Diagnostic::error(diag::Code{"QRN2002"}, std::string(a[0].as_str()), label(a[2]));
    // Secondary labels and notes keep the order of the row, and an empty list adds none.
    for (const Value& s : a[3].array_items()) d.secondary.push_back(label(s));
    for (const Value& n : a[4].array_items()) d.notes.emplace_back(n.as_str());
    return Value::str(render(d, map));
  };
}

}  // namespace

// Each leaf here answers a string, and a malformed row throws VectorError instead of answering an
// error.
void add_diag_leaves(LeafTable& t) {
  t["source_line_col"] = [](std::vector<Value>& a) -> Answer {
    need(a, 2);
    diag::FileId id;
    diag::SourceMap map = one_file(a[0], id);
    diag::LineCol at = map.file(id).line_col(offset(a[1]));
    return Value::str(std::to_string(at.line) + ":" + std::to_string(at.col));
  };
  t["source_line_text"] = [](std::vector<Value>& a) -> Answer {
    need(a, 2);
    diag::FileId id;
    diag::SourceMap map = one_file(a[0], id);
    return Value::str(map.file(id).line_text(offset(a[1])));
  };
  t["diag_render"] = diagnostic_leaf([](const diag::Diagnostic& d, const diag::SourceMap& m) { return diag::render(d, m); });
  t["diag_render_json"] =
      diagnostic_leaf([](const diag::Diagnostic& d, const diag::SourceMap& m) { return diag::render_json(d, m); });
  // The candidates are views into the strings of `a[1]`, which must stay alive until the call
  // returns. They are passed in row order.
  t["did_you_mean"] = [](std::vector<Value>& a) -> Answer {
    need(a, 2);
    std::vector<std::string_view> candidates;
    for (const Value& c : a[1].array_items()) candidates.push_back(c.as_str());
    return Value::str(diag::did_you_mean(a[0].as_str(), candidates));
  };
  // The lookup gives a null pointer for a code it has no explanation for. That case takes the
  // fallback string, so a row can test a miss as an ordinary answer.
  t["explain_json"] = [](std::vector<Value>& a) -> Answer {
    need(a, 1);
    const diag::DiagnosticExplanation* r = diag::explain_code(a[0].as_str());
    return Value::str(r ? diag::render_explain_json(*r) : "");
  };
  // A hit is turned back into text, so the row compares spellings and not enum numbers.
  t["keyword_lookup"] = [](std::vector<Value>& a) -> Answer {
    need(a, 1);
    auto k = syntax::lookup_keyword(a[0].as_str());
    return Value::str(k ? syntax::as_str(*k) : "");
  };
  // A version that cannot be selected gives no value and is answered with the fallback string, as
  // with the keywords above.
  t["lang_parse_selectable"] = [](std::vector<Value>& a) -> Answer {
    need(a, 1);
    auto v = syntax::parse_selectable(a[0].as_str());
    return Value::str(v ? syntax::as_str(*v) : "");
  };
}

}  // namespace quarn::value::testing
