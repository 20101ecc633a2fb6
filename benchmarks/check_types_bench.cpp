// The checker's type algebra and annotation forming: forming the 100,000
// annotations of a generated module (with its records, enums and aliases),
// and union, subtype, unify and substitute over generated types. Reports
// nanoseconds per operation (the time column, per item) and the heap blocks
// one operation allocates ("allocs/op").
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "quarn_check/former.h"
#include "quarn_check/subtype.h"
#include "quarn_check/type.h"
#include "quarn_check/unify.h"
#include "quarn_parser/parser.h"

namespace {

using namespace quarn;
using namespace quarn::check;

// Both the number of `let` lines generated and the divisor for the per-annotation figures.
// BM_FormAnnotations also refuses to run unless exactly this many annotations come back from the
// parser.
constexpr size_t ANNOTATIONS = 100000;

// Declarations, then one annotated `let` per annotation, cycling through
// shapes a program writes: builtins, nominals, generic instances, aliases,
// records, functions and unions.
std::string generated_module() {
  std::string src;
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    // `next` names the following record and wraps at the end, Rec19 pointing to Rec0, so the
    // twenty records form one cycle and most refer to a name declared further down.
    src += "record Rec" + n + " { id: int, name: string, tags: Array<string>, next: Option<Rec" +
           std::to_string((i + 1) % 20) + "> }\n";
    src += "record Box" + n + "<T> { value: T, count: int }\n";
    src += "enum Shape" + n + " { Circle(float), Square(float, float), Empty }\n";
    src += "type Alias" + n + " = Map<string, Array<Rec" + n + ">>\n";
    src += "type Gen" + n + "<K, V> = { key: K, values: Array<V> }\n";
    src += "newtype Id" + n + " = int\n";
  }
  // `@` stands for a declaration number from 0 to 19, filled in below.
  const std::string shapes[] = {
      "int",
      "Array<string>",
      "Map<string, Rec@>",
      "Option<Box@<int>>",
      "Result<Rec@, string>",
      "Alias@",
      "Gen@<string, Shape@>",
      "{ b: int, a: Option<Id@>, c: Array<float> }",
      "(int, string, ...bool) -> Array<Rec@>",
      "int | string | null",
      "Box@<Array<Map<string, int>>>",
      "Set<Id@>",
  };
  // The fixed seed gives the same module text on every run, which keeps timings comparable.
  std::mt19937 rng(7);
  for (size_t i = 0; i < ANNOTATIONS; ++i) {
    std::string shape = shapes[i % std::size(shapes)];
    std::string n = std::to_string(rng() % 20);
    // Every `@` in a shape gets the same number: with n = 3, `Gen@<string, Shape@>` becomes
    // `Gen3<string, Shape3>`. Restarting the search from the front terminates because digits never
    // bring in another `@`.
    for (size_t at = shape.find('@'); at != std::string::npos; at = shape.find('@')) shape.replace(at, 1, n);
    src += "let v" + std::to_string(i) + ": " + shape + " = 0\n";
  }
  return src;
}

// `annotations` points at nodes inside `program`, so the tree must stay alive and unaltered once
// they are collected.
struct Prepared {
  std::string src;
  syntax::Program program;
  std::vector<const syntax::Type*> annotations;
};

// Built on the first call and shared by both module benchmarks. The object is never freed, so the
// annotation pointers hold until the process ends.
const Prepared& prepared() {
  static const Prepared* p = [] {
    auto* out = new Prepared{generated_module(), {}, {}};
    out->program = parser::parse_with_options(diag::FileId{0}, out->src, syntax::CURRENT).program;
    for (const syntax::Stmt& s : out->program.items) {
      const auto* let = s.kind.get_if<syntax::StmtKind::Let>();
      if (!let) continue;
      // An annotation can sit in a typed pattern or on the `let` itself; the pattern is looked at
      // first, so a statement adds at most one entry.
      if (const auto* typed = let->pattern.kind.get_if<syntax::PatternKind::Typed>())
        out->annotations.push_back(&typed->ty);
      else if (let->ty)
        out->annotations.push_back(&*let->ty);
    }
    return out;
  }();
  return *p;
}

void BM_FormAnnotations(benchmark::State& state) {
  const Prepared& p = prepared();
  if (p.annotations.size() != ANNOTATIONS) {
    state.SkipWithError("the generated module does not parse as expected");
    return;
  }
  Former former = Former::with_version(p.src, p.program, syntax::CURRENT);
  former.validate_aliases_in(TypeEnv{});
  const TypeEnv env;
  // Tested before any annotation is formed, so what stops the run is a finding from building the
  // former or validating its aliases.
  if (!former.diagnostics.empty()) {
    state.SkipWithError(former.diagnostics.front().message.c_str());
    return;
  }
  {
    // The allocation count comes from one untimed first pass; the timed loop then forms the same
    // annotations again with the same former.
    size_t before = test::allocations_so_far();
    for (const syntax::Type* t : p.annotations) benchmark::DoNotOptimize(former.form(*t, env));
    state.counters["allocs/op"] = static_cast<double>(test::allocations_so_far() - before) / ANNOTATIONS;
  }
  for (auto _ : state)
    for (const syntax::Type* t : p.annotations) benchmark::DoNotOptimize(former.form(*t, env));
  // One iteration forms the whole list, so ten iterations count as 1,000,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ANNOTATIONS));
}

