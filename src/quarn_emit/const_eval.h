// Constant evaluation while emitting: a `const` initialiser is folded with
// the value core's own operators, so a folded value and its error are what
// the running program would produce. `&&`, `||` and `??` are never folded.
#pragma once

#include <string_view>
#include <vector>

#include "quarn_emit/emitter.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::emit {

// The constants declared so far: each name with its folded value, a later
// constant of a name replacing an earlier one. The names are a scope of
// their own (what an initialiser may read), and the values follow its
// entries one for one: a module declares many constants, and a hash map of
// owned names beside the scope cost a node and a second hash per constant.
class ConstTable {
 public:
  void reserve(size_t n) {
    names_.reserve(n);
    values_.reserve(n);
  }
  void add(std::string_view name, value::Value v) {
    names_.push(name, Bind::Plain);
    values_.push_back(std::move(v));
  }
  // The value of the latest constant named `name`, or null.
  const value::Value* find(std::string_view name) const {
    const Binding* b = names_.lookup(name);
    return b ? &values_[names_.index_of(*b)] : nullptr;
  }
  // The names, for initialisers to be written over: reading them adds none.
  Scope& names() { return names_; }
  const Scope& names() const { return names_; }

 private:
  Scope names_;
  std::vector<value::Value> values_;
};

// Whether `e` has the form of a constant initialiser over the constants
// `constants` binds.
bool const_initializer_ok(const syntax::Expr& e, const Emitter& emitter, const Scope& constants);

// The value of `e`, or the run-time error the program raises for it: the
// generic "`const` initializers must be constant expressions (§4)", a guard
// of the value core, or a fault turned into "constant expression error: {}".
// A value found means `e` has the form `const_initializer_ok` asks for, so a
// caller need ask that only of an initialiser that gave an error.
value::Expected<value::Value, value::RtError> const_eval(const syntax::Expr& e, const Emitter& emitter,
                                                         const ConstTable& table);

}  // namespace quarn::emit
