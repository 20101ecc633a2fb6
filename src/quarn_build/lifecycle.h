// The exported functions a deployment target calls by name (an HTTP
// service's `handle`, a web application's `init`, `update` and `view`): the
// lookup every target's validation starts with, over the entry module's
// export surface.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "quarn_check/unit.h"

namespace quarn::build {

// The exported value `name` of `exports` when it is a non-generic function
// with exactly `required` parameters, none of them defaulted; otherwise the
// first message that applies: "missing required exported function `{name}`",
// "`{name}` must not be generic", "`{name}` must declare exactly {required}
// required parameter(s)".
std::variant<const check::ExportedValue*, std::string> lifecycle_export(const check::ModuleExports& exports,
                                                                        std::string_view name, uint32_t required);

// Whether a nominal type's name is `base` itself or a qualified name ending
// in "." and `base` (`std.http.HttpRequest` for `HttpRequest`).
bool nominal_base_is(std::string_view name, std::string_view base);

}  // namespace quarn::build
