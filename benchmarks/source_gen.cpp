// Builds benchmark source from a rotating set of code shapes, with names and
// literals varied by a seeded generator so that no two units are identical.
#include "source_gen.h"

#include <algorithm>
#include <random>
#include <string_view>

namespace quarn::bench {

namespace {

// Appends Quarn source text to a string one numbered group at a time and returns the text; the
// group number is worked into the declared names so that groups can share a module. Writer, driven
// by generate_quarn_source, rotates six shapes, draws literals from a seeded generator and runs
// until a minimum line count is reached. The other generators take no seed: they repeat a fixed
// group whose literals come from the group number, and add one only if it still fits the requested
// lines. Writer's shapes share one random stream, buffer and line count, so their order decides
// which literals each gets.
class Writer {
 public:
  explicit Writer(uint32_t seed) : rng_(seed) {}

  size_t lines() const { return lines_; }
  // Moves the text out but leaves the line count as it was, so it has to be the last call on a
  // Writer.
  std::string take() { return std::move(out_); }

  // The number picks the shape by its remainder and also suffixes the names: units 0 and 6 share a
  // shape but declare Item0 and Item6.
  void unit(size_t n) {
    switch (n % 6) {
      case 0: record_and_function(n); break;
      case 1: enum_and_match(n); break;
      case 2: loops_and_pipes(n); break;
      case 3: strings_and_templates(n); break;
      case 4: closures_and_collections(n); break;
      default: concurrent_and_defer(n); break;
    }
    // The blank separator goes through line() so that it is counted too; one round of six units
    // comes to 86 lines.
    line("");
  }

 private:
  // Gives 0 to n - 1, so n must not be zero. The standard fixes the output sequence of mt19937 for
  // a seed but not the results of its distributions, hence the plain remainder; its slight
  // unevenness does not matter here.
  uint32_t pick(uint32_t n) { return rng_() % n; }
  std::string num() { return std::to_string(pick(10000)); }
  std::string word() {
    static constexpr std::string_view words[] = {"item", "price", "total", "count", "name", "value", "index",
                                                 "limit", "result", "buffer", "score", "offset", "entry", "key"};
    return std::string(words[pick(std::size(words))]);
  }
  // The text must not hold a real newline, because each call counts as one line and
  // generate_quarn_source stops on that count. Escapes meant for the generated code are written as
  // a backslash and a letter.
  void line(std::string_view text) {
    out_ += text;
    out_ += '\n';
    ++lines_;
  }

  // Covers line and block comments, a record with a default field, an else-if chain and a string
  // with interpolated calls.
  void record_and_function(size_t n) {
    std::string k = std::to_string(n);
    line("// Items of inventory " + k + ", with their prices in cents.");
    line("record Item" + k + " { name: string, price: int, tags: Array<string> = [] }");
    line("");
    line("/* Sums the prices of the items that are not on hold; items on sale");
    line("   count at ninety percent of their price. */");
    line("function total" + k + "(items: Array<Item" + k + ">, rate: float) -> int {");
    line("  let mut sum = 0");
    line("  for item in items {");
    line("    if item.price > " + num() + " && item.tags.contains(\"sale\") {");
    line("      sum += item.price * 90 / 100");
    line("    } else if !item.tags.contains(\"hold\") {");
    line("      sum = sum + item.price - " + num() + " % 7");
    line("    }");
    line("  }");
    line("  let label = \"total for {items.length()} items: {sum} at rate {rate}\"");
    line("  print(label)");
    line("  return sum");
    line("}");
  }

