// Sources whose check once grew with the square of their size, for the
// checker's scale test and the check benchmarks: many names that are not
// bound (each miss's did-you-mean compared with every name in scope), and
// lambdas nested deep (each read copied into every enclosing function).
#pragma once

#include <cstddef>
#include <string>

namespace quarn::test {

// `function aI() -> int { zzI }`: one unbound name a function.
inline std::string unbound_names_source(size_t n) {
  std::string src;
  for (size_t i = 0; i < n; ++i) src += "function a" + std::to_string(i) + "() -> int { zz" + std::to_string(i) + " }\n";
  return src;
}

// `let gI = (x: int) => gI+1(x) + 1`: each lambda calls the next, which is
// bound only after it.
inline std::string unbound_callees_source(size_t n) {
  std::string src;
  for (size_t i = 0; i < n; ++i)
    src += "let g" + std::to_string(i) + " = (x: int) => g" + std::to_string(i + 1) + "(x) + 1\n";
  return src;
}

// `n` lets, then one lambda holding `n` nested lambdas, each reading one.
inline std::string nested_lambdas_source(size_t n) {
  std::string src, body = "1";
  for (size_t i = 0; i < n; ++i) src += "let v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (size_t i = 0; i < n; ++i) body = "(() => v" + std::to_string(i) + " + " + body + ")()";
  return src + "let f = () => " + body + "\nprint(\"{f()}\")\n";
}

}  // namespace quarn::test
