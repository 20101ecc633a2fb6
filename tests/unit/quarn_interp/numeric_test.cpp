// The compiled loop's own arithmetic, comparisons and negation against the
// value core: every operator over int and float corner values (both ends of
// int, -0.0, infinities, a NaN and a negative NaN, the largest and smallest
// floats) runs through each form the loop gives it (two registers, a
// register and a constant, a constant and a register, a branch, the three
// compound assignments, unary minus) and must give what `binary_value` or
// `unary_value` gives, bit for bit, or its stop. The frames, which run the
// value core alone, must agree as well.
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "quarn_value/arith.h"
#include "run_support.h"

namespace quarn::interp::testing {
namespace {

using syntax::BinaryOp;
using value::Value;
using value::ValueTag;

// The two halves are written apart, so the operator test reads every operand back from the program
// and compares it with `value` before it looks at any result.
struct Operand {
  std::string source;  // an expression the program reads it from
  Value value;         // what that expression is
};

// Writes a float as source text that reads back as the same float: digits without an exponent, a
// decimal point, and the sign outside. 1e16 becomes `10000000000000000.0` and -2.5 becomes
// `(-2.5)`.
std::string float_text(double d) {
  char buf[512];
  // With no precision given, `to_chars` writes the shortest digits that round-trip. The longest
  // text here is the smallest subnormal, `0.` with over 300 zeros after it, which is why the
  // buffer is this large.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::abs(d), std::chars_format::fixed);
  EXPECT_EQ(ec, std::errc());
  std::string digits(buf, end);
  // A whole number comes out without a point, and the program would then read an int in place of a
  // float.
  if (digits.find('.') == std::string::npos) digits += ".0";
  // `signbit` sees the sign of -0.0, which `d < 0` would miss. The parentheses keep the minus
  // attached to the number when the text is put into a larger expression.
  return std::signbit(d) ? "(-" + digits + ")" : digits;
}

// The order matters: the operator test names operands by their index here and in the program's
// `vs`, which is built from the same list.
std::vector<Operand> operands() {
  std::vector<Operand> out;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // 3037000499 is the largest int whose square fits: it gives 9223372030926249001, while the
  // square of 3037000500, used below with a minus sign, passes the int maximum.
  for (int64_t i : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{7}, int64_t{3037000499}, kMax - 1, kMax})
    out.push_back({std::to_string(i), Value::from_int(i)});
  for (int64_t i : {int64_t{-1}, int64_t{-3}, int64_t{-3037000500}})
    out.push_back({"(-" + std::to_string(-i) + ")", Value::from_int(i)});
  // The digits 9223372036854775808 alone do not fit an int, so the smallest int is reached by a
  // subtraction.
  out.push_back({"(-9223372036854775807 - 1)", Value::from_int(std::numeric_limits<int64_t>::min())});
  constexpr double kBig = std::numeric_limits<double>::max();
  // 9007199254740993.0 is 2^53 + 1, which a double cannot hold; it rounds to 9007199254740992.0,
  // and the text is made from that rounded value.
  for (double d : {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -2.5, 3.0, 0.1, 1e16, 9007199254740993.0, kBig, -kBig,
                   std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min()})
    out.push_back({float_text(d), Value::from_float(d)});
  const double inf = std::numeric_limits<double>::infinity();
  // The bits come from the value core's constant, not from a C++ division, because a bit-for-bit
  // comparison needs one definite NaN.
  const double nan = std::bit_cast<double>(value::CANONICAL_ARITHMETIC_NAN_BITS);
  out.push_back({"(1.0 / 0.0)", Value::from_float(inf)});
  out.push_back({"(-1.0 / 0.0)", Value::from_float(-inf)});
  out.push_back({"(0.0 / 0.0)", Value::from_float(nan)});
  // Negation keeps a NaN's payload and flips its sign.
  out.push_back({"(-(0.0 / 0.0))", Value::from_float(value::float_negate(nan))});
  return out;
}

// Stricter than `==` on floats: 0.0 and -0.0 differ, and a NaN equals itself when its bits do. An
// int 1 and a float 1.0 differ by tag.
bool same_bits(const Value& a, const Value& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case ValueTag::Int: return a.as_int() == b.as_int();
    case ValueTag::Float: return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case ValueTag::Bool: return a.as_bool() == b.as_bool();
    // Other kinds of value count as a mismatch even when both sides hold the same one, since the
    // operators here are expected to give an int, a float or a bool.
    default: return false;
  }
}

