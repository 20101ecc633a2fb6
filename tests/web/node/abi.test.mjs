// The Web ABI functions called directly, as a loader written by hand would:
// freeing, reading argument texts, the live-allocation count, results above
// 2 GiB, and input a JavaScript caller can get wrong. None of it traps, and
// the instance keeps working.
import assert from "node:assert/strict";
import { test } from "node:test";

import { int, load, raw, str } from "./packages.mjs";

test("quarn_free_checked: 0 freed, 1 no such allocation, 2 a wrong length that keeps the buffer", async () => {
  const r = raw(await load());
  const free = (ptr, len) => r.abi.quarn_free_checked(ptr, len);
  const [ptr, len] = r.write("twelve bytes");
  const rows = [
    [() => free(0, 0), 0, "null and 0: nothing to free"],
    [() => free(0, 5), 1, "null with a length"],
    [() => free(ptr, 0), 1, "a live address with length 0"],
    [() => free(ptr + 1, len - 1), 1, "an address inside a buffer"],
    [() => free(ptr, len + 1), 2, "a longer length"],
    [() => free(ptr, len - 1), 2, "a shorter length"],
    [() => r.live(), 1, "the mismatched buffer is still live"],
    [() => free(ptr, len), 0, "the right length frees it"],
    [() => free(ptr, len), 1, "freed twice"],
    [() => r.live(), 0, "nothing left"],
  ];
  for (const [act, expected, what] of rows) assert.equal(act(), expected, what);
  assert.equal(r.abi.quarn_alloc(0), 0, "0 bytes is the null address");
  assert.equal(r.live(), 0);
});

test("argument texts are checked in order, labelled, and stay live", async () => {
  const r = raw(await load());
  const name = r.write("add");
  const args = r.write(JSON.stringify([int(1), int(2)]));
  const input = r.write("in");
  const bad = r.write(new Uint8Array([0x61, 0xff, 0x62]));
  const freed = r.write("gone");
  r.abi.quarn_free_checked(...freed);
  const call = (n, a) => JSON.parse(r.read(r.abi.quarn_call_export_json(...n, ...a)));
  const trace = (n, a, i) => JSON.parse(r.read(r.abi.quarn_call_export_trace_json(...n, ...a, ...i)));
  const error = (message) => ({ status: "error", message });
  const rows = [
    [call(name, args), { status: "ok", value: int(3) }],
    [call([0, 0], args), error("no export named ``")],
    [call([name[0], 0], args), error("export name has a non-null pointer for an empty value")],
    [call([0, 3], args), error("export name pointer is null")],
    [call([123456, 3], args), error("export name pointer is not a live Quarn Web allocation")],
    [call(freed, args), error("export name pointer is not a live Quarn Web allocation")],
    [call([name[0] + 1, 2], args), error("export name pointer is not a live Quarn Web allocation")],
    [call([name[0], 2], args), error("export name allocation length mismatch: expected 3, received 2")],
    [call([name[0], 0xffffffff], args), error("export name allocation length mismatch: expected 3, received 4294967295")],
    [call(bad, args), error("export name is not valid UTF-8")],
    // The name is read first, then the arguments.
    [call([0, 3], [0, 9]), error("export name pointer is null")],
    [call(name, [args[0], 0]), error("argument JSON has a non-null pointer for an empty value")],
    [call(name, bad), error("argument JSON is not valid UTF-8")],
    [trace(name, args, [input[0], 1]).outcome, error("input allocation length mismatch: expected 2, received 1")],
    [trace(name, args, [0, 1]), { outcome: error("input pointer is null"), stdout: [], deferErrors: [] }],
    [trace(name, args, input).outcome, { status: "ok", value: int(3) }],
  ];
  for (const [i, [got, expected]] of rows.entries()) assert.deepEqual(got, expected, `row ${i}`);
  // Every buffer written is still live, and only those.
  assert.equal(r.live(), 4);
  for (const buffer of [name, args, input, bad]) assert.equal(r.abi.quarn_free_checked(...buffer), 0);
  assert.equal(r.live(), 0);
});

// A small generator with a fixed seed, so a failure repeats.
function generator(seed) {
  let state = BigInt(seed);
  return (n) => {
    state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    return Number((state >> 33n) % BigInt(n));
  };
}