// Building the module's formation state: names, members, instances.
void BM_FormationState(benchmark::State& state) {
  const Prepared& p = prepared();
  for (auto _ : state) {
    // A new former per iteration, so construction, alias validation and destruction are all timed.
    Former former = Former::with_version(p.src, p.program, syntax::CURRENT);
    former.validate_aliases_in(TypeEnv{});
    benchmark::DoNotOptimize(former.diagnostics.size());
  }
}

// A seeded pool of types up to a few levels deep, some with variables.
std::vector<Type> type_pool(size_t n, uint32_t seed) {
  // Starts from nine leaves and adds one type per turn, built from earlier entries, so nesting
  // deepens as the pool grows. Each turn draws three random numbers, even when `b` goes unused;
  // changing their number or order changes the whole pool for a given seed.
  std::mt19937 rng(seed);
  std::vector<Type> pool = {Type::prim(PrimKind::Int),   Type::prim(PrimKind::String), Type::prim(PrimKind::Bool),
                            Type::lit_int(1),            Type::lit_string("a"),        Type::var(0),
                            Type::var(1),                Type::leaf(Kind::Date),       Type::lit_null()};
  while (pool.size() < n) {
    // Copies rather than references, since the `push_back` below may reallocate the pool.
    Type a = pool[rng() % pool.size()];
    Type b = pool[rng() % pool.size()];
    switch (rng() % 6) {
      case 0: pool.push_back(Type::ctor(CtorKind::Array, {a})); break;
      case 1: pool.push_back(Type::ctor(CtorKind::Map, {a, b})); break;
      case 2: pool.push_back(Type::ctor(CtorKind::Option, {a})); break;
      case 3: pool.push_back(Type::union_of({a, b})); break;
      case 4: {
        std::string_view names[] = {"x", "y"};
        Type types[] = {a, b};
        pool.push_back(Type::record(names, types));
        break;
      }
      default: {
        Type params[] = {a};
        pool.push_back(Type::fn(params, std::nullopt, b));
        break;
      }
    }
  }
  return pool;
}

// Each operation is its own instantiation with its own static pool, but the same size and seed
// give all of them the same types. The pool is built before counting starts, so its allocations
// stay out of "allocs/op".
template <class Op>
void over_pairs(benchmark::State& state, Op&& op) {
  static const std::vector<Type> pool = type_pool(4096, 11);
  size_t i = 0;
  {
    size_t before = test::allocations_so_far();
    // Pairs entry k with entry 7k + 3 modulo 4096: 0 with 3, 1 with 10, 4095 with 4092. As 7 is
    // odd, a round uses each entry exactly once as the second operand, and no entry meets its own
    // index because 6k + 3 is odd.
    for (size_t k = 0; k < 4096; ++k) op(pool[k], pool[(k * 7 + 3) % pool.size()]);
    state.counters["allocs/op"] = static_cast<double>(test::allocations_so_far() - before) / 4096;
  }
  for (auto _ : state) {
    op(pool[i % pool.size()], pool[(i * 7 + 3) % pool.size()]);
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Union(benchmark::State& state) {
  over_pairs(state, [](Type a, Type b) { benchmark::DoNotOptimize(Type::union_of({a, b})); });
}

void BM_Subtype(benchmark::State& state) {
  over_pairs(state, [](Type a, Type b) { benchmark::DoNotOptimize(is_subtype(a, b)); });
}

void BM_Unify(benchmark::State& state) {
  // Two slots, matching the pool's variables 0 and 1. They are allocated before counting begins
  // and cleared for each pair, so no binding carries over from the pair before.
  Slots slots(2);
  over_pairs(state, [&](Type a, Type b) {
    slots[0].reset();
    slots[1].reset();
    unify_with(a, b, slots, true);
    benchmark::DoNotOptimize(slots.data());
  });
}

void BM_Substitute(benchmark::State& state) {
  over_pairs(state, [](Type a, Type b) {
    // One argument for each of the pool's two variables.
    Type args[] = {b, Type::prim(PrimKind::Int)};
    benchmark::DoNotOptimize(substitute(a, args));
  });
}

void BM_EqualityAndHash(benchmark::State& state) {
  over_pairs(state, [](Type a, Type b) {
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(a.hash() ^ b.hash());
  });
}

// Interning a type that exists already.
void BM_InternExisting(benchmark::State& state) {
  // The counting round has already built each pair's map once, so the timed loop asks again for
  // types made earlier.
  over_pairs(state, [](Type a, Type b) { benchmark::DoNotOptimize(Type::ctor(CtorKind::Map, {a, b})); });
}

// Milliseconds here because an iteration covers the whole module; the pair benchmarks below do one
// operation per iteration and keep the default nanoseconds.
BENCHMARK(BM_FormAnnotations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormationState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union);
BENCHMARK(BM_Subtype);
BENCHMARK(BM_Unify);
BENCHMARK(BM_Substitute);
BENCHMARK(BM_EqualityAndHash);
BENCHMARK(BM_InternExisting);

}  // namespace

BENCHMARK_MAIN();
