// The generators of unit_sources.h.
#include "unit_sources.h"

#include <algorithm>

namespace quarn::bench {

// A module of declarations only (what an imported module may hold), five
// lines per group.
std::string generated_library(size_t lines) {
  std::string src;
  // Whole groups only: the loop stops before a group that would pass `lines`. For 146 it runs g =
  // 0 to 28 and yields 145 lines, and below five lines the text is empty.
  for (size_t g = 0; (g + 1) * 5 <= lines; ++g) {
    std::string n = std::to_string(g);
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = K" + n + " + 2\n";
    src += "export function f" + n + "(x: int, y: int) -> int { x * y + a" + n + " }\n";
    // This function takes two lines, which brings the group to the five that the loop condition
    // counts on.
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
  // One body of 145 lines serves all 2,000 modules. The repeated names don't meet, as each copy
  // sits in a module of its own.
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
        // The index wraps, so module 49 of a layer imports 49 and 0 of the layer below and no
        // import points outside the width.
        text += "import " + dotted(l - 1, (m + 1) % width) + "\n";
      }
      text += body;
      f.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      std::string path = dotted(l, m);
      // An import spells the module with a dot, its key in the map with a slash: `l3.m7` is stored
      // as `l3/m7.qrn`.
      std::replace(path.begin(), path.end(), '.', '/');
      f.texts[path + ".qrn"] = std::move(text);
      if (l == layers - 1) entry += "import " + dotted(l, m) + "\n";
    }
  entry += "let done = 1\n";
  // The entry's own lines: 50 imports and the `let`. With the modules the unit comes to 293,951
  // lines.
  f.lines += width + 1;
  f.texts["main.qrn"] = std::move(entry);
  return f;
}

// Needs a depth of at least 1, since the entry imports m1 whatever the depth. The total is 2 *
// depth + 1 lines: at depth 3, two each for main, m1 and m2, and one for m3.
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
    // The last module imports nothing, which ends the chain.
    if (i < depth) text += "import " + name(i + 1) + "\n";
    text += "export let v = " + std::to_string(i) + "\n";
    f.lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    f.texts[name(i) + ".qrn"] = std::move(text);
  }
  return f;
}

Files python_nominals_unit(size_t lines) {
  constexpr int groups = 98;
  Files f;
  std::string imports, body;
  // `f.lines` is both the tally and the stop condition, so the unit grows by a whole library with
  // its uses at a time. Asking for 1,000 lines gives 990 for k = 0 and 991 for k = 1, 1,981 in
  // all.
  for (size_t k = 0; f.lines < lines; ++k) {
    const std::string m = std::to_string(k);
    std::string lib;
    for (int g = 0; g < groups; ++g) {
      const std::string n = std::to_string(g);
      lib += "export record P" + n + " { x: int, y: int = " + std::to_string(g % 5) + " }\n";
      lib += "export enum S" + n + " derives Eq { A" + n + ", B" + n + "(int), C" + n + "(int, int) }\n";
      lib += "impl P" + n + " { export function sum(self) -> int { self.x + self.y } }\n";
      lib += "impl S" + n + " { export function size(self) -> int {\n";
      lib += "  match self {\n";
      lib += "    case A" + n + " => 0\n";
      lib += "    case B" + n + "(v) => v\n";
      lib += "    case C" + n + "(a, b) => a + b\n";
      lib += "  }\n";
      lib += "} }\n";
    }
    lib += "export function make(n: int) -> P0 { P0 { x: n, y: n % 7 } }\n";
    // An even argument gives B1 and an odd one C1, so with a namespace import, where k is even,
    // the match below takes its `_` arm.
    lib += "export function shape(n: int) -> S1 { if n % 2 == 0 { S1.B1(n) } else { S1.C1(n, 1) } }\n";
    std::string lib_path(1, 'n');
    lib_path += m;
    f.lines += static_cast<size_t>(std::count(lib.begin(), lib.end(), '\n'));
    f.texts[lib_path + ".qrn"] = std::move(lib);
    std::string uses;
    if (k % 2 == 0) {
      const std::string ns = "l" + m;
      imports += "import " + lib_path + " as " + ns + "\n";
      uses += "let p" + m + " = " + ns + ".make(" + m + ")\n";
      uses += "let s" + m + ": " + ns + ".S1 = " + ns + ".shape(" + m + ")\n";
      uses += "let r" + m + " = match s" + m + " {\n";
      uses += "  case C1(a, b) => a * b + s" + m + ".size()\n";
      uses += "  case _ => 0\n";
      uses += "}\n";
      uses += "print(\"{p" + m + ".sum()} {r" + m + "} {s" + m + ".size()}\")\n";
    } else {
      // The remainder keeps the record among the 98 that each library declares.
      const std::string record = "P" + std::to_string(k % groups);
      imports += "import " + lib_path + " { S1 as E" + m + ", S2 as F" + m + ", make as mk" + m + ", " + record +
                 " as R" + m + " }\n";
      uses += "let p" + m + " = mk" + m + "(" + m + ")\n";
      // For k = 3 this is C1(3, 3): the match gives 3 * 3 + 3 = 12, its size is 6, and the P3
      // record below sums to 3 + 3 = 6, so the entry prints `6 12 12`.
      uses += "let s" + m + " = E" + m + ".C1(" + m + ", 3)\n";
      uses += "let r" + m + " = match s" + m + " {\n";
      uses += "  case C1(a, b) => a * b + F" + m + ".B2(a).size()\n";
      uses += "  case _ => 0\n";
      uses += "}\n";
      uses += "let t" + m + " = R" + m + " { x: " + m + " }\n";
      uses += "print(\"{p" + m + ".sum()} {r" + m + "} {if s" + m + " == E" + m + ".A1 { 0 } else { s" + m +
              ".size() + t" + m + ".sum() }}\")\n";
    }
    // The added 1 is this library's import line, which goes to `imports` and is not in `uses`.
    f.lines += 1 + static_cast<size_t>(std::count(uses.begin(), uses.end(), '\n'));
    body += uses;
  }
  f.texts["main.qrn"] = imports + body;
  return f;
}

}  // namespace quarn::bench
