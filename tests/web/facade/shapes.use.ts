// Calls of shapes.d.ts as a TypeScript user writes them; each
// `@ts-expect-error` line is a call the facade must refuse.
import {
  QUARN_TOOLCHAIN_VERSION,
  QuarnInt,
  QuarnOutcome,
  QuarnString,
  QuarnTrace,
  createQuarnWorker,
  instantiateQuarn,
} from "./shapes.js";

const version: "5.11.0" = QUARN_TOOLCHAIN_VERSION;
const int = (n: number): QuarnInt => ({ $: "int", value: String(n) });
const str = (s: string): QuarnString => ({ $: "string", value: s });

export async function page(): Promise<string> {
  const quarn = await instantiateQuarn(new URL("./quarn-web.wasm", import.meta.url));
  const e = quarn.exports;
  const sum: QuarnOutcome<QuarnInt> = e.add(int(1), int(2));
  // @ts-expect-error a required argument is missing
  e.add(int(1));
  // @ts-expect-error an int is no string
  e.greet(int(1));
  e.greet(str("ada"));
  e.greet(str("ada"), str("?"));
  e.total();
  e.total(int(1), int(2), int(3));
  // @ts-expect-error the rest holds ints
  e.total(int(1), str("2"));
  e.tally({ $: "record", fields: { name: str("a"), count: int(2) } });
  // @ts-expect-error a field is missing
  e.tally({ $: "record", fields: { name: str("a") } });
  e.nothing({ $: "null" }, { $: "bool", value: true });
  const meters = { $: "newtype", id: "Meters", value: int(3) } as const;
  e.move({ $: "nominal-record", id: "Point", fields: [{ name: "x", value: int(1) }, { name: "y", value: int(2) }] }, meters);
  // @ts-expect-error the id names another declaration
  e.move({ $: "nominal-record", id: "Pointe", fields: [{ name: "x", value: int(1) }, { name: "y", value: int(2) }] }, meters);
  // @ts-expect-error a field the record does not have
  e.move({ $: "nominal-record", id: "Point", fields: [{ name: "z", value: int(1) }] }, meters);
  e.area({ $: "enum", id: "Shape", variant: "Square", index: "1", payloads: [int(2), int(3)] });
  e.area({ $: "enum", id: "Shape", variant: "Empty", index: "2", payloads: [] });
  // @ts-expect-error a square has two sides
  e.area({ $: "enum", id: "Shape", variant: "Square", index: "1", payloads: [int(2)] });
  // @ts-expect-error there is no such variant
  e.area({ $: "enum", id: "Shape", variant: "Triangle", index: "3", payloads: [] });
  e.walk({
    $: "nominal-record",
    id: "Node",
    fields: [{ name: "label", value: str("a") }, { name: "next", value: { $: "none" } }],
  });
  e.first({ $: "array", items: [int(1), str("two")] });
  e.choose({ $: "null" });
  e.raw({ $: "bytes", hex: "00ff" }, { $: "json", value: { any: ["thing"] } }, {
    $: "enum", id: "RoundingMode", variant: "HalfEven", index: "0", payloads: [],
  });
  // @ts-expect-error a float cannot cross the boundary
  e.half(int(1));
  // @ts-expect-error nor can a map
  e.count({ $: "record", fields: {} });
  // @ts-expect-error nor a function
  e.apply({ $: "json", value: null });
  // @ts-expect-error nor a date
  e.when(str("2024-01-01"));
  const wrapped = e.wrap(int(3));
  if (wrapped.status === "ok") wrapped.value.id.toUpperCase();
  // @ts-expect-error a constant is no member
  e.limit();
  const trace: QuarnTrace<QuarnInt> = quarn.callExportTrace<QuarnInt>("add", [int(1), int(2)], "input");
  const json: string = quarn.callExportJson("add", "[]");
  return `${version} ${sum.status} ${trace.stdout.length} ${trace.deferErrors.length} ${json} ${quarn.exportNames.length}`;
}

export async function worker(): Promise<string> {
  const client = createQuarnWorker(new URL("./quarn-web-worker.js", import.meta.url), { wasm: "./quarn-web.wasm" });
  const names: string[] = await client.ready;
  const outcome = await client.exports.add(int(1), int(2));
  let text = "";
  if (outcome.status === "ok") text = outcome.value.value;
  else if (outcome.status === "fault") text = `${outcome.code} ${outcome.message} ${outcome.span.lo}`;
  else text = outcome.message;
  // @ts-expect-error a worker call is a promise
  const direct: QuarnOutcome<QuarnInt> = client.exports.add(int(1), int(2));
  client.terminate();
  return `${names.join()} ${text} ${client.exportNames.length} ${typeof direct}`;
}
