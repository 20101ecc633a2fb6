// The loader over a built package: outcomes of every kind, traces, and the
// export object.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { PROFILES, int, load, loader, raw, str } from "./packages.mjs";

test("the loader carries the toolchain version and the export names in order", async () => {
  const { QUARN_TOOLCHAIN_VERSION } = await loader("debug");
  assert.equal(QUARN_TOOLCHAIN_VERSION, "5.11.0");
  const quarn = await load();
  assert.deepEqual(quarn.exportNames, [
    "add", "identity", "empty", "greet", "total", "refuse", "divide", "shout", "echoInput", "area", "shift",
    "positive", "tally", "size", "half", "down", "choose", "limit",
  ]);
  assert.equal(Object.getPrototypeOf(quarn.exports), null);
  assert.deepEqual(quarn.exports.add(int(40), int(2)), { status: "ok", value: int(42) });
});

// The span of the first `text` in the fixture, as a fault names it.
const fixture = readFileSync(new URL("../fixture/lib.qrn", import.meta.url), "utf8");
function spanOf(text, after = "") {
  const lo = Buffer.byteLength(fixture.slice(0, fixture.indexOf(text, fixture.indexOf(after))));
  return { file: 0, lo, hi: lo + Buffer.byteLength(text) };
}

test("each kind of outcome", async () => {
  const quarn = await load();
  const point = (x, y) => ({
    $: "nominal-record", id: "Point", fields: [{ name: "x", value: int(x) }, { name: "y", value: int(y) }],
  });
  const rows = [
    ["add", [int(1), int(2)], { status: "ok", value: int(3) }],
    ["add", [int("9223372036854775807"), int(1)],
     { status: "fault", code: "QRN4004", message: "integer addition overflows", span: spanOf("a + b") }],
    ["divide", [int(1), int(0)],
     { status: "fault", code: "QRN4002", message: "integer division by zero", span: spanOf("a / b") }],
    ["add", [int(1)],
     { status: "fault", code: "QRN5004", message: "missing argument for parameter `b` (§5)", span: { file: 0, lo: 0, hi: 0 } }],
    ["add", [int(1), str("x")],
     { status: "error", message: "ABI_TYPE: parameter `b` at $[1]: expected `int`, found `string`" }],
    ["nothing", [], { status: "error", message: "no export named `nothing`" }],
    ["toString", [], { status: "error", message: "no export named `toString`" }],
    ["refuse", [str("no")], { status: "ok", value: { $: "err", value: str("no") } }],
    ["greet", [str("ada")], { status: "ok", value: str("Hello, ada!") }],
    ["greet", [str("ada"), str("?")], { status: "ok", value: str("Hello, ada?") }],
    ["total", [], { status: "ok", value: int(0) }],
    ["total", [int(1), int(2), int(3)], { status: "ok", value: int(6) }],
    ["area", [{ $: "enum", id: "Shape", variant: "Square", index: "1", payloads: [int(2), int(3)] }],
     { status: "ok", value: int(6) }],
    ["shift", [point(1, 2), { $: "newtype", id: "Meters", value: int(5) }], { status: "ok", value: point(6, 2) }],
    ["positive", [int(0)], { status: "ok", value: { $: "none" } }],
    ["positive", [int(4)], { status: "ok", value: { $: "some", value: int(4) } }],
    ["tally", [str("x"), int(2)], { status: "ok", value: { $: "record", fields: { count: int(2), name: str("x") } } }],
    ["size", [{ $: "bytes", hex: "0102ff" }], { status: "ok", value: int(3) }],
    ["half", [{ $: "float", value: "1.5" }], { status: "error", message: "ABI_TAG: $[0] has unsupported tag `float`" }],
    ["add", [{ $: "int", value: "1", extra: true }, int(2)],
     { status: "error", message: "ABI_SHAPE: $[0] must contain exactly `$`, `value`" }],
  ];
  for (const [name, args, expected] of rows) {
    assert.deepEqual(quarn.callExport(name, args), expected, `${name}(${JSON.stringify(args)})`);
  }
  assert.equal(quarn.callExportJson("add", "[1"),
    '{"status":"error","message":"ABI_JSON: invalid JSON at line 1, column 3: expected `,` or `]` in array"}');
  assert.equal(quarn.callExportJson("add"), '{"status":"fault","code":"QRN5004","message":"missing argument for parameter `a` (§5)","span":{"file":0,"lo":0,"hi":0}}');
});

test("an export returning the empty string still answers a whole outcome", async () => {
  const quarn = await load();
  const r = raw(quarn);
  const name = r.write("empty");
  const args = r.write("[]");
  const packed = r.abi.quarn_call_export_json(...name, ...args);
  assert.notEqual(packed, 0n);
  assert.equal(r.read(packed), '{"status":"ok","value":{"$":"string","value":""}}');
  assert.equal(r.abi.quarn_free_checked(...name), 0);
  assert.equal(r.abi.quarn_free_checked(...args), 0);
  assert.equal(r.live(), 0);
});

test("traces keep what a call printed and the errors of its deferred actions", async () => {
  const quarn = await load();
  const lines = { $: "array", items: [str("first"), str("second \"quoted\"\n")] };
  assert.deepEqual(quarn.callExportTrace("shout", [lines]), {
    outcome: { status: "ok", value: int(2) },
    stdout: ["first", "second \"quoted\"\n"],
    deferErrors: ["flush failed"],
  });
  assert.equal(quarn.callExportTraceJson("echoInput", "[]", "typed\tin"),
    '{"outcome":{"status":"ok","value":{"$":"string","value":"typed\\tin"}},"stdout":[],"deferErrors":[]}');
  // Input reaches only trace calls; a plain call reads none.
  assert.deepEqual(quarn.callExport("echoInput"), { status: "ok", value: str("") });
  assert.deepEqual(quarn.callExportTrace("add", [int(1)], "x").stdout, []);
  assert.deepEqual(quarn.callExportTrace("nope", [], "x"),
    { outcome: { status: "error", message: "no export named `nope`" }, stdout: [], deferErrors: [] });
  assert.deepEqual(quarn.callExportTraceJson("add", "{"),
    '{"outcome":{"status":"error","message":"ABI_JSON: invalid JSON at line 1, column 2: expected a string key in object"},"stdout":[],"deferErrors":[]}');
  assert.equal(quarn.instance.exports.quarn_live_allocations(), 0);
});

test("the call-depth limit in both profiles: 1000 nested calls run, 1001 stop", async () => {
  for (const profile of Object.keys(PROFILES)) {
    const quarn = await load(profile);
    assert.deepEqual(quarn.callExport("down", [int(1000)]), { status: "ok", value: int(1000) }, profile);
    const stopped = quarn.callExport("down", [int(1001)]);
    assert.equal(stopped.code, "QRN5009", profile);
    assert.equal(stopped.message, "call depth exceeded the recursion limit of 1000", profile);
    // The instance goes on.
    assert.deepEqual(quarn.callExport("down", [int(999)]), { status: "ok", value: int(999) }, profile);
  }
});
