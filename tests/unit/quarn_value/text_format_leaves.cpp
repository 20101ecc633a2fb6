// Vector leaves of the regex, URL and CSV natives, of the file methods run
// through the scripted host and of the member-method preflight.
#include "quarn_value/csv_natives.h"
#include "quarn_value/file_methods.h"
#include "quarn_value/regex_natives.h"
#include "quarn_value/url_natives.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

namespace {

// A stop as the text `CODE: message`, marked when it carries the member span.
Value outcome(Expected<Value, RtError> r) {
  if (r) return std::move(*r);
  std::string text(r.error().code.text);
  text += ": " + r.error().message;
  if (r.error().span == kMemberSpan) text += " @member";
  return Value::str(text);
}

// receiver (a path string: the file the row's host opens first; any other
// value is the receiver itself), array of [method, [args...]] -> [outcomes,
// the host operations after the open]. A handle still open afterwards is
// closed so that the row leaves none behind.
Answer resource_methods(std::vector<Value>& a) {
  if (a.size() != 2) throw VectorError("the leaf takes 2 argument(s)");
  Value recv = a[0];
  ScriptedHost& host = row_host();
  if (recv.is(ValueTag::Str)) {
    auto id = host.open(recv.as_str());
    if (!id) throw VectorError("the row's host does not open " + std::string(recv.as_str()));
    recv = Value::resource(*id);
  }
  const size_t log_start = host.log.size();
  std::vector<Value> outcomes;
  for (const Value& call : a[1].as_array()) {
    const auto& parts = call.as_array();
    if (parts.size() != 2) throw VectorError("a call is [method, [args...]]");
    outcomes.push_back(
        outcome(call_resource_method(host, recv, parts[0].as_str(), parts[1].as_array(), kMemberSpan, kSpan)));
  }
  std::vector<Value> log;
  for (size_t i = log_start; i < host.log.size(); ++i) log.push_back(Value::str(host.log[i]));
  if (recv.is(ValueTag::Resource) && host.open_handles.count(recv.resource_id().value)) host.close(recv.resource_id());
  return Value::array({Value::array(std::move(outcomes)), Value::array(std::move(log))});
}

}  // namespace

void add_text_format_leaves(LeafTable& t) {
  t["builtin_regex_compile"] = native<1>(builtin_regex_compile);
  t["builtin_regex_is_match"] = native<2>(builtin_regex_is_match);
  t["builtin_regex_find"] = native<2>(builtin_regex_find);
  t["builtin_regex_find_all"] = native<2>(builtin_regex_find_all);
  t["builtin_regex_split"] = native<2>(builtin_regex_split);
  t["builtin_regex_replace_all"] = native<3>(builtin_regex_replace_all);

  t["builtin_url_parse"] = native<1>(builtin_url_parse);
  t["builtin_url_scheme"] = native<1>(builtin_url_scheme);
  t["builtin_url_host"] = native<1>(builtin_url_host);
  t["builtin_url_path"] = native<1>(builtin_url_path);
  t["builtin_url_query"] = native<1>(builtin_url_query);
  t["builtin_url_fragment"] = native<1>(builtin_url_fragment);
  t["builtin_url_to_string"] = native<1>(builtin_url_to_string);

  t["builtin_csv_parse"] = native<1>(builtin_csv_parse);
  t["builtin_csv_parse_with_header"] = native<1>(builtin_csv_parse_with_header);
  t["builtin_csv_stringify"] = native<1>(builtin_csv_stringify);
  t["builtin_csv_stringify_with_header"] = native<2>(builtin_csv_stringify_with_header);

  t["call_resource_methods"] = resource_methods;
  t["check_member_method"] = [](auto& a) -> Answer {
    if (a.size() != 2) throw VectorError("the leaf takes 2 argument(s)");
    auto r = check_member_method(a[0], a[1].as_str(), kMemberSpan);
    if (!r) return std::move(r).error();
    return Value::unit();
  };
}

}  // namespace quarn::value::testing
