// The methods of arrays, maps and sets. Read-only methods build new values;
// mutators change the receiver's shared cell, and only after every check has
// passed, so a failed call leaves the receiver as it was.
#include <algorithm>

#include "quarn_value/compare.h"
#include "quarn_value/key.h"
#include "quarn_value/message.h"
#include "quarn_value/methods.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/ordered_map.h"
#include "quarn_value/render.h"

namespace quarn::value::detail {
namespace {

// The message is a prefix that must end in "found ", because the kind is appended to it in
// backticks. The index is not checked against the argument count, which must already be right when
// a method is called.
Expected<int64_t, RtError> int_arg(const MethodCall& c, size_t index, std::string_view message) {
  const Value& v = c.args[index];
  if (v.is(ValueTag::Int)) return v.as_int();
  return unexpected(type_guard(c.call_span, message, "`", v.kind(), "`"));
}

// Every key on the general path passes through here. A value that canonical_key refuses becomes
// the comparison stop at the call's span, before the collection has been touched.
Expected<Key, RtError> key_arg(const MethodCall& c, size_t index) {
  auto k = canonical_key(c.args[index]);
  if (!k) return unexpected(cmp_guard(k.error(), c.call_span));
  return std::move(*k);
}

// The element at `i` when 0 <= i < size.
std::optional<size_t> position(int64_t i, size_t size) {
  // The sign is tested before the cast, since -1 as unsigned would be a huge number. With size 3,
  // positions 0 to 2 are returned and -1 and 3 give nothing; an empty array has no valid position.
  if (i < 0 || static_cast<uint64_t>(i) >= size) return std::nullopt;
  return static_cast<size_t>(i);
}

// Serves both `sorted` and `sort`. The sort may leave its input in an unspecified order when a
// comparison fails, so it works on a copy that is simply dropped in that case.
MethodResult sorted_copy(const MethodCall& c) {
  std::vector<Value> copy = c.recv.as_array();
  auto sorted = sort_values_stable(copy, c.call_span);
  if (!sorted) return unexpected(std::move(sorted).error());
  return Value::array(std::move(copy));
}

// The key of an int or string argument, which freezing could not refuse;
// false for every other kind, which takes the general path.
[[gnu::always_inline]] inline bool quick_key(const Value& v, Key& out) {
  // A string key is made from the value's shared payload rather than from its characters. When the
  // answer is false, `out` has not been written.
  switch (v.tag()) {
    case ValueTag::Int: out = Key::from_int(v.as_int()); return true;
    case ValueTag::Str: out = Key::shared(KeyTag::Str, v.shared_payload()); return true;
    default: return false;
  }
}

// `xs.join(between)` when every element is a string and the result keeps
// within the text bound: the strings written straight into the result at
// its length. False, with `out` untouched, otherwise.
bool join_strings(const std::vector<Value>& xs, std::string_view between, Value& out) {
  // The sum is kept in 128 bits so that the separator product cannot wrap, and the empty array is
  // tested because its size minus one would. For "a", "bc", "d" joined by ", " it gives 2 * 2 + 1
  // + 2 + 1 = 8.
  unsigned __int128 n = static_cast<unsigned __int128>(xs.empty() ? 0 : xs.size() - 1) * between.size();
  for (const Value& x : xs) {
    if (!x.is(ValueTag::Str)) return false;
    n += x.as_str().size();
  }
  if (n > MAX_TEXT_BYTES) return false;
  // The text is allocated at its final length, so the loop below must write exactly n bytes.
  // Nothing may return between this line and the adopt call, which hands the raw pointer to its
  // owning handle.
  TextData* joined = TextData::create_to_fill(static_cast<size_t>(n));
  char* at = joined->bytes_to_fill();
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0 && !between.empty()) at = std::copy(between.begin(), between.end(), at);
    const std::string_view x = xs[i].as_str();
    at = std::copy(x.begin(), x.end(), at);
  }
  out = Value::str(Text(Rc<TextData>::adopt(joined)));
  return true;
}

// `xs.pop()`: `Some` of the last element, which leaves the array, or `None`.
Value pop_last(const Value& xs) {
  // array_pop reports whether it took an element, so the empty array needs no separate test.
  Value last;
  return xs.array_pop(last) ? Value::some(std::move(last)) : Value::none();
}

}  // namespace

