// The extern replay store as a whole (fresh answers, merges, policies, the
// QRN5032 stop, extern function values), the depth guards on trees and values
// that no text can produce, and round trips over random values: envelope
// text back to a value that renders alike, JSON.stringify back through
// JSON.parseAs with the matching schema.
#include <gtest/gtest.h>

#include <random>

#include "quarn_data/json_value.h"
#include "quarn_value/abi_envelope.h"
#include "quarn_value/extern_replay.h"
#include "quarn_value/json_decode.h"
#include "quarn_value/json_encode.h"
#include "quarn_value/key.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "scripted_host.h"
#include "vector_codec.h"

namespace quarn::value {
namespace {

using testing::same_value;

// The replay tests build stores from these JSONL rows through `store_of`, then check calls, row
// counts, policies and exact error texts after each step. `ReplayHost` connects such a store to
// extern function values, so a call can be followed from the callable down to the recorded row.
// The bound tests build nested or very wide inputs directly and pin the place that the error
// names. The round trips draw values from `Gen`, whose fixed seeds let a failure be repeated with
// the same standard library.
const char* const kRow =
    R"({"module":"host.math","function":"twice","args":[{"$":"int","value":"21"}],"result":{"$":"int","value":"42"}})";
const char* const kListRow =
    R"({"module":"m","function":"list","args":[],"result":{"$":"some","value":{"$":"array","items":[{"$":"int","value":"1"}]}}})";

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// parse failure is recorded and an empty store returned, so the caller carries on without
// dereferencing an error.
ExternReplayStore store_of(std::string_view text) {
  auto s = ExternReplayStore::parse_jsonl(text);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return s ? *s : ExternReplayStore::empty();
}

TEST(ExternReplay, EveryAnswerIsAFreshCopyOfTheRecordedResult) {
  ExternReplayStore store = store_of(kListRow);
  auto first = store.call("m", "list", {});
  ASSERT_TRUE(first);
  // The program pushes to the answer, then makes it contain itself.
  std::vector<Value>& items = first->inner().as_array();
  // After both pushes the answer's array is `[1, 2, itself]`. If the store had handed out its own
  // recorded array, the next calls would see these changes.
  items.push_back(Value::from_int(2));
  items.push_back(first->inner());
  auto second = store.call("m", "list", {});
  ASSERT_TRUE(second);
  EXPECT_EQ(render(*second), "Some([1])");
  // Compares payload identity, which equal text alone could not settle.
  EXPECT_NE(second->inner().payload(), first->inner().payload());
  // Budgets walk the recorded result, never an answer a program changed.
  ASSERT_TRUE(store.set_policies(std::vector{ExternSandboxPolicy{"m", ExternSandboxKind::Replay, {}, 4, 100}}));
  // Made after the policy with limits 4 and 100 is installed. It passes because the recorded
  // `Some([1])` is small, whereas the changed first answer has no finite size.
  auto third = store.call("m", "list", {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(render(*third), "Some([1])");
  items.clear();  // break the cycle
}

TEST(ExternReplay, AFailedMergeLeavesTheRowsAndCopiesKeepTheirs) {
  ExternReplayStore store = store_of(kRow);
  ExternReplayStore before = store;
  // The first line is new and valid, the second repeats the stored row. The failure therefore
  // arrives after a good line has been read, which is the case where a partial merge could show.
  auto merged = store.merge_jsonl(std::string(kListRow) + "\n" + kRow);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(),
            "extern replay line 2: duplicate row for `host.math.twice` with canonical ABI args "
            "`[{\"$\":\"int\",\"value\":\"21\"}]`");
  EXPECT_EQ(store.row_count(), 1u);
  // The good first line must not have stayed behind.
  EXPECT_FALSE(store.call("m", "list", {}));
  // Merging the same row by itself now succeeds, which also shows that the failed attempt left
  // nothing that would count as a duplicate.
  ASSERT_TRUE(store.merge_jsonl(kListRow));
  EXPECT_EQ(store.row_count(), 2u);
  // `before` was copied ahead of both merges and still has just the row for `twice`.
  EXPECT_EQ(before.row_count(), 1u);
  EXPECT_FALSE(before.call("m", "list", {}));
}

TEST(ExternReplay, MergesIntoATableItAloneHoldsKeepCopiesApart) {
  ExternReplayStore store = store_of(kRow);
  // A failed merge into a table nobody else holds still changes nothing.
  ASSERT_FALSE(store.merge_jsonl(std::string(kListRow) + "\n" + kRow));
  // Unlike the previous test, no copy exists at this point, so the rows cannot have been preserved
  // merely because another store holds them.
  EXPECT_EQ(store.row_count(), 1u);
  ASSERT_TRUE(store.merge_jsonl(kListRow));
  ExternReplayStore snapshot = store;
  // `snapshot` was taken with two rows. This merge must give `store` a third one without writing
  // into anything the snapshot reads.
  ASSERT_TRUE(store.merge_jsonl(R"({"module":"m","function":"n","args":[],"result":{"$":"int","value":"7"}})"));
  EXPECT_EQ(store.row_count(), 3u);
  EXPECT_EQ(snapshot.row_count(), 2u);
  EXPECT_FALSE(snapshot.call("m", "n", {}));
  // The copy's own merge leaves the store it came from alone.
  ASSERT_TRUE(snapshot.merge_jsonl(R"({"module":"m","function":"o","args":[],"result":{"$":"int","value":"8"}})"));
  EXPECT_FALSE(store.call("m", "o", {}));
  // The store's own third row still answers after the snapshot has taken a different one.
  EXPECT_EQ(store.call("m", "n", {})->as_int(), 7);
}

TEST(ExternReplay, PoliciesAreInstalledWholeOrNotAtAll) {
  ExternReplayStore store = store_of(kRow);
  EXPECT_FALSE(store.sandbox_policy("host.math"));
  ExternSandboxPolicy wasm{"host.math", ExternSandboxKind::Wasm, "math.wasm", 1000, 65536};
  ASSERT_TRUE(store.set_policies(std::vector{wasm}));
  // Comparing the optional with a policy covers presence and every compared field at once, since
  // an empty optional never equals a value.
  EXPECT_EQ(store.sandbox_policy("host.math"), wasm);
  EXPECT_EQ(as_str(store.sandbox_policy("host.math")->kind), "wasm");
  // The first policy is valid and the second has an empty module. Installing entries while
  // checking them would leave `host.image` behind, and the two checks after the error text rule
  // that out.
  auto r = store.set_policies(std::vector{ExternSandboxPolicy{"host.image", ExternSandboxKind::Replay, {}, {}, {}},
                                          ExternSandboxPolicy{"", ExternSandboxKind::Replay, {}, {}, {}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "extern sandbox policy module must not be empty");
  EXPECT_EQ(store.sandbox_policy("host.math"), wasm);
  EXPECT_FALSE(store.sandbox_policy("host.image"));
  // `call` still answers from the recorded row although the module's installed policy is of kind
  // `Wasm`.
  auto answered = store.call("host.math", "twice", std::vector{Value::from_int(21)});
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->as_int(), 42);
  // The two entries are identical, so the refusal depends on the repeated module and not on
  // conflicting settings.
  auto with = ExternReplayStore::parse_jsonl_with_policies(kRow, std::vector{wasm, wasm});
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "extern sandbox policy declares a duplicate module");
}

TEST(ExternReplay, BudgetWalkGuards) {
  EXPECT_EQ(abi_value_nodes(Value::array({Value::from_float(1.5)}), 0).error(),
            "ABI_UNSUPPORTED: extern replay resource envelope contains `float`");
  Value cyclic = Value::array({});
  // An array that holds itself has no bottom, so only the depth limit can end the walk. The
  // `clear` afterwards undoes the cycle.
  cyclic.as_array().push_back(cyclic);
  EXPECT_EQ(abi_value_nodes(cyclic, 0).error(),
            "ABI_LIMIT: extern replay resource envelope exceeds the ABI value depth limit");
  cyclic.as_array().clear();
  // Both sides of the boundary: the maximum plus 1 is an error, while the maximum minus 1, plus 1,
  // lands exactly on the maximum and is accepted.
  EXPECT_EQ(abi_charge_add(UINT64_MAX, 1).error(), "extern replay resource envelope exceeds u64");
  EXPECT_EQ(*abi_charge_add(UINT64_MAX - 1, 1), UINT64_MAX);
}

// A host that answers extern calls from its installed store.
class ReplayHost : public testing::ScriptedHost {
 public:
  // Public and initially empty, so a test assigns the store it wants before making calls.
  ExternReplayStore store = ExternReplayStore::empty();
  Expected<Value, std::string> extern_call(std::string_view module, std::string_view function,
                                           std::vector<Value> args) override {
    // A missing row or an argument that cannot be encoded comes back as an error string, and the
    // extern call machinery turns it into the `QRN5032` error checked below.
    return store.call_replay_sandbox(module, function, args);
  }
};

TEST(ExternFunctionValue, CallsThroughTheHostAndStopsAtItsDeclaration) {
  auto host = std::make_shared<ReplayHost>();
  host->store = store_of(kRow);
  // The later span comparison shows that the error points at the extern declaration, since this
  // span is the only one given to the function.
  const Span decl{diag::FileId{4}, 10, 30};
  const std::string_view params[] = {"n"};
  Value fn = Value::closure(ExternFunction::make("host.math", "twice", params, decl));
  EXPECT_EQ(render(fn), "<function twice>");
  QrnCall& c = fn.as_callable();
  EXPECT_EQ(c.debug_description(), "<extern function>");
  EXPECT_EQ(c.arity(), 1u);
  EXPECT_EQ(c.param_name(0), "n");
  // There is one parameter, so index 1 is past the end and yields no name.
  EXPECT_FALSE(c.param_name(1));
  EXPECT_NE(c.as_any<ExternFunction>(), nullptr);

  RtCx cx = RtCx::create(host);
  auto answered = c.call(cx, {Value::from_int(21)}).resume();
  // Two layers are checked: whether `resume` produced a result at all, and whether that result
  // holds a value instead of an error.
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ((*answered)->as_int(), 42);

  auto missing = c.call(cx, {Value::from_int(5)}).resume();
  // The outer layer is present and the inner one is an error: the call finished, but with a
  // runtime error.
  ASSERT_TRUE(missing && !*missing);
  const RtError& e = missing->error();
  EXPECT_EQ(e.code.text, "QRN5032");
  EXPECT_EQ(e.span, decl);
  EXPECT_EQ(e.message,
            "extern replay has no row for `host.math.twice` with canonical ABI args `[{\"$\":\"int\",\"value\":\"5\"}]`");

  // The float is refused although 2.0 is a whole number. The path `$[0]` names the argument's
  // position in the list.
  auto refused = builtin_extern_call(*host, "host.math", "twice", {Value::from_float(2.0)}, decl);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ABI_UNSUPPORTED: $[0]: `float` is not ABI-encodable in PW0");

  // This host does not override `extern_call`, so the message says that replay is unavailable,
  // under the same code as a missing row.
  testing::ScriptedHost plain;
  auto r = builtin_extern_call(plain, "host.math", "twice", {}, decl);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code.text, "QRN5032");
  EXPECT_EQ(r.error().message, "extern replay for `host.math.twice` is not available on this host");
}

// Trees and values deeper than any text can hold still end in the bound.
TEST(DepthBounds, BuiltTreesAndValuesStopAtTheBound) {
  data::JsonValue tree = data::JsonValue::integer(1);
  SchemaRef schema = Schema::scalar(SchemaKind::Int);
  // Tree and schema grow together, so every array level has a matching schema and the depth limit
  // is the only reason to fail.
  for (int i = 0; i < 129; ++i) {
    tree = data::JsonValue::array({tree});
    schema = Schema::array(schema);
  }
  Value r = json_decode_result(tree, *schema);
  ASSERT_TRUE(r.is(ValueTag::Err));
  std::string path = "$";
  // The path has 129 steps and so names the innermost integer: with the root at depth 0, arrays at
  // depths 0 to 128 were entered before the limit struck at 129.
  for (int i = 0; i < 129; ++i) path += "[0]";
  EXPECT_EQ(r.inner().as_str(), "JSON_LIMIT: " + path + ": structure exceeds the JSON.decode depth limit");

  // Options and newtypes keep the depth: a long chain decodes.
  SchemaRef chain = Schema::scalar(SchemaKind::Int);
  // Even steps add a newtype and odd steps an option, 10000 layers in all, yet the JSON being
  // decoded is a single integer.
  for (int i = 0; i < 10000; ++i) chain = i % 2 ? Schema::option(chain) : Schema::newtype("N", chain);
  Value deep = json_decode_result(data::JsonValue::integer(3), *chain);
  ASSERT_TRUE(deep.is(ValueTag::Ok));

  data::JsonValue env = data::JsonValue::object({{"$", data::JsonValue::string("unit")}});
  for (int i = 0; i < 129; ++i)
    env = data::JsonValue::object({{"$", data::JsonValue::string("some")}, {"value", env}});
  std::string p = "$";
  auto decoded = decode_abi_value(env, p, 0);
  ASSERT_FALSE(decoded);
  std::string want = "$";
  // One `.value` for each `some` wrapper, so the error names the innermost `unit` object.
  for (int i = 0; i < 129; ++i) want += ".value";
  EXPECT_EQ(decoded.error(), "ABI_LIMIT: " + want + ": structure exceeds the ABI value depth limit");
}

// Wide inputs: the failing element is named, nothing recurses per element.
TEST(WideInputs, MillionElementArraysAndHostileNesting) {
  std::vector<Value> items(1'000'000, Value::from_int(7));
  // Only the last element is unsupported, so all the others are visited before the error and the
  // index must be 999999.
  items.back() = Value::from_float(0.5);
  Value big = Value::array(std::move(items));
  EXPECT_EQ(json_stringify(big).text, "JSON_UNSUPPORTED: $[999999]: float is not supported by JSON.stringify v1");
  EXPECT_EQ(canonical_abi_encode(big).error(), "ABI_UNSUPPORTED: $.items[999999]: `float` is not ABI-encodable in PW0");
  big.as_array().back() = Value::from_int(7);
  // One million digits, 999,999 commas and 2 brackets make 2,000,001 characters.
  EXPECT_EQ(json_stringify(big).text.size(), 2'000'001u);

  std::string text = R"({"$":"array","items":[)";
  // Every element but the first brings its own leading comma, because `i` is 0 only once.
  for (int i = 0; i < 100'000; ++i) text += i ? R"(,{"$":"int","value":"1"})" : R"({"$":"int","value":"1"})";
  text += "]}";
  auto decoded = canonical_abi_decode(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->as_array().size(), 100'000u);

  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Column 130 is the 130th opening bracket, so reading stops there instead of going through all
  // 100,000.
  EXPECT_EQ(canonical_abi_decode(deep).error(),
            "ABI_JSON: invalid JSON at line 1, column 130: JSON nesting exceeds the depth limit");
  EXPECT_EQ(ExternReplayStore::parse_jsonl("\n" + deep).error(),
            "extern replay line 2: invalid JSON at line 1, column 130: JSON nesting exceeds the depth limit");
}

// ---- Random round trips.

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Returns 0 to n - 1, so `n` must be at least 1 for the distribution's range to be valid.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  int64_t any_int() {
    // Half of the draws, on average, are the two extremes. Case 2 gives small numbers from -10 to
    // 10.
    switch (pick(4)) {
      case 0: return INT64_MIN;
      case 1: return INT64_MAX;
      case 2: return pick(21) - 10;
      // The shift binds tighter than `^`, so one 32-bit draw fills the high half and another the
      // low half.
      default: return static_cast<int64_t>(rng_()) << 32 ^ rng_();
    }
  }
  std::string text() {
    // The mix covers characters that JSON must escape and multi-byte UTF-8. Each piece is a
    // complete sequence, so joining them always gives valid UTF-8. The array size must match the
    // `pick(12)` below.
    static const char* const pieces[] = {"a", "Z", "\"", "\\", "\n", "\t", "\x01", "é", "😀", " ", "/", "{"};
    std::string s;
    for (int n = pick(5); n > 0; --n) s += pieces[pick(12)];
    return s;
  }
  // A value that has an envelope, at most `depth` levels deep.
  Value envelope_value(int depth) {
    // At depth 0 only cases 0 to 6 can be drawn, so those must stay free of recursion; this is
    // what ends the generation. Numbers 9 and 10 share a case, and 14 and 15 both reach the
    // default.
    int k = pick(depth > 0 ? 16 : 7);
    switch (k) {
      case 0: return Value::from_int(any_int());
      case 1: return Value::from_bool(pick(2));
      case 2: return Value::str(text());
      case 3: return pick(3) == 0 ? Value::unit() : pick(2) ? Value::null() : Value::none();
      case 4: {
        std::vector<uint8_t> b;
        for (int n = pick(4); n > 0; --n) b.push_back(static_cast<uint8_t>(rng_()));
        return Value::bytes(b);
      }
      // These spellings could be lost in a numeric type, 1.50 becoming 1.5 and -0 becoming 0, so
      // they test that the number's text survives.
      case 5: return Value::json(data::JsonValue::number(pick(2) ? "1.50" : "-0"));
      case 6: return Value::json(data::JsonValue::object({{text(), data::JsonValue::string(text())}}));
      case 7: return Value::some(envelope_value(depth - 1));
      case 8: return pick(2) ? Value::ok(envelope_value(depth - 1)) : Value::err(envelope_value(depth - 1));
      case 9:
      case 10: {
        std::vector<Value> items;
        for (int n = pick(4); n > 0; --n) items.push_back(envelope_value(depth - 1));
        return Value::array(std::move(items));
      }
      // Passes `depth` unreduced because `fields` lowers it itself for each member.
      case 11: return Value::record(fields(depth));
      case 12: {
        auto f = fields(depth);
        return Value::nominal_record(Text(text()), std::move(f));
      }
      case 13: {
        std::vector<Value> payloads;
        for (int n = pick(3); n > 0; --n) payloads.push_back(envelope_value(depth - 1));
        return Value::enum_value(Text("E" + text()), Text(), Text(text()), static_cast<uint32_t>(rng_()),
                                 std::move(payloads));
      }
      default: return Value::newtype(Text(text()), envelope_value(depth - 1));
    }
  }
  std::vector<Field> fields(int depth) {
    std::vector<Field> out;
    for (int n = pick(4); n > 0; --n) {
      // None of the text pieces contains a digit and `n` differs each time, so the suffix alone
      // keeps the names apart, even when the random part is empty.
      std::string name = text() + std::to_string(n);  // distinct names
      out.push_back({Text(name), envelope_value(depth - 1)});
    }
    return out;
  }

  // A schema and a value of it that JSON.stringify can write.
  std::pair<SchemaRef, Value> typed(int depth) {
    // As in `envelope_value`, depth 0 is limited to the cases that do not recurse, here 0 to 3.
    int k = pick(depth > 0 ? 12 : 4);
    switch (k) {
      case 0: return {Schema::scalar(SchemaKind::Int), Value::from_int(any_int())};
      case 1: return {Schema::scalar(SchemaKind::Str), Value::str(text())};
      case 2: return {Schema::scalar(SchemaKind::Bool), Value::from_bool(pick(2))};
      case 3: return pick(2) ? std::pair{Schema::scalar(SchemaKind::Unit), Value::unit()}
                             : std::pair{Schema::scalar(SchemaKind::Null), Value::null()};
      case 4: {
        auto [s, v] = typed(depth - 1);
        // An option around what writes `null` cannot come back as `Some`.
        if (json_stringify(v).text == "null")
          return {Schema::option(Schema::scalar(SchemaKind::Int)), Value::none()};
        return {Schema::option(s), pick(3) ? Value::some(v) : Value::none()};
      }
      case 5: {
        auto [s, v] = typed(depth - 1);
        // One element only, since `s` describes `v` and a second draw could come with a different
        // schema.
        std::vector<Value> items{v};
        return {Schema::array(s), Value::array(std::move(items))};
      }
      case 6: {
        // Maps come back in key order: build them so.
        auto [s, v] = typed(depth - 1);
        OrderedMap m;
        m.insert(*canonical_key(Value::str("a" + text())), v);
        return {Schema::map(s), Value::new_map(std::move(m))};
      }
      case 7:
      case 8: {
        // Schema fields and value fields are appended in the same pass, so names, order and types
        // agree. With two fields the order is `f2`, `f1`.
        std::vector<SchemaField> sf;
        std::vector<Field> vf;
        for (int n = pick(3); n > 0; --n) {
          auto [s, v] = typed(depth - 1);
          std::string name = "f" + std::to_string(n);
          sf.push_back({name, s, std::nullopt});
          vf.push_back({Text(name), v});
        }
        if (k == 7) return {Schema::struct_record(std::move(sf)), Value::record(std::move(vf))};
        // The nominal name must be the same in the schema and in the value for the round trip to
        // compare equal.
        return {Schema::record("R", std::move(sf)), Value::nominal_record(Text("R"), std::move(vf))};
      }
      case 9: {
        auto [s, v] = typed(depth - 1);
        return {Schema::newtype("N", s), Value::newtype(Text("N"), v)};
      }
      case 10: {
        auto [s, v] = typed(depth - 1);
        // Variant names and numbers must match those used in the values below: `Empty` is 0
        // without payloads, `Full` is 1 with one payload of schema `s`.
        std::vector<SchemaVariant> variants{{"Empty", 0, {}}, {"Full", 1, {s}}};
        Value e = pick(2) ? Value::enum_value(Text("E"), Text(), Text("Full"), 1, {v})
                          : Value::enum_value(Text("E"), Text(), Text("Empty"), 0, {});
        return {Schema::enumeration("E", std::move(variants)), e};
      }
      default:
        return {Schema::scalar(SchemaKind::Json),
                Value::json(data::JsonValue::array({data::JsonValue::number("1.0e5"), data::JsonValue::string(text())}))};
    }
  }

 private:
  // Every draw advances this state, so adding or removing one changes all later values for a given
  // seed.
  std::mt19937 rng_;
};

TEST(RoundTrip, EnvelopeTextDecodesToAValueThatRendersAlike) {
  Gen gen(20261212);
  for (int i = 0; i < 2000; ++i) {
    Value v = gen.envelope_value(6);
    auto text = canonical_abi_encode(v);
    ASSERT_TRUE(text) << text.error();
    auto back = canonical_abi_decode(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(render(*back), render(v)) << *text;
    // Encoding the decoded value must reproduce the text exactly, which also catches differences
    // that rendering may not show.
    EXPECT_EQ(*canonical_abi_encode(*back), *text);
  }
}

TEST(RoundTrip, ParseAsOfStringifyGivesTheValueBack) {
  Gen gen(7);
  for (int i = 0; i < 2000; ++i) {
    auto [schema, v] = gen.typed(6);
    JsonText text = json_stringify(v);
    ASSERT_TRUE(text.ok) << text.text;
    auto back = builtin_json_parse_as(Value::str(text.text), *schema, Span{});
    ASSERT_TRUE(back);
    // The check above covers the runtime error; this one covers a decode failure reported as an
    // err value.
    ASSERT_TRUE(back->is(ValueTag::Ok)) << render(back->inner()) << "\n" << text.text;
    EXPECT_TRUE(same_value(back->inner(), v)) << text.text << "\n" << testing::debug_text(back->inner()) << "\n"
                                              << testing::debug_text(v);
  }
}

// The builtin writes into a buffer kept between calls; whatever came before
// (a failure part-way, a text large enough to let the buffer go), every call
// answers exactly what a fresh encoding does.
TEST(RoundTrip, StringifyAnswersAlikeWhateverCameBefore) {
  Gen gen(31);
  std::vector<Value> values;
  for (int i = 0; i < 300; ++i) values.push_back(gen.envelope_value(5));
  values.insert(values.begin() + 150, Value::str(std::string((size_t{17} << 20), 'a')));
  // Placed directly after the 17 MiB string, so the builtin's next text is a short one full of
  // escapes. The last check relies on its index, 151.
  values.insert(values.begin() + 151, Value::str(std::string(40, '\x01') + "\"\\"));
  size_t failed = 0;
  for (const Value& v : values) {
    // `json_stringify` gives the reference answer for the builtin, for failures as well as
    // successes.
    JsonText want = json_stringify(v);
    Value got = builtin_json_stringify(v);
    ASSERT_TRUE(got.is(want.ok ? ValueTag::Ok : ValueTag::Err));
    ASSERT_EQ(got.inner().as_str(), want.text);
    failed += !want.ok;
  }
  // With 302 values, between 31 and 271 must fail. This keeps a real mix of failures and
  // successes, so that each kind has a chance to follow the other.
  EXPECT_GT(failed, 30u);
  EXPECT_LT(failed, values.size() - 30);
  std::string escaped = "\"";
  for (int i = 0; i < 40; ++i) escaped += "\\u0001";
  // Pins the literal text, since the loop above only compares the two functions with each other:
  // 40 six-character escapes, then the escaped quote and backslash, inside quotes.
  EXPECT_EQ(json_stringify(values[151]).text, escaped + "\\\"\\\\\"");
}

}  // namespace
}  // namespace quarn::value