  // Two Rect cases follow each other on purpose: the guarded one must come first, as the unguarded
  // one matches the same variant.
  void enum_and_match(size_t n) {
    std::string k = std::to_string(n);
    line("enum Shape" + k + " { Circle(float), Rect(float, float), Empty }");
    line("");
    line("function describe" + k + "(s: Shape" + k + ") -> string {");
    line("  match s {");
    line("    case Circle(r) => \"circle of radius {r}\"");
    line("    case Rect(w, h) if w == h => \"square of side {w}\"");
    line("    case Rect(w, h) => \"rectangle {w} by {h}, area {w * h}\"");
    line("    case Empty => \"nothing\"");
    line("  }");
    line("}");
    line("const LIMIT" + k + ": int = " + num());
    // A duration literal with a unit suffix, labelled arms and an else block; ping is not declared
    // in the generated text, which is enough for parsing.
    line("let probe" + k + " = concurrent(timeout: " + num() + "ms) {");
    line("  fast: ping(" + num() + ")");
    line("  slow: ping(" + std::to_string(pick(60)) + ")");
    line("} else { " + num() + " }");
  }

  void loops_and_pipes(size_t n) {
    std::string k = std::to_string(n);
    // Drawn once and kept, since the same name has to appear in the declaration, the loops and the
    // return; further calls would give different words.
    std::string w = word();
    line("function scan" + k + "(xs: Array<int>, limit: int) -> Option<int> {");
    line("  let mut " + w + " = 0");
    line("  loop 'outer {");
    line("    while " + w + " < xs.length() {");
    line("      if xs[" + w + "] >= limit { break 'outer }");
    line("      " + w + " += 1");
    line("    }");
    // Leaves the labelled loop when the inner while runs out without a hit, so the outer loop
    // makes a single pass either way.
    line("    break");
    line("  }");
    line("  let evens = xs");
    line("    |> filter((x) => x % 2 == 0)");
    line("    |> map((x) => x ** 2)");
    line("  for i in 0..<evens.length() by 2 { print(\"{i}: {evens[i]}\") }");
    line("  return if " + w + " != 0 { Some(" + w + ") } else { None }");
    line("}");
  }

  // Aims at the string forms of the lexer: a tagged string, a triple-quoted one over several
  // lines, interpolations and a string nested inside another.
  void strings_and_templates(size_t n) {
    std::string k = std::to_string(n);
    line("function report" + k + "(rows: Array<Row>, id: int) -> string {");
    line("  let query = sql\"select name, total from orders where id = {id} and total > " + num() + "\"");
    line("  let header = \"\"\"");
    line("    Report " + k + " for {rows.length()} rows");
    // The two hex escapes are the UTF-8 bytes of one accented letter, so offsets in bytes and in
    // characters differ from here on. The space after them also ends the second escape, which
    // would otherwise take in following hex digits. The doubled backslashes leave escaped quotes
    // and braces in the generated text.
    line("      generated with limit {LIMIT} and a \\\"quoted\\\" word, caf\xC3\xA9 \\{literal\\}");
    line("    \"\"\"");
    line("  let body = rows.map((r) => \"{r.name}: {r.total ?? 0} ({r.share * 100.0}%)\").join(\"\\n\")");
    // The inner quotes are left unescaped in the output, so the lexer meets a complete string,
    // with its own interpolation, inside the braces of the outer one.
    line("  let nested = \"outer {\"inner {id + " + num() + "}\"} done\"");
    line("  return header + body + nested // joined for printing");
    line("}");
  }

  // Emits only top-level declarations and statements, without a function around them, unlike the
  // other shapes, which all contain one.
  void closures_and_collections(size_t n) {
    std::string k = std::to_string(n);
    line("type Pair" + k + " = { left: int, right: string }");
    line("let table" + k + " = map { \"a\": " + num() + ", \"b\": " + num() + ", \"c\": -" + num() + " }");
    line("let point" + k + " = { x: 1.5, y: -2.25, label: \"p" + k + "\" }");
    line("let squares" + k + " = [for x in 1..10 if x % 3 != 0 => x * x]");
    line("let add" + k + " = (a: int, b: int) => a + b");
    line("let best" + k + " = scores" + k + "?.first() ?? 0");
    line("let mut acc" + k + " = [...squares" + k + ", " + num() + "]");
    // Two statements on one line, so the explicit semicolon is exercised beside the usual line
    // ends.
    line("acc" + k + " -= [" + num() + "]; acc" + k + " *= 2");
    line("let ok" + k + " = (best" + k + " <= 100 || best" + k + " >= 500) && !(table" + k + ".isEmpty())");
  }