// True means the call was served and `out` holds its answer. False is not an error: it sends the
// caller to the general path, which repeats the checks and words any stop. Each false return must
// therefore come before an argument is moved or the receiver changed, or the general path would
// start from spoiled operands.
bool quick_collection_method(Builtin kind, const Value& recv, std::span<Value> args, Value& out) {
  // A set of ints, the commonest case, is served before anything else.
  if (args.size() == 1 && args[0].is(ValueTag::Int) && recv.is(ValueTag::Set)) {
    // Only these two kinds are answered here; another method on a set with an int argument, such
    // as `remove`, falls through to the switch below.
    if (kind == Builtin::SetContains) {
      out = Value::from_bool(recv.set_items().contains(Key::from_int(args[0].as_int())));
      return true;
    }
    if (kind == Builtin::SetAdd) {
      recv.as_set().add(Key::from_int(args[0].as_int()));
      out = Value::unit();
      return true;
    }
  }
  Key k;
  switch (kind) {
    case Builtin::ArrPush:
      if (args.size() != 1 || !recv.is(ValueTag::Array)) return false;
      recv.array_push(std::move(args[0]));
      out = Value::unit();
      return true;
    case Builtin::ArrPop:
      if (!args.empty() || !recv.is(ValueTag::Array)) return false;
      out = pop_last(recv);
      return true;
    case Builtin::SetAdd:
    case Builtin::SetRemove:
    case Builtin::SetContains: {
      // A key that is neither int nor string is left to the general path, where canonical_key can
      // refuse it and raise the stop.
      if (args.size() != 1 || !recv.is(ValueTag::Set) || !quick_key(args[0], k)) return false;
      OrderedSet& s = recv.as_set();
      if (kind == Builtin::SetAdd) {
        s.add(std::move(k));
        out = Value::unit();
      } else {
        out = Value::from_bool(kind == Builtin::SetRemove ? s.remove(k) : s.contains(k));
      }
      return true;
    }
    case Builtin::MapGetOr:
    case Builtin::MapInsert: {
      if (args.size() != 2 || !recv.is(ValueTag::Map) || !quick_key(args[0], k)) return false;
      OrderedMap& m = recv.as_map();
      if (kind == Builtin::MapInsert) {
        // Key and value are moved only now, after the count, the receiver and the key have all
        // been accepted.
        m.insert(std::move(k), std::move(args[1]));
        out = Value::unit();
      } else if (const Value* v = m.find(k)) {
        // A stored value is copied out, so the map keeps its own. The fallback in args[1] is moved
        // only when the key is absent.
        out = *v;
      } else {
        out = std::move(args[1]);
      }
      return true;
    }
    case Builtin::ArrJoin:
      // An array of words holds no strings: the general path renders them.
      if (args.size() != 1 || !recv.is(ValueTag::Array) || !args[0].is(ValueTag::Str) || recv.array_word_kind())
        return false;
      // False here covers an element that is not a string as well as a result over the text bound;
      // the general path renders the first and reports the second.
      return join_strings(recv.array_items(), args[0].as_str(), out);
    case Builtin::MapGet:
    case Builtin::MapContainsKey: {
      if (args.size() != 1 || !recv.is(ValueTag::Map) || !quick_key(args[0], k)) return false;
      const Value* v = recv.as_map().find(k);
      if (kind == Builtin::MapContainsKey) out = Value::from_bool(v != nullptr);
      else out = v ? Value::some(*v) : Value::none();
      return true;
    }
    default: return false;
  }
}

