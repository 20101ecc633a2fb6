// Rendering of runtime values. The walk recurses along value nesting, which
// the structural budget caps at STRUCT_DEPTH levels.
#include "quarn_value/render.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "quarn_data/hex.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_writer.h"
#include "quarn_value/int_text.h"
#include "quarn_value/library_rows.h"
#include "quarn_value/ordered_map.h"

namespace quarn::value {
namespace {

// Turns runtime values into text by appending to one output string. `render_into` is the recursive
// walk: it takes one unit of fuel for a value it enters, and the helpers for lists, fields and
// matches call back into it with the same counter. Once it returns false, its callers return at
// once and write no closing bracket, so the "..." stays last. `render` and `render_append` start a
// walk with full fuel, and `render_interpolation` skips the walk when it has only strings and
// ints. A `p` template gets its text when it is made, and the walk just copies it.
void append_int(std::string& out, int64_t n) {
  // An int64_t takes at most 20 characters, a sign and 19 digits. `write_int_text` returns the end
  // of what it wrote, so the append below copies a pointer range and needs no terminator.
  char buf[24];
  out.append(buf, write_int_text(buf, n));
}

// Renders `items` separated by ", "; false as soon as one runs out of budget.
template <class Each>
bool render_list(size_t n, Each each, std::string& out) {
  // The separator goes out before its item, so an array cut at its second item reads "[1, ...". An
  // empty list writes nothing and succeeds.
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    if (!each(i)) return false;
  }
  return true;
}

// "name: value" pairs, for records and nominal records.
template <class NameAt, class ValueAt>
bool render_fields(size_t n, NameAt name_at, ValueAt value_at, std::string& out, uint32_t& fuel, uint32_t depth) {
  return render_list(
      n,
      [&](size_t i) {
        out += name_at(i);
        out += ": ";
        return render_into(value_at(i), out, fuel, depth + 1);
      },
      out);
}

// The match itself was charged by `render_into`. Its text is copied in directly, while the groups
// and named captures are built as temporary values and walked. Two captured groups take five
// units: one for the array, then one for each Some and one for each string in it.
bool render_match(const RegexMatchData& m, std::string& out, uint32_t& fuel, uint32_t depth) {
  out += "Match { start: ";
  append_int(out, m.start);
  out += ", end: ";
  append_int(out, m.end);
  out += ", text: ";
  out += m.text();
  out += ", groups: ";
  // The groups and the named captures are shown as the array and map values
  // programs see, and take budget as such.
  std::vector<Value> groups;
  groups.reserve(m.group_count());
  for (size_t i = 0; i < m.group_count(); ++i) {
    const auto g = m.group(i);
    // A group without a capture becomes None, which keeps it apart from one that captured empty
    // text and shows as "Some()".
    groups.push_back(g ? Value::some(Value::str(*g)) : Value::none());
  }
  if (!render_into(Value::array(std::move(groups)), out, fuel, depth + 1)) return false;
  out += ", named: ";
  OrderedMap named;
  for (size_t i = 0; i < m.named_count(); ++i) {
    const auto [name, text] = m.named(i);
    named.insert(*canonical_key(Value::str(name)), Value::str(text));
  }
  if (!render_into(Value::new_map(std::move(named)), out, fuel, depth + 1)) return false;
  out += " }";
  return true;
}

}  // namespace

void render_append(std::string& out, const Value& value) {
  if (value.is(ValueTag::Str)) {
    out += value.as_str();
    return;
  }
  uint32_t fuel = STRUCT_FUEL;
  (void)render_into(value, out, fuel, 0);
}

Value render_interpolation(std::span<const std::string> texts, std::span<const Value> values) {
  assert(texts.size() == values.size() + 1);
  // Strings and ints, by far the most common parts, are measured first and
  // written straight into the result's payload.
  size_t total = 0;
  bool plain = true;
  // The total must equal the bytes that `write` puts out below, as nothing there checks for the
  // end of the buffer. For ints this rests on `int_text_size` agreeing with `write_int_text`.
  for (const std::string& t : texts) total += t.size();
  for (const Value& v : values) {
    if (v.is(ValueTag::Str)) {
      total += v.as_str().size();
    } else if (v.is(ValueTag::Int)) {
      total += int_text_size(v.as_int());
    } else {
      plain = false;
      break;
    }
  }
  if (plain) {
    // A lone string is the result itself.
    if (values.size() == 1 && values[0].is(ValueTag::Str) && texts[0].empty() && texts[1].empty()) return values[0];
    auto write = [&](char* out) {
      auto put = [&out](std::string_view s) {
        // A view of no bytes may hold a null pointer, which memcpy must not be given even for a
        // length of zero.
        if (!s.empty()) std::memcpy(out, s.data(), s.size());
        out += s.size();
      };
      put(texts[0]);
      for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].is(ValueTag::Str)) put(values[i].as_str());
        else out = write_int_text(out, values[i].as_int());
        put(texts[i + 1]);
      }
    };
    if (total == 1) {
      // One byte of valid text: an ASCII scalar, whose string is shared.
      char one;
      write(&one);
      return Value::scalar_str(static_cast<unsigned char>(one));
    }
    // The payload is filled before it is wrapped in a Value, so no reader can see it half written.
    // A total of 0 also passes here and writes no bytes.
    TextData* built = TextData::create_to_fill(total);
    write(built->bytes_to_fill());
    return Value::str(Text(Rc<TextData>::adopt(built)));
  }
  // Otherwise built in a buffer this thread keeps (rendering runs no user
  // code, so nothing re-enters it), then copied once into the payload.
  thread_local std::string scratch;
  scratch.assign(texts[0]);
  for (size_t i = 0; i < values.size(); ++i) {
    render_append(scratch, values[i]);
    scratch += texts[i + 1];
  }
  Value out = Value::str(scratch);
  // Above 65536 bytes of capacity the buffer is swapped with an empty temporary, whose end frees
  // it. A `clear` would keep the memory for the life of the thread.
  if (scratch.capacity() > (size_t{1} << 16)) std::string().swap(scratch);  // keeps no large buffer
  return out;
}

