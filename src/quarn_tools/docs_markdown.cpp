// The Markdown page of `doc`. Its bytes are compared with golden copies, so
// every list is sorted here and nothing follows a table's fill order.
#include "quarn_tools/docs_markdown.h"

namespace quarn::tools {

using namespace driver;

namespace {

using check::ModuleExports;
using check::Type;

// Appends straight to the caller's string and buffers nothing, so code holding the same string may
// append between two calls and the pieces stay in order. A type too large to render sets a flag
// that is never cleared; `text` and `code` go on appending after it, so whoever owns the string
// must ask `ok()` and drop the page.
class PageWriter {
 public:
  explicit PageWriter(std::string& out) : out_(out) {}
  bool ok() const { return !too_large_; }

  void text(std::string_view s) { out_.append(s); }
  void code(std::string_view s) { push_markdown_code(out_, s); }
  void type(Type t) {
    // After the first failure no further type is rendered, since the page is lost anyway.
    // `scratch_` is one buffer reused from type to type.
    if (too_large_) return;
    if (!surface_type_text(t, scratch_)) {
      too_large_ = true;
      return;
    }
    code(scratch_);
  }
  void type_params(uint32_t n) {
    if (n) text(" (" + std::to_string(n) + " type params)");
  }
  // A section heading, written only for a section with entries.
  void section(std::string_view heading, size_t entries) {
    // The leading LF leaves a blank line between the heading and whatever came before it, as each
    // entry ends its own line.
    if (entries) text("\n" + std::string(heading) + "\n");
  }

 private:
  std::string& out_;
  std::string scratch_;
  bool too_large_ = false;
};

// Declared ahead because `write_values` calls it before its definition.
void write_params(PageWriter& w, uint32_t required, const std::vector<std::string>& names,
                  const std::vector<bool>& defaulted);

// `out` must be the very string `w` writes to: entries go through `w`, doc lines directly into
// `out`. The other writers taking both have the same rule.
void write_values(PageWriter& w, const ModuleExports& m, const ModuleDocComments* docs, std::string& out) {
  const auto values = by_name(m.values);
  w.section("#### Values", values.size());
  for (const auto* entry : values) {
    const check::ExportedValue& v = entry->second;
    w.text("- ");
    w.code(entry->first);
    w.text(": ");
    w.type(v.ty);
    if (v.names) write_params(w, v.required, *v.names, v.defaulted);
    w.text("\n");
    // The entry's line has to be ended first, because `push_doc_comment` begins with its indent
    // and not with an LF.
    push_doc_comment(out, docs, entry->first);
  }
}

// The parameter note of a value or a method: " (1 required; params `a`, `b`
// = default)", nothing without parameters.
void write_params(PageWriter& w, uint32_t required, const std::vector<std::string>& names,
                  const std::vector<bool>& defaulted) {
  if (names.empty()) return;
  w.text(" (" + std::to_string(required) + " required" + (required == 1 ? "" : "s") + "; params ");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) w.text(", ");
    w.code(names[i]);
    // `defaulted` may be shorter than `names`; a parameter beyond its end is shown without a
    // default.
    if (i < defaulted.size() && defaulted[i]) w.text(" = default");
  }
  w.text(")");
}

// A type's exported methods under its entry, each with its doc lines
// indented below it.
void write_methods(PageWriter& w, const ModuleExports& m, std::string_view type, const ModuleDocComments* docs,
                   std::string& out) {
  for (const auto* entry : exported_methods(m, type)) {
    const check::MethodInfo& info = entry->second.info;
    w.text("  - method ");
    w.code(entry->first);
    w.text(": ");
    w.type(method_type(info));
    write_params(w, info.required, info.param_names, info.param_defaults);
    w.text("\n");
    // The key is built by the same function that `module_doc_comments` files method docs under, so
    // method `m` of type `T` is found as `T.m`. Four spaces put the text below a bullet that is
    // itself indented by two.
    push_doc_comment(out, docs, method_doc_key(type, entry->first), "    ");
  }
}