  void concurrent_and_defer(size_t n) {
    std::string k = std::to_string(n);
    line("function fetchAll" + k + "(urls: Array<string>) -> Array<string> {");
    line("  let mut out = []");
    line("  defer { print(\"fetched {out.length()} of {urls.length()}\") }");
    line("  for url in urls {");
    line("    let body = fetch(url, retries: " + std::to_string(pick(5)) + ") ?? \"\"");
    line("    out = out + [body.trim()]");
    line("  }");
    // Adding one keeps the timeout within 1 to 9 seconds; a bare draw could give zero.
    line("  let pair = concurrent(timeout: " + std::to_string(1 + pick(9)) + "s) {");
    line("    first: fetch(urls[0], retries: 1)");
    line("    second: fetch(urls[1], retries: 1)");
    line("  } else { null }");
    line("  return out");
    line("}");
  }

  std::mt19937 rng_;
  std::string out_;
  // Counts newlines as they are appended, so the size test before each unit need not scan the
  // text.
  size_t lines_ = 0;
};

}  // namespace

// The result has at least min_lines lines and may run over, since units are never cut. Asking for
// 2000 gives 23 full rounds (1978 lines), then units of 19 and 16 lines, 2013 in all. Zero gives
// an empty string.
std::string generate_quarn_source(size_t min_lines, uint32_t seed) {
  Writer w(seed);
  for (size_t n = 0; w.lines() < min_lines; ++n) w.unit(n);
  return w.take();
}

// Rounds down to whole groups of ten lines: 25 gives 20 lines, and fewer than 10 an empty string.
// The step added to written must match the newlines in the group, so adding a line means changing
// both.
std::string generate_checked_module(size_t lines) {
  std::string src;
  size_t written = 0;
  for (size_t g = 0; written + 10 <= lines; ++g) {
    std::string n = std::to_string(g);
    // The remainder keeps the literal in 0 to 96 however large the module grows, so K stays
    // between 1 and 289.
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = K" + n + " + 2\n";
    src += "let mut b" + n + ": float = 1.5\n";
    src += "b" + n + " = b" + n + " * 2.0 - 0.5\n";
    src += "function f" + n + "(x: int, y: int) -> int { x * y + a" + n + " }\n";
    src += "function g" + n + "(s: string) { let t = s + \"!\"\n";
    src += "  t }\n";
    src += "let c" + n + " = { let d = a" + n + " % 7\n";
    src += "  d == 3 && !(a" + n + " < 2) }\n";
    // The condition is never reassigned, so the break is what ends the loop when it is true. Group
    // 7 is such a case: K is 22, a is 24, and 24 % 7 is 3.
    src += "while c" + n + " { break }\n";
    written += 10;
  }
  return src;
}

// Declarations and one block expression only, with no functions, loops or reassignments, in groups
// of five lines that round down.
std::string generate_straight_line_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 5 <= lines; ++g, written += 5) {
    std::string n = std::to_string(g);
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = K" + n + " + 2\n";
    src += "let b" + n + ": float = 1.5 * 2.0 - 0.5\n";
    src += "let c" + n + " = { let d = a" + n + " % 7\n";
    src += "  d == 3 && !(a" + n + " < 2) }\n";
  }
  return src;
}

// Each function holds a closure that captures its parameter x, and a second closure calls the
// function with one argument, so the default for y is used. In group 3, f3(4) is (3 + 4) * 2 = 14
// and g3(4) is 15.
std::string generate_function_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 5 <= lines; ++g, written += 5) {
    std::string n = std::to_string(g);
    src += "function f" + n + "(x: int, y: int = " + std::to_string(g % 97) + ") -> int {\n";
    src += "  let add = (z: int) => z + x\n";
    src += "  add(y) * 2\n";
    src += "}\n";
    src += "let g" + n + " = (a: int) => f" + n + "(a) + 1\n";
  }
  return src;
}