// The bits are added because two floats can differ in them and still render alike, as NaNs may.
std::string shown(const Value& v) {
  if (v.is(ValueTag::Float)) return value::render(v) + " (bits " + std::to_string(std::bit_cast<uint64_t>(v.as_float())) + ")";
  return value::render(v);
}

struct Op {
  BinaryOp op;
  const char* symbol;
  const char* compound;  // the compound assignment, or null
};
const Op kOps[] = {
    {BinaryOp::Add, "+", "+="}, {BinaryOp::Sub, "-", "-="}, {BinaryOp::Mul, "*", "*="},
    {BinaryOp::Div, "/", "/="}, {BinaryOp::Rem, "%", "%="}, {BinaryOp::Pow, "**", nullptr},
    {BinaryOp::Lt, "<", nullptr}, {BinaryOp::Le, "<=", nullptr}, {BinaryOp::Gt, ">", nullptr},
    {BinaryOp::Ge, ">=", nullptr}, {BinaryOp::Eq, "==", nullptr}, {BinaryOp::Ne, "!=", nullptr},
};
// The constants of the register-and-constant forms, as literals (the
// compiler takes literals as constant operands).
const char* const kConstants[] = {"0", "7", "9223372036854775807", "0.0", "2.5", "0.1"};

// Picks the operators that also get the `if` and `while` forms, where the result has to be a bool.
bool is_comparison(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge || op == BinaryOp::Eq ||
         op == BinaryOp::Ne;
}

// One way the loop runs `a op b`: its function's text and how a call of it
// with operands `a` and `b` is written.
struct Form {
  std::string name;
  std::string function;
  // Takes the operands as source text and returns the text of the call, so the same form serves
  // `vs[p[0]]` in the big program and a written-out operand in a stopping one.
  std::function<std::string(const std::string& a, const std::string& b)> call;
  std::optional<std::string> constant = std::nullopt;  // b is this constant, not an operand
  bool left_constant = false;                          // ... and stands on the left
};

// Builds every form of one operator. All the functions go into one program, so each needs a name
// of its own.
std::vector<Form> forms(const Op& o) {
  const std::string n = "int | float";
  // The result type includes bool because the same templates serve both arithmetic and
  // comparisons.
  const std::string r = "int | float | bool";
  const std::string sym = o.symbol;
  std::vector<Form> out;
  // `f` is captured by copy, since the returned lambda outlives the parameter. `one` below ignores
  // its second operand, as the constant is already in the function's body.
  auto two = [](std::string f) { return [f](const std::string& a, const std::string& b) { return f + "(" + a + ", " + b + ")"; }; };
  auto one = [](std::string f) { return [f](const std::string& a, const std::string&) { return f + "(" + a + ")"; }; };
  out.push_back({"registers", "function rr(a: " + n + ", b: " + n + ") -> " + r + " { a " + sym + " b }", two("rr")});
  for (size_t k = 0; k < std::size(kConstants); ++k) {
    const std::string c = kConstants[k];
    const std::string f = "rk" + std::to_string(k);
    out.push_back({"constant " + c, "function " + f + "(a: " + n + ") -> " + r + " { a " + sym + " " + c + " }", one(f), c});
    const std::string g = "kr" + std::to_string(k);
    // The operand is the right side here, so the expected value is computed with the sides
    // swapped: with constant 7 and operand 2, `-` must give 5, not -5.
    out.push_back({"constant on the left " + c, "function " + g + "(b: " + n + ") -> " + r + " { " + c + " " + sym + " b }",
                   one(g), c, true});
  }
  if (is_comparison(o.op)) {
    out.push_back({"branch", "function br(a: " + n + ", b: " + n + ") -> bool { if a " + sym + " b { true } else { false } }",
                   two("br")});
    out.push_back({"branch on a constant", "function bk(a: " + n + ") -> bool { if a " + sym + " 2.5 { true } else { false } }",
                   one("bk"), "2.5"});
    // `n < 1` limits the loop to one pass, so `n == 1` at the end says whether the comparison
    // held. Without it a true comparison would loop forever.
    out.push_back({"`while` on registers",
                   "function wh(a: " + n + ", b: " + n + ") -> bool {\n  let mut n = 0\n  while a " + sym +
                       " b && n < 1 { n += 1 }\n  n == 1\n}",
                   two("wh")});
  }
  if (o.compound) {
    const std::string c = o.compound;
    out.push_back({"compound on a local", "function lo(a: " + n + ", b: " + n + ") -> " + r + " {\n  let mut x = a\n  x " + c + " b\n  x\n}",
                   two("lo")});
    // `acc` is the top-level `let mut` that the test puts ahead of the functions, so this form
    // only works behind that text.
    out.push_back({"compound on an outer name",
                   "function so(a: " + n + ", b: " + n + ") -> " + r + " {\n  acc = a\n  acc " + c + " b\n  acc\n}", two("so")});
    out.push_back({"compound on an array cell",
                   "function ce(a: " + n + ", b: " + n + ") -> " + r + " {\n  let mut xs = [a]\n  xs[0] " + c + " b\n  xs[0]\n}",
                   two("ce")});
  }
  return out;
}

