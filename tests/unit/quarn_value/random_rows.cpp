// Writes seeded random rows in the shared vector format with this core's
// answers, for another engine's runner to check: string methods over random
// Unicode, JSON and TOML texts (valid ones and damaged ones), hex and base64
// texts, value envelopes read and written back, and the codecs over inputs
// around 64 KiB and 128 KiB, their streams damaged too. Only the seed is kept; the rows are written where asked.
//
// usage: vector_random_rows SEED OUT.jsonl
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "quarn_data/base64.h"
#include "quarn_data/codec.h"
#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_data/json_value.h"
#include "quarn_data/json_writer.h"
#include "quarn_data/toml_reader.h"
#include "quarn_data/toml_writer.h"
#include "quarn_diag/utf8.h"
#include "quarn_value/abi_envelope.h"
#include "quarn_value/bytes_natives.h"
#include "quarn_value/json_natives.h"
#include "quarn_value/methods.h"
#include "quarn_value/value_payloads.h"

namespace {

using quarn::data::JsonValue;
using quarn::value::Value;
using quarn::value::ValueTag;
using Bytes = std::vector<uint8_t>;

// A 64-bit linear congruential generator. Its whole state is one integer and its arithmetic is
// unsigned, so a seed gives the same sequence of numbers on any platform. The generators below
// take it by reference and advance the same state.
class Rng {
 public:
  // Unsigned overflow wraps, so any seed is accepted: seed 0 starts from state 1, seed 1 from
  // 2654435762.
  explicit Rng(uint64_t seed) : s_(seed * 2654435761u + 1) {}
  uint64_t next() {
    s_ = s_ * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat with short periods, so 33 of them are dropped. The
    // result has 31 bits and is below 2147483648.
    return s_ >> 33;
  }
  // Uniform in [0, n).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t s_;
};

JsonValue text(std::string_view s) { return JsonValue::string(s); }
JsonValue integer(int64_t n) { return JsonValue::integer(n); }
// Wraps a value in an object with one member whose key is the tag, which keeps kinds apart that
// plain JSON could not tell from each other, such as unit and none.
JsonValue tagged(std::string_view tag, JsonValue v) { return JsonValue::object({{tag, std::move(v)}}); }

std::string hex(quarn::data::ByteView b) { return quarn::data::bytes_to_hex(b); }

// Stands in for long byte strings, so that a row holds a length and a hash instead of two hex
// digits per byte.
JsonValue digest(quarn::data::ByteView b) {
  return tagged("bytes_digest", JsonValue::object({{"length", integer(static_cast<int64_t>(b.size()))},
                                                   {"sha256", text(hex(quarn::data::sha256(b)))}}));
}

// The row encoding of an answer; only the kinds these rows produce.
JsonValue encode(const Value& v) {
  // Strings, integers and booleans go out as plain JSON and everything else is tagged. Wrappers,
  // arrays and records recurse, so `some` of `ok` of 3 becomes {"some":{"ok":3}}.
  switch (v.tag()) {
    case ValueTag::Str: return text(v.as_str());
    case ValueTag::Int: return integer(v.as_int());
    case ValueTag::Bool: return JsonValue::boolean(v.as_bool());
    case ValueTag::Unit: return tagged("unit", JsonValue::null());
    case ValueTag::None: return tagged("none", JsonValue::null());
    case ValueTag::Some: return tagged("some", encode(v.inner()));
    case ValueTag::Ok: return tagged("ok", encode(v.inner()));
    case ValueTag::Err: return tagged("err", encode(v.inner()));
    case ValueTag::Array: {
      std::vector<JsonValue> items;
      for (const Value& item : v.array_items()) items.push_back(encode(item));
      return JsonValue::array(std::move(items));
    }
    case ValueTag::Record: {
      std::vector<JsonValue> fields;
      // Fields become [name, value] pairs in an array, so their order is part of the expected
      // answer.
      for (const auto& f : v.as_record().fields)
        fields.push_back(JsonValue::array({text(f.name.view()), encode(f.value)}));
      return tagged("record", JsonValue::array(std::move(fields)));
    }
    case ValueTag::Bytes: {
      auto b = v.as_bytes();
      // Up to 4096 bytes are spelled out in hex and longer values become a digest. The codec rows,
      // with answers of 64 KiB and more, depend on this.
      return b.size() > 4096 ? digest(b) : tagged("bytes", text(hex(b)));
    }
    case ValueTag::Json: {
      // The node is written to text and stored as a string, so the checker compares the exact
      // spelling and not just an equal tree.
      std::string out;
      quarn::data::write_json_node(out, v.as_json());
      return tagged("json_text", text(out));
    }
    default: break;
  }
  // A kind with no encoding ends the run with code 2 instead of writing a row that cannot be
  // checked. std::exit does not destroy the locals of main, so rows still buffered in its stream
  // may be absent from the file.
  std::cerr << "vector_random_rows: no row encoding for `" << v.kind() << "`\n";
  std::exit(2);
}

class Writer {
 public:
  // Keeps a reference, so the stream must outlive the Writer; main declares the stream first.
  explicit Writer(std::ostream& out) : out_(out) {}