// The general path for arrays. Push and pop go through the value's own array operations, ahead of
// as_array(); the other methods work on the vector it returns by reference, so changes to xs are
// changes to the receiver.
MethodResult call_array_method(MethodCall& c) {
  if (c.kind == Builtin::ArrPush) {
    c.recv.array_push(std::move(c.args[0]));
    return Value::unit();
  }
  if (c.kind == Builtin::ArrPop) return pop_last(c.recv);
  std::vector<Value>& xs = c.recv.as_array();
  switch (c.kind) {
    case Builtin::ArrGet: {
      auto i = int_arg(c, 0, "`arr.get` takes an `int`, found ");
      if (!i) return unexpected(std::move(i).error());
      auto at = position(*i, xs.size());
      return at ? Value::some(xs[*at]) : Value::none();
    }
    case Builtin::ArrSlice: {
      // The end is checked before the start, so when both have the wrong kind the stop names the
      // kind of the end.
      auto end = int_arg(c, 1, "`arr.slice` takes `int` bounds, found ");
      if (!end) return unexpected(std::move(end).error());
      auto start = int_arg(c, 0, "`arr.slice` takes `int` bounds, found ");
      if (!start) return unexpected(std::move(start).error());
      // The length is made signed so that negative bounds compare as negative. Clamping the end to
      // at least lo keeps the range from running backwards: on length 5, slice(-2, 9) becomes 0 to
      // 5, and slice(3, 1) becomes 3 to 3, an empty array.
      const int64_t n = static_cast<int64_t>(xs.size());
      const int64_t lo = std::clamp<int64_t>(*start, 0, n);
      const int64_t hi = std::clamp<int64_t>(*end, lo, n);
      return Value::array(std::vector<Value>(xs.begin() + lo, xs.begin() + hi));
    }
    case Builtin::ArrJoin: {
      const Value& sep = c.args[0];
      if (!sep.is(ValueTag::Str))
        return unexpected(type_guard(c.call_span, "`arr.join` takes a `string`, found `", sep.kind(), "`"));
      // The strings (separators and string elements) are measured before
      // anything is built; other elements render within their budget and are
      // measured as they are appended.
      const std::string_view between = sep.as_str();
      // A lower bound on the final length, since elements that are not strings add nothing to it
      // yet.
      unsigned __int128 known = static_cast<unsigned __int128>(xs.empty() ? 0 : xs.size() - 1) * between.size();
      for (const Value& x : xs)
        if (x.is(ValueTag::Str)) known += x.as_str().size();
      // The stop carries a 64-bit length, so a larger sum is reported as the greatest value that
      // fits.
      if (known > MAX_TEXT_BYTES)
        return unexpected(text_too_long(known > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(known), c.call_span));
      // The length has already passed, so this fails only when some element is not a string, and
      // then the loop below does the rendering.
      if (Value joined; join_strings(xs, between, joined)) return joined;
      std::string out;
      out.reserve(static_cast<size_t>(known));
      for (size_t i = 0; i < xs.size(); ++i) {
        if (i > 0) out += between;
        render_append(out, xs[i]);
        // Measured after each element, so the text stops growing soon after it crosses the bound.
        // The length reported is the one reached so far, not that of the whole join.
        if (out.size() > MAX_TEXT_BYTES) return unexpected(text_too_long(out.size(), c.call_span));
      }
      return Value::str(out);
    }
    case Builtin::ArrIndexOf: {
      // Elements are tried from the front, and a match ends the search before later elements can
      // refuse comparison. In an array of 1, a map and 2, looking for 1 gives `Some(0)`, while
      // looking for 2 stops at the map. Each comparison starts with a fresh structural budget.
      for (size_t i = 0; i < xs.size(); ++i) {
        auto eq = values_equal(xs[i], c.args[0]);
        if (!eq) return unexpected(cmp_guard(eq.error(), c.call_span));
        if (*eq) return Value::some(int_value(i));
      }
      return Value::none();
    }
    case Builtin::ArrSorted: return sorted_copy(c);
    case Builtin::ArrClear: {
      // Moved out first: releasing the elements cannot touch the cell mid-change.
      std::vector<Value> old;
      old.swap(xs);
      return Value::unit();
    }
    case Builtin::ArrReverse: std::reverse(xs.begin(), xs.end()); return Value::unit();
    case Builtin::ArrInsert: {
      auto index = int_arg(c, 0, "`arr.insert` takes an `int` index, found ");
      if (!index) return unexpected(std::move(index).error());
      // An index equal to the length is allowed and appends: length 3 takes 0 to 3. Anything else
      // outside is a stop, unlike `removeAt`, which answers `None`.
      if (*index < 0 || static_cast<uint64_t>(*index) > xs.size())
        return unexpected(fault(codes::FAULT_INDEX,
                                cat("index ", *index, " out of bounds for insert into length ", xs.size(), " (§6.5)"),
                                c.call_span));
      xs.insert(xs.begin() + *index, std::move(c.args[1]));
      return Value::unit();
    }
    case Builtin::ArrRemoveAt: {
      auto index = int_arg(c, 0, "`arr.removeAt` takes an `int` index, found ");
      if (!index) return unexpected(std::move(index).error());
      auto at = position(*index, xs.size());
      if (!at) return Value::none();
      // Taken out before the erase, which shifts the later elements down over this slot.
      Value removed = std::move(xs[*at]);
      xs.erase(xs.begin() + static_cast<ptrdiff_t>(*at));
      return Value::some(std::move(removed));
    }
    case Builtin::ArrSort: {
      // Sorted as a copy, written back only when every comparison succeeded.
      auto sorted = sorted_copy(c);
      if (!sorted) return sorted;
      // The old elements are parked in a local and released when it goes out of scope, by which
      // time the receiver already holds the sorted ones.
      std::vector<Value> old;
      old.swap(xs);
      xs.swap(sorted->as_array());
      return Value::unit();
    }
    default: break;
  }
  return unexpected(internal_error("array method without a row", c.call_span));
}

