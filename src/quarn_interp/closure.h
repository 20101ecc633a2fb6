// The function values this interpreter makes: what every closure of one
// declaration or lambda shares (its signature, and the compiled form of its
// body once it has been asked for), and the record behind each value. Shared
// by the frame path (calls.cpp) and the compiled path (vm.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "quarn_interp/machine.h"
#include "quarn_value/cycles.h"

namespace quarn::interp {

struct CompiledBody;  // compiled.h

// What every function value made from one declaration or lambda shares: the
// parameter names, interned once, and what the boundary guards test. Counted
// like every payload (a function value may outlive the machine that made it).
struct Signature : value::RcObject {
  std::string fname;  // empty for a lambda
  std::vector<std::string_view> param_texts;  // views of the module's source
  std::vector<NameId> params;  // fixed parameters, then the rest parameter if any
  bool variadic = false;
  std::vector<bool> guarded;  // by parameter: its declared type is tested
  // By parameter: the one tag a scalar declared type admits, tested without
  // reading the type again.
  std::vector<std::optional<value::ValueTag>> scalar;
  // By parameter: its declared type is an array or a set of values that
  // hold no cell, so a cell once found to pass passes again until its
  // contents change; and the cell and version that passed last.
  std::vector<uint8_t> memoable;
  struct GuardMemo {
    const void* cell = nullptr;
    uint64_t version = 0;
  };
  mutable std::vector<GuardMemo> memo;
  // By parameter, and for the return: the element tag of an `Array<T>` of a
  // scalar T, whose guard reads the machine's element proofs.
  std::vector<std::optional<value::ValueTag>> element_tag;
  bool return_guarded = false;
  std::optional<value::ValueTag> return_scalar;
  std::optional<value::ValueTag> return_element_tag;
  // The body compiled for the loop (vm.cpp), asked for on the first call
  // outside `concurrent` arms: 0 not yet asked, 1 compiled, -1 it runs on
  // frames. The machine owns the compiled body.
  mutable int8_t compile_state = 0;
  mutable const CompiledBody* compiled = nullptr;
};

// The record behind every function value this interpreter creates.
class ClosureData final : public value::QrnCall {
 public:
  static constexpr uint8_t kEngineKind = 1;
  ClosureData() : QrnCall(kEngineKind) {}

  const syntax::FunctionDecl* decl = nullptr;  // a declared function, or
  const syntax::ExprKind::Lambda* lambda = nullptr;  // a lambda
  // A lambda's type parameters are those of the function it was written in.
  const syntax::List<syntax::Ident>* outer_type_params = nullptr;
  ScopeRef env;
  ModuleCode* code = nullptr;
  value::Rc<Signature> sig;
  // A function bound in the scope it closes over is a cycle: the collector
  // starts from every function value.
  value::CycleLink link{this};

  void visit_refs(value::RefSink& sink) const override { sink.add(env.get()); }
  void drop_refs() override { env = ScopeRef(); }

  std::string debug_description() const override {
    return sig->fname.empty() ? "<lambda>" : "<function " + sig->fname + ">";
  }
  std::optional<std::string_view> name() const override {
    if (sig->fname.empty()) return std::nullopt;
    return std::string_view(sig->fname);
  }
  value::CallFuture call(value::RtCx, std::vector<Value>) const override {
    return value::CallFuture::ready(value::unexpected(value::fault(value::codes::GUARD_UNIMPLEMENTED,
                                                     "interpreter closures run on the frame machine, not the async call ABI",
                                                     Span{})));
  }
  size_t arity() const override { return sig->variadic ? sig->params.size() - 1 : sig->params.size(); }
  std::optional<std::string_view> param_name(size_t n) const override {
    if (n >= arity()) return std::nullopt;
    return sig->param_texts[n];
  }
  bool has_param_default(size_t n) const override {
    return decl && n < decl->params.size() && decl->params[n].default_.has_value();
  }
  bool is_variadic() const override { return sig->variadic; }

  // A program may make millions of function values: their memory is reused.
  static void* operator new(size_t size) { return value::take_block(size); }
  static void operator delete(void* p, size_t size) noexcept { value::give_block(p, size); }
};

// The interpreter's own record behind a function value, or null.
inline const ClosureData* closure_of(const Value& callee) {
  const value::QrnCall& call = callee.as_callable();
  return call.engine_kind() == ClosureData::kEngineKind ? static_cast<const ClosureData*>(&call) : nullptr;
}

}  // namespace quarn::interp
