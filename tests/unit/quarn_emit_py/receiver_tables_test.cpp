// The builtin method tables of receiver calls as text: the String and Array
// parameter tables and renderers, the higher-order renderers, and the ties
// of every table to the builtin registry, the runtime module and the names
// emitted programs import.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_emit_py/emit_py.h"
#include "quarn_emit_py/namespace_calls.h"
#include "quarn_emit_py/receiver_tables.h"

namespace quarn::emit_py {
namespace {

const diag::Span kSpan{diag::FileId{0}, 12, 30};

std::string params_of(std::optional<std::span<const std::string_view>> params) {
  if (!params) return "none";
  std::string out = "[";
  for (size_t i = 0; i < params->size(); ++i) out += (i ? " " : "") + std::string((*params)[i]);
  return out + "]";
}

TEST(ReceiverTables, StringAndArrayParameterLists) {
  struct Row {
    const char* method;
    const char* string_params;
    const char* array_params;
  };
  const Row rows[] = {
      {"contains", "[sub]", "none"},           // a String method, not an Array one
      {"indexOf", "[sub]", "[x]"},             // in both, named differently
      {"slice", "[start end]", "[start end]"}, // in both, named alike
      {"length", "none", "none"},
      {"isEmpty", "none", "none"},
      {"codePointAt", "none", "none"},
      {"get", "none", "[i]"},
      {"trimStart", "[]", "none"},  // no parameters is not no method
      {"trimEnd", "[]", "none"},
      {"replace", "[old new]", "none"},
      {"insert", "none", "[index value]"},
      {"Trim", "none", "none"},  // names are compared exactly
      {"trim ", "none", "none"},
      {"", "none", "none"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(params_of(string_receiver_params(r.method)), r.string_params) << r.method;
    EXPECT_EQ(params_of(array_receiver_params(r.method)), r.array_params) << r.method;
  }
}

TEST(ReceiverTables, ArrayMethodsThatReturnUnit) {
  for (const char* m : {"push", "insert", "sort", "clear", "reverse"}) EXPECT_TRUE(array_receiver_returns_unit(m)) << m;
  for (const char* m : {"pop", "removeAt", "sorted", "get", "join", "sortBy", "retain", "update", "trim", ""})
    EXPECT_FALSE(array_receiver_returns_unit(m)) << m;
}

// The texts of the renderers, the receiver text s or xs, argument texts a
// and b, the call spanning bytes 12 to 30 of file 0.
TEST(ReceiverTables, StringAndArrayRenderers) {
  struct Case {
    bool array;
    const char* method;
    std::vector<const char*> args;
    const char* want;  // null: the renderer gives none
  };
  const Case cases[] = {
      {false, "trim", {}, "qrn_string_trim(s, (0, 12, 30))"},
      {false, "trimStart", {}, "qrn_string_trim_start(s, (0, 12, 30))"},
      {false, "scalars", {}, "list(s)"},  // no span
      {false, "split", {"a"}, "qrn_string_split(s, a, (0, 12, 30))"},
      {false, "slice", {"a", "b"}, "qrn_string_slice(s, a, b, (0, 12, 30))"},
      {false, "lastIndexOf", {"a"}, "qrn_string_last_index_of(s, a, (0, 12, 30))"},
      {false, "replace", {"a", "b"}, "qrn_string_replace(s, a, b, (0, 12, 30))"},
      {false, "startsWith", {"a"}, "qrn_string_starts_with(s, a, (0, 12, 30))"},
      {false, "get", {"a"}, nullptr},
      {true, "get", {"a"}, "qrn_get(xs, a, (0, 12, 30))"},  // the shared lookup
      {true, "removeAt", {"a"}, "qrn_array_remove_at(xs, a, (0, 12, 30))"},
      {true, "insert", {"a", "b"}, "qrn_array_insert(xs, a, b, (0, 12, 30))"},
      {true, "slice", {"a", "b"}, "qrn_array_slice(xs, a, b, (0, 12, 30))"},
      {true, "sorted", {}, "qrn_array_sorted(xs, (0, 12, 30))"},
      {true, "contains", {"a"}, nullptr},
  };
  for (const Case& c : cases) {
    PyOut out;
    std::vector<Text> args(c.args.begin(), c.args.end());
    const bool rendered = c.array ? render_array_receiver_call(out, c.method, "xs", args, kSpan)
                                  : render_string_receiver_call(out, c.method, "s", args, kSpan);
    EXPECT_EQ(rendered, c.want != nullptr) << c.method;
    if (c.want) {
      EXPECT_EQ(out.text(), c.want) << c.method;
    }
  }
}

TEST(ReceiverTables, HigherOrderRenderers) {
  const auto render = [](auto renderer, std::vector<const char*> args, bool cooperative, diag::Span span) {
    PyOut out;
    std::vector<Text> texts(args.begin(), args.end());
    renderer(out, "xs", texts, span, cooperative);
    return out.text();
  };
  const diag::Span s4{diag::FileId{0}, 4, 20};
  EXPECT_EQ(render(render_array_filter_call_with_callback, {"f"}, false, s4), "qrn_array_filter(xs, f, (0, 4, 20))");
  EXPECT_EQ(render(render_array_filter_call_with_callback, {"f"}, true, s4),
            "(yield from qrn_array_filter__co(xs, f, (0, 4, 20)))");
  EXPECT_EQ(render(render_map_update_call_with_callback, {"k", "v", "g"}, false, {diag::FileId{0}, 1, 2}),
            "qrn_map_update(xs, k, v, g, (0, 1, 2))");
  EXPECT_EQ(render(render_array_reduce_call_with_callback, {"0", "g"}, false, {diag::FileId{1}, 0, 9}),
            "qrn_array_reduce(xs, 0, g, (1, 0, 9))");
  EXPECT_EQ(render(render_option_ok_or_else_call_with_callback, {"g"}, true, kSpan),
            "(yield from qrn_option_ok_or_else__co(xs, g, (0, 12, 30)))");
  // `okOr` has no twin: the same text in cooperative code.
  EXPECT_EQ(render(render_option_ok_or_call, {"e"}, true, kSpan), "qrn_option_ok_or(xs, e, (0, 12, 30))");

  // A receiver that is itself a cooperative form, and texts with commas and
  // parentheses, are placed unchanged.
  PyOut co;
  co.code("(yield from f__co(host))");
  PyOut out;
  const std::vector<Text> args = {Text("g(a, (b))")};
  render_result_flat_map_call_with_callback(out, co, args, kSpan, true);
  EXPECT_EQ(out.text(), "(yield from qrn_result_flat_map__co((yield from f__co(host)), g(a, (b)), (0, 12, 30)))");

  PyOut hof;
  const std::vector<Text> list = {"xs", "f", "(0, 1, 2)"};
  render_hof_call(hof, false, "qrn_array_map", "qrn_array_map__co", list);
  EXPECT_EQ(hof.text(), "qrn_array_map(xs, f, (0, 1, 2))");
}

// Every higher-order renderer: its routine with the receiver, the other
// texts in row order and the span; the twin's name is the routine's with
// "__co" after it.
TEST(ReceiverTables, EveryRendererCallsItsRoutineAndTwin) {
  const std::map<std::string, std::string> routine = {
      {"render_array_map_call_with_callback", "qrn_array_map(R, f, S)"},
      {"render_array_filter_call_with_callback", "qrn_array_filter(R, f, S)"},
      {"render_array_reduce_call_with_callback", "qrn_array_reduce(R, initial, f, S)"},
      {"render_array_retain_call_with_callback", "qrn_array_retain(R, f, S)"},
      {"render_array_sort_by_call_with_callback", "qrn_array_sort_by(R, f, S)"},
      {"render_array_sorted_by_call_with_callback", "qrn_array_sorted_by(R, f, S)"},
      {"render_map_filter_call_with_callback", "qrn_map_filter(R, f, S)"},
      {"render_map_map_values_call_with_callback", "qrn_map_map_values(R, f, S)"},
      {"render_map_update_call_with_callback", "qrn_map_update(R, k, initial, f, S)"},
      {"render_option_map_call_with_callback", "qrn_option_map(R, f, S)"},
      {"render_option_flat_map_call_with_callback", "qrn_option_flat_map(R, f, S)"},
      {"render_option_ok_or_else_call_with_callback", "qrn_option_ok_or_else(R, f, S)"},
      {"render_result_map_call_with_callback", "qrn_result_map(R, f, S)"},
      {"render_result_flat_map_call_with_callback", "qrn_result_flat_map(R, f, S)"},
      {"render_free_map_call_with_callback", "qrn_free_map(R, f, S)"},
      {"render_free_filter_call_with_callback", "qrn_free_filter(R, f, S)"},
      {"render_free_reduce_call_with_callback", "qrn_free_reduce(R, initial, f, S)"},
      {"render_option_ok_or_call", "qrn_option_ok_or(R, error, S)"},
  };
  ASSERT_EQ(callback_renderers().size(), routine.size());
  for (const CallbackRendererRow& r : callback_renderers()) {
    ASSERT_TRUE(routine.contains(std::string(r.function))) << r.function;
    EXPECT_EQ(r.form.text, routine.at(std::string(r.function)));
    EXPECT_EQ(r.form.twin, r.function != "render_option_ok_or_call") << r.function;
  }
}

// ---- the tables against each other, the registry and the runtime

struct FormUse {
  std::string table;
  std::string name;
  const CallForm* form;
  size_t params;
};

std::vector<FormUse> every_form() {
  std::vector<FormUse> out;
  const auto add = [&](const char* table, std::span<const MethodRow> rows) {
    for (const MethodRow& r : rows) out.push_back({table, std::string(r.name), &r.form, r.params.size()});
  };
  add("string", string_method_table());
  add("array", array_method_table());
  add("receiver", receiver_method_table());
  add("mutating", receiver_mutating_method_table());
  add("callback", callback_method_table());
  add("optional", optional_method_table());
  for (const CallbackRendererRow& r : callback_renderers())
    out.push_back({"renderer", std::string(r.function), &r.form, r.params.size()});
  for (const PositionalRow& r : positional_form_table())
    out.push_back({"positional", std::string(r.name), &r.form, r.count});
  for (const NamespaceRow& r : namespace_builtin_rows())
    out.push_back({"namespace", std::string(r.ns) + "." + std::string(r.member), &r.form, r.params.size()});
  return out;
}

// Each form reads as a call of its routine: every parameter exactly once,
// and nothing but R, S, M, parameters, `host` and integers in it.
TEST(ReceiverTables, EveryFormUsesItsParametersOnce) {
  for (const FormUse& u : every_form()) {
    SCOPED_TRACE(u.table + " " + u.name + ": " + std::string(u.form->text));
    EXPECT_FALSE(u.form->routine.empty());
    std::vector<int> uses(u.params, 0);
    for (const CallHole& h : u.form->holes) {
      if (h.kind == CallHole::Kind::Param && h.param < uses.size()) ++uses[h.param];
      if (h.kind == CallHole::Kind::Literal) {
        EXPECT_TRUE(h.literal == "host" || h.literal == "0") << "unknown token " << h.literal;
      }
    }
    for (int n : uses) EXPECT_EQ(n, 1);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every routine a table writes is defined by the runtime module and imported
// by every emitted program.
TEST(ReceiverTables, EveryRoutineIsInTheRuntimeAndImported) {
  const std::string runtime =
      read_file(std::filesystem::path(QUARN_SOURCE_DIR) / "runtime" / "python" / "quarn_py_rt.py");
  ASSERT_FALSE(runtime.empty());
  std::set<std::string> defined;
  static const std::regex kDef(R"((?:^|\n)def (qrn_\w+)\()");
  static const std::regex kAssign(R"((?:^|\n)(qrn_\w+)(?:, (qrn_\w+))? = )");
  for (auto it = std::sregex_iterator(runtime.begin(), runtime.end(), kDef); it != std::sregex_iterator(); ++it)
    defined.insert((*it)[1]);
  for (auto it = std::sregex_iterator(runtime.begin(), runtime.end(), kAssign); it != std::sregex_iterator(); ++it) {
    defined.insert((*it)[1]);
    if ((*it)[2].matched) defined.insert((*it)[2]);
  }
  std::set<std::string> imported;
  for (const char* section : {"runtime imports", "library imports"}) {
    const std::string text(program_frame(section));
    static const std::regex kName(R"(\b(qrn_\w+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kName); it != std::sregex_iterator(); ++it)
      imported.insert((*it)[1]);
  }
  for (const FormUse& u : every_form()) {
    const std::string routine(u.form->routine);
    if (routine == "list") continue;  // Python's own
    std::vector<std::string> names = {routine};
    if (u.form->twin) names.push_back(routine + "__co");
    for (const std::string& name : names) {
      EXPECT_TRUE(defined.contains(name)) << name << " (" << u.table << " " << u.name << ") is not in the runtime";
      EXPECT_TRUE(imported.contains(name)) << name << " (" << u.table << " " << u.name << ") is not imported";
    }
  }
  for (const char* name : {"qrn_wrap_optional", "qrn_wrap_optional_unit", "qrn_json_decode", "qrn_json_parse_as",
                           "qrn_set_of", "qrn_spread_values", "qrn_call_order_fault",
                           "qrn_nonvariadic_static_spread_call"}) {
    EXPECT_TRUE(defined.contains(name)) << name;
    EXPECT_TRUE(imported.contains(name)) << name;
  }
}

// The rows' parameter names are the registry's names of the same builtins,
// except where the Python target binds differently on purpose.
TEST(ReceiverTables, ParameterNamesAreTheRegistrys) {
  // (owner, spelling) -> parameter names, as bound on a receiver: the array
  // forms of the free `map`, `filter` and `reduce` leave out `xs`.
  std::map<std::pair<std::string, std::string>, std::string> registry;
#define QUARN_BUILTIN(kind, form, owner, spelling, min, max, markers, params)                           \
  if (std::string_view(#form) == "Method" || std::string_view(#form) == "Static")                      \
    registry[{owner, spelling}] = params;                                                               \
  else if (std::string_view(markers).find('x') != std::string_view::npos)                               \
    registry[{"Array", spelling}] = std::string(params).substr(std::string(params).find(' ') + 1);
#include "quarn_value/builtins.def"
  const auto joined = [](const std::vector<std::string_view>& names) {
    std::string out;
    for (std::string_view n : names) out += (out.empty() ? "" : " ") + std::string(n);
    return out;
  };
  const auto expect_registry = [&](std::string owner, std::string_view name, const std::vector<std::string_view>& p) {
    const auto it = registry.find({owner, std::string(name)});
    ASSERT_NE(it, registry.end()) << owner << "." << name << " is not in the registry";
    EXPECT_EQ(joined(p), it->second) << owner << "." << name;
  };
  for (const MethodRow& r : string_method_table()) expect_registry("string", r.name, r.params);
  for (const MethodRow& r : array_method_table()) expect_registry("Array", r.name, r.params);
  for (const MethodRow& r : receiver_method_table()) expect_registry(std::string(r.owner), r.name, r.params);
  for (const MethodRow& r : receiver_mutating_method_table()) expect_registry(std::string(r.owner), r.name, r.params);
  for (const MethodRow& r : callback_method_table()) expect_registry(std::string(r.owner), r.name, r.params);
  for (const MethodRow& r : optional_method_table()) expect_registry(std::string(r.owner), r.name, r.params);
  for (const NamespaceRow& r : namespace_builtin_rows()) {
    const auto it = registry.find({std::string(r.ns), std::string(r.member)});
    ASSERT_NE(it, registry.end()) << r.ns << "." << r.member;
    // `ByteBuffer.allocate` with one argument binds its first parameter only.
    EXPECT_TRUE(it->second.starts_with(joined(r.params))) << r.ns << "." << r.member;
    if (r.count < 0) {
      EXPECT_EQ(joined(r.params), it->second) << r.ns << "." << r.member;
    }
  }
  // Where the Python target differs from the registry: `split` outside the
  // String path serves regular expressions as well and binds `sep` there,
  // which the registry calls `text`.
  EXPECT_EQ(joined(receiver_method_rows("split").front().params), "sep");
  EXPECT_EQ((registry[{"Regex", "split"}]), "text");
}

// The rows of one name stand together in every table, so each name's rows
// are found whole by their lookup.
TEST(ReceiverTables, RowsOfOneNameAreFoundTogether) {
  const auto check = [](const char* table, auto rows, auto lookup) {
    std::map<std::string_view, size_t> count;
    for (const auto& r : rows) ++count[r.name];
    for (const auto& [name, n] : count) EXPECT_EQ(lookup(name).size(), n) << table << " " << name;
  };
  check("receiver", receiver_method_table(), [](std::string_view n) { return receiver_method_rows(n); });
  check("callback", callback_method_table(), [](std::string_view n) { return callback_method_rows(n); });
  check("mutating", receiver_mutating_method_table(),
        [](std::string_view n) { return receiver_mutating_method_rows(n); });
  check("positional", positional_form_table(), [](std::string_view n) { return positional_rows(n); });
  EXPECT_EQ(receiver_method_rows("get").size(), 5u);
  EXPECT_EQ(callback_method_rows("map").size(), 3u);
  EXPECT_TRUE(receiver_method_rows("find").empty());
  EXPECT_TRUE(receiver_builtin_method_listed("remove"));
  EXPECT_TRUE(receiver_builtin_method_listed("trimEnd"));
  for (const char* other : {"atLeast", "atMost", "find", "findAll", "scheme", "host", "query", "fragment", "toIso",
                            "parent", "Map", "sortby"})
    EXPECT_FALSE(receiver_builtin_method_listed(other)) << other;
}

}  // namespace
}  // namespace quarn::emit_py
