// Vector leaves of the `Codec` and `FS` natives, the length predicates of
// the codec limits, and the file members of a row's scripted host.
#include "quarn_data/codec.h"
#include "quarn_data/hex.h"
#include "quarn_value/codec_natives.h"
#include "quarn_value/fs_natives.h"
#include "vector_codec.h"
#include "vector_leaves.h"

namespace quarn::value::testing {

namespace {

using Result = Expected<Value, RtError>;

// Keeps a runtime stop as an ordinary answer that a row can expect, whereas a malformed row throws
// VectorError.
Answer answer(Result r) {
  if (!r) return std::move(r).error();
  return std::move(*r);
}

int64_t i64(const Value& v) {
  if (!v.is(ValueTag::Int)) throw VectorError("expected an int argument");
  return v.as_int();
}

uint64_t length_arg(const Value& v) {
  // The sign is tested before the cast, because -1 would turn into 2^64 - 1 and pass for a huge
  // length. i64 has already checked the tag by then.
  if (i64(v) < 0) throw VectorError("a length is never negative");
  return static_cast<uint64_t>(v.as_int());
}

Builtin builtin_arg(const Value& v) {
  if (!v.is(ValueTag::Str)) throw VectorError("expected a builtin kind name");
  auto k = builtin_from_name(v.as_str());
  if (!k) throw VectorError("unknown builtin " + std::string(v.as_str()));
  return *k;
}

// Captures only the function pointer and calls row_host() when the leaf runs, so a leaf registered
// once works on the host current at that time.
Leaf fs_unary(Result (*f)(Host&, const Value&, Span)) {
  return [f](std::vector<Value>& a) {
    need(a, 1);
    return answer(f(row_host(), a[0], kSpan));
  };
}

Leaf fs_binary(Result (*f)(Host&, const Value&, const Value&, Span)) {
  return [f](std::vector<Value>& a) {
    need(a, 2);
    return answer(f(row_host(), a[0], a[1], kSpan));
  };
}

// A stop as the text "CODE: message", so it can sit inside a value.
Value outcome(Answer a) {
  if (auto* e = std::get_if<RtError>(&a)) return Value::str(std::string(e->code.text) + ": " + e->message);
  return std::get<Value>(std::move(a));
}

}  // namespace

// Every member is optional and an absent one leaves its part of the host alone. A malformed one
// throws midway, after earlier entries have already been stored.
void script_file_host(const Json& spec, ScriptedHost& host) {
  // A null pointer, meaning an absent member, gives an empty span, so the loops below need no
  // presence test. The span views the JSON and does not own it.
  auto list = [](const Json* j) -> std::span<const Json> {
    if (!j) return {};
    if (j->kind() != data::JsonKind::Array) throw VectorError("a host member lists pairs");
    return j->items();
  };
  // Copies the first item as text but returns a pointer to the second, which is valid only while
  // the spec lives.
  auto pair = [](const Json& p) -> std::pair<std::string, const Json*> {
    if (p.kind() != data::JsonKind::Array || p.items().size() != 2) throw VectorError("host lists hold pairs");
    return {std::string(json_text(p.items()[0])), &p.items()[1]};
  };
  for (const Json& p : list(spec.find("write_errors"))) {
    auto [path, message] = pair(p);
    // A path listed twice keeps its last message.
    host.write_errors[path] = json_text(*message);
  }
  for (const Json& p : list(spec.find("byte_files"))) {
    auto [path, hex] = pair(p);
    auto bytes = data::hex_decode(json_text(*hex));
    if (!bytes) throw VectorError("bad hex in byte_files");
    // The file table holds strings, used here as plain byte containers: the hex 6869ff is stored
    // as h, i and the byte 0xff.
    host.files[path] = std::string(data::as_text(bytes.value()));
  }
  for (const Json& p : list(spec.find("listings"))) {
    auto [path, entries] = pair(p);
    // Indexing creates the listing even when the entry list is empty, so an empty directory
    // differs from an unlisted path. A repeated path appends to the earlier entries.
    auto& out = host.listings[path];
    for (const Json& e : list(entries)) {
      if (e.kind() != data::JsonKind::Array || e.items().size() != 3) throw VectorError("an entry is [name, kind, size]");
      HostDirEntry entry{std::string(json_text(e.items()[0])), std::string(json_text(e.items()[1])), std::nullopt};
      // A null size stays empty in the entry, which keeps an unknown size distinct from 0.
      if (!e.items()[2].is_null()) {
        auto n = e.items()[2].number_int();
        if (!n) throw VectorError("an entry size is an integer or null");
        entry.size_bytes = *n;
      }
      out.push_back(std::move(entry));
    }
  }
  // An absent member leaves the host's setting as it was; a value that is not a boolean turns it
  // off and does not throw.
  if (const Json* ops = spec.find("fs_ops")) host.fs_ops = ops->kind() == data::JsonKind::Bool && ops->as_bool();
}

void add_codec_fs_leaves(LeafTable& t) {
  t["builtin_codec_gzip_compress"] = native<1>(builtin_codec_gzip_compress);
  t["builtin_codec_gzip_decompress"] = native<1>(builtin_codec_gzip_decompress);
  t["builtin_codec_deflate_compress"] = native<1>(builtin_codec_deflate_compress);
  t["builtin_codec_deflate_decompress"] = native<1>(builtin_codec_deflate_decompress);
  t["builtin_codec_deflate_fixed_compress"] = native<1>(builtin_codec_deflate_fixed_compress);
  t["builtin_codec_zlib_fixed_compress"] = native<1>(builtin_codec_zlib_fixed_compress);
  t["builtin_codec_zstd_decompress"] = native<1>(builtin_codec_zstd_decompress);
  t["builtin_codec_reed_solomon_255_223_protect"] = native<1>(builtin_codec_reed_solomon_255_223_protect);
  // Takes two arguments, so it unpacks them itself where the one-argument codecs go through
  // native<1>.
  t["builtin_codec_zstd_compress"] = [](auto& a) -> Answer {
    need(a, 2);
    return answer(builtin_codec_zstd_compress(a[0], a[1], kSpan));
  };

  // The limits too large for a row's input, through their length tests.
  t["gzip_input_too_large"] = [](auto& a) -> Answer {
    need(a, 1);
    return Value::from_bool(data::gzip_input_too_large(length_arg(a[0])));
  };
  t["fixed_deflate_input_too_large"] = [](auto& a) -> Answer {
    need(a, 1);
    return Value::from_bool(data::fixed_deflate_input_too_large(length_arg(a[0])));
  };
  t["push_zstd_frame_content_size"] = [](auto& a) -> Answer {
    need(a, 1);
    // Starts empty, so the answer holds exactly the bytes that the call appends.
    data::ByteVec out;
    data::push_zstd_frame_content_size(out, length_arg(a[0]));
    return Value::bytes(out);
  };
  t["adler32"] = [](auto& a) -> Answer {
    need(a, 1);
    if (!a[0].is(ValueTag::Bytes)) throw VectorError("expected Bytes");
    // The checksum is an unsigned 32-bit number and fits an int without turning negative. For the
    // single byte 97 both sums are 98, giving 98 * 65536 + 98 = 6422626.
    return Value::from_int(data::adler32(a[0].as_bytes()));
  };
  t["reed_solomon_generator"] = [](auto& a) -> Answer {
    need(a, 0);
    return Value::bytes(data::reed_solomon_generator());
  };

  t["builtin_fs_read_text"] = fs_unary(builtin_fs_read_text);
  t["builtin_fs_write_text"] = fs_binary(builtin_fs_write_text);
  t["builtin_fs_read_bytes"] = fs_unary(builtin_fs_read_bytes);
  t["builtin_fs_write_bytes"] = fs_binary(builtin_fs_write_bytes);
  t["builtin_fs_list"] = fs_unary(builtin_fs_list);
  // The first argument names the builtin by its registry name and the second is an array holding
  // that builtin's own arguments.
  t["builtin_fs_dispatch"] = [](auto& a) -> Answer {
    need(a, 2);
    return answer(builtin_fs_dispatch(builtin_arg(a[0]), row_host(), a[1].as_array(), kSpan));
  };
  t["fs_effect"] = [](auto& a) -> Answer {
    need(a, 2);
    // The dispatch has to run before the host's records are read below. Turning a stop into text
    // lets the row still see what was written or logged before the failure.
    Value result = outcome(answer(builtin_fs_dispatch(builtin_arg(a[0]), row_host(), a[1].as_array(), kSpan)));
    std::vector<Value> written, log;
    // Each write becomes a [path, data] pair, with data as Bytes or Str according to how it was
    // written, so a row can tell a binary write from a text write of the same content.
    for (const auto& w : row_host().written)
      written.push_back(Value::array({Value::str(w.path), w.bytes ? Value::bytes(data::as_bytes(w.data)) : Value::str(w.data)}));
    for (const auto& line : row_host().log) log.push_back(Value::str(line));
    return Value::array({std::move(result), Value::array(std::move(written)), Value::array(std::move(log))});
  };
}

}  // namespace quarn::value::testing
