// Timings of the value core's hot leaves: copying, equality, sorting, key
// freezing, map insertion and lookup, rendering, the operators, and the most
// common methods with the support leaves of the callback methods.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quarn_value/arith.h"
#include "quarn_value/builtins.h"
#include "quarn_value/callbacks.h"
#include "quarn_value/compare.h"
#include "quarn_value/iteration.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"

namespace quarn::value {
namespace {

// Draws n integers from 0 to 999,999, repeats possible. The generator's sequence is fixed by the
// seed, so a benchmark measures the same data in every run and its figures can be compared.
std::vector<Value> random_ints(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Value::from_int(static_cast<int64_t>(rng() % 1'000'000)));
  return out;
}

// Texts from `key-0` to `key-999999`, repeatable by seed like the integers. Two draws may
// coincide, so a map filled from n of them can hold fewer than n entries.
std::vector<Value> random_strings(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) out.push_back(Value::str("key-" + std::to_string(rng() % 1'000'000)));
  return out;
}

// The baseline for the string and array copies below. The copy is also destroyed inside the loop,
// so each figure covers both, and DoNotOptimize keeps the compiler from dropping the unused value.
void BM_CopyInt(benchmark::State& state) {
  Value v = Value::from_int(42);
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyInt);

void BM_CopyString(benchmark::State& state) {
  // At 31 bytes the text is longer than the inline buffer of the common std::string
  // implementations.
  Value v = Value::str("a string that lives on the heap");
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyString);

void BM_CopyArray(benchmark::State& state) {
  // The array holds 1,000 elements, so comparing this figure with BM_CopyString shows whether the
  // cost of a copy follows the element count.
  Value v = Value::array(random_ints(1000, 1));
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CopyArray);

void BM_EqualIntArrays(benchmark::State& state) {
  auto xs = random_ints(static_cast<size_t>(state.range(0)), 2);
  // Both arrays are built from the same numbers, so no mismatch lets the comparison stop early and
  // all the elements count as items.
  Value a = Value::array(xs), b = Value::array(xs);
  for (auto _ : state) benchmark::DoNotOptimize(values_equal(a, b));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualIntArrays)->Arg(1000);

void BM_EqualStringArrays(benchmark::State& state) {
  auto xs = random_strings(static_cast<size_t>(state.range(0)), 3);
  std::vector<Value> copies;
  // Building each string again from its text keeps a pair from sharing storage, so equality has to
  // look at the characters, and to the end, because every pair matches.
  for (const Value& x : xs) copies.push_back(Value::str(x.as_str()));  // distinct payloads
  Value a = Value::array(xs), b = Value::array(copies);
  for (auto _ : state) benchmark::DoNotOptimize(values_equal(a, b));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EqualStringArrays)->Arg(1000);