// Ten single-line statements per group, each a plain expression over earlier names of the same
// group, so their order inside the group matters.
std::string generate_python_target_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "const K" + n + " = " + std::to_string(g % 97) + " * 3 + 1\n";
    src += "let a" + n + " = [K" + n + ", 2, 3]\n";
    src += "let r" + n + " = {x: a" + n + "[0], y: 2.5, name: \"r" + n + "\"}\n";
    src += "let s" + n + " = r" + n + " { y: r" + n + ".y * 2.0 - 0.5 }\n";
    src += "let m" + n + " = map { \"k\": a" + n + ", \"j\": [K" + n + "] }\n";
    src += "let t" + n + " = set { K" + n + ", 4 }\n";
    src += "let f" + n + " = (v: int) => v + K" + n + "\n";
    // Both branches occur: K first passes 50 in group 17, where it is 52, and group 23 gives
    // exactly 70 and so None.
    src += "let o" + n + " = if K" + n + " > 50 && !(K" + n + " == 70) { Some(K" + n + ") } else { None }\n";
    src += "let w" + n + " = \"item {r" + n + ".name}: {a" + n + "[1] + 1} {o" + n + " ?? 0} {0..<K" + n + "} {s" +
           n + ".y}\"\n";
    src += "print(w" + n + ")\n";
  }
  return src;
}

// The counter leaves the while loop at 3 and the for loop adds 1 + 2 + g % 5, so the match sees 6
// to 10. Group 1 reaches 7 and takes the last case, group 2 reaches 8 and takes the guarded one;
// the zero case is never chosen.
std::string generate_python_statements_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "let mut c" + n + " = 0\n";
    src += "while c" + n + " < 3 { c" + n + " += 1 }\n";
    src += "for x" + n + " in [1, 2, " + std::to_string(g % 5) + "] { c" + n + " += x" + n + " }\n";
    src += "let v" + n + " = match c" + n + " {\n";
    src += "    case 0 => \"zero\"\n";
    src += "    case k if k > 7 => \"big {k}\"\n";
    src += "    case _ => \"small\"\n";
    src += "}\n";
    src += "let {a: p" + n + ", b: q" + n + "} = {a: c" + n + ", b: [2, 3]}\n";
    src += "print(\"{v" + n + "} {p" + n + "} {q" + n + "}\")\n";
  }
  return src;
}

// Puts blocks, matches and loops with statements inside them where a value is expected, while k
// changes between the uses.
std::string generate_python_value_statements_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "let mut k" + n + " = " + std::to_string(g % 9) + "\n";
    // The left operand has to be read before the block raises k. Starting from 1 that gives 1 + 4
    // = 5, where a late read would give 2 + 4 = 6.
    src += "let a" + n + " = k" + n + " + { k" + n + " += 1; let t = k" + n + " * 2; t }\n";
    src += "let b" + n + " = if a" + n + " > 4 { let u = a" + n + " - 1; u } else { 0 }\n";
    src += "let c" + n + " = match b" + n + " {\n";
    src += "    case 0 => { k" + n + " += 1; \"none\" }\n";
    src += "    case v => \"some {v}\"\n";
    src += "}\n";
    src += "let d" + n + " = for x in [1, 2, 3] { let y = x * k" + n + "; y + 1 }\n";
    // By this point k is at most 9, so the loop always runs and leaves with 13.
    src += "let e" + n + " = loop { k" + n + " += 1; if k" + n + " > 12 { break k" + n + " } }\n";
    src += "let f" + n + " = concurrent { p: d" + n + ".length; q: { let w = e" + n + "; w } }\n";
  }
  return src;
}

