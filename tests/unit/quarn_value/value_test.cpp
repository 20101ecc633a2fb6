// Runtime values: layout, sharing of cells, and release of values nested far
// deeper than any native stack could recurse.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "quarn_value/builtins.h"
#include "quarn_value/compare.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "quarn_value/stop.h"

namespace quarn::value {
namespace {

// A copy is a bit copy plus one more reference to the same payload.
TEST(Value, LayoutIsSixteenBytesAndCopiesSharePayloads) {
  static_assert(sizeof(Value) == 16);
  std::vector<Value> samples = {Value::from_int(1),
                                Value::str("a string long enough to live on the heap"),
                                Value::array({Value::from_int(1)}),
                                Value::new_map(),
                                Value::range(0, 10, false, 1),
                                Value::bound_builtin(Builtin::ArrGet, Value::array({})),
                                Value::builtin(Builtin::Print),
                                Value::enum_value("E", Text(), "V", 0, {}),
                                Value::date(5)};
  for (const Value& v : samples) {
    uint32_t refs = v.payload() ? v.payload()->refs : 0;
    Value copy = v;
    Value moved = std::move(copy);
    copy = moved;
    EXPECT_EQ(copy.payload(), v.payload()) << v.kind();
    EXPECT_EQ(moved.payload(), v.payload()) << v.kind();
    if (v.payload()) {
      EXPECT_EQ(v.payload()->refs, refs + 2) << v.kind();
    }
    EXPECT_EQ(copy.tag(), v.tag());
  }
}

// Sharing of the array cell by copies and bound receivers is a scripted
// vector row (tests/vectors/shared_values.jsonl).
// An array remembers whether any element can hold a payload, and whether
// its contents changed: what guards and plain stores rely on.
TEST(Value, ArraysKnowWhenTheyHoldNoPayloadAndWhenTheyChanged) {
  Value ints = Value::array({Value::from_int(1), Value::from_bool(true)});
  const uint64_t before = ints.cell_version();
  ASSERT_TRUE(ints.array_store_plain(1, Value::from_int(7)));
  EXPECT_EQ(ints.array_items()[1].as_int(), 7);
  EXPECT_NE(ints.cell_version(), before) << "a plain store is a change";
  EXPECT_FALSE(ints.array_store_plain(2, Value::from_int(0))) << "out of bounds";
  const uint64_t read = ints.cell_version();
  EXPECT_EQ(ints.array_items().size(), 2u);
  EXPECT_EQ(ints.cell_version(), read) << "reading is not a change";
  ints.as_array().push_back(Value::str("s"));
  EXPECT_NE(ints.cell_version(), read);
  EXPECT_FALSE(ints.array_store_plain(0, Value::from_int(2))) << "handed out for change, it may hold a payload";
  EXPECT_EQ(ints.array_items()[0].as_int(), 1);

  Value texts = Value::array({Value::str("a")});
  EXPECT_FALSE(texts.array_store_plain(0, Value::from_int(1)));
  EXPECT_EQ(texts.array_items()[0].as_str(), "a");
  // A freed cell's place taken by a new one never repeats a version.
  Value one = Value::array({});
  const uint64_t first = one.cell_version();
  one = Value::array({});
  EXPECT_NE(one.cell_version(), first);
}

TEST(Value, ABoundBuiltinHoldsItsReceiverAndAFreeOneNone) {
  Value a = Value::array({Value::from_int(1)});
  Value get = Value::bound_builtin(Builtin::ArrGet, a);
  EXPECT_EQ(get.builtin_recv()->payload(), a.payload());
  EXPECT_EQ(get.builtin_kind(), Builtin::ArrGet);
  EXPECT_EQ(Value::builtin(Builtin::ToInt).builtin_recv(), nullptr);
}

TEST(Value, RecordFieldHoldingACellSeesItsChanges) {
  Value cell = Value::new_map();
  Value rec = Value::record({{"m", cell}});
  ASSERT_TRUE(cell.as_map().insert_value(Value::str("k"), Value::from_int(1)));
  EXPECT_EQ(render(rec), "{ m: Map{k: 1} }");
  EXPECT_NE(rec.as_record().find("m"), nullptr);
  EXPECT_EQ(rec.as_record().find("n"), nullptr);
}

// Records built over one shared layout read, compare, render and freeze as
// records built field by field; a field is found by its exact name only,
// the first of a repeated name winning, and names that share a first byte
// or a prefix are told apart.
TEST(Value, RecordsOverASharedLayoutActAsRecordsBuiltFieldByField) {
  const std::vector<std::string> names = {"x", "xy", "", "y", "x"};
  auto layout = NominalLayout::make("Pt", "m.Pt", {names.begin(), names.end()});
  auto values_of = [](int64_t base) {
    std::vector<Value> vs;
    for (int64_t i = 0; i < 5; ++i) vs.push_back(Value::from_int(base + i));
    return vs;
  };
  auto by_field = [&](int64_t base) {
    std::vector<Field> fields;
    for (size_t i = 0; i < names.size(); ++i) fields.push_back({names[i], Value::from_int(base + static_cast<int64_t>(i))});
    return Value::nominal_record_with_method_identity("Pt", "m.Pt", std::move(fields));
  };
  std::vector<Value> vs = values_of(10);
  Value shared = Value::nominal_record(layout, vs);
  Value built = by_field(10);
  EXPECT_TRUE(*values_equal(shared, built));
  EXPECT_EQ(*values_compare(shared, built), Ordering::Equal);
  std::vector<Value> more = values_of(11);
  EXPECT_EQ(*values_compare(shared, Value::nominal_record(layout, more)), Ordering::Less);
  EXPECT_EQ(render(shared), "Pt { x: 10, xy: 11, : 12, y: 13, x: 14 }");
  EXPECT_EQ(render(shared), render(built));
  EXPECT_TRUE(keys_equal(*canonical_key(shared), *canonical_key(built)));
  EXPECT_EQ(render(key_to_value(*canonical_key(shared))), render(built));
  EXPECT_EQ(shared.method_dispatch_id(), std::optional<std::string_view>("m.Pt"));
  EXPECT_TRUE(shared.is_nominal_record("Pt"));

  const struct {
    std::string_view name;
    std::optional<int64_t> value;
  } reads[] = {{"x", 10}, {"xy", 11}, {"", 12}, {"y", 13}, {"z", std::nullopt}, {"xyz", std::nullopt}, {"X", std::nullopt}};
  for (const auto& r : reads) {
    const Value* got = shared.nominal_field(r.name);
    ASSERT_EQ(got != nullptr, r.value.has_value()) << r.name;
    if (got) {
      EXPECT_EQ(got->as_int(), *r.value) << r.name;
    }
  }
  EXPECT_EQ(Value::record({{"x", Value::from_int(1)}}).nominal_field("x"), nullptr);
  Value empty = Value::nominal_record(NominalLayout::make("Unit", Text(), {}), {});
  EXPECT_EQ(render(empty), "Unit {}");
  EXPECT_EQ(empty.nominal_field(""), nullptr);
  EXPECT_EQ(empty.method_dispatch_id(), std::optional<std::string_view>("Unit"));
}

// Field names of every length up to past the in-place comparison, each
// with a sibling differing only in its last byte, are each found by their
// own name alone.
TEST(Value, FieldNamesDifferingOnlyInTheirLastByteStayApart) {
  std::vector<Text> names;
  for (size_t n = 1; n <= 40; ++n) {
    names.push_back(std::string(n - 1, 'f') + "a");
    names.push_back(std::string(n - 1, 'f') + "b");
  }
  auto layout = NominalLayout::make("Wide", Text(), names);
  std::vector<Value> vs;
  for (size_t i = 0; i < names.size(); ++i) vs.push_back(Value::from_int(static_cast<int64_t>(i)));
  Value wide = Value::nominal_record(layout, vs);
  for (size_t i = 0; i < names.size(); ++i) {
    const Value* got = wide.nominal_field(std::string(names[i].view()));
    ASSERT_NE(got, nullptr) << names[i].view();
    EXPECT_EQ(got->as_int(), static_cast<int64_t>(i)) << names[i].view();
  }
  EXPECT_EQ(wide.nominal_field(std::string(40, 'f')), nullptr);
  // Read by a position resolved once: only over the same layout.
  const uint32_t at = layout->index_of("ffb");
  ASSERT_EQ(at, 5u);
  EXPECT_EQ(wide.nominal_field_at(layout.get(), at)->as_int(), 5);
  EXPECT_EQ(wide.nominal_field_at(layout.get(), static_cast<uint32_t>(names.size())), nullptr);
  auto twin = NominalLayout::make("Wide", Text(), names);
  EXPECT_EQ(wide.nominal_field_at(twin.get(), at), nullptr);
  EXPECT_EQ(Value::from_int(1).nominal_field_at(layout.get(), at), nullptr);
}

// Records built field by field one after another, of one type id and field
// count but other field names or method identities, each keep their own.
TEST(Value, RecordsBuiltInTurnKeepTheirOwnNamesAndIdentity) {
  const Text id("Pt");
  const Text x("x"), y("y"), z("z");
  auto build = [&](const Text& first, const Text& second, Text method) {
    return Value::nominal_record_with_method_identity(id, std::move(method),
                                                      {{first, Value::from_int(1)}, {second, Value::from_int(2)}});
  };
  EXPECT_EQ(render(build(x, y, Text())), "Pt { x: 1, y: 2 }");
  EXPECT_EQ(render(build(x, z, Text())), "Pt { x: 1, z: 2 }");
  EXPECT_EQ(render(build(Text("x"), Text("z"), Text())), "Pt { x: 1, z: 2 }");
  EXPECT_EQ(build(x, z, Text("m.Pt")).method_dispatch_id(), std::optional<std::string_view>("m.Pt"));
  EXPECT_EQ(build(x, z, Text("")).method_dispatch_id(), std::optional<std::string_view>(""));
  EXPECT_EQ(build(x, z, Text()).method_dispatch_id(), std::optional<std::string_view>("Pt"));
  EXPECT_EQ(render(Value::nominal_record_with_method_identity("Qt", Text(), {{x, Value::from_int(1)}, {z, Value::from_int(2)}})),
            "Qt { x: 1, z: 2 }");
  // Six types taking turns, more than are remembered at once.
  const Text ids[] = {"A", "B", "C", "D", "E", "F"};
  for (int round = 0; round < 3; ++round) {
    for (size_t t = 0; t < std::size(ids); ++t) {
      const Text& second = t % 2 ? y : z;
      Value r = Value::nominal_record_with_method_identity(ids[t], t % 3 ? Text("m." + std::string(ids[t].view())) : Text(),
                                                           {{x, Value::from_int(round)}, {second, Value::from_int(7)}});
      EXPECT_EQ(render(r), std::string(ids[t].view()) + " { x: " + std::to_string(round) + ", " +
                               std::string(second.view()) + ": 7 }");
      EXPECT_EQ(*r.method_dispatch_id(), t % 3 ? "m." + std::string(ids[t].view()) : std::string(ids[t].view()));
    }
  }
}

// A structural record holds its fields ordered by name bytes, a repeated
// name keeping the value given last, for field lists of every size up to
// past the in-place sort and in any order.
TEST(Value, StructuralRecordsOrderFieldsAndKeepTheLastOfARepeatedName) {
  std::mt19937 rng(99);
  const char* names[] = {"b", "a", "ab", "", "z", "aa", "B", "a\xff", "a\x01"};
  for (size_t n = 0; n <= 40; ++n) {
    for (int round = 0; round < 5; ++round) {
      std::vector<Field> fields;
      std::map<std::string, int64_t> model;
      for (size_t i = 0; i < n; ++i) {
        const std::string name = names[rng() % std::size(names)];
        fields.push_back({name, Value::from_int(static_cast<int64_t>(i))});
        model[name] = static_cast<int64_t>(i);
      }
      Value r = Value::record(std::move(fields));
      const auto& got = r.as_record().fields;
      ASSERT_EQ(got.size(), model.size()) << n;
      size_t i = 0;
      for (const auto& [name, value] : model) {
        EXPECT_EQ(got[i].name.view(), name) << n;
        EXPECT_EQ(got[i].value.as_int(), value) << n << " " << name;
        ++i;
      }
      for (const char* name : names) {
        const Value* found = r.as_record().find(name);
        auto it = model.find(name);
        ASSERT_EQ(found != nullptr, it != model.end()) << n << " " << name;
        if (found) {
          EXPECT_EQ(found->as_int(), it->second);
        }
      }
      EXPECT_EQ(r.as_record().find("a\x02"), nullptr);
    }
  }
}

TEST(Value, ScalarAccessorsKeepEveryBit) {
  EXPECT_EQ(Value::from_int(INT64_MIN).as_int(), INT64_MIN);
  double nan_payload = std::bit_cast<double>(uint64_t{0x7ff0000000000001});
  EXPECT_EQ(std::bit_cast<uint64_t>(Value::from_float(nan_payload).as_float()), 0x7ff0000000000001u);
  EXPECT_TRUE(std::signbit(Value::from_float(-0.0).as_float()));
  EXPECT_EQ(Value::resource(ResourceId{42}).resource_id(), ResourceId{42});
  EXPECT_EQ(Value().kind(), "()");
}

// Releases a value on a thread with an ordinary 8 MiB stack: a recursive
// release of a million-level chain would overflow it.
void release_on_small_stack(Value v) {
  std::thread t([v = std::move(v)]() mutable { v = Value(); });
  t.join();
}

TEST(Value, ReleasingAMillionLevelChainDoesNotRecurse) {
  constexpr int kDepth = 1'000'000;
  Value some = Value::from_int(0);
  Value arrays = Value::from_int(0);
  Value mixed = Value::from_int(0);
  for (int i = 0; i < kDepth; ++i) {
    some = Value::some(std::move(some));
    arrays = Value::array({std::move(arrays)});
    switch (i % 5) {
      case 0: mixed = Value::record({{"next", std::move(mixed)}}); break;
      case 1: mixed = Value::newtype("N", std::move(mixed)); break;
      case 2: mixed = Value::enum_value("E", Text(), "V", 0, {std::move(mixed)}); break;
      case 3: {
        Value m = Value::new_map();
        (void)m.as_map().insert_value(Value::from_int(i), std::move(mixed));
        mixed = m;
        break;
      }
      default: mixed = Value::composed(std::move(mixed), Value::unit()); break;
    }
  }
  release_on_small_stack(std::move(some));
  release_on_small_stack(std::move(arrays));
  release_on_small_stack(std::move(mixed));
}

TEST(Value, ReleasingAChainOfTenMillionCellsDoesNotRecurse) {
  Value chain = Value::unit();
  for (int i = 0; i < 10'000'000; ++i) chain = Value::some(std::move(chain));
  release_on_small_stack(std::move(chain));
}

TEST(Value, DeepChainsEndInTheBudgetNotTheStack) {
  Value a = Value::from_int(0);
  for (int i = 0; i < 200'000; ++i) a = Value::array({a});
  Value b = a;
  std::thread t([&] {
    auto eq = values_equal(a, b);
    ASSERT_FALSE(eq);
    EXPECT_EQ(eq.error(), CmpError::fuel());
    EXPECT_FALSE(canonical_key(a));
    std::string text = render(a);
    EXPECT_EQ(text, std::string(129, '[') + "...");
  });
  t.join();
  release_on_small_stack(std::move(a));
  release_on_small_stack(std::move(b));
}

TEST(Value, ACycleThroughACellEndsEveryWalk) {
  Value a = Value::array({Value::from_int(1)});
  a.as_array().push_back(a);
  Value m = Value::new_map();
  ASSERT_TRUE(m.as_map().insert_value(Value::str("self"), m));
  EXPECT_EQ(values_equal(a, a).error(), CmpError::fuel());
  EXPECT_EQ(values_compare(a, a).error(), CmpError::not_comparable("Array"));
  EXPECT_EQ(canonical_key(a).error(), CmpError::fuel());
  EXPECT_EQ(render(m).substr(0, 17), "Map{self: Map{sel");
  EXPECT_EQ(render(m).substr(render(m).size() - 3), "...");
  // Break the cycles so that the test leaks nothing.
  a.as_array().clear();
  m.as_map().clear();
}

TEST(Stop, CodesClassesAndEquality) {
  Span s1{diag::FileId{1}, 0, 4};
  Span s2{diag::FileId{1}, 0, 5};
  RtError a = fault(codes::FAULT_DIV_ZERO, "division by zero", s1);
  EXPECT_TRUE(a.is_fault());
  EXPECT_FALSE(fault(codes::GUARD_UNIMPLEMENTED, "x", s1).is_fault());
  EXPECT_EQ(a, fault(codes::FAULT_DIV_ZERO, "division by zero", s1));
  EXPECT_NE(a, fault(codes::FAULT_DIV_ZERO, "division by zero", s2)) << "the span is part of a stop";
  EXPECT_EQ(codes::GUARD_COMPARE, diag::guard_codes::COMPARE);
  RtError r = recursion_fault(s2);
  EXPECT_EQ(r.code.text, "QRN5009");
  EXPECT_EQ(r.span, s2);
  EXPECT_EQ(cmp_guard(CmpError::record_shape(), s1).span, s1);

  RunOutcome done = RunOutcome::completed(Value::from_int(3));
  ASSERT_TRUE(done.is_completed());
  EXPECT_EQ(done.value().as_int(), 3);
  RunOutcome stopped = RunOutcome::faulted(a);
  ASSERT_FALSE(stopped.is_completed());
  EXPECT_EQ(stopped.error(), a);
}

}  // namespace
}  // namespace quarn::value
