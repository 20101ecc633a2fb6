// `refactor add-missing-match-cases`: each match the checker reports as
// missing enum variants gets one arm per variant, on new lines before its
// closing brace, indented like its first arm. Every diagnostic must be
// repairable, or nothing is written.
#include <map>
#include <utility>

#include "quarn_lsp/workspace.h"
#include "quarn_driver/output.h"
#include "quarn_tools/refactor_commands.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/white_space.h"

namespace quarn::tools {

using namespace driver;

namespace {

using syntax::StmtKind;
using VariantTable = std::map<std::pair<std::string, std::string>, size_t, std::less<>>;

// `missing_variants` reads the gaps out of the diagnostic's message, so this must match the
// checker's wording byte for byte. With any other wording, each gap is refused with `kNotGaps`.
constexpr std::string_view kGapPrefix = "non-exhaustive match: missing ";
constexpr std::string_view kNotGaps = "refactor add-missing-match-cases currently supports enum variant gaps only";
constexpr std::string_view kNoBrace = "non-exhaustive match span has no closing brace";
constexpr std::string_view kNoArms = "refactor add-missing-match-cases needs a multiline match with indented case arms";

// True where a UTF-8 character starts or the text ends; bytes of the form 10xxxxxx continue a
// character. In a text holding only "é" (C3 A9), offsets 0 and 2 are boundaries and 1 is not.
bool on_boundary(std::string_view text, size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// Checks the span before cutting: a reversed one would wrap the length, and one past the end would
// make `substr` throw or cut short.
std::optional<std::string_view> span_text(std::string_view text, diag::Span span) {
  if (span.lo > span.hi || span.hi > text.size() || !on_boundary(text, span.lo) || !on_boundary(text, span.hi))
    return std::nullopt;
  return text.substr(span.lo, span.hi - span.lo);
}

// The enums declared at the top level, `export`ed or not; a later
// declaration of a pair replaces an earlier one.
VariantTable variant_table(std::string_view text, const syntax::Program& program) {
  VariantTable table;
  for (const syntax::Stmt& item : program.items) {
    const syntax::Stmt* stmt = &item;
    // An exported enum sits one level down, inside the export statement, so it is unwrapped before
    // the test for an enum.
    if (const auto* exported = item.kind.get_if<StmtKind::Export>()) stmt = exported->value.get();
    const auto* decl = stmt->kind.get_if<StmtKind::Enum>();
    if (!decl) continue;
    auto enum_name = span_text(text, decl->value.name.span);
    if (!enum_name) continue;
    for (const syntax::EnumVariant& variant : decl->value.variants) {
      auto name = span_text(text, variant.name.span);
      if (!name) continue;
      // The value is the number of payload fields, which `plan_one` turns into that many
      // wildcards. No payload and an empty one both give 0, hence an arm without parentheses.
      table.insert_or_assign(std::make_pair(std::string(*enum_name), std::string(*name)),
                             variant.payload ? variant.payload->size() : 0);
    }
  }
  return table;
}

// Steps back to the start of the character that ends at `at`. `at` must be above 0, as the first
// decrement would otherwise wrap around.
size_t previous_char(std::string_view text, size_t at) {
  do --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

bool all_white_space(std::string_view s) {
  return value::trim_white_space(s).empty();
}

std::string_view trim_backticks(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

// The missing (enum, variant) pairs the message lists, or none.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> missing_variants(std::string_view message) {
  // All or nothing: one piece that is not an enum variant rejects the whole message, so a match is
  // never filled in part. The returned views point into `message`, which must outlive them.
  if (!message.starts_with(kGapPrefix)) return std::nullopt;
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::string_view rest = message.substr(kGapPrefix.size());
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is `npos`, which takes all that is left. After the prefix,
    // "`Color.Red`, `Color.Blue`" gives (Color, Red) and then (Color, Blue).
    std::string_view piece = trim_backticks(value::trim_white_space(rest.substr(0, comma)));
    const size_t dot = piece.find('.');
    // Both sides of the first dot must hold something. A piece such as "`true`" has no dot, and
    // the empty piece after a trailing comma fails here too.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == piece.size()) return std::nullopt;
    out.emplace_back(piece.substr(0, dot), piece.substr(dot + 1));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The arm lines of one diagnostic and where they go, or the refusal.
RefactorPlan plan_one(std::string_view text, const VariantTable& variants, const diag::Diagnostic& d) {
  // A refusal carries no inserts, so a caller that returns it passes on no partial edit.
  auto refuse = [](std::string message) { return RefactorPlan{{}, std::move(message)}; };
  auto missing = missing_variants(d.message);
  if (!missing) return refuse(std::string(kNotGaps));
  const diag::Span span = d.primary.span;
  if (span.hi == 0) return refuse(std::string(kNoBrace));
  if (span.hi > text.size() || !on_boundary(text, span.hi))
    return refuse("non-exhaustive match span is outside the source text");
  // Walks back over white space from the end of the span to the closing brace. If the span ends at
  // 42, just after a brace and a line feed, the steps read offset 41, then 40, and `brace` ends as
  // 40.
  size_t brace = span.hi;
  for (;;) {
    if (brace == 0) return refuse(std::string(kNoBrace));
    const size_t at = previous_char(text, brace);
    size_t next = at;
    // `next` is a scratch copy for the decoder, so `at` keeps the offset where the character
    // starts.
    const char32_t c = diag::decode_at(text, next);
    if (value::is_white_space(c)) {
      brace = at;
      continue;
    }
    if (c != U'}') return refuse("non-exhaustive match span does not end at a closing brace");
    brace = at;
    break;
  }
  // The search starts at the byte before the brace. With the brace at 0 that index would wrap, so
  // this case is taken apart and the line starts at 0.
  const size_t lf = brace == 0 ? std::string_view::npos : text.rfind('\n', brace - 1);
  const size_t line_start = lf == std::string_view::npos ? 0 : lf + 1;
  // The arms go in at the start of the brace's line. Code sharing that line, as in `case A => 1
  // }`, would end up below them.
  if (!all_white_space(text.substr(line_start, brace - line_start)))
    return refuse(
        "refactor add-missing-match-cases only rewrites multiline matches whose closing brace is on its own line");
  // The brace search used only `hi`; this check keeps the length in the `substr` below from
  // wrapping.
  if (span.hi < span.lo) return refuse(std::string(kNoArms));
  std::optional<std::string_view> indent;
  std::string_view body = text.substr(span.lo, span.hi - span.lo);
  // Takes the leading spaces and tabs of the first line in the span that begins with `case `. The
  // optional is tested rather than its length, so an arm at column 0 counts as found with an empty
  // indent.
  while (!indent) {
    const size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string_view::npos && line.substr(lead).starts_with("case ")) indent = line.substr(0, lead);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  if (!indent) return refuse(std::string(kNoArms));
  std::string arms;
  for (const auto& [enum_name, variant] : *missing) {
    // The declaration is needed for the payload size, as the message gives only names. One unknown
    // variant refuses the whole diagnostic.
    auto found = variants.find(std::make_pair(std::string(enum_name), std::string(variant)));
    if (found == variants.end())
      return refuse("missing variant `" + std::string(enum_name) + "." + std::string(variant) +
                    "` is not declared in this file");
    arms.append(*indent);
    arms.append("case ");
    arms.append(variant);
    // A payload of two fields gives `case Pair(_, _) => ()`, and none gives `case Red => ()`.
    if (found->second) {
      arms.push_back('(');
      for (size_t i = 0; i < found->second; ++i) arms.append(i ? ", _" : "_");
      arms.push_back(')');
    }
    arms.append(" => ()\n");
  }
  // Every arm ends in a line feed, so inserting at the line's start pushes the brace down with its
  // own indentation intact.
  return RefactorPlan{{SourceInsert{std::move(arms), line_start}}, std::nullopt};
}

}  // namespace

RefactorPlan plan_missing_match_cases(std::string_view text, const syntax::Program& program,
                                      const diag::Diagnostics& diagnostics, std::optional<diag::FileId> file,
                                      const std::map<std::string, check::ModuleExports>* imported,
                                      const diag::SourceMap* map) {
  // The file's own diagnostics must all be gaps it can fill; elsewhere in
  // its unit, only an error stands in the way (the file could not check).
  diag::Diagnostics own;
  for (const diag::Diagnostic& d : diagnostics) {
    // Without a `file`, every diagnostic counts as the file's own.
    const bool here = !file || d.primary.span.file == *file;
    if (!here && d.severity != diag::Severity::Error) continue;
    const std::string code(d.code.as_str());
    if (!here) {
      const std::string where = map ? "`" + map->file(d.primary.span.file).name() + "`" : "another file";
      return {{},
              "refactor add-missing-match-cases repairs only the file it is given, and " + where +
                  " of its unit has an error (" + code + " " + d.message + "): " +
                  (code == "QRN5021" ? "run it on " + where + " first" : "mend that first")};
    }
    // Severity plays no part here: in the file itself even a warning with another code refuses the
    // plan.
    if (code != "QRN5021")
      return {{}, "refactor add-missing-match-cases requires only QRN5021 diagnostics; found " + code};
    own.push_back(d);
  }
  // Filled first because `try_emplace` below keeps existing entries. Keys hold no module name, so
  // when two imported modules export the same pair, the first in map order supplies the payload
  // size.
  VariantTable variants = variant_table(text, program);
  // An enum the file imports: its variants as the module that declares it
  // exports them (the file's own declarations first).
  if (imported)
    for (const auto& [module, surface] : *imported)
      for (const auto& [name, decl] : surface.enums)
        for (const check::ExportedEnumVariant& variant : decl.variants)
          variants.try_emplace(std::make_pair(std::string(name), variant.name), variant.payload.size());
  RefactorPlan plan;
  for (const diag::Diagnostic& d : own) {
    RefactorPlan one = plan_one(text, variants, d);
    // Returning `one` also drops the inserts gathered from earlier diagnostics. Past this line it
    // holds exactly one insert, which makes `front()` valid.
    if (one.refusal) return one;
    plan.inserts.push_back(std::move(one.inserts.front()));
  }
  return plan;
}

int refactor_add_missing_match_cases(const std::optional<std::string>& root,
                                     std::optional<syntax::LangVersion> language_given,
                                     const std::optional<std::string>& entry, syntax::LangVersion language) {
  auto source = load_refactor_source(root, language_given, entry, language);
  if (!source) return 1;
  const syntax::LangVersion line = source->target.language;
  // Declared before the checker built with it, so it is destroyed after it.
  lsp::PackageCache packages;
  const lsp::DocumentChecker checker = refactor_checker(source->target, packages);
  // Lives outside the block because it is still needed once the checked document is gone.
  RefactorPlan plan;
  {
    const lsp::CheckedDocument checked = checker.check(source->text);
    if (checked.package_failure || checked.stop()) {
      report_error(checked.package_failure ? checked.package_failure->message : *checked.stop());
      return 1;
    }
    // Without a checked result there are no exports to pass, and only enums declared in the file
    // itself can be filled in.
    plan = plan_missing_match_cases(source->text, source->program, checked.diagnostics(), checked.file,
                                    checked.checked() ? &checked.checked()->exports : nullptr,
                                    &checked.unit().source_map);
  }
  if (plan.refusal) {
    report_error(*plan.refusal);
    return 1;
  }
  // Taken before the inserts are moved away. It counts matches, not arms: one match lacking three
  // variants adds 1.
  const size_t count = plan.inserts.size();
  if (count == 0) {
    report_error("added missing match cases in 1 file(s), 0 changed");
    return 0;
  }
  const std::string repaired = insert_source_text(source->text, std::move(plan.inserts));
  return finish_refactor(source->target.path, line, repaired, "add-missing-match-cases", &checker, "match cases",
                         "added missing match cases in 1 file(s), " + std::to_string(count) + " changed");
}

}  // namespace quarn::tools
