// Timings of the big-integer and decimal leaves: products and quotients of
// long operands, radix 10 and 16 text both ways, decimal sums across scales,
// rounding and division to many digits. Operand sizes are decimal digits.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quarn_value/big_arith.h"
#include "quarn_value/bigint_natives.h"
#include "quarn_value/builtins.h"
#include "quarn_value/decimal_natives.h"

namespace quarn::value {
namespace {

const Span kSpan{diag::FileId{0}, 0, 0};

std::string random_digits(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '0');
  for (char& c : s) c = static_cast<char>('0' + rng() % 10);
  s[0] = '7';
  return s;
}

BigIntData big(size_t digits, uint32_t seed) { return *bigint_parse_radix(random_digits(digits, seed), 10); }

DecimalData dec(size_t digits, uint32_t scale, uint32_t seed) { return decimal_normalize(big(digits, seed), scale); }

void BM_BigIntMul(benchmark::State& state) {
  const BigIntData a = big(static_cast<size_t>(state.range(0)), 1), b = big(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(bigint_mul(a, b));
}
BENCHMARK(BM_BigIntMul)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// A dividend of twice the digits over a divisor of the given digits.
void BM_BigIntDivMod(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const BigIntData a = big(2 * n, 3), b = big(n, 4);
  for (auto _ : state) benchmark::DoNotOptimize(bigint_div_mod(a, b));
}
BENCHMARK(BM_BigIntDivMod)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_BigIntToString(benchmark::State& state) {
  const BigIntData a = big(static_cast<size_t>(state.range(0)), 5);
  const uint32_t radix = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(bigint_to_string_radix(a, radix));
}
BENCHMARK(BM_BigIntToString)
    ->Args({10'000, 10})->Args({100'000, 10})->Args({10'000, 16})->Args({100'000, 16})
    ->Unit(benchmark::kMillisecond);

void BM_BigIntParse(benchmark::State& state) {
  const uint32_t radix = static_cast<uint32_t>(state.range(1));
  const std::string text = bigint_to_string_radix(big(static_cast<size_t>(state.range(0)), 6), radix);
  for (auto _ : state) benchmark::DoNotOptimize(bigint_parse_radix(text, radix));
}
BENCHMARK(BM_BigIntParse)
    ->Args({10'000, 10})->Args({100'000, 10})->Args({10'000, 16})->Args({100'000, 16})
    ->Unit(benchmark::kMillisecond);

// Two 40-digit decimals whose scales differ by the argument.
void BM_DecimalAddAcrossScales(benchmark::State& state) {
  const DecimalData a = dec(40, 2, 7), b = dec(40, 2 + static_cast<uint32_t>(state.range(0)), 8);
  for (auto _ : state) benchmark::DoNotOptimize(decimal_add(a, b));
}
BENCHMARK(BM_DecimalAddAcrossScales)->Arg(0)->Arg(20)->Arg(1'000)->Arg(10'000);

// A 2,000-digit decimal of scale 1,000 rounded to 2 digits.
void BM_DecimalRound(benchmark::State& state) {
  const Value x = Value::decimal(dec(2'000, 1'000, 9));
  const Value scale = Value::from_int(2), mode = rounding_mode_value(RoundingMode::HalfEven);
  for (auto _ : state) benchmark::DoNotOptimize(builtin_decimal_round(x, scale, mode, kSpan));
}
BENCHMARK(BM_DecimalRound);

// 30-digit operands divided to the argument's number of digits.
void BM_DecimalDiv(benchmark::State& state) {
  const Value x = Value::decimal(dec(30, 5, 10)), y = Value::decimal(dec(30, 7, 11));
  const Value scale = Value::from_int(state.range(0)), mode = rounding_mode_value(RoundingMode::HalfUp);
  for (auto _ : state) benchmark::DoNotOptimize(builtin_decimal_div(x, y, scale, mode, kSpan));
}
BENCHMARK(BM_DecimalDiv)->Arg(10)->Arg(1'000)->Arg(10'000);

}  // namespace
}  // namespace quarn::value
