// Constant evaluation while emitting: a `const` initialiser is folded with
// the value core's own operators, so a folded value and its error are what
// the running program would produce. `&&`, `||` and `??` are never folded.
#pragma once

#include <string>
#include <unordered_map>

#include "quarn_emit/emitter.h"
#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::emit {

// The values of the constants declared so far by name; a later constant of
// a name replaces an earlier one.
using ConstTable = std::unordered_map<std::string, value::Value>;

// Whether `e` has the form of a constant initialiser over the constants
// `constants` binds.
bool const_initializer_ok(const syntax::Expr& e, const Emitter& emitter, const Scope& constants);

// The value of `e`, or the run-time error the program raises for it: the
// generic "`const` initializers must be constant expressions (§4)", a guard
// of the value core, or a fault turned into "constant expression error: {}".
value::Expected<value::Value, value::RtError> const_eval(const syntax::Expr& e, const Emitter& emitter,
                                                         const ConstTable& table);

}  // namespace quarn::emit