std::string generate_python_statement_calls_module(size_t lines) {
  // These three declarations carry no number and are shared by all groups, so they are written
  // once, outside the loop. They are present even when no group fits.
  std::string src = "record Pt { x: int, y: int = 0 }\nnewtype Id = int\nenum Sh { Sq(int), No }\n";
  // Starts at 3 to count the shared declarations, so the first group needs a request of at least
  // 13 lines.
  for (size_t g = 0, written = 3; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    const std::string k = "k" + n;
    src += "function area" + n + "(w: int, h: int = 1) -> int { w * h }\n";
    src += "function total" + n + "(base: int, ...rest: int) -> int { base + rest.length }\n";
    src += "let mut " + k + " = " + std::to_string(g % 9) + "\n";
    // The named arguments are out of order and both touch k, so evaluation order shows in the
    // result. Group 0 starts with k at 0: running h first makes k 1 and w 2, giving 2, while
    // running w first would give 1.
    src += "let a" + n + " = area" + n + "(h: { " + k + " += 1; " + k + " }, w: match " + k +
           " { case 0 => 1; case _ => 2 })\n";
    src += "let t" + n + " = total" + n + "({ let u = " + k + " * 2; u }, a" + n + ", ...[1, 2])\n";
    src += "let f" + n + " = (x: int, y: int) => x - y\n";
    src += "let c" + n + " = f" + n + "(y: { " + k + " += 1; " + k + " }, x: a" + n + ")\n";
    src += "let p" + n + " = Pt { x: { let v = t" + n + " + 1; v }, y: c" + n + " }\n";
    src += "let s" + n + " = Sh.Sq(Id({ " + k + " += 1; " + k + " }).value())\n";
    src += "print(\"{a" + n + "} {t" + n + "} {c" + n + "} {p" + n + ".x} {p" + n + ".y}\")\n";
  }
  return src;
}

// Exercises defaults, an early return and a trailing value. In group 12 the default b is 5, so
// f(12) returns 17 - 1 = 16 and f(12, 2) returns 14 - 1 = 13, and r is 29; in group 0 neither call
// returns early and r is 4.
std::string generate_python_functions_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "function f" + n + "(a: int, b: int = " + std::to_string(g % 7) + ", c: string = \"s\") -> int {\n";
    src += "    let mut t = a + b\n";
    src += "    if t > 10 { return t - 1 }\n";
    src += "    t += 1\n";
    src += "    t\n";
    src += "}\n";
    src += "function g" + n + "(x: int) -> int { f" + n + "(x) + f" + n + "(x, 2) }\n";
    src += "let d" + n + " = f" + n + "(1, 2, \"x\")\n";
    src += "let r" + n + " = g" + n + "(" + std::to_string(g % 13) + ")\n";
    src += "print(\"{r" + n + "} {d" + n + "}\")\n";
  }
  return src;
}

// Functions are passed, returned, stored in a list and called by index. In group 1 add gives x + 1
// and h gives x + 2, so r is 5 + 2 = 7, m is 2 + 3 + 4 = 9 and c is 14 + 10 = 24.
std::string generate_python_callables_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "function apply" + n + "(f: (int) -> int, x: int) -> int { f(x) }\n";
    src += "function twice" + n + "(f: (int) -> int) -> (int) -> int { (x) => f(f(x)) }\n";
    src += "let k" + n + " = " + std::to_string(g % 13) + "\n";
    src += "let add" + n + " = (x: int) => x + k" + n + "\n";
    src += "let h" + n + " = twice" + n + "(add" + n + ")\n";
    src += "let r" + n + " = apply" + n + "(h" + n + ", 3) + add" + n + "(1)\n";
    src += "let fs" + n + " = [add" + n + ", (x: int) => x * 2, h" + n + "]\n";
    // Only when k is 0 does the filter drop an element, leaving 2 + 3 = 5.
    src += "let m" + n + " = [1, 2, 3].map((x) => x + k" + n + ").filter((x) => x > 1).reduce(0, (a, b) => a + b)\n";
    src += "let c" + n + " = apply" + n + "(fs" + n + "[1], r" + n + ") + add" + n + "(m" + n + ")\n";
    src += "print(\"{r" + n + "} {m" + n + "} {c" + n + "}\")\n";
  }
  return src;
}

