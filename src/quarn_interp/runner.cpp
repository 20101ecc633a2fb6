// The program runner: every module of a unit on one machine, in the unit's
// order, each with a fresh root scope: constants first, then the statements
// one by one; imports bind from the root scopes of modules initialised
// earlier. A stop in a module other than the entry carries its
// initialisation context.
#include <map>
#include <set>
#include <string>

#include "quarn_diag/str_cat.h"
#include "quarn_interp/closure.h"
#include "quarn_interp/compiled.h"
#include "quarn_interp/interp.h"
#include "quarn_interp/machine.h"
#include "quarn_resolve/graph.h"
#include "quarn_syntax/ast_queries.h"
#include "quarn_syntax/ast_walk.h"
#include "quarn_syntax/import_names.h"
#include "quarn_value/arith.h"
#include "quarn_value/cycles.h"

namespace quarn::interp {

using namespace syntax;
using diag::str_cat;
using value::fault;
using value::unexpected;

namespace {

RtError not_constant(Span span) {
  return fault(value::codes::GUARD_TYPE, "`const` initializers must be constant expressions (§4)", span);
}

// A fault inside a constant expression becomes a type guard; guards pass.
Expected<Value, RtError> const_guarded(Expected<Value, RtError> r, Span span) {
  if (r || !r.error().is_fault()) return r;
  return unexpected(fault(value::codes::GUARD_TYPE, str_cat({"constant expression error: ", r.error().message}), span));
}

const Stmt& look_through_export(const Stmt& s) {
  if (const auto* e = s.kind.get_if<StmtKind::Export>()) return *e->value;
  return s;
}

bool pattern_binds(const Pattern& p, std::string_view src, std::string_view name) {
  auto text = [&](Span s) { return src.substr(s.lo, s.hi - s.lo); };
  if (const auto* b = p.kind.get_if<PatternKind::Binding>()) return text(b->value.span) == name;
  if (const auto* t = p.kind.get_if<PatternKind::Typed>()) return text(t->name.span) == name;
  auto fields = [&](const List<RecordPatternField>& fs) {
    for (const RecordPatternField& f : fs)
      if (f.pattern ? pattern_binds(*f.pattern, src, name) : text(f.name.span) == name) return true;
    return false;
  };
  if (const auto* r = p.kind.get_if<PatternKind::Record>()) return fields(r->value);
  if (const auto* n = p.kind.get_if<PatternKind::NominalRecord>()) return fields(n->fields);
  bool found = false;
  for_each_nearest<Pattern>(p, [&](const Pattern& c) { found = found || pattern_binds(c, src, name); });
  return found;
}

// Whether a statement of the module's text `src` declares `name`.
bool declares(const Stmt& item, std::string_view src, std::string_view name) {
  const Stmt& s = look_through_export(item);
  auto text = [&](Span sp) { return src.substr(sp.lo, sp.hi - sp.lo); };
  if (const auto* f = s.kind.get_if<StmtKind::Function>()) return text(f->value.name.span) == name;
  if (const auto* c = s.kind.get_if<StmtKind::Const>()) return text(c->name.span) == name;
  if (const auto* l = s.kind.get_if<StmtKind::Let>()) return pattern_binds(l->pattern, src, name);
  return false;
}

// Whether a block of `node` around `at` declares `name`: the blocks a
// compiled body is running at `at`, as the frames would hold them.
template <class N>
bool block_around_declares(const N& node, Span at, std::string_view src, std::string_view name) {
  if constexpr (requires { node.span; })
    if (node.span.lo > at.lo || node.span.hi < at.hi) return false;
  if constexpr (std::is_same_v<N, Block>)
    for (const Stmt& s : node.stmts)
      if (declares(s, src, name)) return true;
  bool found = false;
  syntax::for_each_child(node, [&](const auto& child) {
    found = found || block_around_declares(child, at, src, name);
  });
  return found;
}

}  // namespace

RtError Machine::unbound_read(NameId id, Span span) const {
  const std::string_view name = name_text(id);
  // The blocks being run, innermost first, each read in its own module's
  // text: a call's frame remembers the caller's module.
  const ModuleCode* code = code_;
  bool declared = false;
  for (size_t i = frames_.size(); i-- > 0 && !declared;) {
    const Frame& f = frames_[i];
    if (f.kind == FrameKind::KCallReturn && f.node) {
      code = static_cast<const ModuleCode*>(f.node);
    } else if (f.kind == FrameKind::KBlock && code) {
      for (const Stmt& s : static_cast<const Block*>(f.node)->stmts) declared = declared || declares(s, code->src, name);
    }
  }
  // The compiled bodies being run hold their blocks in no frame: each is
  // looked for around the read (the innermost body) or the call it made.
  for (size_t i = acts_.size(); i-- > 0 && !declared;) {
    const Activation& a = acts_[i];
    if (!a.body->module) continue;
    const Span at = i + 1 == acts_.size() ? span : a.body->sites[a.pc > 0 ? a.pc - 1 : 0].span;
    const std::string_view src = a.body->module->src;
    if (a.closure && a.closure->decl) declared = block_around_declares(*a.closure->decl->body, at, src, name);
    else if (a.closure && a.closure->lambda) declared = block_around_declares(*a.closure->lambda->body, at, src, name);
    else if (a.body->loop) declared = block_around_declares(*a.body->loop, at, src, name);
  }
  if (!declared && code_ && code_->program)
    for (const Stmt& s : code_->program->items) declared = declared || declares(s, code_->src, name);
  if (declared)
    return fault(value::codes::FAULT_EARLY_READ, str_cat({"`", name, "` is read before its declaration has run"}), span);
  return fault(value::codes::GUARD_UNBOUND, str_cat({"`", name, "` is not bound"}), span);
}

// The operators recurse along the expression; the parser bounds a tree's
// depth by what the toolchain's stack can walk.
Expected<Value, RtError> Machine::const_eval(const Expr& e) {
  const ExprKind& k = e.kind;
  switch (k.tag()) {
    case ExprKind::Tag::Paren: return const_eval(*k.get<ExprKind::Paren>().value);
    case ExprKind::Tag::Int:
    case ExprKind::Tag::Float:
    case ExprKind::Tag::Bool:
    case ExprKind::Tag::Null:
    case ExprKind::Tag::Unit:
    case ExprKind::Tag::String: {
      auto v = literal_value(e);
      if (!v) return unexpected(not_constant(e.span));
      return v;
    }
    case ExprKind::Tag::Ident: {
      const NameId name = ident_name(e);
      if (const Binding* b = lookup(name)) return b->value;
      for (const auto& [imported, v] : imported_constants_)
        if (imported == name) return v;
      // `None` is a constant, though no scope binds it.
      if (text(e.span) == "None") return Value::none();
      // A default reading a name declared later reads it early; a module's
      // constants are evaluated before any statement, so that is no read
      // of a binding there.
      if (!const_pass_)
        if (RtError early = unbound_read(name, e.span); early.code == value::codes::FAULT_EARLY_READ)
          return unexpected(std::move(early));
      return unexpected(not_constant(e.span));
    }
    case ExprKind::Tag::Unary: {
      const auto& u = k.get<ExprKind::Unary>();
      auto v = const_eval(*u.operand);
      if (!v) return v;
      return const_guarded(value::unary_value(u.op, std::move(*v), e.span), e.span);
    }
    case ExprKind::Tag::Binary: {
      const auto& b = k.get<ExprKind::Binary>();
      if (b.op == BinaryOp::And || b.op == BinaryOp::Or || b.op == BinaryOp::Coalesce)
        return unexpected(not_constant(e.span));
      auto l = const_eval(*b.lhs);
      if (!l) return l;
      auto r = const_eval(*b.rhs);
      if (!r) return r;
      return const_guarded(value::binary_value(b.op, std::move(*l), std::move(*r), e.span), e.span);
    }
    default: return unexpected(not_constant(e.span));
  }
}

Step Machine::exec_import(const ImportItem& item, Span span) {
  std::string path;
  for (const Ident& seg : item.path.segments) {
    if (!path.empty()) path += '.';
    path += text(seg.span);
  }
  if (code_ && code_->import_renames) path = std::string(syntax::imported_module(*code_->import_renames, path));
  auto scope = modules_known ? module_scopes.find(path) : module_scopes.end();
  if (scope == module_scopes.end())
    return unexpected(fault(value::codes::GUARD_UNIMPLEMENTED,
                            str_cat({"module `", path, "` is not part of this run (use `quarn run` for multi-file units)"}),
                            span));
  if (const auto* ns = item.kind.get_if<ImportKind::Namespace>()) {
    Span name = ns->alias ? ns->alias->span : item.path.segments.back().span;
    return bind_checked(intern(text(name)), Value::namespace_value(value::Text(path)), false, span);
  }
  const auto& exports = module_exports[path];
  for (const ImportSpec& spec : item.kind.get<ImportKind::Selected>().specs) {
    std::string_view name = text(spec.name.span);
    if (!exports.contains(name))
      return unexpected(
          fault(value::codes::GUARD_TYPE, str_cat({"`", name, "` is not exported by `", path, "` (§17)"}), span));
    std::string_view local = spec.alias ? text(spec.alias->span) : name;
    import_nominals(path, name, local);
    if (const Binding* b = scope->second->find_own(intern(name)))
      if (Step r = bind_checked(intern(local), b->value, false, span); !r) return r;
  }
  return {};
}

// The imported modules have run: a constant exported by one of them is
// read from its root scope.
void Machine::collect_imported_constants(const Program& program) {
  imported_constants_.clear();
  for (const Stmt& item : program.items) {
    const auto* import = item.kind.get_if<StmtKind::Import>();
    const auto* selected = import ? import->value.kind.get_if<ImportKind::Selected>() : nullptr;
    if (!selected) continue;
    std::string path;
    for (const Ident& seg : import->value.path.segments) {
      if (!path.empty()) path += '.';
      path += text(seg.span);
    }
    auto scope = modules_known ? module_scopes.find(path) : module_scopes.end();
    if (scope == module_scopes.end()) continue;
    for (const ImportSpec& spec : selected->specs)
      if (const Binding* b = scope->second->find_own(intern(text(spec.name.span))); b && b->hoisted)
        imported_constants_.emplace_back(intern(text(spec.alias ? spec.alias->span : spec.name.span)), b->value);
  }
}

Expected<Value, StepError> Machine::run_program(ModuleCode& code) {
  code_ = &code;
  const Program& program = *code.program;
  register_nominals(program);
  bool constants = false;
  for (const Stmt& item : program.items) constants = constants || look_through_export(item).kind.is<StmtKind::Const>();
  if (constants) collect_imported_constants(program);
  {
    // The pass ends, whichever way it is left.
    struct ConstPass {
      Machine& m;
      ~ConstPass() {
        m.const_pass_ = false;
        m.imported_constants_.clear();
      }
    } pass{*this};
    const_pass_ = true;
    for (const Stmt& item : program.items) {
      const Stmt& s = look_through_export(item);
      const auto* c = s.kind.get_if<StmtKind::Const>();
      if (!c) continue;
      auto v = const_eval(c->value);
      if (!v) return unexpected(StepError(std::move(v).error()));
      if (Step r = bind_checked(span_name(kNoNode, c->name.span), std::move(*v), false, c->name.span); !r)
        return unexpected(std::move(r).error());
      env_->vars.back().hoisted = true;
    }
  }
  Value running;
  for (const Stmt& item : program.items) {
    // The last item gives the program its value, unless the caller has no
    // use for it: then it is dropped like any other statement's.
    const bool gives_value = limits_.keep_program_value && &item == &program.items.back();
    // A top-level loop, or a `let` of a comprehension, whose body compiles
    // runs as one compiled unit; a `for` or `let` that gives the program its
    // value stays on frames.
    const auto* top_for = item.kind.get_if<StmtKind::Expr>();
    const auto* top_let = item.kind.get_if<StmtKind::Let>();
    const bool loop = item.kind.is<StmtKind::While>() ||
                      (top_for && top_for->value.kind.is<ExprKind::For>() && !gives_value) ||
                      (top_let && !top_let->ty && top_let->pattern.kind.is<PatternKind::Binding>() &&
                       top_let->value.kind.is<ExprKind::Comprehension>() && !gives_value);
    if (loop && run_compiled_loop(item)) {
      // its KCompiled frame runs below
    } else if (const auto* e = item.kind.get_if<StmtKind::Expr>()) {
      if (const auto* loop = e->value.kind.get_if<ExprKind::For>()) {
        // A top-level `for` statement is still a statement that `break`
        // may target; when it gives the program its value it collects the
        // body values, else they would be dropped unseen, so it collects
        // nothing.
        Frame& f = push(FrameKind::KForStart, loop, e->value.span);
        f.flag = true;
        f.op = gives_value ? 1 : 0;
        push_eval(*loop->iter);
      } else {
        push_eval(e->value);
      }
    } else
      push(FrameKind::KExec, &item);
    if (Step r = run_frames(); !r) return unexpected(std::move(r).error());
    running = Value();
    if (!values_.empty()) {
      running = std::move(values_.back());
      values_.clear();
    }
  }
  // The module's own deferred actions run once its statements are done.
  push(FrameKind::KDrain);
  if (Step r = run_frames(); !r) return unexpected(std::move(r).error());
  if (!limits_.keep_program_value) return Value::unit();
  return running;
}

Expected<Value, StepError> Machine::call_main(Span name, std::vector<std::string> args, std::string input) {
  const Binding* main = env_->find_own(intern("main"));
  if (!main)
    return unexpected(
        StepError(fault(value::codes::GUARD_UNBOUND, "`main` is not bound after entry initialization", name)));
  std::vector<Value> arg_values;
  arg_values.reserve(args.size());
  for (std::string& a : args) arg_values.push_back(Value::str(std::move(a)));
  std::vector<Value> call_args;
  call_args.push_back(Value::array(std::move(arg_values)));
  call_args.push_back(Value::str(std::move(input)));
  values_.clear();
  if (Step r = apply_value(main->value, std::move(call_args), nullptr, name); !r)
    return unexpected(std::move(r).error());
  if (Step r = run_frames(); !r) return unexpected(std::move(r).error());
  if (values_.empty()) return Value();
  Value result = std::move(values_.back());
  values_.clear();
  return result;
}

namespace {

RunResult finish(Machine& m, Expected<Value, StepError> r) {
  RunResult out;
  out.steps = m.steps();
  out.cut_short = m.cut_short();
  out.interrupted = m.interrupted();
  if (r) {
    out.value = std::move(*r);
  } else if (!out.cut_short && !out.interrupted) {
    StepError& e = r.error();
    if (e.stop) out.stop = std::move(e.stop);
    else out.internal_error = std::move(e.internal);
  }
  return out;
}

}  // namespace

namespace {

// The record, enum and newtype names that more than one module declares.
std::set<std::string, std::less<>> shared_nominal_names(const resolve::ResolveOutput& unit) {
  std::set<std::string, std::less<>> shared;
  std::map<std::string_view, size_t> declaring;  // name -> how many modules declare it
  for (const resolve::ResolvedModule& mod : unit.modules) {
    std::string_view src = unit.source_map.file(mod.file).src();
    std::set<std::string_view> own;
    for (const syntax::TopItem& it : syntax::top_items(*mod.program)) {
      const StmtKind& k = it.stmt->kind;
      Span name{};
      if (const auto* e = k.get_if<StmtKind::Enum>()) name = e->value.name.span;
      else if (const auto* r = k.get_if<StmtKind::Record>()) name = r->value.name.span;
      else if (const auto* n = k.get_if<StmtKind::Newtype>()) name = n->value.name.span;
      else continue;
      own.insert(src.substr(name.lo, name.hi - name.lo));
    }
    for (std::string_view n : own)
      if (++declaring[n] == 2) shared.emplace(n);
  }
  return shared;
}

// Every module in the unit's order, each in a fresh root scope; `codes`
// keeps each module's tables alive for as long as its closures may run.
Expected<Value, StepError> initialise(Machine& m, const resolve::ResolveOutput& unit,
                                      std::vector<ModuleCode>& codes) {
  m.modules_known = true;
  m.shared_nominal_names = shared_nominal_names(unit);
  Expected<Value, StepError> running = Value();
  codes.resize(unit.modules.size());
  for (size_t i = 0; i < unit.modules.size(); ++i) {
    const resolve::ResolvedModule& mod = unit.modules[i];
    ModuleCode& code = codes[i];
    code.name = mod.is_entry ? std::string() : mod.name;
    code.is_extern = mod.is_extern;
    code.import_renames = &mod.import_renames;
    code.src = unit.source_map.file(mod.file).src();
    code.program = &*mod.program;
    m.reset_module_scope();
    m.module_scopes[mod.name] = m.current_scope();
    running = m.run_program(code);
    if (!running) {
      StepError& e = running.error();
      if (e.stop && !mod.is_entry)
        e.stop->message = str_cat({e.stop->message, " (during initialization of module `", mod.name, "`; ",
                                   resolve::import_chain(unit, mod.name), ")"});
      break;
    }
  }
  return running;
}

}  // namespace

namespace {

// Runs `body` on a fresh machine; once the machine and its references are
// gone, frees the reference cycles the run left behind.
template <class Body>
RunResult on_machine(std::shared_ptr<value::Host> host, const RunLimits& limits, Body body) {
  RunResult out;
  {
    Machine m(std::move(host), limits);
    out = body(m);
  }
  value::collect_cycles();
  return out;
}

}  // namespace

RunResult run_unit(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host, const RunLimits& limits) {
  return on_machine(std::move(host), limits, [&](Machine& m) {
    std::vector<ModuleCode> codes;
    Expected<Value, StepError> running = initialise(m, unit, codes);
    return finish(m, std::move(running));
  });
}

RunResult run_unit_with_main(const resolve::ResolveOutput& unit, std::shared_ptr<value::Host> host,
                             const std::vector<std::string>& args, std::string input, const RunLimits& limits) {
  return on_machine(std::move(host), limits, [&](Machine& m) {
    std::vector<ModuleCode> codes;
    Expected<Value, StepError> running = initialise(m, unit, codes);
    if (running) {
      if (std::optional<Span> name = resolve::explicit_main_span(unit))
        running = m.call_main(*name, args, std::move(input));
    }
    return finish(m, std::move(running));
  });
}

RunResult run_single(const Program& program, std::string_view source, std::shared_ptr<value::Host> host,
                     const RunLimits& limits) {
  return on_machine(std::move(host), limits, [&](Machine& m) {
    ModuleCode code;
    code.src = source;
    code.program = &program;
    code.literal_layout = false;
    return finish(m, m.run_program(code));
  });
}

}  // namespace quarn::interp