// The order of the sections is fixed by the order of the blocks here. Within a record or enum the
// doc lines come right after the entry's own line, then its fields or variants, then its methods;
// moved further down, the doc lines would follow a nested bullet instead.
void write_types(PageWriter& w, const ModuleExports& m, const ModuleDocComments* docs, std::string& out) {
  const auto aliases = by_name(m.aliases);
  w.section("#### Type Aliases", aliases.size());
  for (const auto* entry : aliases) {
    w.text("- ");
    w.code(entry->first);
    w.type_params(entry->second.params);
    w.text(" = ");
    w.type(entry->second.ty);
    w.text("\n");
    push_doc_comment(out, docs, entry->first);
  }
  const auto records = by_name(m.records);
  w.section("#### Records", records.size());
  for (const auto* entry : records) {
    w.text("- ");
    w.code(entry->first);
    w.type_params(entry->second.type_params);
    w.text("\n");
    push_doc_comment(out, docs, entry->first);
    // Only the records are sorted by name; their fields are written in the order the export holds
    // them, as are the variants of an enum below.
    for (const check::ExportedRecordField& field : entry->second.fields) {
      w.text("  - ");
      w.code(field.name);
      w.text(": ");
      w.type(field.ty);
      if (field.has_default) w.text(" = default");
      w.text("\n");
    }
    write_methods(w, m, entry->first, docs, out);
  }
  const auto enums = by_name(m.enums);
  w.section("#### Enums", enums.size());
  for (const auto* entry : enums) {
    w.text("- ");
    w.code(entry->first);
    w.type_params(entry->second.type_params);
    w.text("\n");
    push_doc_comment(out, docs, entry->first);
    for (const check::ExportedEnumVariant& variant : entry->second.variants) {
      w.text("  - ");
      w.code(variant.name);
      // A variant without payload is its name alone. With one, each type is a code span of its own
      // and the punctuation stays outside: `Pair`(`A`, `B`).
      if (!variant.payload.empty()) {
        w.text("(");
        for (size_t i = 0; i < variant.payload.size(); ++i) {
          if (i) w.text(", ");
          w.type(variant.payload[i]);
        }
        w.text(")");
      }
      w.text("\n");
    }
    write_methods(w, m, entry->first, docs, out);
  }
  const auto newtypes = by_name(m.newtypes);
  w.section("#### Newtypes", newtypes.size());
  for (const auto* entry : newtypes) {
    w.text("- ");
    w.code(entry->first);
    w.type_params(entry->second.type_params);
    w.text(" = ");
    w.type(entry->second.base);
    w.text("\n");
    push_doc_comment(out, docs, entry->first);
    write_methods(w, m, entry->first, docs, out);
  }
  const auto conformances = sorted_conformances(m);
  w.section("#### Conformances", conformances.size());
  // The pair holds the protocol first, but the line shows the type first, so the entries are not
  // necessarily in the order of the text they begin with.
  for (const auto& [protocol, type] : conformances) {
    w.text("- ");
    w.code(type);
    w.text(": ");
    w.code(protocol);
    w.text("\n");
  }
}

}  // namespace

void push_markdown_code(std::string& out, std::string_view text) {
  out.push_back('`');
  for (char c : text) {
    if (c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('`');
}

void push_doc_comment(std::string& out, const ModuleDocComments* docs, std::string_view name,
                      std::string_view indent) {
  if (!docs) return;
  auto found = docs->find(name);
  if (found == docs->end()) return;
  // Every LF starts a line, so an empty doc line is written too.
  std::string_view rest = found->second;
  // Leaves only after writing the piece that no LF follows, so "a\n\nb" gives three lines, the
  // middle one just the indent, and an empty doc text still gives one.
  for (;;) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A CR is dropped only as part of a CR LF pair; one at the very end of the doc text is kept.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(indent);
    out.append(line);
    out.push_back('\n');
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
}

MarkdownText render_docs_markdown(const DocsTitle& title, const ExportSurfaces& modules, const DocComments& docs) {
  MarkdownText result;
  // An alias of `result.text`, which `w` writes to as well, so clearing that string at the end
  // removes everything both have added.
  std::string& out = result.text;
  PageWriter w(out);
  w.text("# " + std::string(title.name) + " " + std::string(title.version) + "\n\n- Entry: ");
  w.code(title.entry);
  w.text("\n- Language: ");
  w.code(title.language);
  w.text("\n\n## Modules\n");
  for (const auto& [identity, exports] : modules) {
    w.text("\n### ");
    w.code(identity);
    w.text("\n");
    if (exports.ambient) {
      w.text("\nAmbient export surface.\n");
      // An ambient module gets its heading and this one sentence; its exports are not listed.
      continue;
    }
    auto found = docs.find(identity);
    // A module without doc comments has no entry in `docs`; the null pointer stands for that, and
    // `push_doc_comment` then writes nothing.
    const ModuleDocComments* module_docs = found == docs.end() ? nullptr : &found->second;
    write_values(w, exports, module_docs, out);
    write_types(w, exports, module_docs, out);
    // Asked once per module, so the rest of a failing module is still appended, without its types,
    // before the loop stops.
    if (!w.ok()) break;
  }
  if (!w.ok()) {
    // The half-written page is dropped, so a result carries either a whole page or an error, never
    // part of a page. The shift by 20 turns the limit from bytes into MiB.
    result.text.clear();
    result.error = "the export surfaces hold a type whose text passes " + std::to_string(kSurfaceTypeLimit >> 20) +
                   " MiB; the documentation is not rendered";
  }
  return result;
}

}  // namespace quarn::tools
