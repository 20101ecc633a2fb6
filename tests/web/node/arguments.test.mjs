// Arguments checked against their parameters' types before a call: every
// wrong shape, however deep, is an error answer naming the parameter, the
// place and what is wrong; nothing traps, and the same instance answers the
// next valid call.
import assert from "node:assert/strict";
import { test } from "node:test";

import { int, load, str } from "./packages.mjs";

const field = (name, value) => ({ name, value });
const point = (...fields) => ({ $: "nominal-record", id: "Point", fields });
const meters = (n) => ({ $: "newtype", id: "Meters", value: int(n) });
const shape = (variant, index, payloads) => ({ $: "enum", id: "Shape", variant, index: String(index), payloads });
const row = (fields) => ({ $: "record", fields });
const some = (value) => ({ $: "some", value });
const error = (message) => ({ status: "error", message: `ABI_TYPE: ${message}` });

test("each wrong argument answers an error, and the instance answers the next call", async () => {
  const quarn = await load();
  const valid = [["shift", [point(field("x", int(1)), field("y", int(2))), meters(3)],
                  { status: "ok", value: point(field("x", int(4)), field("y", int(2))) }],
                 ["choose", [some({ $: "ok", value: int(5) }), { $: "array", items: [row({ name: str("a"), count: int(1) })] }],
                  { status: "ok", value: int(6) }]];
  const rows = [
    // Records by name: a field missing, one it lacks, one of the wrong type, another record's id.
    ["shift", [point(field("x", int(1))), meters(3)], error("parameter `p` at $[0]: `Point` lacks field `y`")],
    ["shift", [point(field("x", int(1)), field("y", int(2)), field("z", int(3))), meters(3)],
     error("parameter `p` at $[0]: `Point` has no field `z`")],
    ["shift", [point(field("y", int(2)), field("x", str("1"))), meters(3)],
     error("parameter `p` at $[0].fields[1].value: expected `int`, found `string`")],
    ["shift", [{ $: "nominal-record", id: "Other", fields: [] }, meters(3)],
     error("parameter `p` at $[0]: expected `Point`, found nominal-record `Other`")],
    ["shift", [row({ x: int(1), y: int(2) }), meters(3)],
     error("parameter `p` at $[0]: expected `Point`, found `record`")],
    // Newtypes: the id and the value.
    ["shift", [point(field("x", int(1)), field("y", int(2))), { $: "newtype", id: "Feet", value: int(3) }],
     error("parameter `distance` at $[1]: expected `Meters`, found newtype `Feet`")],
    ["shift", [point(field("x", int(1)), field("y", int(2))), { $: "newtype", id: "Meters", value: str("3") }],
     error("parameter `distance` at $[1].value: expected `int`, found `string`")],
    // Enums: the variant, its index, the count and the types of its payloads.
    ["area", [shape("Triangle", 0, [])], error("parameter `shape` at $[0]: `Shape` has no variant `Triangle`")],
    ["area", [shape("Circle", 2, [int(1)])],
     error("parameter `shape` at $[0]: variant `Circle` of `Shape` has index 0, not 2")],
    ["area", [shape("Circle", 0, [int(1), int(2)])],
     error("parameter `shape` at $[0]: variant `Circle` of `Shape` takes 1 payload(s), found 2")],
    ["area", [shape("Empty", 2, [int(1)])],
     error("parameter `shape` at $[0]: variant `Empty` of `Shape` takes 0 payload(s), found 1")],
    ["area", [shape("Square", 1, [int(2), { $: "bool", value: true }])],
     error("parameter `shape` at $[0].payloads[1]: expected `int`, found `bool`")],
    ["area", [{ $: "enum", id: "Color", variant: "Red", index: "0", payloads: [] }],
     error("parameter `shape` at $[0]: expected `Shape`, found enum `Color`")],
    // Arrays, options, results and structural records.
    ["shout", [{ $: "array", items: [str("a"), int(1)] }],
     error("parameter `lines` at $[0].items[1]: expected `string`, found `int`")],
    ["shout", [str("a")], error("parameter `lines` at $[0]: expected `Array<string>`, found `string`")],
    ["choose", [int(1), { $: "array", items: [] }],
     error("parameter `pick` at $[0]: expected `Option<Result<int, string>>`, found `int`")],
    ["choose", [some(int(1)), { $: "array", items: [] }],
     error("parameter `pick` at $[0].value: expected `Result<int, string>`, found `int`")],
    ["choose", [some({ $: "err", value: int(1) }), { $: "array", items: [] }],
     error("parameter `pick` at $[0].value.value: expected `string`, found `int`")],
    ["choose", [{ $: "none" }, { $: "array", items: [row({ name: str("a") })] }],
     error("parameter `rows` at $[1].items[0]: the record lacks field `count`")],
    ["choose", [{ $: "none" }, { $: "array", items: [row({ name: str("a"), count: int(1), extra: int(2) })] }],
     error("parameter `rows` at $[1].items[0]: the record has no field `extra`")],
    ["choose", [{ $: "none" }, { $: "array", items: [row({ name: int(1), count: int(1) })] }],
     error("parameter `rows` at $[1].items[0].fields.name: expected `string`, found `int`")],
    // Scalars, the variadic parameter, and a type no value crosses as.
    ["add", [str("2"), int(40)], error("parameter `a` at $[0]: expected `int`, found `string`")],
    ["total", [int(1), int(2), str("3")], error("parameter `rest` at $[2]: expected `int`, found `string`")],
    ["size", [str("00")], error("parameter `data` at $[0]: expected `Bytes`, found `string`")],
    ["half", [int(1)], error("parameter `x` at $[0]: `float` cannot cross the Web ABI")],
  ];
  for (const [name, args, expected] of rows) {
    const what = `${name}(${JSON.stringify(args)})`;
    assert.deepEqual(quarn.callExport(name, args), expected, what);
    assert.equal(quarn.callExportJson(name, JSON.stringify(args)), JSON.stringify(expected), what);
    for (const [good, goodArgs, answer] of valid) assert.deepEqual(quarn.callExport(good, goodArgs), answer, `after ${what}`);
  }
  assert.deepEqual(quarn.callExportTrace("shout", [{ $: "array", items: [int(1)] }], ""), {
    outcome: error("parameter `lines` at $[0].items[0]: expected `string`, found `int`"), stdout: [], deferErrors: [],
  });
  assert.equal(quarn.instance.exports.quarn_live_allocations(), 0);
});
