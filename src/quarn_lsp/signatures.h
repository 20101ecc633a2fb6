// The texts of signature help: the editor label of a checker type, and a
// signature entry built from a builtin's scheme, from a function declared in
// source, or from a function of a standard-library module.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/signatures.h"
#include "quarn_check/type.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// The label of a type; variable N reads as `var_names[N]`, past them as "T{N}".
std::string lsp_type_label(check::Type type, std::span<const std::string> var_names);

// One signature: the whole label and each parameter's label, a substring of it.
struct LspSignature {
  std::string label;
  std::vector<std::string> parameters;
  bool operator==(const LspSignature&) const = default;
};

// `name(p: T, ...) -> R`, the scheme's variables named from a pool chosen by
// the callee name (map-shaped for `Map.`, result-shaped for `Ok`, `Err` and
// the result assertions); missing parameter names read "arg", a missing rest
// name "value".
LspSignature lsp_signature_from_scheme(std::string_view name, const check::Scheme& scheme);

// The declaration's own texts: parameter names and annotations as written,
// the return annotation or "()".
LspSignature lsp_signature_for_function(std::string_view text, const syntax::FunctionDecl& decl,
                                        std::string_view label_name);

// The first top-level function named `function` of the standard-library
// module at `segments`; none for an unknown module, one that does not parse
// or has no such function.
std::optional<LspSignature> lsp_signature_from_std_module(std::span<const std::string> segments,
                                                          std::string_view function, std::string_view label_name,
                                                          syntax::LangVersion language);

}  // namespace quarn::lsp
