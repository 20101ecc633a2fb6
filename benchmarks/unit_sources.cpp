// The generators of unit_sources.h.
#include "unit_sources.h"

#include <algorithm>

namespace quarn::bench {

// A module of declarations only (what an imported module may hold), five
// lines per group.
std::string generated_library(size_t lines) {
  std::string src;
  for (size_t g = 0; (g + 1) * 5 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = K" + n + " + 2\n";
    src += "export function f" + n + "(x: int, y: int) -> int { x * y + a" + n + " }\n";
    src += "export function g" + n + "(s: string) { let t = s + \"!\"\n";
    src += "  t }\n";
  }
  return src;
}

// 40 layers of 50 modules; each module imports two of the layer below, the
// entry the whole top layer.
Files layered_unit() {
  constexpr int layers = 40, width = 50;
  Files f;
  const std::string body = generated_library(146);
  // "l<layer>.m<index>", the dotted name of one module.
  auto dotted = [](int l, int m) {
    std::string name(1, 'l');
    name += std::to_string(l);
    name += ".m";
    name += std::to_string(m);
    return name;
  };
  std::string entry;
  for (int l = 0; l < layers; ++l)
    for (int m = 0; m < width; ++m) {
      std::string text;
      if (l > 0) {
        text += "import " + dotted(l - 1, m) + "\n";
        text += "import " + dotted(l - 1, (m + 1) % width) + "\n";
      }
      text += body;
      f.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      std::string path = dotted(l, m);
      std::replace(path.begin(), path.end(), '.', '/');
      f.texts[path + ".qrn"] = std::move(text);
      if (l == layers - 1) entry += "import " + dotted(l, m) + "\n";
    }
  entry += "let done = 1\n";
  f.lines += width + 1;
  f.texts["main.qrn"] = std::move(entry);
  return f;
}

Files chain_unit(int depth) {
  Files f;
  f.texts["main.qrn"] = "import m1\nlet done = 1\n";
  f.lines = 2;
  // Appended piece by piece: GCC 12 misreads `"m" + std::to_string(i)`
  // (a false -Wrestrict).
  auto name = [](int i) {
    std::string n(1, 'm');
    n += std::to_string(i);
    return n;
  };
  for (int i = 1; i <= depth; ++i) {
    std::string text;
    if (i < depth) text += "import " + name(i + 1) + "\n";
    text += "export let v = " + std::to_string(i) + "\n";
    f.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    f.texts[name(i) + ".qrn"] = std::move(text);
  }
  return f;
}

}  // namespace quarn::bench
