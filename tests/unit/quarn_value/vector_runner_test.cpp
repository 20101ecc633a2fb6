// Runs every row of the shared leaf-vector table (tests/vectors/*.jsonl):
// one test per file, one failure message per failing row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "quarn_data/json_parser.h"
#include "quarn_data/json_writer.h"
#include "quarn_value/builtins.h"
#include "quarn_value/compare.h"
#include "quarn_value/key.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"
#include "quarn_value/stop.h"
#include "quarn_value/transcript.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {
namespace {

Value str_list(std::span<const std::string_view> xs) {
  std::vector<Value> out;
  for (auto x : xs) out.push_back(Value::str(x));
  return Value::array(std::move(out));
}

Value opt(std::optional<Value> v) { return v ? Value::some(std::move(*v)) : Value::none(); }
Value opt_text(std::optional<std::string_view> s) { return s ? Value::some(Value::str(*s)) : Value::none(); }

Builtin builtin_arg(const Value& v) {
  auto k = builtin_from_name(v.as_str());
  if (!k) throw VectorError("unknown builtin " + std::string(v.as_str()));
  return *k;
}

Answer key_or_stop(const Value& v, std::function<Answer(Key)> then) {
  auto k = canonical_key(v);
  if (!k) return cmp_guard(k.error(), kSpan);
  return then(std::move(*k));
}

LeafTable core_leaves() {
  return {
      // Values and accessors.
      {"kind", [](auto& a) -> Answer { need(a, 1); return Value::str(a[0].kind()); }},
      {"nominal_field",
       [](auto& a) -> Answer {
         need(a, 2);
         const Value* f = a[0].nominal_field(a[1].as_str());
         return opt(f ? std::optional(*f) : std::nullopt);
       }},
      {"is_nominal_record", [](auto& a) -> Answer { need(a, 2); return Value::from_bool(a[0].is_nominal_record(a[1].as_str())); }},
      {"nominal_id", [](auto& a) -> Answer { need(a, 1); return opt_text(a[0].nominal_id()); }},
      {"method_dispatch_id", [](auto& a) -> Answer { need(a, 1); return opt_text(a[0].method_dispatch_id()); }},
      {"is_newtype", [](auto& a) -> Answer { need(a, 2); return Value::from_bool(a[0].is_newtype(a[1].as_str())); }},
      {"newtype_inner",
       [](auto& a) -> Answer {
         need(a, 1);
         const Value* v = a[0].newtype_inner();
         return opt(v ? std::optional(*v) : std::nullopt);
       }},
      // Stops.
      {"is_fault",
       [](auto& a) -> Answer {
         need(a, 1);
         std::string code(a[0].as_str());
         return Value::from_bool(fault(Code{code}, "", kSpan).is_fault());
       }},
      {"recursion_fault", [](auto& a) -> Answer { need(a, 0); return recursion_fault(kSpan); }},
      // Equality, ordering, sorting.
      {"values_equal",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = values_equal(a[0], a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::from_bool(*r);
       }},
      {"values_compare",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = values_compare(a[0], a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::str(*r == Ordering::Less ? "Less" : *r == Ordering::Equal ? "Equal" : "Greater");
       }},
      {"sort_values_stable",
       [](auto& a) -> Answer {
         need(a, 1);
         std::vector<Value> xs = a[0].as_array();
         auto r = sort_values_stable(xs, kSpan);
         if (!r) return r.error();
         return Value::array(std::move(xs));
       }},
      {"sorted_by_keys",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = sorted_by_keys(a[0].as_array(), a[1].as_array(), kSpan);
         if (!r) return r.error();
         return Value::array(std::move(*r));
       }},
      // Keys and the ordered collections.
      {"canonical_key",
       [](auto& a) -> Answer {
         need(a, 1);
         return key_or_stop(a[0], [](Key k) -> Answer { return key_to_value(k); });
       }},
      {"keys_equal",
       [](auto& a) -> Answer {
         need(a, 2);
         auto x = canonical_key(a[0]);
         if (!x) return cmp_guard(x.error(), kSpan);
         auto y = canonical_key(a[1]);
         if (!y) return cmp_guard(y.error(), kSpan);
         return Value::from_bool(keys_equal(*x, *y));
       }},
      {"map_insert",
       [](auto& a) -> Answer {
         need(a, 3);
         auto r = a[0].as_map().insert_value(a[1], a[2]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return a[0];
       }},
      {"map_try_insert",
       [](auto& a) -> Answer {
         need(a, 3);
         return key_or_stop(a[1], [&](Key k) -> Answer {
           bool inserted = a[0].as_map().try_insert(std::move(k), a[2]);
           return Value::array({Value::from_bool(inserted), a[0]});
         });
       }},
      {"map_get",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = a[0].as_map().get_value(a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return opt(*r);
       }},
      {"map_remove",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = a[0].as_map().remove_value(a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::array({opt(*r), a[0]});
       }},
      {"map_keys", [](auto& a) -> Answer { need(a, 1); return Value::array(a[0].as_map().keys()); }},
      {"map_values", [](auto& a) -> Answer { need(a, 1); return Value::array(a[0].as_map().values()); }},
      {"map_pairs",
       [](auto& a) -> Answer {
         need(a, 1);
         std::vector<Value> out;
         for (auto& [k, v] : a[0].as_map().pairs()) out.push_back(Value::array({k, v}));
         return Value::array(std::move(out));
       }},
      {"set_add",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = a[0].as_set().add_value(a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::array({Value::from_bool(*r), a[0]});
       }},
      {"set_contains",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = a[0].as_set().contains_value(a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::from_bool(*r);
       }},
      {"set_remove",
       [](auto& a) -> Answer {
         need(a, 2);
         auto r = a[0].as_set().remove_value(a[1]);
         if (!r) return cmp_guard(r.error(), kSpan);
         return Value::array({Value::from_bool(*r), a[0]});
       }},
      {"set_union", [](auto& a) -> Answer { need(a, 2); return Value::new_set(a[0].as_set().union_with(a[1].as_set())); }},
      {"set_intersection",
       [](auto& a) -> Answer { need(a, 2); return Value::new_set(a[0].as_set().intersection(a[1].as_set())); }},
      {"set_difference",
       [](auto& a) -> Answer { need(a, 2); return Value::new_set(a[0].as_set().difference(a[1].as_set())); }},
      // Rendering.
      {"render", [](auto& a) -> Answer { need(a, 1); return Value::str(render(a[0])); }},
      {"render_float", [](auto& a) -> Answer { need(a, 1); return Value::str(render_float(a[0].as_float())); }},
      // Transcripts.
      {"normalize_lf", [](auto& a) -> Answer { need(a, 1); return Value::str(normalize_lf(a[0].as_str())); }},
      {"same_text", [](auto& a) -> Answer { need(a, 2); return Value::from_bool(same_text(a[0].as_str(), a[1].as_str())); }},
      {"message_matches",
       [](auto& a) -> Answer { need(a, 2); return Value::from_bool(message_matches(a[0].as_str(), a[1].as_str())); }},
      {"transcript_lines",
       [](auto& a) -> Answer {
         need(a, 1);
         std::vector<Value> out;
         for (auto& line : transcript_lines(a[0].as_str())) out.push_back(Value::str(line));
         return Value::array(std::move(out));
       }},
      // The builtin registry.
      {"arity_range",
       [](auto& a) -> Answer {
         need(a, 1);
         ArityRange r = arity_range(builtin_arg(a[0]));
         return Value::array({Value::from_int(static_cast<int64_t>(r.min)),
                              r.max ? Value::from_int(static_cast<int64_t>(*r.max)) : Value::null()});
       }},
      {"builtin_param_names", [](auto& a) -> Answer { need(a, 1); return str_list(builtin_param_names(builtin_arg(a[0]))); }},
      {"builtin_bound_param_names",
       [](auto& a) -> Answer { need(a, 1); return str_list(builtin_bound_param_names(builtin_arg(a[0]))); }},
      {"builtin_default_arg",
       [](auto& a) -> Answer {
         need(a, 2);
         return opt(builtin_default_arg(builtin_arg(a[0]), static_cast<size_t>(a[1].as_int())));
       }},
      {"builtin_accepts_shape",
       [](auto& a) -> Answer {
         need(a, 3);
         return Value::from_bool(
             builtin_accepts_shape(builtin_arg(a[0]), static_cast<size_t>(a[1].as_int()), a[2].as_bool()));
       }},
      {"rounding_mode_variant",
       [](auto& a) -> Answer {
         need(a, 1);
         auto m = rounding_mode_variant(a[0].as_str());
         return opt(m ? std::optional(rounding_mode_value(*m)) : std::nullopt);
       }},
  };
}

const LeafTable& leaves() {
  static const LeafTable table = [] {
    LeafTable t = core_leaves();
    add_operation_leaves(t);
    add_data_leaves(t);
    add_json_envelope_leaves(t);
    add_codec_fs_leaves(t);
    add_text_format_leaves(t);
    add_stdlib_leaves(t);
    add_diag_leaves(t);
    return t;
  }();
  return table;
}

// Scripts the row's host: {"input": text, "files": [[path, text], ...],
// "read_errors": [[path, message], ...]} and the file members that
// script_file_host reads.
void script_host(const Json* spec) {
  row_host() = ScriptedHost();
  if (!spec) return;
  auto pairs = [](const Json* list, std::map<std::string, std::string>& into) {
    if (!list) return;
    for (const Json& p : list->items()) {
      if (p.items().size() != 2) throw VectorError("host lists hold [path, text] pairs");
      into[std::string(json_text(p.items()[0]))] = json_text(p.items()[1]);
    }
  };
  if (const Json* input = spec->find("input")) row_host().input_text = json_text(*input);
  pairs(spec->find("files"), row_host().files);
  pairs(spec->find("read_errors"), row_host().read_errors);
  script_file_host(*spec, row_host());
}

std::string stop_text(const RtError& e) { return std::string(e.code.text) + " \"" + e.message + "\""; }

// Calls the leaf of one row or script step and checks its answer against
// `expect` or `stop` when the step gives one; a step with neither must not
// stop. Returns an empty text when it holds, with the answered value in
// `result`.
// Calls the leaf of one row or script step; a row this runner cannot read
// throws VectorError.
Answer call_leaf(const Json& step, CellNames& names) {
  const Json* leaf_name = step.find("leaf");
  const Json* args_json = step.find("args");
  if (!leaf_name || !args_json) throw VectorError("a row needs `leaf` and `args`");
  auto it = leaves().find(std::string(json_text(*leaf_name)));
  if (it == leaves().end()) throw VectorError("unknown leaf `" + std::string(json_text(*leaf_name)) + "`");
  std::vector<Value> args;
  for (const Json& a : args_json->items()) args.push_back(decode_value(a, names));
  Answer got = it->second(args);
  if (!row_host().open_handles.empty()) throw VectorError("the leaf left a host handle open");
  return got;
}

std::string check_call(const Json& step, CellNames& names, std::optional<Value>& result) {
  Answer got;
  try {
    got = call_leaf(step, names);
  } catch (const VectorError& e) {
    return e.what();
  }
  const Json* expect = step.find("expect");
  const Json* stop = step.find("stop");
  if (expect && stop) return "a row holds at most one of `expect` and `stop`";
  if (!stop) {
    if (auto* e = std::get_if<RtError>(&got)) return "expected a value, got the stop " + stop_text(*e);
    result = std::get<Value>(got);
    if (!expect) return {};
    const Value& have = *result;
    if (!matches_expectation(*expect, have, names)) {
      std::string shown = debug_text(have);
      if (shown.size() > 4000) shown = shown.substr(0, 4000) + "...";
      std::string want;
      try {
        want = debug_text(decode_value(*expect, names));
      } catch (const VectorError&) {  // a matcher, shown as written
        data::write_json_node(want, *expect);
      }
      return "expected " + want + "\n     got " + shown;
    }
    return {};
  }
  const Json* code = stop->find("code");
  const Json* message = stop->find("message");
  if (!code || !message) return "`stop` needs `code` and `message`";
  const std::string want_code(json_text(*code));
  const std::string want_message(json_text(*message));
  auto* e = std::get_if<RtError>(&got);
  if (!e) return "expected the stop " + want_code + ", got " + debug_text(std::get<Value>(got));
  if (e->code.text != want_code || e->message != want_message)
    return "expected the stop " + want_code + " \"" + want_message + "\", got " + stop_text(*e);
  const Json* at = stop->find("span");
  const Span want_span = at && json_text(*at) == "member" ? kMemberSpan : kSpan;
  if (!(e->span == want_span)) return "the stop does not carry the caller's span";
  return {};
}

// A scripted row: steps over values named for the whole row, each either
// `{"let": name, "value": v}` or a leaf call (optionally named by `let`,
// optionally with `expect` or `stop`).
std::string check_script(const Json& script, CellNames& names) {
  size_t n = 0;
  for (const Json& step : script.items()) {
    ++n;
    std::optional<Value> result;
    if (step.find("leaf")) {
      std::string failure = check_call(step, names, result);
      if (!failure.empty()) return "step " + std::to_string(n) + ": " + failure;
    } else if (const Json* value = step.find("value")) {
      result = decode_value(*value, names);
    } else {
      return "step " + std::to_string(n) + ": a step needs `leaf` or `value`";
    }
    if (const Json* name = step.find("let")) {
      if (!result) return "step " + std::to_string(n) + ": a stop cannot be named";
      names[std::string(json_text(*name))] = *result;
    }
  }
  return {};
}

// Breaks the cycles a row's named cells may hold, so that the row frees what
// it built.
struct BreakCycles {
  CellNames& names;
  ~BreakCycles() {
    for (auto& [name, v] : names) {
      if (v.is(ValueTag::Array)) v.as_array().clear();
      if (v.is(ValueTag::Map)) v.as_map().clear();
    }
  }
};

// Checks one row; returns an empty text when it passes. A row's `python`
// member is the Python runtime's own answer for that row and is never read
// here: this runner holds every row to its `expect` or `stop`.
std::string check_row(const Json& row) {
  script_host(row.find("host"));
  CellNames names;
  BreakCycles break_cycles{names};
  if (const Json* script = row.find("script")) return check_script(*script, names);
  if ((row.find("expect") != nullptr) == (row.find("stop") != nullptr))
    return "a row needs exactly one of `expect` and `stop`";
  std::optional<Value> result;
  return check_call(row, names, result);
}

// The answer of one plain row in the row encoding: {"expect": v},
// {"stop": {"code", "message"}}, or {"skip": why} for a row this runner
// does not answer (a script, an unknown leaf, a bad argument).
Json answer_row(const Json& row) {
  auto skip = [](std::string why) { return Json::object({{"skip", Json::string(why)}}); };
  if (row.find("script")) return skip("scripted row");
  try {
    script_host(row.find("host"));
    CellNames names;
    BreakCycles break_cycles{names};
    Answer got = call_leaf(row, names);
    if (auto* e = std::get_if<RtError>(&got))
      return Json::object({{"stop", Json::object({{"code", Json::string(e->code.text)},
                                                  {"message", Json::string(e->message)}})}});
    return Json::object({{"expect", encode_answer(std::get<Value>(got))}});
  } catch (const std::exception& e) {
    return skip(e.what());
  }
}

std::vector<std::string> vector_files() {
  std::vector<std::string> files;
  std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "tests" / "vectors";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

class LeafVectors : public ::testing::TestWithParam<std::string> {};

TEST_P(LeafVectors, EveryRowHolds) {
  std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "tests" / "vectors" / GetParam());
  ASSERT_TRUE(in) << GetParam();
  std::string line;
  size_t line_no = 0, rows = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = data::json_parse(line);
    if (!parsed) {
      ADD_FAILURE() << GetParam() << ":" << line_no << ": bad JSON: " << data::debug_text(parsed.error());
      continue;
    }
    const Json& row = parsed.value();
    ++rows;
    std::string failure;
    try {
      failure = check_row(row);
    } catch (const std::exception& e) {
      failure = std::string("bad row: ") + e.what();
    }
    if (!failure.empty()) {
      const Json* note = row.find("note");
      const std::string note_text = note && note->kind() == data::JsonKind::String ? " (" + std::string(note->as_string()) + ")" : "";
      ADD_FAILURE() << GetParam() << ":" << line_no << note_text << ": " << failure;
    }
  }
  EXPECT_GT(rows, 0u) << "no rows in " << GetParam();
}

std::string file_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Answer mode, for differential runs across engines: with
// QUARN_VECTOR_ANSWER_IN naming a file of rows and QUARN_VECTOR_ANSWER_OUT a
// file to write, each row's answer is written (one line per input line)
// instead of checked. Without them there is nothing to answer.
TEST(LeafVectorAnswers, AnswersTheRowsOfTheNamedFile) {
  const char* in_path = std::getenv("QUARN_VECTOR_ANSWER_IN");
  const char* out_path = std::getenv("QUARN_VECTOR_ANSWER_OUT");
  if (!in_path || !out_path) GTEST_SKIP() << "no rows to answer";
  std::ifstream in(in_path);
  std::ofstream out(out_path);
  ASSERT_TRUE(in && out);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = data::json_parse(line);
    Json answer = parsed ? answer_row(parsed.value())
                         : Json::object({{"skip", Json::string("bad JSON: " + data::debug_text(parsed.error()))}});
    std::string text;
    data::write_json_node(text, answer);
    out << text << '\n' << std::flush;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LeafVectors, ::testing::ValuesIn(vector_files()), file_test_name);

}  // namespace
}  // namespace quarn::value::testing
