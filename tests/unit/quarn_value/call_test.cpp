// The host defaults, the run context's call depth and the callable defaults.
#include <gtest/gtest.h>

#include <map>

#include "quarn_value/call.h"

namespace quarn::value {
namespace {

// A host with only the required operations; the file table is a map.
class MinimalHost : public Host {
 public:
  std::map<std::string, std::string> files;
  // Tests read this table to see whether a handle was closed: an entry stays until close erases
  // it.
  std::map<uint64_t, std::string> open_handles;
  bool fail_reads = false;
  std::vector<std::string> printed;

  void print(std::string_view line) override { printed.emplace_back(line); }
  // Copies the contents into the handle table, so a later change to files does not reach an open
  // handle. Ids start at 1 and are not reused; a missing path takes no id.
  Expected<ResourceId, std::string> open(std::string_view path) override {
    auto it = files.find(std::string(path));
    if (it == files.end()) return unexpected(std::string("no such file: ") + std::string(path));
    uint64_t id = next_++;
    open_handles[id] = it->second;
    return ResourceId{id};
  }
  Expected<std::string, std::string> read(ResourceId h) override {
    // Fails without touching the handle, which stays open until the caller closes it.
    if (fail_reads) return unexpected(std::string("read failed"));
    return open_handles.at(h.value);
  }
  // Discards the data and reports success.
  Expected<void, std::string> write(ResourceId, std::string_view) override { return {}; }
  void close(ResourceId h) override { open_handles.erase(h.value); }
  uint64_t now_millis() override { return 0; }
  void defer_error(std::string_view) override {}

 private:
  uint64_t next_ = 1;
};

TEST(Host, DefaultsOfAMinimalHost) {
  MinimalHost host;
  EXPECT_EQ(host.input().value(), "");
  auto w = host.write_bytes("out.bin", std::vector<uint8_t>{1});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "FS.writeBytes is not supported by this host");
  auto l = host.list_dir(".");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "FS.list is not supported by this host");
  auto e = host.extern_call("m", "f", {});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "extern replay for `m.f` is not available on this host");
}

TEST(Host, ReadBytesGoesThroughOpenReadAndClose) {
  MinimalHost host;
  // The byte 0xff is not valid UTF-8, so this also checks that the contents arrive as raw bytes.
  host.files["a.txt"] = "hi\xff";
  auto ok = host.read_bytes("a.txt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<uint8_t>{'h', 'i', 0xff}));
  EXPECT_TRUE(host.open_handles.empty());
  // Here open itself fails, so there is no handle to close and its message comes back unchanged.
  auto missing = host.read_bytes("b.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such file: b.txt");
  host.fail_reads = true;
  auto failed = host.read_bytes("a.txt");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "read failed");
  EXPECT_TRUE(host.open_handles.empty()) << "the handle is closed even when read fails";
}

TEST(RtCx, CopiesShareOneDepthAndGuardsRestoreIt) {
  RtCx cx = RtCx::create(std::make_shared<MinimalHost>());
  RtCx copy = cx;
  EXPECT_EQ(cx.call_depth(), 0u);
  {
    auto g1 = cx.enter_call();
    auto g2 = copy.enter_call();
    EXPECT_EQ(cx.call_depth(), 2u);
    // The move hands over the duty to release. If the emptied g2 also released, the depth would
    // drop to 1 here.
    auto moved = std::move(g2);
    EXPECT_EQ(copy.call_depth(), 2u);
  }
  EXPECT_EQ(cx.call_depth(), 0u);
  {
    auto g = cx.enter_call();
    // Resets the counter under a live guard, so the guard's release at the end of the block finds
    // 0 and must not wrap the unsigned depth.
    cx.set_call_depth(0);
  }
  EXPECT_EQ(cx.call_depth(), 0u) << "a release at depth 0 leaves 0";
  cx.host().print("x");
  EXPECT_EQ(static_cast<MinimalHost&>(cx.host()).printed.size(), 1u);
}