void BM_SortInts(benchmark::State& state) {
  auto xs = random_ints(static_cast<size_t>(state.range(0)), 4);
  for (auto _ : state) {
    // Each turn needs an unsorted copy, or the second would sort sorted data. Making that copy is
    // inside the timing here, while BM_SortMethodInts leaves its own preparation out.
    std::vector<Value> copy = xs;
    benchmark::DoNotOptimize(sort_values_stable(copy, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortInts)->Arg(20)->Arg(1000)->Arg(100000);

void BM_SortStrings(benchmark::State& state) {
  // All the keys begin with `key-`, so a comparison gets past four equal bytes before it can find
  // a difference.
  auto xs = random_strings(static_cast<size_t>(state.range(0)), 5);
  for (auto _ : state) {
    std::vector<Value> copy = xs;
    benchmark::DoNotOptimize(sort_values_stable(copy, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortStrings)->Arg(1000)->Arg(100000);

void BM_FreezeString(benchmark::State& state) {
  Value v = Value::str("user-name");
  for (auto _ : state) benchmark::DoNotOptimize(canonical_key(v));
}
BENCHMARK(BM_FreezeString);

void BM_FreezeIntArray(benchmark::State& state) {
  // Ten integers in one key: set against BM_FreezeString, this shows what freezing a container
  // with its elements costs.
  Value v = Value::array(random_ints(10, 6));
  for (auto _ : state) benchmark::DoNotOptimize(canonical_key(v));
}
BENCHMARK(BM_FreezeIntArray);

void BM_MapInsertStrings(benchmark::State& state) {
  auto keys = random_strings(static_cast<size_t>(state.range(0)), 7);
  for (auto _ : state) {
    // The map is made afresh each turn. Kept across turns, it would hold all the keys after the
    // first, and the rest would time inserts of present keys. Its growth and its destruction are
    // therefore part of the figure.
    OrderedMap m;
    for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
    benchmark::DoNotOptimize(m.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapInsertStrings)->Arg(8)->Arg(1000);

// A short string key among 1,000: freezing the probe included.
void BM_MapLookupString(benchmark::State& state) {
  auto keys = random_strings(1000, 8);
  OrderedMap m;
  for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
  // The probe is a new value made from the text of a stored key, so the lookup is a hit but cannot
  // rely on being given the very string it stored.
  Value probe = Value::str(keys[617].as_str());
  for (auto _ : state) benchmark::DoNotOptimize(m.get_value(probe));
}
BENCHMARK(BM_MapLookupString);

// Uses the keys and the probe of BM_MapLookupString (same seed, same index), but freezes the probe
// before the loop, so the gap between the two figures points to the cost of freezing.
void BM_MapLookupFrozenString(benchmark::State& state) {
  auto keys = random_strings(1000, 8);
  OrderedMap m;
  for (const Value& k : keys) (void)m.insert_value(k, Value::from_int(1));
  Key probe = *canonical_key(Value::str(keys[617].as_str()));
  for (auto _ : state) benchmark::DoNotOptimize(m.find(probe));
}
BENCHMARK(BM_MapLookupFrozenString);

void BM_MapLookupInt(benchmark::State& state) {
  OrderedMap m;
  // Multiplying by 7919 spreads the keys out, so they are not a dense run from 0 to 999. The probe
  // below, 617 * 7919 = 4,886,023, is the key stored with the value 617.
  for (int64_t i = 0; i < 1000; ++i) (void)m.insert_value(Value::from_int(i * 7919), Value::from_int(i));
  Value probe = Value::from_int(617 * 7919);
  for (auto _ : state) benchmark::DoNotOptimize(m.get_value(probe));
}
BENCHMARK(BM_MapLookupInt);

void BM_RenderFloats(benchmark::State& state) {
  std::mt19937_64 rng(9);
  std::vector<double> xs;
  // Values from 0 to about 10,030. Dividing by 997 seldom comes out even, so nearly all of them
  // have a long fraction to render.
  for (int i = 0; i < 256; ++i) xs.push_back(static_cast<double>(rng() % 10'000'000) / 997.0);
  size_t i = 0;
  // The mask works as a remainder because there are 256 values, a power of two. Another count
  // would need `%`.
  for (auto _ : state) benchmark::DoNotOptimize(render_float(xs[i++ & 255]));
}
BENCHMARK(BM_RenderFloats);

void BM_RenderIntegralFloat(benchmark::State& state) {
  // The counterpart of BM_RenderFloats: a value without a fraction, so few digits have to be
  // found.
  for (auto _ : state) benchmark::DoNotOptimize(render_float(12345.0));
}
BENCHMARK(BM_RenderIntegralFloat);

void BM_RenderNested(benchmark::State& state) {
  // 100 records, each with a string, a float, an array and a small map.
  std::vector<Value> rows;
  for (int i = 0; i < 100; ++i) {
    Value m = Value::new_map();
    (void)m.as_map().insert_value(Value::str("k"), Value::some(Value::from_int(i)));
    rows.push_back(Value::record({{"name", Value::str("row " + std::to_string(i))},
                                  {"score", Value::from_float(i / 3.0)},
                                  {"tags", Value::array({Value::str("a"), Value::str("b")})},
                                  {"meta", m}}));
  }
  Value v = Value::array(std::move(rows));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = render(v);
    // Adds up over all iterations, so the total goes to SetBytesProcessed as it is, without the
    // iteration count the other benchmarks multiply by.
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderNested);

// ---- Operators.

void BM_IntAddThroughTable(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    auto r = binary_value(BinaryOp::Add, Value::from_int(i), Value::from_int(7), Span{});
    // Feeding the result back makes each addition wait for the one before. The mask holds i within
    // 0 to 65,535, so the sum cannot overflow however long the loop runs: 65,535 + 7 wraps to 6.
    i = r->as_int() & 0xffff;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_IntAddThroughTable);

// Calls the multiplication directly on plain integers, without wrapping the operands in a Value or
// choosing by BinaryOp, which the ThroughTable benchmarks include.
void BM_IntMulLeaf(benchmark::State& state) {
  int64_t i = 3;
  for (auto _ : state) {
    auto r = int_mul(i, 7, Span{});
    // The mask limits the next product to 65,535 * 7 = 458,745, and the set low bit keeps i odd,
    // so the chain can neither overflow nor sink to zero.
    i = (*r & 0xffff) | 1;
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_IntMulLeaf);

void BM_IntPowThroughTable(benchmark::State& state) {
  int64_t e = 0;
  for (auto _ : state) {
    auto r = binary_value(BinaryOp::Pow, Value::from_int(3), Value::from_int(e), Span{});
    // Exponents run from 0 to 38 and start again. 3 to the 38th is about 1.35e18, which fits a
    // signed 64-bit integer, so the loop times successful powers of varied size and not the
    // overflow path.
    e = (e + 1) % 39;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IntPowThroughTable);

void BM_IntLessThroughTable(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    // The comparison is true for the first 1,000 iterations and false from then on, so a long run
    // measures the false case almost alone.
    auto r = binary_value(BinaryOp::Lt, Value::from_int(i++), Value::from_int(1000), Span{});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IntLessThroughTable);

void BM_FloatMulThroughTable(benchmark::State& state) {
  double x = 1.0;
  for (auto _ : state) {
    // The factor is this close to 1 because x is carried over and not reset: it takes some seven
    // billion iterations to reach infinity, so the operands stay ordinary numbers.
    auto r = binary_value(BinaryOp::Mul, Value::from_float(x), Value::from_float(1.0000001), Span{});
    x = r->as_float();
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_FloatMulThroughTable);

void BM_StringEqualityThroughTable(benchmark::State& state) {
  // Two strings built separately with equal text: the answer is true, and reaching it takes a
  // comparison of the whole text.
  Value a = Value::str("a string of some length"), b = Value::str("a string of some length");
  for (auto _ : state) benchmark::DoNotOptimize(binary_value(BinaryOp::Eq, a, b, Span{}));
}
BENCHMARK(BM_StringEqualityThroughTable);

void BM_InSmallArray(benchmark::State& state) {
  Value xs = Value::array(random_ints(16, 12));
  // The last of the 16 elements, so a scan from the front goes through the whole array unless the
  // same number happens to occur earlier.
  Value probe = xs.as_array()[15];
  for (auto _ : state) benchmark::DoNotOptimize(binary_value(BinaryOp::In, probe, xs, Span{}));
}
BENCHMARK(BM_InSmallArray);

// ---- Strings.

void BM_StringConcat(benchmark::State& state) {
  // Both operands stay in use after the call, so the 22-byte result has to be a new string.
  // BM_StringAppendHeldOnce gives its left operand away instead.
  Value a = Value::str("hello, "), b = Value::str("world of values");
  for (auto _ : state) benchmark::DoNotOptimize(binary_value(BinaryOp::Add, a, b, Span{}));
}
BENCHMARK(BM_StringConcat);

// `line = line + "{i % 10}"`, fifty times and start again, with the line
// moved into the operator: its text is held once, so it grows in place.
void BM_StringAppendHeldOnce(benchmark::State& state) {
  // The interpolation leaf takes the texts around the values, so there is one more text than there
  // are values: two for the single digit.
  const std::string bare[] = {"", ""};
  Value line = Value::str("");
  std::vector<Value> digit(1);
  int64_t i = 0;
  for (auto _ : state) {
    digit[0] = Value::from_int(i % 10);
    Value piece = render_interpolation(bare, digit);
    auto r = binary_value(BinaryOp::Add, std::move(line), std::move(piece), Span{});
    // The operator was given the old line by move, so `line` must be assigned again before the
    // next turn reads it. A failed result starts a new line instead of being dereferenced.
    line = r ? std::move(*r) : Value::str("");
    // Each turn adds one digit, so the line reaches 50 bytes at most. Without the restart it would
    // grow with the iteration count and the time per turn would depend on the length of the run.
    if (++i % 50 == 0) line = Value::str("");
  }
  benchmark::DoNotOptimize(line);
}
BENCHMARK(BM_StringAppendHeldOnce);

// `"user {name} has {n} items at {score}"`: each value rendered with its own
// budget into one text, as both engines interpolate.
void BM_StringInterpolation(benchmark::State& state) {
  Value name = Value::str("ann"), n = Value::from_int(42), score = Value::from_float(3.25);
  for (auto _ : state) {
    std::string out = "user ";
    render_append(out, name);
    out += " has ";
    render_append(out, n);
    out += " items at ";
    render_append(out, score);
    // `out` is passed as a named string and not moved, so its text is copied into the value, and
    // that copy is part of the figure.
    benchmark::DoNotOptimize(Value::str(out));
  }
}
BENCHMARK(BM_StringInterpolation);

void BM_StringSplit(benchmark::State& state) {
  Value line = Value::str("alpha,beta,gamma,delta,epsilon,zeta,eta,theta");
  // Gives eight pieces. Building the argument list and finding the method by its name happen in
  // every turn and are timed with the split.
  for (auto _ : state) benchmark::DoNotOptimize(call_method(line, "split", {Value::str(",")}, Span{}, Span{}));
}
BENCHMARK(BM_StringSplit);

void BM_StringSliceScalars(benchmark::State& state) {
  // `é` and `ö` take two bytes each in UTF-8, so a scalar position is not a byte offset: scalar 3,
  // where the slice starts, is at byte 4.
  Value text = Value::str("héllo wörld, a line of text with a few non-ASCII scalars");
  for (auto _ : state)
    benchmark::DoNotOptimize(call_method(text, "slice", {Value::from_int(3), Value::from_int(40)}, Span{}, Span{}));
}
BENCHMARK(BM_StringSliceScalars);

// ---- Collections.

void BM_ArrayPush(benchmark::State& state) {
  for (auto _ : state) {
    // A new array each turn, so the figure includes growing from nothing to 1,000 elements.
    // Pushing onto a kept array would use more memory with every iteration.
    Value xs = Value::array({});
    // The return value is dropped because the push acts on `xs` itself. Each of the 1,000 calls
    // looks the method up by name and builds its argument list, which weighs on the time per item.
    for (int64_t i = 0; i < 1000; ++i) (void)call_method(xs, "push", {Value::from_int(i)}, Span{}, Span{});
    benchmark::DoNotOptimize(xs);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ArrayPush);

void BM_ArrayIndex(benchmark::State& state) {
  Value xs = Value::array(random_ints(1000, 13));
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index_value(xs, Value::from_int(i), Span{}));
    // 7 and 1,000 have no common factor, so all the indices from 0 to 999 are visited before one
    // repeats, and none is out of range.
    i = (i + 7) % 1000;
  }
}
BENCHMARK(BM_ArrayIndex);

void BM_ArrayLengthMember(benchmark::State& state) {
  Value xs = Value::array(random_ints(10, 14));
  for (auto _ : state) benchmark::DoNotOptimize(member_value(xs, "length", Span{}));
}
BENCHMARK(BM_ArrayLengthMember);

// `xs.map(f)` around the user function: the snapshot, then the results
// assembled into a new array (the function here doubles its argument).
void BM_MapSupport(benchmark::State& state) {
  Value xs = Value::array(random_ints(1000, 15));
  for (auto _ : state) {
    auto items = iterable_items(xs, Span{});
    std::vector<Value> out;
    // A map yields one result per element, so the exact size is known and `out` does not
    // reallocate. BM_FilterSupport cannot know its count beforehand and lets `kept` grow.
    out.reserve(items->size());
    for (const Value& x : *items) out.push_back(Value::from_int(x.as_int() * 2));
    benchmark::DoNotOptimize(Value::array(std::move(out)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MapSupport);

// `xs.filter(f)`: the snapshot, each predicate result judged by filter_keep.
void BM_FilterSupport(benchmark::State& state) {
  Value xs = Value::array(random_ints(1000, 16));
  for (auto _ : state) {
    auto items = iterable_items(xs, Span{});
    std::vector<Value> kept;
    for (const Value& x : *items)
      if (*filter_keep(Value::from_bool(x.as_int() % 2 == 0), Span{})) kept.push_back(x);
    benchmark::DoNotOptimize(Value::array(std::move(kept)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FilterSupport);

// `m.filter(f)` on a map of 1,000 string keys: snapshot, flags, new map.
void BM_MapFilterSupport(benchmark::State& state) {
  Value m = Value::new_map();
  for (const Value& k : random_strings(1000, 17)) (void)m.as_map().insert_value(k, Value::from_int(1));
  for (auto _ : state) {
    MapSnapshot snap = map_snapshot(m);
    // One flag for each key of the snapshot, in the same order: map_keep is given the two
    // together, so their lengths and positions have to agree.
    std::vector<bool> keep(snap.keys.size());
    // Drops entries 0, 3, 6 and so on and keeps the other two thirds, so the new map is neither
    // empty nor a full copy.
    for (size_t i = 0; i < keep.size(); ++i) keep[i] = i % 3 != 0;
    benchmark::DoNotOptimize(map_keep(snap, keep));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MapFilterSupport);

void BM_SortMethodInts(benchmark::State& state) {
  auto xs = random_ints(static_cast<size_t>(state.range(0)), 18);
  for (auto _ : state) {
    // Building the unsorted array is kept off the clock. Pausing has a cost of its own, which is
    // small beside sorting 100,000 elements but would distort a benchmark of very short
    // iterations.
    state.PauseTiming();
    Value arr = Value::array(xs);
    state.ResumeTiming();
    benchmark::DoNotOptimize(call_method(arr, "sort", {}, Span{}, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortMethodInts)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortMethodStrings(benchmark::State& state) {
  auto xs = random_strings(static_cast<size_t>(state.range(0)), 19);
  for (auto _ : state) {
    state.PauseTiming();
    // A new array for each turn, so that every sort starts from the same shuffled order, even if
    // the method sorts its receiver in place.
    Value arr = Value::array(xs);
    state.ResumeTiming();
    benchmark::DoNotOptimize(call_method(arr, "sort", {}, Span{}, Span{}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortMethodStrings)->Arg(100000)->Unit(benchmark::kMillisecond);

// `sortedBy` on 100,000 records keyed by an int field.
void BM_SortedBySupport(benchmark::State& state) {
  // Parallel lists: keys[i] is the sort key of items[i], computed beforehand as a callback would
  // have done, so no callback time enters the figure.
  std::vector<Value> items, keys;
  for (const Value& k : random_ints(100000, 20)) {
    items.push_back(Value::record({{"id", k}}));
    keys.push_back(k);
  }
  // The same two lists go into every iteration without being rebuilt, so the figure is for
  // shuffled input as long as array_sorted_by leaves them unchanged.
  for (auto _ : state) benchmark::DoNotOptimize(array_sorted_by(items, keys, Span{}));
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SortedBySupport)->Unit(benchmark::kMillisecond);

// The method form of BM_MapInsertStrings: each insert also selects the method by name and builds
// its argument list, so the difference at 1,000 keys is the price of the call.
void BM_MapInsertMethod(benchmark::State& state) {
  auto keys = random_strings(1000, 21);
  for (auto _ : state) {
    Value m = Value::new_map();
    for (const Value& k : keys) (void)call_method(m, "insert", {k, Value::from_int(1)}, Span{}, Span{});
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MapInsertMethod);


// ---- The per-element leaves of the interpreter benchmarks, each as the
// engines reach it: a method selected by name, then run by its kind.

// One call of a selected method with its argument list reused, as the
// interpreter's method calls do.
Value run_method(Builtin kind, const Value& recv, std::vector<Value>& args) {
  auto r = call_method_kind(kind, recv, "", args, Span{}, Span{});
  // A failed call turns into a default Value and the error is lost, so this suits benchmarks whose
  // calls are meant to succeed. Their callers read the result directly with as_int or as_bool.
  return r ? std::move(*r) : Value();
}

// Renders the number after a `k`, so 42 gives `k42`. Each call makes a new string value, which is
// how the map benchmarks below get probes separate from the stored keys.
Value k_text(int64_t k) {
  std::string text = "k";
  render_append(text, Value::from_int(k));
  return Value::str(text);
}

// `counts.insert(key, counts.getOr(key, 0) + 1)` over 5,003 string keys, the
// key a fresh text each time: one getOr and one insert per item.
void BM_MapCountStrings(benchmark::State& state) {
  Value m = Value::new_map();
  std::vector<Value> args;
  int64_t i = 0;
  for (auto _ : state) {
    // 7919 and 5003 share no factor, so the keys come in a scattered order, k0, k2916, k829 and so
    // on, and each appears once in 5,003 turns. After the first round all the inserts replace an
    // existing count.
    Value key = k_text((i++ * 7919) % 5003);
    args.assign({key, Value::from_int(0)});
    Value n = run_method(Builtin::MapGetOr, m, args);
    // The list is filled again for the second call. `assign` reuses the vector's capacity, so the
    // argument list needs no new allocation once it has held two values.
    args.assign({key, Value::from_int(n.as_int() + 1)});
    run_method(Builtin::MapInsert, m, args);
  }
  benchmark::DoNotOptimize(m.as_map().len());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapCountStrings);

// `if counts.containsKey(key) { counts.getOr(key, 0) }` over 5,003 keys, the
// probes ranging over 6,000.
void BM_MapContainsThenGetString(benchmark::State& state) {
  Value m = Value::new_map();
  for (int64_t k = 0; k < 5003; ++k) (void)m.as_map().insert_value(k_text(k), Value::from_int(k));
  std::vector<Value> keys;
  // Of the 6,000 probes k0 to k5002 are in the map and the last 997 are not, so about one turn in
  // six ends after containsKey. The texts are made before the loop to leave their rendering out of
  // the timing.
  for (int64_t k = 0; k < 6000; ++k) keys.push_back(k_text(k));
  std::vector<Value> args;
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    const Value& key = keys[i++ % keys.size()];
    args.assign({key});
    if (run_method(Builtin::MapContainsKey, m, args).as_bool()) {
      args.assign({key, Value::from_int(0)});
      sum += run_method(Builtin::MapGetOr, m, args).as_int();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapContainsThenGetString);

// Sets of integers over 100,003 distinct elements: `add`, `contains` and
// `remove` through the method leaves.
constexpr int64_t SET_SPAN = 100003;

Value filled_int_set() {
  Value s = Value::new_set();
  // 7919 and 100,003 share no factor, so the remainders hit each number from 0 to 100,002 exactly
  // once, out of order: i = 12 gives 95,028 and i = 13 gives 2,944.
  for (int64_t i = 0; i < SET_SPAN; ++i) (void)s.as_set().add_value(Value::from_int((i * 7919) % SET_SPAN));
  return s;
}

// Building the set: 100,003 distinct elements added to a fresh set.
void BM_SetIntFill(benchmark::State& state) {
  // The set is also destroyed in each turn, so releasing its 100,003 elements is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(filled_int_set());
  state.SetItemsProcessed(state.iterations() * SET_SPAN);
}
BENCHMARK(BM_SetIntFill)->Unit(benchmark::kMillisecond);

// `add` of elements already present, in a scattered order.
void BM_SetIntAdd(benchmark::State& state) {
  Value s = filled_int_set();
  std::vector<Value> args;
  int64_t i = 0;
  for (auto _ : state) {
    // The same formula as in filled_int_set, so the element is already in the set and its size
    // stays the same throughout the run.
    args.assign({Value::from_int((i++ * 7919) % SET_SPAN)});
    run_method(Builtin::SetAdd, s, args);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetIntAdd);

void BM_SetIntContains(benchmark::State& state) {
  Value s = filled_int_set();
  std::vector<Value> args;
  int64_t i = 0, found = 0;
  for (auto _ : state) {
    // The probe runs through twice the span: 100,003 hits in a row, then as many misses. A short
    // run may therefore see hits alone, and the figure becomes an even mix over full rounds.
    args.assign({Value::from_int(i++ % (2 * SET_SPAN))});
    found += run_method(Builtin::SetContains, s, args).as_bool();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetIntContains);

// `remove` of every third element in turn, each put back at once (an
// `add`), so the set keeps its size and its removed entries are squeezed
// out as they pile up.
void BM_SetIntRemoveAndAdd(benchmark::State& state) {
  Value s = filled_int_set();
  std::vector<Value> args;
  int64_t i = 0;
  for (auto _ : state) {
    // 3 does not divide 100,003, so after 100,002 the walk goes on at 2 and in the end reaches
    // every element, not just a third of them.
    args.assign({Value::from_int((i++ * 3) % SET_SPAN)});
    run_method(Builtin::SetRemove, s, args);
    // Must follow the remove. In the opposite order the add would find the element present and the
    // remove would then take it away, so the set would shrink every turn.
    run_method(Builtin::SetAdd, s, args);
  }
  // One item here is a remove and an add together, so the rate is in pairs and not in single
  // calls.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetIntRemoveAndAdd);

// ---- Nominal records: `v.y` on `Vec { x, y }`, and building one.

Value vec_record(int64_t x, int64_t y) {
  return Value::nominal_record("Vec", {{"x", Value::from_int(x)}, {"y", Value::from_int(y)}});
}

// Reads the field through the general member access, by name. BM_NominalFieldLookup asks the
// record directly, and the difference is what the general route adds.
void BM_NominalFieldRead(benchmark::State& state) {
  Value v = vec_record(3, 4);
  for (auto _ : state) benchmark::DoNotOptimize(member_value(v, "y", Span{}));
}
BENCHMARK(BM_NominalFieldRead);

void BM_NominalFieldLookup(benchmark::State& state) {
  // The same record as in BM_NominalFieldRead, and again its second field, so the two figures
  // differ by the route alone.
  Value v = vec_record(3, 4);
  for (auto _ : state) benchmark::DoNotOptimize(v.nominal_field("y"));
}
BENCHMARK(BM_NominalFieldLookup);

// `"k{(i * 7919) % 5003}"`: a short text and an int rendered into a new string.
void BM_InterpolateInt(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    // The result has at most five bytes, `k5002`, so it fits the inline buffer of the common
    // std::string implementations. The two long-line benchmarks below cover the other case.
    std::string out = "k";
    render_append(out, Value::from_int((i++ * 7919) % 5003));
    benchmark::DoNotOptimize(Value::str(out));
  }
}
BENCHMARK(BM_InterpolateInt);

// The same text through the interpolation leaf, built at its final length.
void BM_InterpolateIntLeaf(benchmark::State& state) {
  const std::string texts[] = {"k", ""};
  // The array lives outside the loop and its one slot is overwritten each turn, so no list of
  // values is built inside the timing.
  Value values[1];
  int64_t i = 0;
  for (auto _ : state) {
    values[0] = Value::from_int((i++ * 7919) % 5003);
    benchmark::DoNotOptimize(render_interpolation(texts, values));
  }
}
BENCHMARK(BM_InterpolateIntLeaf);

// `"[{i}] {line}"` with a 50-byte line: past the short-string buffer.
void BM_InterpolateLongLeaf(benchmark::State& state) {
  const std::string texts[] = {"[", "] ", ""};
  // The first slot is a placeholder that each iteration fills with the number before rendering.
  // The line in the second stays the same, and for i = 0 the text is 4 + 50 = 54 bytes.
  Value values[2] = {Value(), Value::str(std::string(50, '7'))};
  int64_t i = 0;
  for (auto _ : state) {
    values[0] = Value::from_int(i++);
    benchmark::DoNotOptimize(render_interpolation(texts, values));
  }
}
BENCHMARK(BM_InterpolateLongLeaf);

// Builds the text of BM_InterpolateLongLeaf piece by piece. `out` starts short and has to move to
// larger storage when the line is appended, and the finished text is then copied into the value.
void BM_InterpolateLongAppend(benchmark::State& state) {
  Value line = Value::str(std::string(50, '7'));
  int64_t i = 0;
  for (auto _ : state) {
    std::string out = "[";
    render_append(out, Value::from_int(i++));
    out += "] ";
    render_append(out, line);
    benchmark::DoNotOptimize(Value::str(out));
  }
}
BENCHMARK(BM_InterpolateLongAppend);

// From a method name to its leaf: the selection the interpreter makes for
// `m.containsKey(k)` and `s.replace(a, b)`.
void BM_PlainMethodSelect(benchmark::State& state) {
  Value m = Value::new_map(), s = Value::str("text");
  for (auto _ : state) {
    // Neither method is run: the receiver's type and the name are enough to select one, so this
    // isolates the selection that BM_StringSplit and other calls by name pay for as well.
    benchmark::DoNotOptimize(plain_method(m, "containsKey"));
    benchmark::DoNotOptimize(plain_method(s, "replace"));
  }
  // Two selections are made in each iteration, hence the factor, which makes the rate one per
  // selection.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PlainMethodSelect);

}  // namespace
}  // namespace quarn::value