bool render_into(const Value& v, std::string& out, uint32_t& fuel, uint32_t depth) {
  // Fuel bounds how many values are visited and depth bounds the recursion, so both a wide and a
  // deep value come to a stop. The outermost value has depth 0, and the marker stands in for the
  // whole value that was not entered.
  if (fuel == 0 || depth > STRUCT_DEPTH) {
    out += "...";
    return false;
  }
  --fuel;
  switch (v.tag()) {
    case ValueTag::Int: append_int(out, v.as_int()); return true;
    case ValueTag::Float: append_float(out, v.as_float()); return true;
    // Strings stand without quotes at every level, so an array holding the string a renders as
    // [a].
    case ValueTag::Str: out += v.as_str(); return true;
    case ValueTag::Bool: out += v.as_bool() ? "true" : "false"; return true;
    case ValueTag::Unit: out += "()"; return true;
    case ValueTag::Null: out += "null"; return true;
    case ValueTag::None: out += "None"; return true;
    case ValueTag::Some:
    case ValueTag::Ok:
    case ValueTag::Err:
      out += v.is(ValueTag::Some) ? "Some(" : v.is(ValueTag::Ok) ? "Ok(" : "Err(";
      if (!render_into(v.inner(), out, fuel, depth + 1)) return false;
      out += ')';
      return true;
    case ValueTag::Array: {
      const auto& xs = v.array_items();
      out += '[';
      if (!render_list(xs.size(), [&](size_t i) { return render_into(xs[i], out, fuel, depth + 1); }, out))
        return false;
      out += ']';
      return true;
    }
    case ValueTag::Record:
      out += "{ ";
      // The explicit reference return type of the second lambda keeps it from copying each field's
      // value.
      if (const auto& fs = v.as_record().fields; !render_fields(
              fs.size(), [&](size_t i) { return fs[i].name.view(); },
              [&](size_t i) -> const Value& { return fs[i].value; }, out, fuel, depth))
        return false;
      out += " }";
      return true;
    case ValueTag::Map: {
      auto entries = v.as_map().entries();
      out += "Map{";
      bool ok = render_list(
          entries.size(),
          [&](size_t i) {
            // Keys are walked as values too, so an entry takes at least two units of fuel, and the
            // walk can stop between a key and its value.
            if (!render_into(key_to_value(entries[i].key), out, fuel, depth + 1)) return false;
            out += ": ";
            return render_into(entries[i].value, out, fuel, depth + 1);
          },
          out);
      if (!ok) return false;
      out += '}';
      return true;
    }
    case ValueTag::Set: {
      auto entries = v.set_items().entries();
      out += "Set{";
      if (!render_list(
              entries.size(), [&](size_t i) { return render_into(key_to_value(entries[i].key), out, fuel, depth + 1); },
              out))
        return false;
      out += '}';
      return true;
    }
    case ValueTag::Resource: out += "<file>"; return true;
    case ValueTag::Builtin:
    case ValueTag::Composed: out += "<function>"; return true;
    case ValueTag::Closure: {
      auto name = v.as_callable().name();
      if (!name) {
        out += "<function>";
      } else {
        out += "<function ";
        out += *name;
        out += '>';
      }
      return true;
    }
    case ValueTag::Template: v.as_template().render_into(out); return true;
    case ValueTag::Namespace:
      out += "<namespace ";
      out += v.as_str();
      out += '>';
      return true;
    case ValueTag::Range: {
      const RangeData& r = v.as_range();
      append_int(out, r.lo);
      // An inclusive range reads 1..5 and a half-open one 1..<5. A step other than 1 is added at
      // the end, as in 0..<10 by 2.
      out += r.inclusive ? ".." : "..<";
      append_int(out, r.hi);
      if (r.step != 1) {
        out += " by ";
        append_int(out, r.step);
      }
      return true;
    }
    // The writer is given no fuel, so a JSON tree counts as one unit here however large it is.
    case ValueTag::Json: data::write_json_node(out, v.as_json()); return true;
    case ValueTag::Enum: {
      const EnumData& e = v.as_enum();
      out += e.enum_id.view();
      out += '.';
      out += e.variant.view();
      // A variant without payloads gets no parentheses: `Color.Red`, but `Shape.Circle(2)`.
      if (e.payloads.empty()) return true;
      out += '(';
      if (!render_list(e.payloads.size(), [&](size_t i) { return render_into(e.payloads[i], out, fuel, depth + 1); },
                       out))
        return false;
      out += ')';
      return true;
    }
    case ValueTag::NominalRecord: {
      const NominalData& n = v.as_nominal();
      out += n.record_id.view();
      if (n.size() == 0) {
        out += " {}";
        return true;
      }
      out += " { ";
      if (!render_fields(
              n.size(), [&](size_t i) { return n.name(i).view(); },
              [&](size_t i) -> const Value& { return n.value(i); }, out, fuel, depth))
        return false;
      out += " }";
      return true;
    }
    case ValueTag::Newtype:
      out += v.as_newtype().newtype_id.view();
      out += '(';
      if (!render_into(v.as_newtype().inner, out, fuel, depth + 1)) return false;
      out += ')';
      return true;
    case ValueTag::Bytes:
      out += "Bytes(";
      data::bytes_to_hex_into(out, v.as_bytes());
      out += ')';
      return true;
    case ValueTag::ByteBuffer:
      out += "ByteBuffer(length: ";
      append_int(out, static_cast<int64_t>(v.as_byte_buffer().size()));
      out += ')';
      return true;
    case ValueTag::Path:
      out += "Path(";
      out += v.as_str();
      out += ')';
      return true;
    case ValueTag::Regex:
      out += "Regex(";
      out += v.as_regex().pattern.view();
      out += ')';
      return true;
    case ValueTag::RegexMatch: return render_match(v.as_regex_match(), out, fuel, depth);
    case ValueTag::Toml:
      out += "TOML(";
      data::write_toml_inline(out, v.as_toml());
      out += ')';
      return true;
    case ValueTag::Url:
      out += "URL(";
      out += v.as_url().canonical.view();
      out += ')';
      return true;
    case ValueTag::Date:
      out += "Date(";
      detail::append_date_iso(out, v.date_days());
      out += ')';
      return true;
    case ValueTag::BigInt:
      out += "BigInt(";
      detail::append_big_int_decimal(out, v.as_big_int());
      out += ')';
      return true;
    case ValueTag::Decimal:
      out += "Decimal(";
      detail::append_decimal_text(out, v.as_decimal());
      out += ')';
      return true;
  }
  // The switch has no default, so compilers that check enum switches can point out a tag without a
  // case.
  return true;
}

