// The data-format natives where one row of the vector table cannot show the
// behaviour: shared buffer cells and snapshots across several calls, trees
// handed out without copying, documents carried through several natives, and
// results too large to build.
#include <gtest/gtest.h>

#include "quarn_data/json_value.h"
#include "quarn_value/bytes_natives.h"
#include "quarn_value/json_natives.h"
#include "quarn_value/methods.h"
#include "quarn_value/render.h"
#include "quarn_value/toml_natives.h"

namespace quarn::value {
namespace {

const Span kCall{diag::FileId{2}, 10, 20};
const Span kMember{diag::FileId{2}, 10, 14};

Value ok(Expected<Value, RtError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : Value::unit();
}

Value method(const Value& recv, std::string_view name, std::vector<Value> args = {}) {
  return ok(call_method(recv, name, std::move(args), kMember, kCall));
}

Value bytes_of(std::string_view hex) { return ok(builtin_bytes_from_hex(Value::str(hex), kCall)).inner(); }

TEST(ByteBufferCells, EveryCopyOfTheValueSeesAWrite) {
  Value buffer = ok(builtin_byte_buffer_allocate(Value::from_int(3), std::nullopt, kCall));
  Value copy = buffer;
  Value bound = Value::bound_builtin(Builtin::ByteBufferGet, buffer);
  method(copy, "set", {Value::from_int(1), Value::from_int(200)});
  EXPECT_EQ(method(buffer, "get", {Value::from_int(1)}).as_int(), 200);
  auto through_bound = call_bound_builtin(bound, {Value::from_int(1)}, kCall);
  ASSERT_TRUE(through_bound);
  EXPECT_EQ(through_bound->as_int(), 200);
}

TEST(ByteBufferCells, CopyBetweenTwoHandlesOnOneBuffer) {
  Value buffer = bytes_of("010203040506");
  Value target = ok(builtin_byte_buffer_from_bytes(buffer, kCall));
  Value alias = target;
  method(target, "copy", {alias, Value::from_int(2), Value::from_int(0), Value::from_int(4)});
  EXPECT_EQ(render(method(target, "toBytes")), "Bytes(030405060506)");
}

TEST(JsonTrees, AccessorsShareTheReceiversTree) {
  Value doc = ok(builtin_json_parse(Value::str(R"({"list": [10, {"deep": [1.0, "x"]}], "n": null})"), kCall)).inner();
  Value list = method(doc, "get", {Value::str("list")}).inner();
  // The child holds the very nodes of the parent, not a copy of them.
  EXPECT_EQ(&list.as_json().items()[0], &doc.as_json().find("list")->items()[0]);
  Value deep = method(method(list, "at", {Value::from_int(1)}).inner(), "get", {Value::str("deep")}).inner();
  EXPECT_EQ(method(method(deep, "at", {Value::from_int(0)}).inner(), "asInt").inner().as_int(), 1);
  EXPECT_EQ(render(deep), R"([1.0,"x"])");
  // The parent outlives nothing it hands out: the child keeps the tree alive.
  doc = Value::unit();
  list = Value::unit();
  EXPECT_EQ(render(deep), R"([1.0,"x"])");
}

TEST(TomlDocuments, ReadWriteAndConvertBack) {
  const char* text = "title = \"t\"\n\n[server]\nports = [80, 443]\nratio = 0.5\n\n[server.tls]\non = true\n";
  Value tree = ok(builtin_toml_parse(Value::str(text), kCall)).inner();
  EXPECT_EQ(ok(builtin_toml_stringify(tree, kCall)).inner().as_str(), text);
  Value json = ok(builtin_toml_to_json(tree, kCall));
  EXPECT_EQ(render(json), R"({"server":{"ports":[80,443],"ratio":0.5,"tls":{"on":true}},"title":"t"})");
  Value back = ok(builtin_toml_from_json(json, kCall)).inner();
  EXPECT_EQ(render(back), render(tree));
}

TEST(BadInput, ByteTextsThatWouldPassTheLimitStopBeforeBeingBuilt) {
  // Half the limit and one byte: doubling it, or writing it as hex, passes it.
  const std::string zeros(MAX_TEXT_BYTES / 2 + 1, '\0');
  Value half = Value::bytes(std::span(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()));
  auto doubled = builtin_bytes_concat(half, half, kCall);
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error(), fault(codes::GUARD_UNIMPLEMENTED,
                                   "text of 1073741826 bytes is longer than the 1073741824 bytes one string can hold",
                                   kCall));
  auto hex = builtin_bytes_to_hex(half, kCall);
  ASSERT_FALSE(hex);
  EXPECT_EQ(hex.error().code, codes::GUARD_UNIMPLEMENTED);
}

}  // namespace
}  // namespace quarn::value
