// A stand-in for a web package's loader `quarn-web.js`, served beside the
// runtime under test: `callExport` answers from the scripted lifecycle the
// row page put in `globalThis.quarnProgram` and logs each call. Arguments
// cross as JSON and are checked against the ABI's shapes as the library's
// decoder checks them, so a value the runtime builds wrong fails the row.
import { OUTCOME } from "../pages/abi.mjs";

const program = globalThis.quarnProgram;

export const QUARN_TOOLCHAIN_VERSION = program.version ?? "5.11.0";

// Each tag and its exact members.
const SHAPES = {
  int: ["$", "value"], bool: ["$", "value"], string: ["$", "value"], unit: ["$"], null: ["$"], none: ["$"],
  some: ["$", "value"], ok: ["$", "value"], err: ["$", "value"], array: ["$", "items"], record: ["$", "fields"],
  "nominal-record": ["$", "fields", "id"], enum: ["$", "id", "index", "payloads", "variant"],
  newtype: ["$", "id", "value"], json: ["$", "value"], bytes: ["$", "hex"],
};

function check(value, path) {
  const fail = (what) => {
    throw new Error(`${path} ${what}`);
  };
  if (value === null || typeof value !== "object" || Array.isArray(value)) fail("is not an object");
  const members = SHAPES[value.$];
  if (!members) fail(`has unsupported tag ${value.$}`);
  const keys = Object.keys(value).sort();
  if (keys.join() !== members.join()) fail(`has members ${keys.join()}`);
  switch (value.$) {
    case "int":
      if (!/^-?\d+$/.test(value.value)) fail("is no decimal text");
      break;
    case "string":
      if (typeof value.value !== "string") fail("holds no string");
      break;
    case "bool":
      if (typeof value.value !== "boolean") fail("holds no boolean");
      break;
    case "some":
      check(value.value, `${path}.value`);
      break;
    case "array":
      value.items.forEach((item, i) => check(item, `${path}.items[${i}]`));
      break;
    case "nominal-record":
      if (typeof value.id !== "string" || !Array.isArray(value.fields)) fail("is malformed");
      value.fields.forEach((entry, i) => {
        if (Object.keys(entry).sort().join() !== "name,value" || typeof entry.name !== "string") {
          fail(`.fields[${i}] is malformed`);
        }
        check(entry.value, `${path}.fields[${i}].value`);
      });
      break;
    case "enum":
      if (typeof value.id !== "string" || typeof value.variant !== "string" || !/^\d+$/.test(value.index) ||
          !Array.isArray(value.payloads)) {
        fail("is malformed");
      }
      value.payloads.forEach((item, i) => check(item, `${path}.payloads[${i}]`));
      break;
  }
}

function callExport(name, args) {
  const sent = JSON.parse(JSON.stringify(args));
  program.calls.push([name, sent]);
  try {
    sent.forEach((arg, i) => check(arg, `$[${i}]`));
  } catch (error) {
    return { status: "error", message: `ABI: ${error.message}` };
  }
  const answer = program[name](...sent);
  if (answer !== null && typeof answer === "object" && OUTCOME in answer) return answer[OUTCOME];
  return JSON.parse(JSON.stringify({ status: "ok", value: answer }));
}

export async function instantiateQuarn(source) {
  program.instantiated = String(source);
  if (program.instantiate) await program.instantiate(source);
  return { callExport };
}
