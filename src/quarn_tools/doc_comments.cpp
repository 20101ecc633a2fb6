// Doc comments are found by walking the source text backwards from each
// exported statement, one line at a time, so a module of many exports costs
// no more than its comment lines.
#include "quarn_tools/doc_comments.h"

#include <algorithm>
#include <vector>

#include "quarn_diag/utf8.h"
#include "quarn_value/white_space.h"

namespace quarn::tools {

namespace {

using syntax::StmtKind;

std::string_view trim_leading_white_space(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    if (!value::is_white_space(diag::decode_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

bool on_boundary(std::string_view text, size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// The text a span covers; empty when it is reversed, outside the text or
// cuts a character.
std::string_view span_text(std::string_view text, diag::Span span) {
  if (span.lo > span.hi || span.hi > text.size() || !on_boundary(text, span.lo) || !on_boundary(text, span.hi))
    return {};
  return text.substr(span.lo, span.hi - span.lo);
}

// The name of a documented declaration, or none for a statement `doc`
// leaves out (a `let` that destructures, `impl`, `protocol`, ...).
std::optional<diag::Span> documented_name(const syntax::Stmt& inner) {
  const StmtKind& kind = inner.kind;
  switch (kind.tag()) {
    case StmtKind::Tag::Function: return kind.get<StmtKind::Function>().value.name.span;
    case StmtKind::Tag::TypeAlias: return kind.get<StmtKind::TypeAlias>().value.name.span;
    case StmtKind::Tag::Enum: return kind.get<StmtKind::Enum>().value.name.span;
    case StmtKind::Tag::Record: return kind.get<StmtKind::Record>().value.name.span;
    case StmtKind::Tag::Newtype: return kind.get<StmtKind::Newtype>().value.name.span;
    case StmtKind::Tag::Const: return kind.get<StmtKind::Const>().name.span;
    case StmtKind::Tag::Let: {
      const syntax::Pattern& pattern = kind.get<StmtKind::Let>().pattern;
      if (const auto* binding = pattern.kind.get_if<syntax::PatternKind::Binding>()) return binding->value.span;
      if (const auto* typed = pattern.kind.get_if<syntax::PatternKind::Typed>()) return typed->name.span;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> doc_comment_above(std::string_view text, size_t statement_lo) {
  size_t end = std::min(statement_lo, text.size());
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  if (end == 0) return std::nullopt;
  // The lines before `end`, last first; a final LF ends the last line and
  // starts no empty one.
  std::vector<std::string_view> docs;
  size_t line_end = text[end - 1] == '\n' ? end - 1 : end;
  for (;;) {
    const size_t lf = line_end == 0 ? std::string_view::npos : text.rfind('\n', line_end - 1);
    const size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(start, line_end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = trim_leading_white_space(line);
    if (!body.starts_with("///")) break;
    docs.push_back(trim_leading_white_space(body.substr(3)));
    if (start == 0) break;
    line_end = start - 1;  // the LF that ends the line above
  }
  if (docs.empty()) return std::nullopt;
  std::string out;
  for (size_t i = docs.size(); i-- > 0;) {
    out.append(docs[i]);
    if (i) out.push_back('\n');
  }
  return out;
}

std::string method_doc_key(std::string_view type, std::string_view method) {
  return std::string(type) + "." + std::string(method);
}

ModuleDocComments module_doc_comments(std::string_view text, const syntax::Program& program) {
  ModuleDocComments docs;
  for (const syntax::Stmt& item : program.items) {
    // An inherent impl's exported methods, under their type.
    if (const auto* impl = item.kind.get_if<StmtKind::Impl>(); impl && !impl->value.target) {
      const std::string_view type = span_text(text, impl->value.name.span);
      for (const syntax::ImplMethod& method : impl->value.methods) {
        if (!method.exported) continue;
        if (std::optional<std::string> doc = doc_comment_above(text, method.span.lo))
          docs.insert_or_assign(method_doc_key(type, span_text(text, method.decl.name.span)), std::move(*doc));
      }
      continue;
    }
    const auto* exported = item.kind.get_if<StmtKind::Export>();
    if (!exported) continue;
    std::optional<diag::Span> name = documented_name(*exported->value);
    if (!name) continue;
    std::optional<std::string> doc = doc_comment_above(text, item.span.lo);
    if (!doc) continue;
    docs.insert_or_assign(std::string(span_text(text, *name)), std::move(*doc));
  }
  return docs;
}

DocComments collect_doc_comments(const resolve::ResolveOutput& unit) {
  DocComments out;
  for (const resolve::ResolvedModule& module : unit.modules) {
    ModuleDocComments docs = module_doc_comments(unit.source_map.file(module.file).src(), *module.program);
    if (!docs.empty()) out.insert_or_assign(module.name, std::move(docs));
  }
  return out;
}

}  // namespace quarn::tools