  // Writes a call that yields a Value or a runtime error. An `Err` value is still an answer and
  // goes under "expect"; only a failed Expected goes under "stop", with its code and message.
  void row(std::string_view leaf, std::vector<JsonValue> args, const quarn::value::Expected<Value, quarn::value::RtError>& got) {
    std::vector<quarn::data::JsonEntry> members{{"leaf", text(leaf)}, {"args", JsonValue::array(std::move(args))}};
    if (got) {
      members.emplace_back("expect", encode(got.value()));
    } else {
      members.emplace_back("stop", JsonValue::object({{"code", text(got.error().code.text)}, {"message", text(got.error().message)}}));
    }
    line(JsonValue::object(std::move(members)));
  }

  // Writes one row as one line and counts it. Rows whose answer is not a Value, as for TOML and
  // envelopes, come here directly. Stream errors are not checked here but once at the end of main.
  void line(const JsonValue& row) {
    std::string out;
    quarn::data::write_json_node(out, row);
    out_ << out << '\n';
    ++count_;
  }

  size_t count() const { return count_; }

 private:
  std::ostream& out_;
  size_t count_ = 0;
};

// ---- Strings over a pool that mixes white space, ASCII, two-, three- and
// four-byte scalars.

const char32_t kScalars[] = {U' ', U'\t', U'\n', U'\r', U'a', U'b', U'c', U',', U'-', U'.', U'\u00e9', U'\u00df',
                             U'\u0394', U'\u4e2d', U'\u6587', U'\u2028', U'\U0001F600', U'\U00010348', U'0', U'\\'};

std::string random_text(Rng& rng, size_t max_len) {
  std::string s;
  // The length is counted in scalars, 0 to max_len, so a text of 12 can take up to 48 bytes.
  for (size_t n = rng.below(max_len + 1); n > 0; --n)
    quarn::diag::append_utf8(s, kScalars[rng.below(std::size(kScalars))]);
  return s;
}

void string_rows(Writer& w, Rng& rng, int count) {
  const quarn::value::Span span{};
  const char* unary[] = {"trim", "trimStart", "trimEnd", "scalars", "byteLength"};
  const char* with_text[] = {"startsWith", "endsWith", "contains", "indexOf", "lastIndexOf", "split"};
  for (int i = 0; i < count; ++i) {
    const std::string s = random_text(rng, 12);
    // A prefix of `s` (cut at a scalar boundary) or a random needle.
    size_t cut = rng.below(s.size() + 1);
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
    // A third of the needles are prefixes of `s`, since random ones would seldom match. The cut
    // first moves past continuation bytes: in "é" (C3 A9) a cut at 1 lands on A9 and moves to 2. A
    // cut at 0 gives an empty needle.
    const std::string t = rng.below(3) == 0 ? s.substr(0, cut) : random_text(rng, 3);
    std::string method;
    std::vector<Value> args;
    // Out of ten rows on average, two call a method without arguments, four one that takes a text,
    // two `slice`, one `codePointAt` and one `replace`.
    switch (rng.below(5)) {
      case 0: method = unary[rng.below(std::size(unary))]; break;
      case 1:
      case 2:
        method = with_text[rng.below(std::size(with_text))];
        args.push_back(Value::str(t));
        break;
      case 3:
        method = "slice";
        // Bounds run from -3 to 14 while `s` has at most 12 scalars, so negative, reversed and too
        // large bounds all occur. The cast comes before the subtraction because size_t would wrap
        // below zero. Braces evaluate left to right, which fixes the order of the two draws.
        args = {Value::from_int(static_cast<int64_t>(rng.below(18)) - 3), Value::from_int(static_cast<int64_t>(rng.below(18)) - 3)};
        break;
      default:
        if (rng.below(2) == 0) {
          method = "codePointAt";
          args.push_back(Value::from_int(static_cast<int64_t>(rng.below(16)) - 2));
        } else {
          method = "replace";
          args = {Value::str(t), Value::str(random_text(rng, 2))};
        }
    }
    std::vector<JsonValue> encoded_args;
    for (const Value& a : args) encoded_args.push_back(encode(a));
    auto got = quarn::value::call_method(Value::str(s), method, args, span, span);
    // The row's arguments are the receiver, the method name and then the method's own arguments as
    // a nested array.
    w.row("call_method", {text(s), text(method), JsonValue::array(std::move(encoded_args))}, got);
  }
}

// ---- JSON texts: a random tree written compactly, then perhaps damaged.

std::string random_json(Rng& rng, int depth) {
  // Beyond depth 4 only the scalar cases 0 to 3 can be drawn, which ends the recursion at depth 5.
  switch (depth > 4 ? rng.below(4) : rng.below(7)) {
    case 0: return rng.below(2) ? "true" : "null";
    case 1: {
      // Different spellings of numbers, among them negative zero, exponents and
      // 9223372036854775808, one more than the largest int64_t.
      const char* numbers[] = {"0", "-0", "12", "1.5", "1e3", "-2.50E-1", "9223372036854775808", "1.0E+2"};
      return numbers[rng.below(std::size(numbers))];
    }
    case 2:
    case 3: {
      std::string out;
      const char* escapes[] = {"a", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\\"", "\xc3\xa9", " ", "\\/"};
      out += '"';
      for (size_t n = rng.below(5); n > 0; --n) out += escapes[rng.below(std::size(escapes))];
      return out + '"';
    }
    case 4: {
      std::string out = "[";
      for (size_t n = rng.below(4); n > 0; --n) out += random_json(rng, depth + 1) + (n > 1 ? ", " : "");
      return out + "]";
    }
    default: {
      std::string out = "{";
      const char* keys[] = {"\"a\"", "\"b\"", "\"\\u0061\"", "\"k\"", "\"\xe4\xb8\xad\""};
      for (size_t n = rng.below(4); n > 0; --n)
        out += std::string(keys[rng.below(std::size(keys))]) + ":" + random_json(rng, depth + 1) + (n > 1 ? ",\t" : "");
      return out + "}";
    }
  }
}

// Inserts, deletes or replaces one byte at a scalar boundary, half the time.
std::string damage(Rng& rng, std::string s, std::string_view soup) {
  if (rng.below(2) == 0) return s;
  // `at` may equal the size, the end of the text. An insertion then appends, while deletion and
  // replacement leave the text as it is, so an empty text can only grow.
  size_t at = rng.below(s.size() + 1);
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  // The soup must be non-empty and pure ASCII. Each of its bytes is then a whole scalar, and the
  // damaged text stays valid UTF-8 that a JSON row can carry.
  const char c = soup[rng.below(soup.size())];
  switch (rng.below(3)) {
    case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
    case 1:
      // Removes the whole scalar that starts at `at`, not just its first byte, which would leave
      // stray continuation bytes.
      if (at < s.size()) s.erase(at, quarn::diag::utf8_len(static_cast<unsigned char>(s[at])));
      break;
    default:
      if (at < s.size()) s.replace(at, quarn::diag::utf8_len(static_cast<unsigned char>(s[at])), 1, c);
  }
  return s;
}

void json_rows(Writer& w, Rng& rng, int count) {
  for (int i = 0; i < count; ++i) {
    std::string s = damage(rng, (rng.below(4) == 0 ? "\n " : "") + random_json(rng, 0), "[]{}\",:0-.eE\\u \n\r\tx");
    w.row("builtin_json_parse", {text(s)}, quarn::value::builtin_json_parse(Value::str(s), {}));
  }
}

// ---- TOML documents from a soup of lines, perhaps damaged.

void toml_rows(Writer& w, Rng& rng, int count) {
  // Lines are drawn with repetition, so keys and tables can be defined twice, as with "a = 1" and
  // "a = 2". Some are invalid alone, such as "f = .5" and "k = 007", and 1e400 exceeds the range
  // of a double.
  const char* lines[] = {"a = 1", "b = \"x # y\"", "c = [1, 2,]", "d = {x = 1, y.z = \"q\"}", "[t]", "[t.u]", "[[arr]]",
                         "e = 1_000", "f = .5", "g = +1.5e3", "h = \"\\t\\\"\"", "\"k y\" = true", "i.j = false",
                         "# note", "", "j = [[1], [\"s\"]]", "a = 2", "k = 007", "l = 1e400", "m = 'x'", "n = -0.0"};
  for (int i = 0; i < count; ++i) {
    std::string doc;
    // One to six lines, each ended by "\n" four times out of five and otherwise by "\r\n".
    for (size_t n = 1 + rng.below(6); n > 0; --n) doc += std::string(lines[rng.below(std::size(lines))]) + (rng.below(5) ? "\n" : "\r\n");
    doc = damage(rng, doc, "[]{}\"=.,#\\ \n1ax");
    auto tree = quarn::data::toml_parse_text(doc);
    // A parsed tree is compared through the text it is written back to, a failed parse through its
    // error message.
    JsonValue expect = tree ? tagged("ok", tagged("toml_text", text(quarn::data::toml_stringify(tree.value()).value())))
                            : tagged("err", text(tree.error()));
    w.line(JsonValue::object({{"leaf", text("builtin_toml_parse")}, {"args", JsonValue::array({text(doc)})}, {"expect", expect}}));
  }
}

// ---- Hex and base64 texts.

void byte_text_rows(Writer& w, Rng& rng, int count) {
  const std::string hex_soup = "0123456789abcdefABCDEFgx \xc3\xa9";
  const std::string base64_soup = "ABCQgw+/=-_ 09az\n";
  for (int i = 0; i < count; ++i) {
    std::string h, b;
    // Draws bytes, not scalars, so the two bytes of é can turn up alone or in the wrong order.
    for (size_t n = rng.below(10); n > 0; --n) h += hex_soup[rng.below(hex_soup.size())];
    // Lengths 0 to 11 cover every remainder modulo 3, and so each form of base64 padding.
    Bytes raw(rng.below(12));
    for (uint8_t& x : raw) x = static_cast<uint8_t>(rng.next());
    // Half the texts start as a real encoding, the others empty, where damage can add at most one
    // character.
    b = rng.below(2) ? quarn::data::base64_encode(raw) : "";
    b = damage(rng, b, base64_soup);
    // A row's argument must be valid text, so a draw with a lone C3 or A9 is replaced by the empty
    // string.
    if (!quarn::diag::is_valid_utf8(h)) h.clear();
    w.row("builtin_bytes_from_hex", {text(h)}, quarn::value::builtin_bytes_from_hex(Value::str(h), {}));
    w.row("builtin_bytes_from_base64", {text(b)}, quarn::value::builtin_bytes_from_base64(Value::str(b), {}));
    w.row("builtin_bytes_to_base64", {tagged("bytes", text(hex(raw)))}, quarn::value::builtin_bytes_to_base64(Value::bytes(raw), {}));
  }
}

// ---- Value envelopes: random texts, canonical or not, perhaps damaged, read
// and written back in their one canonical text.

std::string random_envelope(Rng& rng, int depth) {
  auto pick = [&](std::initializer_list<const char*> xs) { return std::string(xs.begin()[rng.below(xs.size())]); };
  auto tag = [](std::string_view t) { return "\"$\":\"" + std::string(t) + "\""; };
  // Beyond depth 3 only cases 0 to 6 are drawn. These do not recurse, so nesting stops at depth 4.
  switch (depth > 3 ? rng.below(7) : rng.below(12)) {
    // Mixes plain decimals with other spellings (+1, 01, -0, 1e3, empty), both int64_t limits and
    // the number just above the upper one.
    case 0: return "{" + tag("int") + ",\"value\":\"" + pick({"0", "-1", "42", "+1", "01", "-0", "9223372036854775807", "-9223372036854775808", "9223372036854775808", "1e3", ""}) + "\"}";
    // Puts "value" before the tag, so a reader cannot count on the tag being the first member.
    case 1: return "{\"value\":" + pick({"true", "false", "1", "\"true\""}) + "," + tag("bool") + "}";
    case 2: return "{" + tag("string") + ",\"value\":\"" + pick({"", "a\\n", "\\u00e9\\ud83d\\ude00", "\\\"q", "\xe4\xb8\xad"}) + "\"}";
    case 3: return "{" + tag(pick({"unit", "null", "none", "nothing"})) + "}";
    case 4: return "{" + tag("bytes") + ",\"hex\":\"" + pick({"", "00ff", "0A", "abc", "zz"}) + "\"}";
    case 5: return "{" + tag("json") + ",\"value\":" + pick({"null", "1.50", "{\"b\":1,\"a\":[true]}", "\"\\u0041\""}) + "}";
    case 6: return "{ " + tag("unit") + " , \"extra\": 1}";
    case 7: return "{" + tag(pick({"some", "ok", "err"})) + ",\"value\":" + random_envelope(rng, depth + 1) + "}";
    case 8: {
      std::string out = "{" + tag("array") + ",\"items\":[";
      for (size_t n = rng.below(4); n > 0; --n) out += random_envelope(rng, depth + 1) + (n > 1 ? "," : "");
      return out + "]}";
    }
    case 9: {
      std::string out = "{\"fields\":{";
      for (size_t n = rng.below(4); n > 0; --n) out += "\"" + pick({"b", "a", "\\u0061", "k"}) + "\":" + random_envelope(rng, depth + 1) + (n > 1 ? "," : "");
      return out + "}," + tag("record") + "}";
    }
    case 10: {
      std::string out = "{" + tag("nominal-record") + ",\"id\":\"P\",\"fields\":[";
      for (size_t n = rng.below(3); n > 0; --n) out += "{\"name\":\"" + pick({"x", "y"}) + "\",\"value\":" + random_envelope(rng, depth + 1) + "}" + (n > 1 ? "," : "");
      return out + "]}";
    }
    default: {
      std::string out = "{" + tag(rng.below(3) ? "enum" : "newtype") + ",\"id\":\"E\",";
      // At this point `out` holds only the tag and the id "E", so the search can match nothing but
      // the tag just drawn. A newtype has a single value and returns before the enum members are
      // added.
      if (out.find("newtype") != std::string::npos) return out + "\"value\":" + random_envelope(rng, depth + 1) + "}";
      // The index texts include the largest 32-bit unsigned number, 4294967295, and the one after
      // it.
      out += "\"variant\":\"V\",\"index\":\"" + pick({"0", "7", "01", "+1", "4294967295", "4294967296"}) + "\",\"payloads\":[";
      for (size_t n = rng.below(3); n > 0; --n) out += random_envelope(rng, depth + 1) + (n > 1 ? "," : "");
      return out + "]}";
    }
  }
}

void envelope_rows(Writer& w, Rng& rng, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string s = damage(rng, random_envelope(rng, 0), "{}[]\",:$0-+ ");
    auto value = quarn::value::canonical_abi_decode(s);
    // A decoding error is carried over into `back`, so one check below covers failure in either
    // step.
    auto back = value ? quarn::value::canonical_abi_encode(*value) : quarn::value::Expected<std::string, std::string>(quarn::value::unexpected(value.error()));
    JsonValue expect = back ? tagged("ok", text(*back)) : tagged("err", text(back.error()));
    w.line(JsonValue::object({{"leaf", text("canonical_abi_reencode")}, {"args", JsonValue::array({text(s)})}, {"expect", expect}}));
  }
}

