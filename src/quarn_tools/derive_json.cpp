// `refactor derive-json <file>:<line>`: `JSON` added to the derives clause
// of the one record or enum whose name stands on the line, the clause made
// when there is none.
#include "quarn_driver/output.h"
#include "quarn_driver/parse_gate.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/white_space.h"

namespace quarn::tools {

using namespace driver;

namespace {

using syntax::StmtKind;

// Accepts the end of the text or any byte that is not a UTF-8 continuation byte (10xxxxxx); an
// offset past the end is false, and is tested before `text[at]` is read. In a text holding just
// "é" (C3 A9), offsets 0 and 2 pass while 1 and 3 do not.
bool on_boundary(std::string_view text, size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// `derives` points into the parsed program, so a candidate must not outlive it. `name` decides
// whether the line selects the declaration; `decl` bounds the search for its body.
struct Candidate {
  diag::Span name;
  diag::Span decl;
  const syntax::List<syntax::Ident>* derives;
};

// The records and enums declared at the top level, `export`ed or not.
std::vector<Candidate> candidates(const syntax::Program& program) {
  std::vector<Candidate> out;
  for (const syntax::Stmt& item : program.items) {
    const syntax::Stmt* stmt = &item;
    // An export wraps the real statement, so it is unwrapped first, and the spans kept are those
    // of the inner declaration.
    if (const auto* exported = item.kind.get_if<StmtKind::Export>()) stmt = exported->value.get();
    if (const auto* record = stmt->kind.get_if<StmtKind::Record>())
      out.push_back({record->value.name.span, stmt->span, &record->value.derives});
    else if (const auto* decl = stmt->kind.get_if<StmtKind::Enum>())
      out.push_back({decl->value.name.span, stmt->span, &decl->value.derives});
  }
  return out;
}

// An unsigned 32-bit decimal, an optional leading `+`, nothing else.
std::optional<uint32_t> line_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit `value` can never wrap however long the input is:
    // 4294967295 passes and 4294967296 is refused at its last digit. Zero passes here and is
    // refused by the caller with its own message.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

RefactorPlan refuse(std::string message) { return RefactorPlan{{}, std::move(message)}; }

}  // namespace

DeriveJsonArgument parse_derive_json_argument(std::string_view argument) {
  const size_t colon = argument.rfind(':');
  if (colon == std::string_view::npos) return {std::nullopt, "`refactor derive-json` needs <file>:<line>"};
  const std::string_view file = argument.substr(0, colon);
  const std::string_view line_text = argument.substr(colon + 1);
  if (file.empty()) return {std::nullopt, "derive-json path is empty"};
  auto line = line_number(line_text);
  if (!line) return {std::nullopt, "derive-json line `" + diag::to_text_lossy(line_text) + "` is not a positive integer"};
  if (*line == 0) return {std::nullopt, "derive-json line must be >= 1"};
  return {DeriveJsonTarget{std::string(file), *line}, {}};
}

RefactorPlan plan_derive_json(std::string_view text, const syntax::Program& program, uint32_t line) {
  const std::string n = std::to_string(line);
  size_t line_start = 0;
  for (uint32_t i = 1; i < line; ++i) {
    const size_t lf = text.find('\n', line_start);
    if (lf == std::string_view::npos) return refuse("line " + n + " is outside the source file");
    line_start = lf + 1;
  }
  const size_t lf = text.find('\n', line_start);
  const size_t line_end = lf == std::string_view::npos ? text.size() : lf;

  std::vector<Candidate> selected;
  // Both comparisons are inclusive, yet a neighbouring line's name cannot match: one on the line
  // above ends at the latest on its LF, at `line_start - 1`.
  for (const Candidate& c : candidates(program))
    if (c.name.lo <= line_end && c.name.hi >= line_start) selected.push_back(c);
  if (selected.empty()) return refuse("line " + n + " does not select a record or enum declaration");
  if (selected.size() > 1)
    return refuse("line " + n + " selects " + std::to_string(selected.size()) +
                  " record/enum declarations; choose a more specific line");
  const Candidate& decl = selected.front();

  if (!decl.derives->empty()) {
    const syntax::Ident* last = nullptr;
    for (const syntax::Ident& name : *decl.derives) {
      // The span is checked before `substr`, which throws when its start lies past the end. With
      // `JSON` already there the plan is empty, neither insert nor refusal, and the command
      // reports that as 0 changed.
      if (name.span.lo <= name.span.hi && name.span.hi <= text.size() &&
          text.substr(name.span.lo, name.span.hi - name.span.lo) == "JSON")
        return {};
      // The name ending furthest into the text is kept, whatever the list's order, because the
      // insert goes right behind it: `derives A, B` becomes `derives A, B, JSON`.
      if (!last || name.span.hi >= last->span.hi) last = &name;
    }
    return RefactorPlan{{SourceInsert{", JSON", last->span.hi}}, std::nullopt};
  }
  // The offsets index `text` below, so a span that is out of range or cuts a character is refused
  // before any of them is used.
  if (decl.decl.hi < decl.name.hi || decl.decl.hi > text.size() || !on_boundary(text, decl.decl.lo) ||
      !on_boundary(text, decl.decl.hi) || !on_boundary(text, decl.name.hi))
    return refuse("record/enum declaration span is outside the source text");
  // The text is cut at the declaration's end so that a later declaration's brace is never taken.
  // The cut starts at 0, which keeps `brace` an offset into the whole text.
  const size_t brace = text.substr(0, decl.decl.hi).find('{', decl.name.hi);
  if (brace == std::string_view::npos) return refuse("record/enum declaration has no body opening brace");
  // With the brace at offset 0 there is no character before it, and `brace - 1` would wrap.
  bool after_blank = brace == 0;
  if (!after_blank) {
    // Moves back to the lead byte of the character before the brace, so white space of several
    // bytes is decoded whole. `P {` and `P{` then both become `P derives JSON {`, without a
    // doubled or missing space.
    size_t at = brace - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    size_t next = at;
    after_blank = value::is_white_space(diag::decode_at(text, next));
  }
  return RefactorPlan{{SourceInsert{after_blank ? "derives JSON " : " derives JSON ", brace}}, std::nullopt};
}

int refactor_derive_json(const std::optional<std::string>& root, std::string_view file_and_line,
                         syntax::LangVersion language) {
  DeriveJsonArgument argument = parse_derive_json_argument(file_and_line);
  if (!argument.target) {
    report_error(argument.refusal);
    return 1;
  }
  std::string path_bytes = argument.target->file;
  if (!path_bytes.starts_with('/')) {
    // Only a relative path is joined: `a` under root `src` or `src/` becomes `src/a`, and without
    // a root `./a`. An empty root adds nothing, not even a slash, which would make the path
    // absolute.
    std::string base = root ? *root : ".";
    if (!base.empty() && base.back() != '/') base.push_back('/');
    path_bytes = base + path_bytes;
  }
  auto text = read_refactor_source(path_bytes);
  if (!text) return 1;
  const std::string path = display_path(path_bytes);
  auto program = parse_source_program(path, *text, language);
  if (!program) return 1;
  // The plan's inserts are offsets into this exact text, so they must be applied to it unchanged,
  // as `insert_source_text` does below.
  RefactorPlan plan = plan_derive_json(*text, *program, argument.target->line);
  // A refused plan has no inserts either, so the refusal must be looked at before the empty-insert
  // case, or it would end as a success.
  if (plan.refusal) {
    report_error(*plan.refusal);
    return 1;
  }
  if (plan.inserts.empty()) {
    report_error("added JSON derive in 1 file(s), 0 changed");
    return 0;
  }
  const std::string derived = insert_source_text(*text, std::move(plan.inserts));
  // The file is checked as `quarn check` would check it; split here (the
  // path is already joined with --root), it cannot fail.
  RefactorTarget target{path_bytes, language, std::nullopt};
  auto split = split_absolute(path_bytes, std::nullopt);
  if (auto* where = std::get_if<SplitEntry>(&split)) target.where = std::move(*where);
  // Declared ahead of the checker made from it, so it is destroyed after the checker, once
  // `finish_refactor` has returned.
  lsp::PackageCache packages;
  const lsp::DocumentChecker checker = refactor_checker(target, packages);
  return finish_refactor(path_bytes, language, derived, "derive-json", &checker, "JSON derive",
                         "added JSON derive in 1 file(s), 1 changed");
}

}  // namespace quarn::tools