test("seeded random calls leave the live count as they found it", async () => {
  const quarn = await load();
  const r = raw(quarn);
  const random = generator(20240917);
  const text = () => "αβ\"\\\n".repeat(random(5)) + "x".repeat(random(300));
  const calls = [
    () => quarn.callExport("add", [int(random(1000)), int(random(1000))]),
    () => quarn.callExport("identity", [str(text())]),
    () => quarn.callExport("empty"),
    () => quarn.callExport("divide", [int(random(3)), int(random(2))]),
    () => quarn.callExportJson(["add", "greet", "nothing", ""][random(4)], ["[", "[]", "{}", "[1]", ""][random(5)]),
    () => quarn.callExportTrace("shout", [{ $: "array", items: [str(text()), str(text())] }], text()),
    () => quarn.callExportTraceJson("echoInput", "[]", text()),
    () => {
      const pair = r.write(text() + "!");
      assert.equal(r.abi.quarn_free_checked(pair[0], pair[1] + 1), 2);
      assert.equal(r.abi.quarn_free_checked(...pair), 0);
    },
  ];
  const before = r.live();
  for (let i = 0; i < 2000; i++) {
    calls[random(calls.length)]();
    assert.equal(r.live(), before, `after call ${i}`);
  }
});

test("a result above 2 GiB is read unsigned", async () => {
  const quarn = await load();
  const r = raw(quarn);
  // Grown from outside, the memory's new pages are the allocator's next:
  // the arguments and the result of this call lie above 2 GiB.
  r.abi.memory.grow(32768);
  const text = "y".repeat(24 << 20);
  const name = r.write("identity");
  const args = r.write(JSON.stringify([str(text)]));
  assert.ok(args[0] >= 2 ** 31);
  const packed = r.abi.quarn_call_export_json(...name, ...args);
  assert.ok(packed < 0n, "the packed value reads negative as a signed 64-bit integer");
  assert.equal(JSON.parse(r.read(packed)).value.value.length, text.length);
  r.abi.quarn_free_checked(...name);
  r.abi.quarn_free_checked(...args);
  assert.equal(quarn.callExport("identity", [str(text)]).value.value, text);
  assert.equal(r.live(), 0);
});

test("input no call can take is an error outcome or the allocation error, never a trap", async () => {
  const quarn = await load();
  const r = raw(quarn);
  let deep = "";
  for (let i = 0; i < 100000; i++) deep += "[";
  const cases = [
    () => quarn.callExportJson("add", deep),
    () => quarn.callExportJson("add", "[" + "{\"$\":\"array\",\"items\":[".repeat(200) + "]}".repeat(200) + "]"),
    () => quarn.callExportJson("add", "[{\"$\":\"int\",\"value\":\"99999999999999999999\"},1]"),
    () => quarn.callExportJson("add\u0000", "[]"),
    () => quarn.callExportJson("\ud800", "[]"),
  ];
  for (const run of cases) assert.match(run(), /"status":"(error|fault)"/);
  // A text longer than a call takes is refused before it is read.
  const name = r.write("identity");
  const huge = [r.abi.quarn_alloc(600_000_000) >>> 0, 600_000_000];
  assert.deepEqual(JSON.parse(r.read(r.abi.quarn_call_export_json(...name, ...huge))), {
    status: "error", message: "argument JSON of 600000000 bytes is longer than the 536870912 bytes a call takes",
  });
  assert.equal(r.abi.quarn_free_checked(...huge), 0);
  assert.equal(r.abi.quarn_free_checked(...name), 0);
  // Allocations no guest can make are the null address.
  for (const bytes of [2 ** 32, 2 ** 32 - 1, 3 * 2 ** 30, 2 ** 31]) assert.equal(r.abi.quarn_alloc(bytes), 0, `${bytes}`);
  assert.equal(r.live(), 0);
  assert.deepEqual(quarn.callExport("add", [int(1), int(2)]), { status: "ok", value: int(3) });
});

test("with the guest's memory at its limit the loader says which allocation failed", async () => {
  const quarn = await load();
  const r = raw(quarn);
  r.abi.memory.grow(65536 - r.abi.memory.buffer.byteLength / 65536);
  const big = "z".repeat(32 << 20);
  assert.throws(() => quarn.callExport("identity", [str(big)]),
    { message: `Quarn Web ABI allocation of ${JSON.stringify([str(big)]).length} bytes failed` });
  assert.equal(r.live(), 0);
  assert.deepEqual(quarn.callExport("add", [int(1), int(2)]), { status: "ok", value: int(3) });
});
