// The lookup of the functions a target calls by name.
#include "quarn_build/lifecycle.h"

namespace quarn::build {

std::variant<const check::ExportedValue*, std::string> lifecycle_export(const check::ModuleExports& exports,
                                                                        std::string_view name, uint32_t required) {
  const check::ExportedValue* value = exports.values.find(name);
  const std::string shown(name);
  if (!value) return "missing required exported function `" + shown + "`";
  if (value->vars > 0) return "`" + shown + "` must not be generic";
  bool defaulted = false;
  for (bool d : value->defaulted) defaulted = defaulted || d;
  // Only a function records its parameter names; any other value fails here.
  if (!value->names || value->required != required || defaulted)
    return "`" + shown + "` must declare exactly " + std::to_string(required) + " required parameter(s)";
  return value;
}

bool nominal_base_is(std::string_view name, std::string_view base) {
  if (name == base) return true;
  return name.size() > base.size() && name.ends_with(base) && name[name.size() - base.size() - 1] == '.';
}

}  // namespace quarn::build