// Strings, maps, sets, JSON and math calls on small data. The word fig appears twice, so the
// counting loop goes through both the default of getOr and a stored value.
std::string generate_python_library_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "let s" + n + " = \"pear fig apple fig " + n + "\"\n";
    src += "let parts" + n + " = s" + n + ".split(\" \")\n";
    src += "let mut seen" + n + ": Map<string, int> = Map.new()\n";
    src += "for w in parts" + n + " { seen" + n + ".insert(w, seen" + n + ".getOr(w, 0) + 1) }\n";
    src += "let keys" + n + " = parts" + n + ".sortedBy((w) => w.byteLength()).join(\"/\")\n";
    // The third element repeats one of the others when g % 5 is 1 or 2, so sets with a duplicate
    // literal occur as well.
    src += "let set" + n + " = set { 1, 2, " + std::to_string(g % 5) + " }\n";
    src += "let doc" + n + " = JSON.stringify([1, 2, " + n + "])\n";
    src += "let big" + n + " = Math.max(b: 2.5, a: 1.0)\n";
    src += "let t" + n + " = s" + n + ".trim().replace(\"fig\", \"kiwi\").contains(\"kiwi\")\n";
    src += "print(\"{seen" + n + ".getOr(\"fig\", 0)} {keys" + n + "} {big" + n + "} {t" + n + "} {set" + n +
           ".contains(2)} {doc" + n + "}\")\n";
  }
  return src;
}

// Pipes into bare names, placeholders, named arguments, a closure and methods. In group 0 the
// value 2 passes g unchanged, f(2, 2) makes it 22 and f(3, 22) makes it 52; b is then 524 - 1 =
// 523.
std::string generate_python_pipes_module(size_t lines) {
  std::string src;
  for (size_t g = 0, written = 0; written + 10 <= lines; ++g, written += 10) {
    const std::string n = std::to_string(g);
    src += "function f" + n + "(a: int, b: int = 1) -> int { a * 10 + b }\n";
    src += "function g" + n + "(a: int) -> int { a + " + std::to_string(g % 13) + " }\n";
    src += "let a" + n + " = 2 |> g" + n + " |> f" + n + "(_, 2) |> f" + n + "(b: _, a: 3)\n";
    src += "let b" + n + " = a" + n + " |> f" + n + "(g" + n + "(_), 4) |> ((x: int) => x - 1)\n";
    src += "let r" + n + " = { h: (a: int, b: int) => a + b }\n";
    src += "let c" + n + " = a" + n + " |> r" + n + ".h(b" + n + ")\n";
    src += "let xs" + n + " = [1, 2, a" + n + "]\n";
    src += "let d" + n + " = (g" + n + " |> xs" + n + ".map()).length + (0 |> xs" + n + ".reduce((s, y) => s + y))\n";
    src += "let e" + n + " = \"-\" |> \"a-b-" + n + "\".split()\n";
    src += "print(\"{a" + n + "} {b" + n + "} {c" + n + "} {d" + n + "} {e" + n + "}\")\n";
  }
  return src;
}

