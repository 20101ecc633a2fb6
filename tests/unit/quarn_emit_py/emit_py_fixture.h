// What the Python emitter's tests share: a one-file program resolved (not
// checked), an expression of it rendered in a fresh context, and a whole
// program emitted, each as text or as the error it stopped with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/emit_py.h"
#include "quarn_emit_py/error.h"
#include "quarn_emit_py/expr.h"
#include "quarn_resolve/provider.h"
#include "quarn_resolve/resolve.h"

namespace quarn::emit_py {

inline resolve::ResolveOutput resolve_source(const std::string& source) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  return resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::LangVersion::V5_11);
}

// "QRN6PY0001: unsupported call target at 3..5" or "... without span".
inline std::string describe(const PyEmitError& e) {
  return display(e) + (e.span ? " at " + std::to_string(e.span->lo) + ".." + std::to_string(e.span->hi)
                              : std::string(" without span"));
}

// A fresh context over a unit, as the program layout makes one.
struct Fixture {
  explicit Fixture(const std::string& source) : unit(resolve_source(source)), ctx(unit.source_map, {}, {}, {}, {}, {}) {}
  resolve::ResolveOutput unit;
  Ctx ctx;

  const syntax::Program& program() const { return *unit.modules.front().program; }
  // The expression of the program's last item (an expression statement or
  // the value of a `let`).
  const syntax::Expr& last() const {
    EXPECT_FALSE(program().items.empty()) << "the program did not parse";
    const syntax::Stmt& s = program().items.back();
    if (const auto* let = s.kind.get_if<syntax::StmtKind::Let>()) return let->value;
    return s.kind.get<syntax::StmtKind::Expr>().value;
  }
  std::string render(const syntax::Expr& e) {
    PyOut out;
    try {
      emit_expr(e, ctx, out);
    } catch (Stop& stop) {
      return describe(stop.error);
    }
    return out.take();
  }
  std::string render_last() { return render(last()); }
};

inline std::string render_source(const std::string& source) { return Fixture(source).render_last(); }

// The whole program text in trace mode, or the error.
inline std::string emit_source(const std::string& source, const CheckedAliases* aliases = nullptr) {
  resolve::ResolveOutput unit = resolve_source(source);
  Emitted e = emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, aliases, std::nullopt, {});
  if (const auto* error = std::get_if<PyEmitError>(&e)) return describe(*error);
  return std::get<std::string>(e);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// The program of a unit whose entry is the first file, or its error.
inline std::string emit_files(const Files& files, const CheckedAliases* aliases = nullptr) {
  resolve::InMemoryProvider provider;
  for (const auto& [path, text] : files) provider.add_file(path, text);
  resolve::ResolveOutput unit =
      resolve::resolve_with_version(provider, files.front().first, std::nullopt, syntax::LangVersion::V5_11);
  Emitted e = emit_module_with_checked_aliases_and_extern_replay_and_policies(unit, aliases, std::nullopt, {});
  if (const auto* error = std::get_if<PyEmitError>(&e)) return describe(*error);
  return std::get<std::string>(e);
}

// The lines of `run`'s body after the registry reset, up to the defers.
inline std::string run_body(const std::string& program) {
  const std::string start = "        __qrn_methods.clear()\n";
  const size_t from = program.find(start);
  if (from == std::string::npos) return program;
  const size_t at = from + start.size();
  // The frame's last drain of the module's deferred actions ends the body,
  // right before it returns; a module with a `defer` and an exported `main`
  // drains them once more before `main` is called.
  return program.substr(
      at, program.find("        while __qrn_defers: qrn_run_defer(host, __qrn_defers.pop())\n        return ", at) - at);
}

struct Case {
  const char* name;
  std::string source;
  std::string want;
};

inline void expect_renders(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(render_source(c.source), c.want) << c.name << "\n" << c.source;
}

}  // namespace quarn::emit_py
