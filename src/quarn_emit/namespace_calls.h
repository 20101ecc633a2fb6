// What the namespace-call emitter shares with its tests: the members whose
// spread arguments fault at run time, and the decode schemas of typed JSON
// calls, built by the value core's own lowering and written as Rust.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_hir/emission.h"
#include "quarn_syntax/ast.h"
#include "quarn_value/expected.h"
#include "quarn_value/schema.h"

namespace quarn::emit {

struct Aliases;

// Whether a spread argument to `owner.member` compiles to the run-time fault
// of a spread reaching a parameter that is not variadic (rather than a
// refusal): the members the interpreter reaches through their builtin value.
bool nonvariadic_namespace_spread_fault_surface(std::string_view owner, std::string_view member);

// The decode schema of the written type `ty` over the declarations of `view`
// (its own module's only: a declaration brought in by a selected import has
// no schema here), or the reason there is none.
value::Expected<value::SchemaRef, std::string> build_schema_emit(const syntax::Type& ty, const Aliases& view,
                                                                 const hir::emission::LoweredText& text);

// The Rust expression that builds `schema`, and the deepest nesting of Rust
// calls it writes.
struct SchemaText {
  std::string text;
  uint32_t depth = 0;
};
SchemaText render_schema_rust(const value::Schema& schema);

// Both at once: nothing when the type has no schema.
std::optional<SchemaText> decode_schema_text(const syntax::Type& ty, const Aliases& view,
                                             const hir::emission::LoweredText& text);

}  // namespace quarn::emit
