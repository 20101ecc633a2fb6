// The `///` comment blocks written directly above exported declarations,
// per module, as `doc` prints them under each declaration. Pure.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_resolve/output.h"
#include "quarn_syntax/ast.h"

namespace quarn::tools {

// Declaration name -> its doc text (the comment lines joined with LF); an
// exported method of an impl under `method_doc_key` of its type and name.
using ModuleDocComments = std::map<std::string, std::string, std::less<>>;
// Module identity -> its documented declarations; a module without any has
// no entry.
using DocComments = std::map<std::string, ModuleDocComments, std::less<>>;

// The doc text of the comment block right above the statement starting at
// `statement_lo`: the `///` lines taken upwards until the first other line
// (an empty one included), each without its `///` and leading white space.
// None when no line qualifies.
std::optional<std::string> doc_comment_above(std::string_view text, size_t statement_lo);

// "{type}.{method}": no declaration's name holds a dot.
std::string method_doc_key(std::string_view type, std::string_view method);

// The documented exported declarations of one module's source, and the
// documented exported methods of its impls.
ModuleDocComments module_doc_comments(std::string_view text, const syntax::Program& program);

// Every module of the unit, in its order.
DocComments collect_doc_comments(const resolve::ResolveOutput& unit);

}  // namespace quarn::tools
