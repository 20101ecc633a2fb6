// The cycle collector: what only cycles keep is freed, whatever anything
// outside holds stays with exact counts, and deep structures are walked
// without native recursion.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "quarn_value/call.h"
#include "quarn_value/cycles.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/value.h"

namespace quarn::value {
namespace {

// A function value of an engine's own that holds one value, counting how
// many are alive.
struct Holder : QrnCall {
  static inline int alive = 0;
  Value held;
  Holder() { ++alive; }
  ~Holder() override { --alive; }
  void visit_refs(RefSink& sink) const override { sink.add(held); }
  void drop_refs() override { held = Value(); }

  std::string debug_description() const override { return "holder"; }
  std::optional<std::string_view> name() const override { return std::nullopt; }
  CallFuture call(RtCx, std::vector<Value>) const override { return CallFuture::ready(Value()); }
  size_t arity() const override { return 0; }
  std::optional<std::string_view> param_name(size_t) const override { return std::nullopt; }
};

Value function_value(const Rc<Holder>& h) { return Value::closure(Rc<QrnCall>(h)); }

uint32_t refs(const Value& v) { return v.payload()->refs; }

// Cells and callables alive beyond those the test started with.
struct Baseline {
  size_t before = cycle_candidates();
  size_t extra() const { return cycle_candidates() - before; }
};

TEST(Cycles, WhatOnlyCyclesKeepIsFreed) {
  struct Row {
    const char* name;
    std::function<void()> build;  // builds a cycle and drops every outside handle
  };
  const Row rows[] = {
      {"an array that holds itself",
       [] {
         Value xs = Value::array({Value::from_int(1)});
         xs.as_array().push_back(xs);
       }},
      {"a map whose value is the map",
       [] {
         Value m = Value::new_map();
         ASSERT_TRUE(m.as_map().insert_value(Value::str("self"), m));
       }},
      {"two arrays that hold each other",
       [] {
         Value a = Value::array({});
         Value b = Value::array({a});
         a.as_array().push_back(b);
       }},
      {"a cycle through immutable payloads, one shared twice",
       [] {
         Value xs = Value::array({});
         Value box = Value::some(Value::record({{"back", xs}}));
         xs.as_array().push_back(box);
         xs.as_array().push_back(box);
         xs.as_array().push_back(Value::composed(Value::enum_value("E", Text(), "V", 0, {xs}), Value::newtype("N", xs)));
       }},
      {"a cycle through a record over a shared layout",
       [] {
         auto layout = NominalLayout::make("Node", Text(), {"next", "tag"});
         Value xs = Value::array({});
         std::vector<Value> fields = {xs, Value::from_int(1)};
         xs.as_array().push_back(Value::nominal_record(layout, fields));
       }},
      {"a cycle through an engine's own payload",
       [] {
         auto h = Rc<Holder>::make();
         Value xs = Value::array({function_value(h)});
         h->held = xs;
       }},
  };
  for (const Row& row : rows) {
    Baseline base;
    row.build();
    EXPECT_GT(base.extra(), 0u) << row.name << ": the cycle was freed by counting alone";
    CycleCollection c = collect_cycles();
    EXPECT_GT(c.freed, 0u) << row.name;
    EXPECT_EQ(base.extra(), 0u) << row.name;
    EXPECT_EQ(Holder::alive, 0) << row.name;
  }
}

TEST(Cycles, WhatAnythingOutsideHoldsStaysWithExactCounts) {
  Baseline base;
  // A cycle that an outside handle reaches into: nothing of it goes.
  Value a = Value::array({Value::from_int(7)});
  {
    Value b = Value::array({a, Value::some(a)});
    a.as_array().push_back(b);
  }
  // A garbage cycle that holds a live array: the cycle goes, the array stays.
  Value kept = Value::array({Value::str("kept")});
  {
    Value g = Value::array({kept});
    g.as_array().push_back(g);
  }
  // A cycle through an engine payload that the engine itself still holds.
  auto h = Rc<Holder>::make();
  {
    Value xs = Value::array({});
    h->held = xs;
    xs.as_array().push_back(function_value(h));
  }

  CycleCollection c = collect_cycles();
  EXPECT_EQ(c.freed, 1u);  // the array that held `kept`
  EXPECT_EQ(refs(kept), 1u);
  EXPECT_EQ(kept.as_array()[0].as_str(), "kept");
  ASSERT_EQ(a.as_array().size(), 2u);
  EXPECT_EQ(a.as_array()[0].as_int(), 7);
  const Value& b = a.as_array()[1];
  EXPECT_EQ(refs(a), 3u);  // `a`, and b's element and Some payload
  EXPECT_EQ(refs(b), 1u);
  EXPECT_EQ(b.as_array()[1].inner().payload(), a.payload());
  EXPECT_EQ(Holder::alive, 1);
  EXPECT_EQ(refs(h->held), 1u);

  // A second collection finds the same, and once the outside handles go,
  // everything does.
  EXPECT_EQ(collect_cycles().freed, 0u);
  a = Value();
  h = Rc<Holder>();
  collect_cycles();
  EXPECT_EQ(base.extra(), 1u);  // `kept`
  EXPECT_EQ(Holder::alive, 0);
}

TEST(Cycles, DeepStructuresAreWalkedWithoutRecursion) {
  Baseline base;
  // A million nested arrays whose innermost holds the outermost, collected on
  // a thread with an ordinary stack.
  {
    Value outer = Value::array({});
    Value inner = outer;
    for (int i = 0; i < 1'000'000; ++i) {
      Value next = Value::array({});
      inner.as_array().push_back(next);
      inner = next;
    }
    inner.as_array().push_back(outer);
  }
  EXPECT_GT(base.extra(), 1'000'000u);
  std::thread t([] { collect_cycles(); });
  t.join();
  EXPECT_EQ(base.extra(), 0u);
}

}  // namespace
}  // namespace quarn::value
