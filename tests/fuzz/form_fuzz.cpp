// libFuzzer harness: builds the checker's formation state for arbitrary
// source (with and without a fixed import context), validates the module's
// aliases, forms every annotation of the top-level `let`s, functions and
// declarations, and runs the capability gates and display over each formed
// type. Stops on a broken invariant: a diagnostic that is not the checker's
// or points outside the text, or an alias left open after forming.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_check/gates.h"
#include "quarn_check/former.h"
#include "quarn_parser/parser.h"

namespace {

using namespace quarn;
using namespace quarn::check;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// The last number of each entry equals the count of type variables its body uses: `Pair` uses var
// 0 and var 1 and gives 2, `Box` uses var 0 and gives 1, `Id` and `Point` use none and give 0.
// Keep the two in step when adding an entry.
ModuleContext fixed_context() {
  ModuleContext ctx;
  ctx.ns_aliases["m"].put("Pair", ExportedAlias{Type::record(std::vector<std::string_view>{"a", "b"},
                                                             std::vector<Type>{Type::var(0), Type::var(1)}),
                                                2});
  ctx.ns_records["m"].put("Box", ExportedRecord{"Box", {{"v", Type::var(0), false}}, 1});
  ctx.ns_enums["m"].put("Dir", ExportedEnum{"Dir", {{"N", {}}, {"S", {Type::var(0)}}}, 1});
  ctx.ns_newtypes["n"].put("Id", ExportedNewtype{"Id", Type::prim(PrimKind::Int), 0});
  // The subscript alone creates an empty alias table, so `n` is a namespace that has a newtype but
  // no aliases.
  ctx.ns_aliases["n"];
  ctx.imported_records.put("Point", ExportedRecord{"Point", {{"x", Type::prim(PrimKind::Int), false}}, 0});
  ctx.ambient_namespaces.insert("amb");
  return ctx;
}

// The module's own aliases and member types.
void exercise(Former& f) {
  // Validation runs before any annotation is formed; check_diagnostics comes after both, so
  // whatever validation leaves in `f.diagnostics` is checked there too.
  f.validate_aliases_in(TypeEnv{});
  if (!f.alias_stack.empty()) fail("an alias stayed open after validation");
  for (const auto& [name, info] : f.records.entries())
    for (const RecordFieldInfo& field : info.fields) (void)display(field.ty);
}

void check_diagnostics(const Former& f, std::string_view src) {
  for (const diag::Diagnostic& d : f.diagnostics) {
    if (!d.code.as_str().starts_with("QRN50") || !d.code.is_well_formed())
      fail("the checker reported " + std::string(d.code.as_str()));
    // The end is exclusive, so a span may be empty or end exactly at the text's size: in a text of
    // 10 bytes 10..10 passes and 10..11 fails.
    if (d.primary.span.lo > d.primary.span.hi || d.primary.span.hi > src.size()) fail("a span outside the text");
  }
}

// Every annotation of the top-level items.
template <class F>
void each_annotation(const syntax::Program& program, F&& f) {
  for (const syntax::Stmt& item : program.items) {
    // An export wraps another statement, so the pointer steps inward until it reaches the
    // declaration itself; nested exports unwrap the same way.
    const syntax::Stmt* s = &item;
    while (const auto* e = s->kind.get_if<syntax::StmtKind::Export>()) s = &*e->value;
    if (const auto* let = s->kind.get_if<syntax::StmtKind::Let>()) {
      // A `let` can carry one type beside its pattern and another inside a typed pattern; each one
      // present is passed on.
      if (let->ty) f(*let->ty);
      if (const auto* typed = let->pattern.kind.get_if<syntax::PatternKind::Typed>()) f(typed->ty);
    } else if (const auto* fn = s->kind.get_if<syntax::StmtKind::Function>()) {
      for (const syntax::Param& p : fn->value.params) f(p.ty);
      if (fn->value.return_type) f(*fn->value.return_type);
    } else if (const auto* c = s->kind.get_if<syntax::StmtKind::Const>()) {
      if (c->ty) f(*c->ty);
    }
  }
}

void run(std::string_view src) {
  // Parse diagnostics are not looked at, so trees from broken source reach the former as well.
  parser::ParseOutput parsed = parser::parse_with_options(diag::FileId{1}, src, syntax::CURRENT);
  for (int with_context = 0; with_context < 2; ++with_context) {
    Former f = with_context ? Former::with_module_context(src, parsed.program, syntax::CURRENT, fixed_context())
                            : Former::with_version(src, parsed.program, syntax::CURRENT);
    exercise(f);
    const TypeEnv env;
    each_annotation(parsed.program, [&](const syntax::Type& t) {
      Type formed = f.form(t, env);
      if (!f.alias_stack.empty()) fail("an alias stayed open");
      // The tables are fetched after forming, anew for each annotation. The gates' answers are
      // discarded: they run here to expose crashes and sanitizer reports.
      DeclTables d = f.decl_tables();
      (void)comparable_in(formed, d);
      (void)order_comparable_gate(formed, d);
      (void)json_encodable_status(formed, d);
      (void)json_decodable_status(formed, d);
      (void)non_keyable_map_set_key_with_nominals(formed, d);
      (void)contains_byte_buffer_in(formed, d);
      if (display(formed).size() > DISPLAY_LIMIT + 3) fail("a display passed its limit");
      ExportedNominals nominals;
      f.collect_type_nominals(formed, nominals);
      // Counted after the first forming, which may report; the second must return an equal type
      // and add nothing, so 2 diagnostics before must still be 2 after.
      size_t before = f.diagnostics.size();
      if (f.form_again(t, env) != formed) fail("forming again gave another type");
      if (f.diagnostics.size() != before) fail("forming again reported");
    });
    check_diagnostics(f, src);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* worker = new quarn::fuzzing::LargeStackWorker();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  worker->run([&] { run(src); });
  return 0;
}