namespace {

// Every construct users write that the Python target emits, as one block
// repeated with its names numbered (`@`; the enum's variants too, as an
// unqualified variant pattern is tested against every enum declaring that
// name) and one literal varied (`#`): records with defaults built with
// spreads, an `impl` method, an enum matched with guards, a variadic function
// called with a spread and a statement-needing argument, named arguments out
// of order, `Result`s taken apart with `?`, closures, pipes, `?.`, maps,
// comprehensions, loops, destructuring, JSON and string methods, and a
// function two `concurrent` arms run cooperatively whose callbacks, guards
// and `?.` calls drive generator twins. The arms print nothing; what they
// give prints after the join, so the output does not depend on how the arms
// interleave.
constexpr std::string_view kFullPythonBlock = R"qrn(record Item@ { id: int, qty: int = 1, tags: Array<string> = [] }
enum Shape@ { Dot@, Sq@(int), Rect@(int, int) }
function area@(s: Shape@) -> int {
  match s {
    case Dot@ => 0
    case Sq@(n) if n > 50 => 2500
    case Sq@(n) => n * n
    case Rect@(w, h) => w * h
  }
}
function total@(base: int, ...rest: int) -> int { let mut t = base; for r in rest { t += r }; t }
impl Item@ {
  function weight(self) -> int { self.qty * 3 + self.tags.length }
}
function check@(n: int) -> Result<int, string> {
  if n < 0 { return Err("negative {n}") }
  Ok(n * 2)
}
function twice@(n: int) -> Result<int, string> {
  let a = check@(n)?
  Ok(a + check@(a)?)
}
function pair@(a: int, b: int = 3) -> int { a * 10 + b }
function work@(n: int, scale: int = 2) -> string {
  let parts = [for k in 0..n => k * scale]
  let sum = total@(n, { let z = n + 1; z }, ...parts)
  let names: Option<Array<string>> = Some(["a", "b{n}"])
  let joined = names?.join("-") ?? ""
  let sizes = parts.map((v) => total@(v, 1)).filter((v) => v % 2 == 1)
  let kind = match n { case x if total@(x, 1) > 4 => "big"; case _ => "small" }
  "{sum} {joined} {sizes} {kind}"
}
let base@ = Item@ { id: # }
let more@ = Item@ { ...base@, qty: base@.qty + 2, tags: ["x", "y{#}"] }
let shapes@ = [Shape@.Dot@, Shape@.Sq@(#), Shape@.Rect@(2, 3)]
let areas@ = shapes@.map((s) => area@(s))
let mut counts@ = map { "a": 1, "b": # }
counts@.insert("c", counts@.getOr("a", 0) + areas@.length)
let add@ = (x: int) => x + more@.qty
let piped@ = # |> add@ |> pair@(_, 4) |> ((v: int) => v - 1)
let opt@: Option<Item@> = Some(more@)
let q@ = opt@?.qty ?? 0
let text@ = "  Fig,Pear,{#}  ".trim().split(",").join("|")
let doc@ = JSON.stringify([base@.id, more@.qty])
let called@ = pair@(b: { let t = q@; t }, a: total@(1, 2))
let res@ = concurrent { a: work@(3); b: work@(#, scale: 1) }
let mut acc@ = 0
for a in areas@ { if a > 3 { acc@ += a } }
while acc@ > 100 { acc@ -= 7 }
print("{more@.qty} {more@.tags} {areas@} {counts@.getOr("c", 0)} {piped@} {q@} {text@} {doc@}")
let { id: bid@, qty: bqty@ } = { id: more@.id, qty: more@.qty }
let lens@: Map<string, int> = map { for t in more@.tags => t: t.byteLength() }
let odd@: Array<int> = [for a in areas@ if a % 2 == 0 => a + bid@]
let found@ = loop { acc@ += 1; if acc@ % 5 == 0 { break acc@ } }
let ok@ = twice@(#)
let bad@ = twice@(0 - #)
let up@ = text@.replace("|", "+").contains("Pear")
print("{res@.a} / {res@.b} / {acc@} {called@} {more@.weight()} {bqty@} {lens@} {odd@} {found@} {ok@} {bad@} {up@}")
)qrn";

}  // namespace

std::string generate_python_full_module(size_t lines) {
  // Taken from the block itself, so the block can be edited without a count to keep in step. It
  // has to stay above zero, or the loop below would never advance.
  const size_t block_lines = static_cast<size_t>(std::count(kFullPythonBlock.begin(), kFullPythonBlock.end(), '\n'));
  std::string src;
  for (size_t g = 0, written = 0; written + block_lines <= lines; ++g, written += block_lines) {
    // The varied literal runs from 10 to 98 and repeats after 89 groups. That spans the guard at
    // 50 in the block: group 0 squares 10 to 100, while from 51 on the guarded case gives 2500.
    const std::string n = std::to_string(g), k = std::to_string(10 + g % 89);
    for (const char c : kFullPythonBlock) {
      // The replacement knows no escape, so neither marker character can be used in the block for
      // anything else.
      if (c == '@')
        src += n;
      else if (c == '#')
        src += k;
      else
        src += c;
    }
  }
  return src;
}

}  // namespace quarn::bench
