// Field defaults of a module's records, decided once per declaration: a
// default that needs nothing from the program is its own Python text; one
// naming a `const` takes the constant's value; one naming an
// immutable top-level `let` declared before the record reads it through a
// seed, so that building the record before that `let` ran faults QRN5002;
// one that runs code (calls, blocks, ...) or reads an import namespace
// becomes a pair of helper functions, where a namespace member may also be
// the module's private `let` (a default may read those). A default naming
// something bound after the record is left without a form, and building
// the record without that field is refused.
#pragma once

#include <string>
#include <string_view>

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/text.h"
#include "quarn_syntax/ast.h"

namespace quarn::emit_py {

// A default that needs nothing from the program: literals (strings without
// tag or interpolation), parentheses, operators, ranges, arrays without
// spread, sets and maps of such.
bool record_default_is_self_contained(const syntax::Expr& e);

// Fills `default_text` and `default_helper` of the fields of the records in
// `ctx.nominal_records` that `items` declare. The result maps each `let`
// read through a seed to its seed's name.
TextMap<std::string> classify_record_defaults(const syntax::List<syntax::Stmt>& items, std::string_view module_name,
                                              Ctx& ctx);

// "globals()[<seed>] = __qrn_missing" for each seed, in name order.
void write_record_default_seed_resets(const TextMap<std::string>& seeds, int indent, PyOut& out);

// The helper pairs of the module's records, in record-name order, written
// with the module's bindings in scope.
void write_record_default_helpers(const syntax::List<syntax::Stmt>& items, Ctx& ctx, PyOut& out);

}  // namespace quarn::emit_py
