// Times calls of a built web package under node: the median of single calls
// after a warm-up, and text round trips by size.
//   node bench.mjs PACKAGE_DIR [CALLS]
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const dir = resolve(process.argv[2]);
const calls = Number(process.argv[3] ?? 100000);
const { instantiateQuarn } = await import(pathToFileURL(join(dir, "quarn-web.js")).href);
const quarn = await instantiateQuarn(readFileSync(join(dir, "quarn-web.wasm")));
const abi = quarn.instance.exports;

function median(samples) {
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

// Each call timed alone, in microseconds.
function perCall(n, run) {
  for (let i = 0; i < Math.min(n, 2000); i++) run(i);
  const samples = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    run(i);
    samples[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  return median(Array.from(samples));
}

const int = (n) => ({ $: "int", value: String(n) });
const line = (i) => ({
  $: "nominal-record", id: "Line",
  fields: [{ name: "item", value: { $: "string", value: `item ${i}` } }, { name: "quantity", value: int(i % 7) },
    { name: "cents", value: int(199 + i) }],
});
const order = { $: "array", items: Array.from({ length: 8 }, (_, i) => line(i)) };

const rows = [];
rows.push(["raw i32 export (quarn_free_checked(0, 0))", perCall(calls, () => abi.quarn_free_checked(0, 0)), "µs"]);
rows.push(["callExport add(int, int)", perCall(calls, (i) => quarn.callExport("add", [int(i), int(2)])), "µs"]);
rows.push(["callExport total(8 records)", perCall(calls / 10, () => quarn.callExport("total", [order, int(5)])), "µs"]);
for (const size of [64 << 10, 256 << 10, 1 << 20]) {
  const text = "x".repeat(size);
  const ms = perCall(50, () => {
    if (quarn.callExport("echo", [{ $: "string", value: text }]).value.value.length !== size) throw new Error("echo");
  }) / 1000;
  rows.push([`echo of ${size >> 10} KiB`, ms, "ms"]);
}
if (abi.quarn_live_allocations() !== 0) throw new Error("live allocations left");
for (const [what, value, unit] of rows) console.log(`${what.padEnd(44)} ${value.toFixed(unit === "µs" ? 2 : 3).padStart(10)} ${unit}`);
