// The emission context: scopes and their ids, temporaries, the names of new
// and assigned bindings, and the small queries the writers ask.
#include "emit_py_fixture.h"

namespace quarn::emit_py {
namespace {

TEST(EmissionContext, ScopeIdsAndTemporaries) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  EXPECT_EQ(ctx.scopes.size(), 1u);
  // Two lists are kept in step: `scopes` holds the bindings and `scope_ids` the number each open
  // scope got from `next_scope_id`.
  EXPECT_EQ(ctx.scope_ids, std::vector<uint32_t>{0});
  EXPECT_EQ(ctx.next_scope_id, 1u);
  ctx.push_scope();
  ctx.push_scope();
  EXPECT_EQ(ctx.scope_ids, (std::vector<uint32_t>{0, 1, 2}));
  ctx.pop_scope();
  ctx.pop_scope();
  ctx.pop_scope();  // the only scope: a fresh one with id 0 takes its place
  EXPECT_EQ(ctx.scopes.size(), 1u);
  EXPECT_EQ(ctx.scope_ids, std::vector<uint32_t>{0});
  ctx.push_scope();
  // Popping does not wind the counter back: 1 and 2 were used by the first two pushes, so this
  // push gets 3.
  EXPECT_EQ(ctx.scope_ids.back(), 3u);  // ids are never handed out twice
  EXPECT_EQ(ctx.fresh_temp("value"), "__qrn_value_0");
  EXPECT_EQ(ctx.fresh_temp("value"), "__qrn_value_1");
  // One counter serves all labels, so `arg` continues at 2 after the two `value` names.
  EXPECT_EQ(ctx.fresh_temp("arg"), "__qrn_arg_2");
}

TEST(EmissionContext, NewBindingNamesShadowWithTheScopeId) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  FunctionInfo x;
  x.py_name = "_q_78";
  x.cooperative_py_name = "_q_78__co";
  x.declared = true;
  ctx.register_function_info("x", x);
  // At module level the mangled name, even with a function of the name.
  EXPECT_EQ(ctx.new_binding_py_name("x"), "_q_78");
  // Three pushes take ids 1, 2 and 3. The suffix below is the id of the innermost scope, not a
  // count of the shadowed names.
  ctx.push_scope();
  ctx.push_scope();
  ctx.push_scope();
  EXPECT_EQ(ctx.scope_ids.back(), 3u);
  EXPECT_EQ(ctx.new_binding_py_name("x"), "_q_78__s3");  // shadows the function
  EXPECT_EQ(ctx.new_binding_py_name("y"), "_q_79");
  ctx.register_binding("y");
  EXPECT_EQ(ctx.new_binding_py_name("y"), "_q_79");  // repeats the same scope's name
  ctx.push_scope();
  EXPECT_EQ(ctx.new_binding_py_name("y"), "_q_79__s4");  // shadows an outer binding
}

TEST(EmissionContext, AssignmentTargetsAtModuleLevelGoThroughTheGlobals) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  ctx.register_binding("x");
  ctx.set_binding_py_name("x", "_q_78");
  // Module code is emitted inside Python's `run`, where a plain assignment would bind a local that
  // the separately defined functions could not read. Writing through `globals()` avoids that.
  EXPECT_EQ(ctx.assignment_target_py_name("x"), "globals()[\"_q_78\"]");
  EXPECT_EQ(ctx.new_binding_target_py_name(1, "_q_78"), "globals()[\"_q_78\"]");
  ctx.push_scope();
  ctx.register_binding("x");
  ctx.set_binding_py_name("x", "_q_78__s1");
  EXPECT_EQ(ctx.assignment_target_py_name("x"), "_q_78__s1");
  EXPECT_EQ(ctx.new_binding_target_py_name(2, "_q_78__s1"), "_q_78__s1");
  // A name without a binding is no error here: its plain mangled form comes back.
  EXPECT_EQ(ctx.assignment_target_py_name("nowhere"), "_q_6e6f7768657265");
}

TEST(EmissionContext, BindingPyNameFallsBackToTheModuleValueTable) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  ctx.module_value_names.emplace("v", "_qrn_mod__q_6d___q_76");
  ctx.register_binding("v");
  ctx.set_binding_py_name("v", "_q_76");
  ctx.push_scope();
  // The lookup stops at this inner binding. With no name set on it, the answer comes from
  // `module_value_names`, not from the outer binding's `_q_76`.
  ctx.register_binding("v");  // no Python name of its own
  EXPECT_EQ(ctx.binding_py_name("v"), "_qrn_mod__q_6d___q_76");
  EXPECT_EQ(ctx.binding_py_name("w"), std::nullopt);
}

TEST(EmissionContext, StaticIndexes) {
  // Parentheses are looked through, but a sign of either kind disqualifies the index. The limit is
  // that of `uint64_t`: 2^64 - 1 is accepted and 2^64 gives `nullopt` instead of an error.
  struct {
    std::string source;
    std::optional<uint64_t> want;
  } cases[] = {{"((7))", 7},
               {"-1", std::nullopt},
               {"+7", std::nullopt},
               {"x", std::nullopt},
               {"1.5", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) {
    Fixture f(c.source);
    EXPECT_EQ(f.ctx.static_usize_index(f.last()), c.want) << c.source;
  }
}

TEST(EmissionContext, ReceiverMethodInfoOnlyWhenEveryMethodOfTheNameAgrees) {
  Fixture f("1");
  Ctx& ctx = f.ctx;
  const auto method = [](std::string param) {
    FunctionInfo info;
    // The parameter name goes into both `py_name` and `params`, so `method("a")` and `method("b")`
    // differ in both.
    info.py_name = "__qrn_method_" + param;
    info.params = {FunctionParamInfo{"self", "_q_73656c66", false, false},
                   FunctionParamInfo{param, mangle(param), false, false}};
    return info;
  };
  ctx.register_receiver_method_info("m", method("a"));
  ctx.register_receiver_method_info("m", method("a"));
  ASSERT_NE(ctx.receiver_method_info("m"), nullptr);
  EXPECT_EQ(ctx.receiver_method_info("m")->py_name, "__qrn_method_a");
  // A single differing registration withdraws the answer for `m`. Callers get the same null for
  // conflicting methods as for a name that was not registered.
  ctx.register_receiver_method_info("m", method("b"));
  EXPECT_EQ(ctx.receiver_method_info("m"), nullptr);
  EXPECT_EQ(ctx.receiver_method_info("n"), nullptr);
}

TEST(EmissionContext, BindingNameOfPatterns) {
  // The two earlier lines take 10 and 15 characters, so the third starts at 25 and its pattern,
  // after `let `, covers 29..35.
  Fixture f("let x = 1\nlet y: int = 2\nlet [a, b] = [1, 2]");
  const auto& items = f.program().items;
  EXPECT_EQ(f.ctx.binding_name(items[0].kind.get<syntax::StmtKind::Let>().pattern), "x");
  EXPECT_EQ(f.ctx.binding_name(items[1].kind.get<syntax::StmtKind::Let>().pattern), "y");
  try {
    f.ctx.binding_name(items[2].kind.get<syntax::StmtKind::Let>().pattern);
    ADD_FAILURE() << "a list pattern has no binding name";
  } catch (Stop& stop) {
    EXPECT_EQ(describe(stop.error), "QRN6PY0001: unsupported binding pattern at 29..35");
  }
}

}  // namespace
}  // namespace quarn::emit_py
