// Vector leaves of the operators, conditions and ranges, member access,
// updates and spreads, constructors and conversions, method dispatch,
// protocols, assertions and the callback support.
#include <string_view>

#include "quarn_value/arith.h"
#include "quarn_value/assertions.h"
#include "quarn_value/callbacks.h"
#include "quarn_value/constructors.h"
#include "quarn_value/iteration.h"
#include "quarn_value/member.h"
#include "quarn_value/methods.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/protocols.h"
#include "quarn_value/update.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

// The static is built on the first call and the same host is returned afterwards, so what one row
// prints into it or sets on it stays there for the next row until something resets it. Leaves that
// touch the console or files must all go through here, or a row's setup would land on a different
// host.
ScriptedHost& row_host() {
  static ScriptedHost host;
  return host;
}

namespace {

// Folds a leaf's result into the one type a row is compared by: a fault is moved out as it is, and
// a success is moved into a `Value`. It suits results that convert to `Value` directly; booleans,
// integers, optionals and plain vectors are unpacked by their own code.
template <class T>
Answer answer(Expected<T, RtError> r) {
  if (!r) return std::move(r).error();
  return Value(std::move(*r));
}

// A boolean goes through `Value::from_bool` by name rather than through the `Value(...)`
// conversion that `answer` relies on.
Answer answer_bool(Expected<bool, RtError> r) {
  if (!r) return std::move(r).error();
  return Value::from_bool(*r);
}

// Finds the operator by trying the enumerators from 0 up to `Coalesce` and comparing their variant
// names. This needs contiguous values with `Coalesce` as the last one: an operator added after it
// would not be found until the bound is moved.
BinaryOp binary_op(const Value& name) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(BinaryOp::Coalesce); ++i)
    if (syntax::variant_name(static_cast<BinaryOp>(i)) == name.as_str()) return static_cast<BinaryOp>(i);
  // A misspelt name throws instead of returning an `RtError`, so a mistake in the table cannot
  // pass for a fault that the row expects.
  throw VectorError("unknown binary operator " + std::string(name.as_str()));
}

// The same search as `binary_op`, with `Not` as the last enumerator it tries.
UnaryOp unary_op(const Value& name) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(UnaryOp::Not); ++i)
    if (syntax::variant_name(static_cast<UnaryOp>(i)) == name.as_str()) return static_cast<UnaryOp>(i);
  throw VectorError("unknown unary operator " + std::string(name.as_str()));
}

Builtin builtin_named(const Value& name) {
  auto k = builtin_from_name(name.as_str());
  // As with the operators, a bad name is an error of the row and not an answer.
  if (!k) throw VectorError("unknown builtin " + std::string(name.as_str()));
  return *k;
}

// The texts of an array of strings; the views live as long as the array.
std::vector<std::string_view> texts(const Value& array) {
  // These are views into the strings of `array`, not copies, so the argument has to outlive the
  // call that reads the path.
  std::vector<std::string_view> out;
  for (const Value& v : array.as_array()) out.push_back(v.as_str());
  return out;
}

// Position carries the meaning here: the flags are passed beside a snapshot of an array or a map,
// so they must stand in the order of its entries.
std::vector<bool> flags(const Value& array) {
  std::vector<bool> out;
  for (const Value& v : array.as_array()) out.push_back(v.as_bool());
  return out;
}

// Serves the six checked operations that share one signature. The two operands are read in written
// order, which matters for subtraction, division, remainder and power, and a fault comes back as
// the answer in place of a number.
Answer int_leaf(IntResult (*leaf)(int64_t, int64_t, Span), std::vector<Value>& a) {
  need(a, 2);
  IntResult r = leaf(a[0].as_int(), a[1].as_int(), kSpan);
  if (!r) return std::move(r).error();
  return Value::from_int(*r);
}

// Shows fields as an array of `[name, value]` pairs, such as `[["x", 3], ["y", 4]]`, so that a row
// checks the order of the fields along with their contents.
Value fields_value(const std::vector<Field>& fields) {
  std::vector<Value> out;
  for (const Field& f : fields) out.push_back(Value::array({Value::str(f.name), f.value}));
  return Value::array(std::move(out));
}