TEST(RtCx, ThousandNestedCallsRunAndTheNextStops) {
  RtCx cx = RtCx::create(std::make_shared<MinimalHost>());
  const Span call{diag::FileId{2}, 10, 20};
  // The second round would be refused early if the first had left any depth behind.
  for (int round = 0; round < 2; ++round) {
    std::vector<CallDepthGuard> active;
    for (uint32_t i = 0; i < CALL_DEPTH_LIMIT; ++i) {
      auto g = enter_user_call(cx, call);
      ASSERT_TRUE(g) << i;
      // The guard must outlive the iteration; left in g, it would release at once and the depth
      // would never climb.
      active.push_back(std::move(*g));
    }
    // Indexes 0 to 999 were accepted, so this is call 1001.
    auto refused = enter_user_call(cx, call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), recursion_fault(call));
    EXPECT_EQ(refused.error().message, "call depth exceeded the recursion limit of 1000");
    EXPECT_EQ(cx.call_depth(), CALL_DEPTH_LIMIT) << "a refused call does not count";
    active.clear();
    EXPECT_EQ(cx.call_depth(), 0u) << "unwinding restores the full depth for later calls";
  }
}

// A suspended call that holds a depth guard per nested call, as an arm of a
// `concurrent` block does while it waits.
struct NestedCalls : CallTask {
  // These release when the task is destroyed, each lowering whatever depth is installed at that
  // moment.
  std::vector<CallDepthGuard> guards;
  // An empty result means still waiting, so this task never finishes and holds its guards until it
  // is dropped.
  std::optional<CallResult> resume() override { return std::nullopt; }
};

TEST(RtCx, AnAbandonedArmLeavesTheAmbientDepthUnchanged) {
  RtCx cx = RtCx::create(std::make_shared<MinimalHost>());
  auto outer1 = cx.enter_call();
  auto outer2 = cx.enter_call();
  auto outer3 = cx.enter_call();
  const uint32_t ambient = cx.call_depth();
  uint32_t arm_depth = ambient;  // saved when the arm starts

  // Resume the arm: install its depth, run it 5 calls deep, save, restore.
  auto task = std::make_unique<NestedCalls>();
  // The counter is shared, so the arm's depth has to be installed before its guards are taken:
  // five calls raise it from 3 to 8.
  cx.set_call_depth(arm_depth);
  for (int i = 0; i < 5; ++i) task->guards.push_back(cx.enter_call());
  CallFuture pending = CallFuture::suspended(std::move(task));
  EXPECT_FALSE(pending.resume());
  arm_depth = cx.call_depth();
  // Puts back 3, so that code outside the arm does not count the arm's five suspended calls as its
  // own.
  cx.set_call_depth(ambient);
  EXPECT_EQ(arm_depth, ambient + 5);

  // Abandon it with its own depth installed, then restore the ambient one.
  cx.set_call_depth(arm_depth);
  // The assignment destroys the suspended task and its five guards, taking 8 down to 3. With the
  // ambient 3 still installed, the same releases would stop at 0 and lose the three outer calls.
  pending = CallFuture::ready(Value::unit());
  EXPECT_EQ(cx.call_depth(), ambient) << "the arm's guards lowered the arm's counter";
  cx.set_call_depth(ambient);
  EXPECT_EQ(cx.call_depth(), 3u);
}

class Bare : public QrnCall {
 public:
  std::string debug_description() const override { return "Bare"; }
  std::optional<std::string_view> name() const override { return std::nullopt; }
  // Returns the number of arguments, so the caller can see that they all arrived.
  CallFuture call(RtCx, std::vector<Value> args) const override {
    return CallFuture::ready(Value::from_int(static_cast<int64_t>(args.size())));
  }
  size_t arity() const override { return 2; }
  std::optional<std::string_view> param_name(size_t n) const override {
    if (n == 0) return "a";
    if (n == 1) return "b";
    return std::nullopt;
  }
};

TEST(QrnCall, DefaultsDeclareNothing) {
  Value f = Value::closure(Rc<Bare>::make());
  // The reference points into the closure held by f, so f has to outlive c.
  QrnCall& c = f.as_callable();
  RtCx cx = RtCx::create(std::make_shared<MinimalHost>());
  // Position 2 lies past the arity of 2, so out-of-range queries are covered as well.
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_FALSE(c.has_param_default(n));
    EXPECT_FALSE(c.param_default(n, cx));
  }
  EXPECT_FALSE(c.is_variadic());
  EXPECT_EQ(c.param_name(2), std::nullopt);
  EXPECT_NE(c.as_any<Bare>(), nullptr);
  // A ready future answers on the first resume. The outer optional says whether the call finished,
  // the inner result whether it succeeded.
  auto result = c.call(cx, {Value::unit(), Value::unit()}).resume();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->as_int(), 2);
  EXPECT_EQ(f.kind(), "function");
}

}  // namespace
}  // namespace quarn::value