// The operand the constant of `f` stands for.
Value constant_value(const Form& f) {
  // Needs `f.constant` to be set. Looking the text up among the operands gives the constant the
  // same value as the operand spelled that way; parsing is left for a constant that is not in the
  // list.
  for (const Operand& x : operands())
    if (x.source == *f.constant) return x.value;
  const std::string& c = *f.constant;
  if (c.find('.') != std::string::npos) return Value::from_float(std::stod(c));
  return Value::from_int(std::stoll(c));
}

// `core` fills one of the two: a value, or the stop the value core raised instead.
struct Expected {
  std::optional<Value> value;
  std::optional<value::RtError> stop;
};

// The span is empty because the tests compare a stop's code and message, not its position.
Expected core(BinaryOp op, const Value& a, const Value& b) {
  auto r = value::binary_value(op, a, b, diag::Span{});
  if (r) return {*r, std::nullopt};
  return {std::nullopt, r.error()};
}

RunResult run(const std::string& source, bool frames_only) {
  resolve::InMemoryProvider provider;
  provider.add_file("main.qrn", source);
  resolve::ResolveOutput unit = resolve::resolve_with_version(provider, "main.qrn", std::nullopt, syntax::CURRENT);
  // `EXPECT` and not `ASSERT`, which needs a function returning void. A program with diagnostics
  // is therefore still run after the failure is recorded.
  EXPECT_TRUE(unit.diagnostics.empty()) << source;
  RunLimits limits;
  limits.frames_only = frames_only;
  return run_unit(unit, std::make_shared<value::testing::ScriptedHost>(), limits);
}