// Every method that takes a key converts it before using the map, so a refused key leaves both the
// map and the other argument as they were.
MethodResult call_map_method(MethodCall& c) {
  OrderedMap& m = c.recv.as_map();
  switch (c.kind) {
    case Builtin::MapGet: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      return option_of(m.get(*k));
    }
    case Builtin::MapGetOr: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      // The hit is copied and the fallback is moved, as on the quick path; the two paths must keep
      // giving the same answers.
      if (const Value* v = m.find(*k)) return *v;
      return std::move(c.args[1]);
    }
    case Builtin::MapContainsKey: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      return Value::from_bool(m.find(*k) != nullptr);
    }
    case Builtin::MapInsert: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      m.insert(std::move(*k), std::move(c.args[1]));
      return Value::unit();
    }
    case Builtin::MapRemove: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      return option_of(m.remove(*k));
    }
    case Builtin::MapIsEmpty: return Value::from_bool(m.is_empty());
    case Builtin::MapClear: m.clear(); return Value::unit();
    default: break;
  }
  return unexpected(internal_error("map method without a row", c.call_span));
}

MethodResult call_set_method(MethodCall& c) {
  OrderedSet& s = c.recv.as_set();
  // Returns a pointer into the argument, so the operand set is not copied; it is good only while
  // the call's arguments live.
  auto other_set = [&]() -> Expected<const OrderedSet*, RtError> {
    const Value& other = c.args[0];
    if (other.is(ValueTag::Set)) return &other.as_set();
    return unexpected(type_guard(c.call_span, "`set.", c.name, "` takes a `Set`, found `", other.kind(), "`"));
  };
  switch (c.kind) {
    case Builtin::SetAdd:
    case Builtin::SetRemove:
    case Builtin::SetContains: {
      auto k = key_arg(c, 0);
      if (!k) return unexpected(std::move(k).error());
      if (c.kind == Builtin::SetAdd) {
        s.add(std::move(*k));
        return Value::unit();
      }
      return Value::from_bool(c.kind == Builtin::SetRemove ? s.remove(*k) : s.contains(*k));
    }
    case Builtin::SetIsEmpty: return Value::from_bool(s.is_empty());
    case Builtin::SetToArray: return Value::array(s.items());
    case Builtin::SetUnion:
    case Builtin::SetIntersection:
    case Builtin::SetDifference: {
      auto other = other_set();
      if (!other) return unexpected(std::move(other).error());
      // The receiver is the left operand in all three calls, which matters for `difference`. The
      // result goes into a new set value.
      if (c.kind == Builtin::SetUnion) return Value::new_set(s.union_with(**other));
      if (c.kind == Builtin::SetIntersection) return Value::new_set(s.intersection(**other));
      return Value::new_set(s.difference(**other));
    }
    case Builtin::SetClear: s.clear(); return Value::unit();
    default: break;
  }
  // A kind with no case above is a mismatch between the method table and this switch, so it is
  // reported as an internal error and not as a mistake in the program.
  return unexpected(internal_error("set method without a row", c.call_span));
}

}  // namespace quarn::value::detail

namespace quarn::value {

// Kept next to the quick paths, so that a call site's one call reaches them.
bool quick_method(Builtin kind, const Value& recv, std::span<Value> args, Value& out) {
  // Strings have their own quick paths. Any other receiver goes to the collection paths, which
  // test its tag themselves and answer false for kinds they do not serve. After true, the
  // arguments may have been moved from.
  if (recv.is(ValueTag::Str)) return detail::quick_string_method(kind, recv.as_str(), args, out);
  return detail::quick_collection_method(kind, recv, args, out);
}

}  // namespace quarn::value