std::string render(const Value& value) {
  std::string out;
  uint32_t fuel = STRUCT_FUEL;
  (void)render_into(value, out, fuel, 0);
  return out;
}

void append_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  // Below 1e15 a whole double is exact and fits an int64_t, so the cast loses nothing. The sign is
  // written apart because the integer 0 cannot carry it: -0.0 must give "-0.0".
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    if (std::signbit(x)) out += '-';
    append_int(out, static_cast<int64_t>(std::fabs(x)));
    out += ".0";
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde±x"); they are laid out positionally here.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // For 12.25 the text is 1.225e+01, so the digits become 1225 and the exponent 1.
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a leading minus but refuses a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // `point` is the count of integer digits: value = 0.digits × 10^point.
  const long point = static_cast<long>(exp) + 1;
  const long n = static_cast<long>(digits.size());
  // The decimal point falls in one of three places. 1.5e-7 has digits 15 and point -6, giving
  // 0.00000015. 1e15 has digits 1 and point 16, so 15 zeros follow and no ".0". 12.25 has digits
  // 1225 and point 2, so the digits are split after 12.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

std::string render_float(double x) {
  std::string out;
  append_float(out, x);
  return out;
}

std::string TemplateData::debug_description() const {
  return "TemplateData { tag: " + tag + ", parts: " + std::to_string(parts.size()) +
         ", values: " + std::to_string(values.size()) + " }";
}

void TemplateData::render_into(std::string& out) const {
  if (tag == "p") {
    out += normalized;
    return;
  }
  out += '<';
  out += tag;
  out += " template, ";
  out += std::to_string(parts.size());
  out += " part(s), ";
  out += std::to_string(values.size());
  out += " interpolation(s)>";
}

// For the tag `p` the text is fixed here, and later rendering only copies it. It has to be built
// before the moves at the end, which empty the arguments it reads.
Value make_template(std::string tag, std::vector<std::string> parts, std::vector<Value> values) {
  auto t = Rc<TemplateData>::make();
  if (tag == "p") {
    for (size_t i = 0; i < parts.size(); ++i) {
      t->normalized += parts[i];
      // The last part has no value after it, hence the bound check. Each value is rendered with
      // full fuel of its own.
      if (i < values.size()) t->normalized += render(values[i]);
    }
    for (char& c : t->normalized)
      if (c == '\\') c = '/';
  }
  t->tag = std::move(tag);
  t->parts = std::move(parts);
  t->values = std::move(values);
  return Value::tmpl(std::move(t));
}

}  // namespace quarn::value