TEST(NumericFastPaths, EveryOperatorAgreesWithTheValueCore) {
  const std::vector<Operand> xs = operands();
  std::string vs = "let vs = [";
  for (size_t i = 0; i < xs.size(); ++i) vs += (i ? ", " : "") + xs[i].source;
  vs += "]\nlet mut acc = 0\n";
  for (const Op& o : kOps) {
    // One program per operator: every form over every pair that does not
    // stop, then the operands read back.
    std::string src = vs;
    // `calls` and `stops` keep pointers into this vector, so it must not grow or move until both
    // have been checked.
    std::vector<Form> fs = forms(o);
    for (const Form& f : fs) src += f.function + "\n";
    src += "let mut out = []\n";
    struct Call {
      const Form* form;
      size_t a, b;
      Value want;
    };
    std::vector<Call> calls;
    std::vector<std::pair<const Form*, Call>> stops;
    for (const Form& f : fs) {
      std::vector<std::pair<size_t, size_t>> pairs;
      for (size_t i = 0; i < xs.size(); ++i) {
        // A constant form has one operand, so it gets one pair per operand and the second index
        // stays at an unused 0. The other forms take the full square.
        if (f.constant) {
          pairs.emplace_back(i, 0);
          continue;
        }
        for (size_t j = 0; j < xs.size(); ++j) pairs.emplace_back(i, j);
      }
      std::string list;
      size_t faults = 0;
      for (auto [i, j] : pairs) {
        const Value& a = xs[i].value;
        const Value b = f.constant ? constant_value(f) : xs[j].value;
        Expected e = f.left_constant ? core(o.op, b, a) : core(o.op, a, b);
        if (e.stop) {
          // A stop ends the whole program, so such a pair cannot join the shared one. The first
          // three of each form are kept to run alone; further ones are dropped to bound the number
          // of programs.
          if (faults++ < 3) stops.push_back({&f, Call{&f, i, j, Value()}});
          continue;
        }
        // `calls` and the program's pair list grow together, which is what lets result `k` in
        // `out` be checked against `calls[k]`.
        calls.push_back(Call{&f, i, j, *e.value});
        list += (list.empty() ? "" : ", ") + ("[" + std::to_string(i) + ", " + std::to_string(j) + "]");
      }
      // For `rr` this gives `for p in [[0, 0], [0, 1]] { out.push(rr(vs[p[0]], vs[p[1]])) }`, with
      // the operands read from the array at run time.
      src += "for p in [" + list + "] { out.push(" + f.call("vs[p[0]]", "vs[p[1]]") + ") }\n";
    }
    src += "[vs, out]\n";
    for (bool frames_only : {false, true}) {
      const char* mode = frames_only ? " (frames only)" : "";
      RunResult r = run(src, frames_only);
      ASSERT_TRUE(r.value) << o.symbol << mode << ": " << (r.stop ? r.stop->message : "no value") << "\n" << src;
      const std::vector<Value>& both = r.value->array_items();
      const std::vector<Value>& read = both[0].array_items();
      ASSERT_EQ(read.size(), xs.size());
      // If an operand's text gave another value, the expected results would belong to different
      // inputs, so this ends the test first.
      for (size_t i = 0; i < xs.size(); ++i)
        ASSERT_TRUE(same_bits(read[i], xs[i].value)) << "operand " << xs[i].source << " reads back as " << shown(read[i]);
      const std::vector<Value>& got = both[1].array_items();
      ASSERT_EQ(got.size(), calls.size()) << o.symbol << mode;
      for (size_t k = 0; k < calls.size(); ++k) {
        const Call& c = calls[k];
        const std::string b = c.form->constant ? *c.form->constant : xs[c.b].source;
        EXPECT_TRUE(same_bits(got[k], c.want))
            << o.symbol << " " << c.form->name << mode << ": " << xs[c.a].source << ", " << b << " gave " << shown(got[k])
            << ", the value core " << shown(c.want);
      }
    }
    // A pair that stops stops both ways with the value core's code and
    // message.
    for (const auto& [f, c] : stops) {
      const Value& a = xs[c.a].value;
      const Value b = f->constant ? constant_value(*f) : xs[c.b].value;
      // The stop was not stored with the pair, so it is computed again, with the same swap for a
      // constant on the left.
      const Expected e = f->left_constant ? core(o.op, b, a) : core(o.op, a, b);
      const std::string program = vs + f->function + "\n" + f->call(xs[c.a].source, xs[c.b].source) + "\n";
      for (bool frames_only : {false, true}) {
        RunResult r = run(program, frames_only);
        ASSERT_TRUE(r.stop) << program;
        EXPECT_EQ(r.stop->code.text, e.stop->code.text) << program;
        EXPECT_EQ(r.stop->message, e.stop->message) << program;
      }
    }
  }
}

TEST(NumericFastPaths, NegationAgreesWithTheValueCore) {
  const std::vector<Operand> xs = operands();
  std::string src = "function ng(a: int | float) -> int | float { -a }\nlet mut out = []\n";
  std::vector<Value> want;
  for (const Operand& x : xs) {
    auto e = value::unary_value(syntax::UnaryOp::Minus, x.value, diag::Span{});
    // An operand whose negation stops gets a program of its own in both modes and is left out of
    // the shared one.
    if (!e) {
      for (bool frames_only : {false, true}) {
        RunResult r = run("function ng(a: int | float) -> int | float { -a }\nng(" + x.source + ")\n", frames_only);
        ASSERT_TRUE(r.stop) << x.source;
        EXPECT_EQ(r.stop->message, e.error().message);
      }
      continue;
    }
    // Pushed only for operands that do not stop, so `i` in the failure message below counts those
    // and may be lower than the index in `xs`.
    want.push_back(*e);
    src += "out.push(ng(" + x.source + "))\n";
  }
  src += "out\n";
  for (bool frames_only : {false, true}) {
    RunResult r = run(src, frames_only);
    ASSERT_TRUE(r.value) << (r.stop ? r.stop->message : "");
    const std::vector<Value>& got = r.value->array_items();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(same_bits(got[i], want[i])) << i << ": " << shown(got[i]) << " against " << shown(want[i]);
  }
}

}  // namespace
}  // namespace quarn::interp::testing