// A stop shown as data, for leaves that report an outcome beside a state.
Value outcome(Answer a) {
  // The pointer form of `get_if` gives null when the answer holds a value, so the test for a stop
  // cannot throw.
  if (auto* e = std::get_if<RtError>(&a)) {
    std::string text(e->code.text);
    text += ": " + e->message;
    // Only the member span is marked. A stop with code `QRN5099` and message `m` reads `QRN5099: m
    // @member` when it points at the member, and plain `QRN5099: m` for another span.
    if (e->span == kMemberSpan) text += " @member";
    return Value::str(text);
  }
  return std::get<Value>(std::move(a));
}

Answer call_method_leaf(std::vector<Value>& a) {
  need(a, 3);
  // The arguments are copied out of the row because the vector is handed over to `call_method`;
  // `a[2]` itself stays as it was written.
  std::vector<Value> args = a[2].as_array();
  // The member span and the call span are different arguments, which lets a row tell which of the
  // two a fault points at.
  return answer(call_method(a[0], a[1].as_str(), std::move(args), kMemberSpan, kSpan));
}

}  // namespace

// Registers one adapter for each name a row can use. The adapters check the number of arguments
// first, unpack the row's values, call the function under test with a fixed span and turn what it
// returns into an `Answer`. Leaves that change their argument in place return that argument, so
// the change becomes visible to the row.
void add_operation_leaves(LeafTable& t) {
  // Checked arithmetic and operators.
  t["int_add"] = [](auto& a) { return int_leaf(int_add, a); };
  t["int_sub"] = [](auto& a) { return int_leaf(int_sub, a); };
  t["int_mul"] = [](auto& a) { return int_leaf(int_mul, a); };
  t["int_div"] = [](auto& a) { return int_leaf(int_div, a); };
  t["int_rem"] = [](auto& a) { return int_leaf(int_rem, a); };
  t["int_pow"] = [](auto& a) { return int_leaf(int_pow, a); };
  // The return type is written out because the returns have different types, an error and a value,
  // and a lambda can deduce only one.
  t["int_neg"] = [](auto& a) -> Answer {
    need(a, 1);
    IntResult r = int_neg(a[0].as_int(), kSpan);
    if (!r) return std::move(r).error();
    return Value::from_int(*r);
  };
  // The comparison has no way to fail, so its boolean is wrapped directly; the operator's name
  // comes before the operands.
  t["int_cmp"] = [](auto& a) -> Answer {
    need(a, 3);
    return Value::from_bool(int_cmp(binary_op(a[0]), a[1].as_int(), a[2].as_int()));
  };
  t["float_arith"] = [](auto& a) -> Answer {
    need(a, 3);
    return Value::from_float(float_arith(binary_op(a[0]), a[1].as_float(), a[2].as_float()));
  };
  t["float_cmp"] = [](auto& a) -> Answer {
    need(a, 3);
    return Value::from_bool(float_cmp(binary_op(a[0]), a[1].as_float(), a[2].as_float()));
  };
  t["unary_value"] = [](auto& a) -> Answer {
    need(a, 2);
    return answer(unary_value(unary_op(a[0]), a[1], kSpan));
  };
  t["binary_value"] = [](auto& a) -> Answer {
    need(a, 3);
    return answer(binary_value(binary_op(a[0]), a[1], a[2], kSpan));
  };
  // Three outcomes have to stay apart: a fault, a result, and no result. The last two become
  // `Some(v)` and `None`, so a result of `false` is not mistaken for an absent one.
  t["short_circuit_lhs"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = short_circuit_lhs(a[0], binary_op(a[1]), kSpan);
    if (!r) return std::move(r).error();
    return *r ? Value::some(**r) : Value::none();
  };

  // Conditions, iteration and ranges.
  t["condition_bool"] = [](auto& a) {
    need(a, 2);
    return answer_bool(condition_bool(a[0], a[1].as_str(), kSpan));
  };
  t["case_guard_bool"] = [](auto& a) {
    need(a, 1);
    return answer_bool(case_guard_bool(a[0], kSpan));
  };
  t["filter_keep"] = [](auto& a) {
    need(a, 1);
    return answer_bool(filter_keep(a[0], kSpan));
  };
  // Reports the decision together with its value, as `["propagate", v]` or `["continue", v]`; the
  // value alone would not tell the two paths apart.
  t["try_value"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = try_value(a[0], kSpan);
    if (!r) return std::move(r).error();
    bool propagate = r->kind == TryDecision::Kind::Propagate;
    return Value::array({Value::str(propagate ? "propagate" : "continue"), r->value});
  };
  t["make_range"] = [](auto& a) -> Answer {
    // `need` checks for one exact count, so a leaf with an optional last argument checks its own.
    if (a.size() != 3 && a.size() != 4) throw VectorError("make_range takes lo, hi, inclusive and maybe a step");
    // With three arguments the step stays empty and `make_range` has to choose it; with four, the
    // given value is passed on unchecked, so rows can also try steps that are refused.
    std::optional<Value> step;
    if (a.size() == 4) step = a[3];
    return answer(make_range(a[0], a[1], a[2].as_bool(), step, kSpan));
  };
  t["range_items"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = range_items(a[0], kSpan);
    if (!r) return std::move(r).error();
    return Value::array(std::move(*r));
  };
  t["for_items"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = for_items(a[0], kSpan);
    if (!r) return std::move(r).error();
    return Value::array(std::move(*r));
  };
  t["iterable_items"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = iterable_items(a[0], kSpan);
    if (!r) return std::move(r).error();
    return Value::array(std::move(*r));
  };
  // This function builds a fault, so the answer is a stop for whatever input the row gives. The
  // count is converted to `size_t`, which requires the row to write it as zero or more.
  t["arity_fault"] = [](auto& a) -> Answer {
    need(a, 2);
    return arity_fault(a[0].as_str(), static_cast<size_t>(a[1].as_int()), kSpan);
  };
  t["expect_bool"] = [](auto& a) {
    need(a, 2);
    return answer_bool(expect_bool(a[0], a[1].as_str(), kSpan));
  };
  t["expect_string"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = expect_string(a[0], a[1].as_str(), kSpan);
    if (!r) return std::move(r).error();
    return Value::str(*r);
  };

  // Member access and indexing.
  t["member_value"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = member_value(a[0], a[1].as_str(), kSpan);
    if (!r) return std::move(r).error();
    return *r ? Value::some(**r) : Value::none();
  };
  t["member_value_required"] = [](auto& a) {
    need(a, 2);
    return answer(member_value_required(a[0], a[1].as_str(), kSpan));
  };
  t["no_member_fault"] = [](auto& a) -> Answer {
    need(a, 2);
    return no_member_fault(a[0], a[1].as_str(), kSpan);
  };
  t["optional_member"] = [](auto& a) {
    need(a, 2);
    return answer(optional_member(a[0], a[1].as_str(), kSpan));
  };
  t["wrap_optional"] = [](auto& a) -> Answer {
    need(a, 1);
    return wrap_optional(a[0]);
  };
  t["index_value"] = [](auto& a) {
    need(a, 2);
    return answer(index_value(a[0], a[1], kSpan));
  };
  t["index_slot"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = index_slot(a[0], a[1], kSpan);
    if (!r) return std::move(r).error();
    // Only the position can be shown as data; the slot's other part is a pointer to the cell.
    return Value::from_int(static_cast<int64_t>(r->position));
  };
  // An assignment takes two steps, finding the slot and then storing through it, and a fault in
  // the first returns before anything is written.
  t["index_assign"] = [](auto& a) -> Answer {
    need(a, 3);
    auto r = index_slot(a[0], a[1], kSpan);
    if (!r) return std::move(r).error();
    r->cell->items[r->position] = a[2];
    // `a[0]` shares the cell that was written, so returning it shows the new element without
    // storing anything back.
    return a[0];
  };
  t["walk_fields_value"] = [](auto& a) {
    need(a, 2);
    // The path needs a named variable because the callee only looks at it. The characters belong
    // to `a[1]`, which lives as long as the leaf runs.
    auto path = texts(a[1]);
    return answer(walk_fields_value(a[0], path, kSpan));
  };

  // Record, nominal and newtype updates and spreads.
  t["record_update_base"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = record_update_base(a[0], kSpan);
    if (!r) return std::move(r).error();
    // The row checks only that the base is accepted; the result of the check itself is used by
    // `record_update` below.
    return a[0];
  };
  t["record_update"] = [](auto& a) -> Answer {
    need(a, 2);
    // The base is checked before the pairs are read, so a bad base is what gets reported even if
    // the pairs are malformed too.
    auto base = record_update_base(a[0], kSpan);
    if (!base) return std::move(base).error();
    std::vector<std::pair<Text, Value>> fields;
    // The pairs are written as `[["d", 5]]`. A pair that is too short makes `at` throw instead of
    // reading past its end.
    for (const Value& p : a[1].as_array()) fields.emplace_back(p.as_array().at(0).text(), p.as_array().at(1));
    return answer(record_update_merge(*base, std::move(fields), kSpan));
  };
  t["nominal_spread_base"] = [](auto& a) -> Answer {
    need(a, 2);
    auto r = nominal_spread_base(a[0], a[1].as_str(), kSpan);
    if (!r) return std::move(r).error();
    return fields_value(*r);
  };
  t["newtype_value"] = [](auto& a) {
    need(a, 2);
    return answer(newtype_value(a[0], a[1].as_str(), kSpan));
  };
  t["update_fields_value"] = [](auto& a) {
    need(a, 3);
    auto path = texts(a[1]);
    return answer(update_fields_value(a[0], path, a[2], kSpan));
  };
  t["array_spread_extend"] = [](auto& a) -> Answer {
    need(a, 2);
    // The accumulator is extended in place, so it starts as a copy and the row's own array keeps
    // its elements.
    std::vector<Value> acc = a[0].as_array();
    auto r = array_spread_extend(acc, a[1], kSpan);
    if (!r) return std::move(r).error();
    return Value::array(std::move(acc));
  };
  t["call_spread_extend"] = [](auto& a) -> Answer {
    need(a, 2);
    std::vector<Value> acc = a[0].as_array();
    auto r = call_spread_extend(acc, a[1], kSpan);
    if (!r) return std::move(r).error();
    return Value::array(std::move(acc));
  };

  // Collection constructors, conversions, print and input.
  t["builtin_set_of"] = [](auto& a) {
    need(a, 1);
    return answer(builtin_set_of(a[0].as_array(), kSpan));
  };
  t["builtin_map_new"] = [](auto& a) -> Answer {
    need(a, 0);
    return builtin_map_new();
  };
  t["builtin_map_of_entries"] = [](auto& a) {
    need(a, 1);
    return answer(builtin_map_of_entries(a[0], kSpan));
  };
  t["builtin_map_of"] = [](auto& a) {
    need(a, 1);
    std::vector<std::pair<Value, Value>> pairs;
    for (const Value& p : a[0].as_array()) pairs.emplace_back(p.as_array().at(0), p.as_array().at(1));
    return answer(builtin_map_of(std::move(pairs), kSpan));
  };
  t["builtin_to_int"] = [](auto& a) {
    need(a, 1);
    return answer(builtin_to_int(a[0], kSpan));
  };
  t["builtin_to_int_radix"] = [](auto& a) {
    need(a, 2);
    return answer(builtin_to_int_radix(a[0], a[1], kSpan));
  };
  t["builtin_from_code_point"] = [](auto& a) {
    need(a, 1);
    return answer(builtin_from_code_point(a[0], kSpan));
  };
  t["builtin_to_float"] = [](auto& a) {
    need(a, 1);
    return answer(builtin_to_float(a[0], kSpan));
  };
  t["builtin_print"] = [](auto& a) -> Answer {
    need(a, 1);
    auto r = builtin_print(row_host(), a[0], kSpan);
    if (!r) return std::move(r).error();
    std::vector<Value> printed;
    // The answer lists every line the shared host holds, so lines left from an earlier row would
    // show up here as well.
    for (const std::string& line : row_host().printed) printed.push_back(Value::str(line));
    return Value::array({*r, Value::array(std::move(printed))});
  };
  t["builtin_input"] = [](auto& a) -> Answer {
    need(a, 0);
    return answer(builtin_input(row_host(), kSpan));
  };
  t["decode_escapes"] = [](auto& a) -> Answer {
    need(a, 1);
    // On a bad escape the text decoded so far is still in `out`, but only the stop is returned, so
    // this leaf cannot show partial output.
    std::string out;
    auto r = decode_escapes(a[0].as_str(), out, kSpan);
    if (!r) return std::move(r).error();
    return Value::str(out);
  };

  // Method dispatch and the collection methods.
  t["call_method"] = call_method_leaf;
  t["call_method_effect"] = [](auto& a) -> Answer {
    need(a, 3);
    // This second handle to the receiver shares its cell, so a change made by the method shows in
    // the answer next to the result.
    Value recv = a[0];
    // `outcome` turns a stop into text here because one answer has to carry both parts: a method
    // may fault and the row still sees the receiver's state. Braces evaluate left to right, so the
    // call has finished before `recv` is copied in.
    return Value::array({outcome(call_method_leaf(a)), recv});
  };
  t["call_bound_builtin"] = [](auto& a) {
    need(a, 2);
    return answer(call_bound_builtin(a[0], a[1].as_array(), kSpan));
  };

  // Derived protocol methods and test assertions.
  t["builtin_protocol_dispatch"] = [](auto& a) {
    need(a, 3);
    return answer(builtin_protocol_dispatch(a[0].as_str(), a[1].as_str(), a[2].as_array(), kSpan));
  };
  t["builtin_test_dispatch"] = [](auto& a) {
    need(a, 2);
    // The assertions get the shared host because some of them, such as the golden one, read files
    // through it.
    return answer(builtin_test_dispatch(row_host(), builtin_named(a[0]), a[1].as_array(), kSpan));
  };

  // Support of the callback-driven methods.
  t["array_sorted_by"] = [](auto& a) {
    need(a, 2);
    return answer(array_sorted_by(a[0].as_array(), a[1].as_array(), kSpan));
  };
  t["array_sort_by_write_back"] = [](auto& a) -> Answer {
    need(a, 2);
    // The snapshot is taken before the call and given beside the array itself, because the result
    // is written back into `a[0]`. After a fault only the stop is returned, not the state of the
    // array.
    auto r = array_sort_by_write_back(a[0], array_snapshot(a[0]), a[1].as_array(), kSpan);
    if (!r) return std::move(r).error();
    return a[0];
  };
  t["array_retain_write_back"] = [](auto& a) -> Answer {
    need(a, 2);
    array_retain_write_back(a[0], array_snapshot(a[0]), flags(a[1]));
    return a[0];
  };
  t["map_with_values"] = [](auto& a) -> Answer {
    need(a, 2);
    return map_with_values(map_snapshot(a[0]), a[1].as_array());
  };
  t["map_keep"] = [](auto& a) -> Answer {
    need(a, 2);
    return map_keep(map_snapshot(a[0]), flags(a[1]));
  };
  // m.update(k, initial, f), with f's result given: `replacement` is what f
  // returned for the existing value.
  t["map_update"] = [](auto& a) -> Answer {
    need(a, 4);
    // The slot is found first, since whether the key exists decides which value is stored.
    auto slot = map_update_begin(a[0], a[1], kSpan);
    if (!slot) return std::move(slot).error();
    // With a map `{a: 1}`, an initial value 0 and a replacement 5, the key `a` stores 5 and a new
    // key `b` stores 0. This choice has to come before the slot is moved away on the next line.
    Value v = slot->existing ? a[3] : a[2];
    map_update_finish(a[0], std::move(*slot), std::move(v));
    return a[0];
  };
}

}  // namespace quarn::value::testing