// ---- Codec inputs around 64 KiB and 128 KiB, built from pieces the row
// can state, and their streams with one byte changed.

Value codec_answer(quarn::data::CodecResult r) {
  // Turns a codec failure into an `Err` value, so codec rows always have "expect" and never
  // "stop".
  return r ? Value::ok(Value::bytes(r.value())) : Value::err(Value::str(r.error()));
}

void codec_rows(Writer& w, Rng& rng) {
  // The sizes lie around 65535, the most a stored deflate block can hold, and 131072, the largest
  // zstd block.
  for (size_t target : {size_t{65'533}, size_t{65'535}, size_t{65'537}, size_t{131'071}, size_t{131'072}, size_t{131'075}}) {
    Bytes input;
    std::vector<JsonValue> pieces;
    while (input.size() < target) {
      // Pieces are 1 to 3000 bytes long, and the last is cut to what remains, so the input ends at
      // exactly `target` bytes.
      const size_t n = std::min(target - input.size(), 1 + rng.below(3000));
      if (rng.below(2)) {
        const auto byte = static_cast<uint8_t>(rng.below(256));
        input.insert(input.end(), n, byte);
        pieces.push_back(tagged("fill", JsonValue::array({integer(byte), integer(static_cast<int64_t>(n))})));
      } else {
        Bytes pattern(1 + rng.below(40));
        for (uint8_t& x : pattern) x = static_cast<uint8_t>(rng.next());
        // Repeats the pattern and may stop partway: 3 bytes over a length of 7 give positions 0,
        // 1, 2, 0, 1, 2, 0.
        for (size_t k = 0; k < n; ++k) input.push_back(pattern[k % pattern.size()]);
        pieces.push_back(tagged("cycle", JsonValue::array({text(hex(pattern)), integer(static_cast<int64_t>(n))})));
      }
    }
    // The pieces in order rebuild the input, so the row states a recipe instead of up to 262150
    // hex digits.
    const JsonValue built = tagged("bytes_build", JsonValue::array(std::move(pieces)));
    using namespace quarn::data;
    w.row("builtin_codec_deflate_fixed_compress", {built}, codec_answer(codec_deflate_fixed_compress(input)));
    w.row("builtin_codec_zlib_fixed_compress", {built}, codec_answer(codec_zlib_fixed_compress(input)));
    w.row("builtin_codec_gzip_compress", {built}, codec_answer(codec_gzip_compress(input)));
    w.row("builtin_codec_reed_solomon_255_223_protect", {built}, codec_answer(codec_reed_solomon_255_223_protect(input)));
    // The order of the streams must match `readers` and the choice of `read` below, since all
    // three are indexed by `k`.
    Bytes streams[] = {codec_gzip_compress(input).value(), zstd_compress(input), deflate_stored(input)};
    const char* readers[] = {"builtin_codec_gzip_decompress", "builtin_codec_zstd_decompress", "builtin_codec_deflate_decompress"};
    for (size_t k = 0; k < 3; ++k) {
      Bytes damaged = streams[k];
      // The mask is 1 to 255 and never 0, so the XOR always changes the byte.
      damaged[rng.below(damaged.size())] ^= static_cast<uint8_t>(1 + rng.below(255));
      CodecResult (*read)(ByteView) = k == 0 ? codec_gzip_decompress : k == 1 ? codec_zstd_decompress : codec_deflate_decompress;
      // The damaged stream is written in full because the other engine needs its exact bytes; only
      // the answer may shrink to a digest.
      w.row(readers[k], {tagged("bytes", text(hex(damaged)))}, codec_answer(read(damaged)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vector_random_rows SEED OUT.jsonl\n";
    return 2;
  }
  // Binary mode keeps "\n" from being translated, so the file has the same bytes on each platform.
  // An existing file is truncated.
  std::ofstream out(argv[2], std::ios::binary);
  if (!out) {
    std::cerr << "vector_random_rows: cannot write " << argv[2] << "\n";
    return 2;
  }
  // strtoull gives 0 for text that is not a number, which then serves as the seed.
  Rng rng(std::strtoull(argv[1], nullptr, 10));
  Writer w(out);
  // All groups draw from the one generator in this order. Changing a count, a table or the number
  // of draws in one group therefore changes the rows of later groups for the same seed.
  string_rows(w, rng, 600);
  json_rows(w, rng, 400);
  toml_rows(w, rng, 300);
  byte_text_rows(w, rng, 200);
  envelope_rows(w, rng, 400);
  codec_rows(w, rng);
  // Pushes buffered rows out before the check, so that a failed write, such as on a full disk,
  // shows in the stream state.
  out.flush();
  if (!out) {
    std::cerr << "vector_random_rows: cannot write " << argv[2] << "\n";
    return 2;
  }
  // A full run reports 2342 rows: 600 string, 400 JSON, 300 TOML, 3 for each of 200 byte rounds,
  // 400 envelope, and 7 for each of 6 codec sizes.
  std::cout << w.count() << " rows\n";
  return 0;
}
