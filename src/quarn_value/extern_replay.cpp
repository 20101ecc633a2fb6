// The extern replay store and the extern call leaf. Rows are read line by
// line into a copy of the row map, which replaces the store's map only when
// the whole text was read. Answers are fresh copies of the recorded result,
// so a program that changes an answer changes nothing any later call sees.
#include "quarn_value/extern_replay.h"

#include "quarn_data/json_parser.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/abi_envelope.h"
#include "quarn_value/message.h"
#include "quarn_value/white_space.h"

namespace quarn::value {

namespace {

using data::JsonKind;
using data::JsonValue;
using detail::cat;


// A copy of a recorded result with new cells for every array in it. Results
// are decoded from envelopes, so they nest at most JSON_MAX_DEPTH levels and
// hold no maps or sets.
Value fresh_copy(const Value& v) {
  // Wrappers, records, enums and newtypes are rebuilt as well, since an array may sit anywhere
  // below them; returning such a value as it stands would hand out the recorded array itself.
  switch (v.tag()) {
    case ValueTag::Array: {
      std::vector<Value> items;
      items.reserve(v.array_items().size());
      for (const Value& x : v.array_items()) items.push_back(fresh_copy(x));
      return Value::array(std::move(items));
    }
    case ValueTag::Some: return Value::some(fresh_copy(v.inner()));
    case ValueTag::Ok: return Value::ok(fresh_copy(v.inner()));
    case ValueTag::Err: return Value::err(fresh_copy(v.inner()));
    case ValueTag::Record: {
      std::vector<Field> fields;
      for (const Field& f : v.as_record().fields) fields.push_back({f.name, fresh_copy(f.value)});
      return Value::record(std::move(fields));
    }
    case ValueTag::NominalRecord: {
      const NominalData& n = v.as_nominal();
      std::vector<Value> values;
      for (const Value& f : n.values()) values.push_back(fresh_copy(f));
      // The layout is reused and only the values are copied, in the order the layout expects.
      return Value::nominal_record(n.layout, values);
    }
    case ValueTag::Enum: {
      const EnumData& e = v.as_enum();
      std::vector<Value> payloads;
      for (const Value& p : e.payloads) payloads.push_back(fresh_copy(p));
      return Value::enum_value(e.enum_id, e.method_identity, e.variant, e.variant_index, std::move(payloads));
    }
    case ValueTag::Newtype: {
      const NewtypeData& n = v.as_newtype();
      return Value::newtype_with_method_identity(n.newtype_id, n.method_identity, fresh_copy(n.inner));
    }
    default: return v;  // immutable
  }
}

// `earlier`, when given, holds rows already in the store: a row repeated
// from them is refused like one repeated within `rows`.
Expected<void, std::string> read_row(ExternReplayRows& rows, const ExternReplayRows* earlier, std::string_view line,
                                     size_t line_no) {
  // The parser sees one trimmed line, so the line and column of its error count within that text,
  // while `line_no` is the position in the whole input.
  auto tree = data::json_parse(line);
  if (!tree) {
    const data::JsonParseError& e = tree.error();
    return unexpected(cat("extern replay line ", line_no, ": invalid JSON at line ", e.line, ", column ", e.column,
                          ": ", e.message));
  }
  const JsonValue& row = tree.value();
  const std::string path = cat("line ", line_no);
  if (auto o = abi_object(row, path); !o) return unexpected(std::move(o).error());
  static constexpr std::string_view kMembers[] = {"args", "function", "module", "result"};
  // The code below dereferences `find("args")` and `find("result")` without a null test, so this
  // check has to stay ahead of it.
  if (auto e = abi_exact_fields(row, kMembers, path)) return unexpected(std::move(*e));
  auto module = abi_string_field(row, "module", path);
  if (!module) return unexpected(std::move(module).error());
  auto function = abi_string_field(row, "function", path);
  if (!function) return unexpected(std::move(function).error());
  const JsonValue* args_json = row.find("args");
  if (args_json->kind() != JsonKind::Array)
    return unexpected(cat("extern replay line ", line_no, ": `args` must be an array"));
  std::vector<Value> args;
  std::string arg_path;
  auto items = args_json->items();
  for (size_t i = 0; i < items.size(); ++i) {
    arg_path = cat(path, ".args[", i, "]");
    auto v = decode_abi_value(items[i], arg_path, 0);
    if (!v) return unexpected(std::move(v).error());
    args.push_back(std::move(*v));
  }
  std::string result_path = cat(path, ".result");
  auto result = decode_abi_value(*row.find("result"), result_path, 0);
  if (!result) return unexpected(std::move(result).error());
  // The key is built from the decoded arguments encoded again, not from the row's own text.
  // `call_replay_sandbox` encodes its arguments in the same way, so a row matches whatever spacing
  // its JSON was written with.
  auto text = canonical_abi_args_encode(args);
  if (!text) return unexpected(std::move(text).error());
  ExternReplayKey key{std::string(*module), std::string(*function), std::move(*text)};
  // Tested before the insertion, because `emplace` would keep the earlier row and drop this one
  // without a word. The message also needs `key` before it is moved away.
  if (rows.contains(key) || (earlier && earlier->contains(key)))
    return unexpected(cat("extern replay line ", line_no, ": duplicate row for `", key.module, ".", key.function,
                          "` with canonical ABI args `", key.args_json, "`"));
  rows.emplace(std::move(key), std::move(*result));
  return {};
}

}  // namespace

std::string_view as_str(ExternSandboxKind kind) { return kind == ExternSandboxKind::Replay ? "replay" : "wasm"; }

// Hashes a key of views, so that a lookup need not build strings. Multiplying between the parts
// makes their order count: swapping module and function generally gives another hash. Equal keys
// must hash alike, so any change here has to cover owned keys too.
size_t detail::ReplayKeyHash::operator()(const ReplayKeyView& k) const noexcept {
  std::hash<std::string_view> h;
  size_t x = h(k.module);
  x = x * 1000003u ^ h(k.function);
  return x * 1000003u ^ h(k.args_json);
}

namespace {

// Stops at the first bad line and leaves the rows before it in `rows`; a caller that needs all or
// nothing has to pass a table it can throw away.
Expected<void, std::string> extend_rows(ExternReplayRows& rows, const ExternReplayRows* earlier,
                                        std::string_view input) {
  size_t line_no = 0;
  size_t pos = 0;
  // The position may equal the size: after a final newline one empty line is visited, which the
  // blank test skips.
  while (pos <= input.size()) {
    size_t nl = input.find('\n', pos);
    size_t end = nl == std::string_view::npos ? input.size() : nl;
    std::string_view line = input.substr(pos, end - pos);
    // A carriage return is dropped here only in front of a newline; one at the end of an
    // unfinished last line is left to the trim.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    ++line_no;
    std::string_view trimmed = trim_replay_line(line);
    if (!trimmed.empty()) {
      if (auto r = read_row(rows, earlier, trimmed, line_no); !r) return r;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace

// Bytes that are not well-formed UTF-8 count as text; the JSON reader then
// refuses them.
std::string_view trim_replay_line(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = p + line.size();
  // `first` equal to the line's size means that no text was found yet; `last` is one past the
  // latest character of text. For " a b " they end as 1 and 4, which gives "a b" with its inner
  // space kept.
  size_t first = line.size(), last = 0, pos = 0;
  while (pos < line.size()) {
    char32_t c = 0;
    size_t n = diag::decode_strict(p + pos, end, c);
    bool space = n != 0 && is_white_space(c);
    // A malformed sequence decodes to length 0; stepping one byte keeps the loop moving.
    if (n == 0) n = 1;
    if (!space) {
      if (first == line.size()) first = pos;
      last = pos + n;
    }
    pos += n;
  }
  if (first == line.size()) return {};
  return line.substr(first, last - first);
}

// Works on the caller's table directly: a repeat of a row already in it is refused, and after a
// failure the rows read before the bad line remain.
Expected<void, std::string> extend_jsonl_into(ExternReplayRows& rows, std::string_view input) {
  return extend_rows(rows, nullptr, input);
}

// A merge into an empty store, so both ways of loading share one set of checks.
Expected<ExternReplayStore, std::string> ExternReplayStore::parse_jsonl(std::string_view input) {
  ExternReplayStore store;
  if (auto r = store.merge_jsonl(input); !r) return unexpected(std::move(r).error());
  return store;
}

// Rows are read before the policies are checked, so an error in the rows is the one reported when
// both are wrong.
Expected<ExternReplayStore, std::string> ExternReplayStore::parse_jsonl_with_policies(
    std::string_view input, std::span<const ExternSandboxPolicy> policies) {
  auto store = parse_jsonl(input);
  if (!store) return store;
  if (auto r = store->set_policies(policies); !r) return unexpected(std::move(r).error());
  return store;
}

// The new rows are read into a table of their own, so a failed input leaves
// the store as it was. The earlier rows are copied only while another store
// shares them: merging many fixtures one after another stays linear.
Expected<void, std::string> ExternReplayStore::merge_jsonl(std::string_view input) {
  ExternReplayRows added;
  // The store's rows are passed along only to find repeats; they are not changed while reading can
  // still fail.
  if (auto r = extend_rows(added, rows_.get(), input); !r) return r;
  if (!rows_) {
    rows_ = std::make_shared<ExternReplayRows>(std::move(added));
    return {};
  }
  // Every table is created non-const, so writing through the sole owner is sound.
  std::shared_ptr<ExternReplayRows> rows = rows_.use_count() == 1 ? std::const_pointer_cast<ExternReplayRows>(rows_)
                                                                  : std::make_shared<ExternReplayRows>(*rows_);
  // Moves the entries over without copying them. `merge` would leave entries with a known key
  // behind in `added`, but `read_row` has refused those already.
  rows->merge(added);
  rows_ = std::move(rows);
  return {};
}

// Replaces the whole set of policies. The new map is installed only after each policy passed, so a
// failure keeps the old one. An empty span still installs a map, and `call_replay_sandbox` then
// refuses every module.
Expected<void, std::string> ExternReplayStore::set_policies(std::span<const ExternSandboxPolicy> policies) {
  auto map = std::make_shared<ExternPolicyMap>();
  for (const ExternSandboxPolicy& p : policies) {
    if (auto r = validate_extern_sandbox_policy(p); !r) return r;
    if (!map->emplace(p.module, p).second)
      return unexpected(std::string("extern sandbox policy declares a duplicate module"));
  }
  policies_ = std::move(map);
  return {};
}

// Returns a copy, and gives nothing both when no policies were set and when the module has none; a
// call treats these two cases differently.
std::optional<ExternSandboxPolicy> ExternReplayStore::sandbox_policy(std::string_view module) const {
  if (!policies_) return std::nullopt;
  auto it = policies_->find(module);
  if (it == policies_->end()) return std::nullopt;
  return it->second;
}

// The checks run in a fixed order that decides which error is seen: policy, encoding of the
// arguments, recorded row, fuel, then memory.
Expected<Value, std::string> ExternReplayStore::call_replay_sandbox(std::string_view module,
                                                                    std::string_view function,
                                                                    std::span<const Value> args) const {
  const ExternSandboxPolicy* policy = nullptr;
  // Without a policy map calls run with no limits; once there is one, a module that it does not
  // name is refused.
  if (policies_) {
    auto it = policies_->find(module);
    if (it == policies_->end()) return unexpected(cat("extern sandbox policy for `", module, "` is not available"));
    policy = &it->second;
    if (auto r = validate_extern_sandbox_policy(*policy); !r) return unexpected(std::move(r).error());
  }
  auto args_json = canonical_abi_args_encode(args);
  if (!args_json) return unexpected(std::move(args_json).error());
  const Value* result = nullptr;
  if (rows_) {
    // The views borrow from the arguments and from `args_json`, which outlive the lookup.
    auto it = rows_->find(detail::ReplayKeyView{module, function, *args_json});
    if (it != rows_->end()) result = &it->second;
  }
  if (!result)
    return unexpected(cat("extern replay has no row for `", module, ".", function, "` with canonical ABI args `",
                          *args_json, "`"));
  if (policy && policy->fuel) {
    auto used = extern_replay_fuel_used(args, *result);
    if (!used) return unexpected(std::move(used).error());
    // Using exactly the budget is allowed; only more is refused.
    if (*used > *policy->fuel)
      return unexpected(cat("extern replay fuel limit exceeded for `", module, ".", function, "`: used ", *used,
                            ", budget ", *policy->fuel));
  }
  if (policy && policy->memory_bytes) {
    // The recorded result is encoded again only when a memory limit needs its size.
    auto result_json = canonical_abi_encode(*result);
    if (!result_json) return unexpected(std::move(result_json).error());
    auto used = extern_replay_memory_bytes_used(*args_json, *result_json);
    if (!used) return unexpected(std::move(used).error());
    if (*used > *policy->memory_bytes)
      return unexpected(cat("extern replay memory_bytes limit exceeded for `", module, ".", function, "`: used ",
                            *used, ", budget ", *policy->memory_bytes));
  }
  return fresh_copy(*result);
}

Expected<void, std::string> validate_extern_sandbox_policy(const ExternSandboxPolicy& policy) {
  if (policy.module.empty()) return unexpected(std::string("extern sandbox policy module must not be empty"));
  // A policy of kind `wasm` must name its artifact; a `replay` policy may leave it out.
  if (policy.kind == ExternSandboxKind::Wasm && !policy.artifact_path)
    return unexpected(cat("extern sandbox policy for `", policy.module, "` kind `wasm` requires an artifact"));
  return {};
}

// Every resource charge is added up through here, so a total past 64 bits becomes an error and
// never wraps round to a small charge that would pass the budget.
Expected<uint64_t, std::string> abi_charge_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return unexpected(std::string("extern replay resource envelope exceeds u64"));
  return sum;
}

// Counts the value itself plus everything nested in it: `Some` of an array of two ints is 1 + 1 +
// 2 = 4. Callers start at depth 0, and the limit, which bounds the recursion, is itself still an
// accepted depth.
Expected<uint64_t, std::string> abi_value_nodes(const Value& v, uint32_t depth) {
  if (depth > data::JSON_MAX_DEPTH)
    return unexpected(std::string("ABI_LIMIT: extern replay resource envelope exceeds the ABI value depth limit"));
  uint64_t total = 1;
  auto add = [&](const Value& child) -> Expected<void, std::string> {
    auto n = abi_value_nodes(child, depth + 1);
    if (!n) return unexpected(std::move(n).error());
    auto s = abi_charge_add(total, *n);
    if (!s) return unexpected(std::move(s).error());
    total = *s;
    return {};
  };
  switch (v.tag()) {
    case ValueTag::Int:
    case ValueTag::Bool:
    case ValueTag::Str:
    case ValueTag::Unit:
    case ValueTag::Null:
    case ValueTag::None:
    case ValueTag::Json:
    // A leaf counts as one whatever its length; the size of long text or bytes shows up in the
    // memory charge instead.
    case ValueTag::Bytes: return total;
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err:
      if (auto r = add(v.inner()); !r) return unexpected(std::move(r).error());
      return total;
    case ValueTag::Newtype:
      if (auto r = add(v.as_newtype().inner); !r) return unexpected(std::move(r).error());
      return total;
    case ValueTag::Array: {
      // The loop walks its own copy of the item list, so it does not depend on the array staying
      // unchanged.
      const std::vector<Value> snapshot = v.array_items();
      for (const Value& x : snapshot)
        if (auto r = add(x); !r) return unexpected(std::move(r).error());
      return total;
    }
    case ValueTag::Record:
      // Field names are not counted, only the values.
      for (const Field& f : v.as_record().fields)
        if (auto r = add(f.value); !r) return unexpected(std::move(r).error());
      return total;
    case ValueTag::NominalRecord:
      for (const Value& f : v.as_nominal().values())
        if (auto r = add(f); !r) return unexpected(std::move(r).error());
      return total;
    case ValueTag::Enum:
      for (const Value& p : v.as_enum().payloads)
        if (auto r = add(p); !r) return unexpected(std::move(r).error());
      return total;
    // The remaining kinds, `Date` and `Decimal` among them, are refused and not counted as leaves.
    default: return unexpected(cat("ABI_UNSUPPORTED: extern replay resource envelope contains `", v.kind(), "`"));
  }
}

// One unit for the call itself, then the nodes of the arguments and of the result: arguments 1 and
// [2, 3] with the result null cost 1 + 1 + 3 + 1 = 6.
Expected<uint64_t, std::string> extern_replay_fuel_used(std::span<const Value> args, const Value& result) {
  uint64_t used = 1;
  for (const Value& a : args) {
    auto n = abi_value_nodes(a, 0);
    if (!n) return n;
    auto s = abi_charge_add(used, *n);
    if (!s) return s;
    used = *s;
  }
  auto n = abi_value_nodes(result, 0);
  if (!n) return n;
  return abi_charge_add(used, *n);
}

// The charge is the length in bytes of the two encoded texts: 10 bytes of arguments and 6 of
// result make 16. Memory held by the decoded values plays no part.
Expected<uint64_t, std::string> extern_replay_memory_bytes_used(std::string_view args_json,
                                                                std::string_view result_json) {
  return abi_charge_add(args_json.size(), result_json.size());
}

// The host reports failures as plain text; here they become a fault with the replay code at
// `span`, whichever check failed.
Expected<Value, RtError> builtin_extern_call(Host& host, std::string_view module, std::string_view function,
                                             std::vector<Value> args, Span span) {
  auto r = host.extern_call(module, function, std::move(args));
  if (!r) return unexpected(fault(diag::extern_codes::REPLAY, std::move(r).error(), span));
  return std::move(*r);
}

// ---- ExternFunction.

Rc<ExternFunction> ExternFunction::make(std::string_view module, std::string_view function,
                                        std::span<const std::string_view> params, Span span) {
  auto list = std::make_shared<std::vector<Text>>();
  for (std::string_view p : params) list->emplace_back(p);
  return Rc<ExternFunction>::adopt(new ExternFunction(Text(module), Text(function), std::move(list), span));
}

Rc<ExternFunction> ExternFunction::from_strings(std::string module, std::string function,
                                                std::vector<std::string> params, Span span) {
  auto list = std::make_shared<std::vector<Text>>();
  for (const std::string& p : params) list->emplace_back(p);
  return Rc<ExternFunction>::adopt(new ExternFunction(Text(module), Text(function), std::move(list), span));
}

// Uses the span stored at creation, so a fault points there and not at the place of the call.
Expected<Value, RtError> ExternFunction::call_host(Host& host, std::vector<Value> args) const {
  return builtin_extern_call(host, module_.view(), function_.view(), std::move(args), span_);
}

// The view borrows from the function's own parameter list; an index past the end gives nothing.
std::optional<std::string_view> ExternFunction::param_name(size_t n) const {
  if (n >= params_->size()) return std::nullopt;
  return (*params_)[n].view();
}

namespace {
// The call runs when the future is first polled, on the run's host.
class ExternCallTask : public CallTask {
 public:
  ExternCallTask(Rc<ExternFunction> fn, RtCx cx, std::vector<Value> args)
      : fn_(std::move(fn)), cx_(std::move(cx)), args_(std::move(args)) {}
  // Always returns a result, so the task ends with its first resume. The arguments are moved out
  // here, which means that it must not be resumed again.
  std::optional<CallResult> resume() override { return fn_->call_host(cx_.host(), std::move(args_)); }

 private:
  Rc<ExternFunction> fn_;
  RtCx cx_;
  std::vector<Value> args_;
};
}  // namespace

CallFuture ExternFunction::call(RtCx cx, std::vector<Value> args) const {
  // `share` takes a non-const pointer, hence the cast; the task only calls the const `call_host`.
  // The reference it holds keeps the function alive until the future runs, even if the caller lets
  // go of it earlier.
  auto self = Rc<ExternFunction>::share(const_cast<ExternFunction*>(this));
  return CallFuture::suspended(std::make_unique<ExternCallTask>(std::move(self), std::move(cx), std::move(args)));
}

}  // namespace quarn::value
