// The worker of a Quarn web-worker package: runs the package's library
// inside a worker and answers one message at a time, each reply carrying
// the request's id.
import { instantiateQuarn } from "./quarn-web.js";

let quarn = null;

// One instance, made by the first message that needs one: from the "init"
// message's `wasm`, else `./quarn-web.wasm` beside this script; a string is
// resolved against this script's URL.
function load(wasm) {
  if (quarn === null) {
    let source = wasm ?? new URL("./quarn-web.wasm", import.meta.url);
    if (typeof source === "string") source = new URL(source, import.meta.url);
    quarn = instantiateQuarn(source);
  }
  return quarn;
}

async function answer(message) {
  switch (message.type) {
    case "init":
      return { status: "ready", exportNames: (await load(message.wasm)).exportNames };
    case "call":
      return { status: "ok", outcome: (await load()).callExport(message.name, message.args ?? []) };
    case "callJson":
      return { status: "ok", result: (await load()).callExportJson(message.name, message.argsJson ?? "[]") };
    case "callTrace":
      return {
        status: "ok",
        trace: (await load()).callExportTrace(message.name, message.args ?? [], message.input ?? ""),
      };
    case "callTraceJson":
      return {
        status: "ok",
        result: (await load()).callExportTraceJson(message.name, message.argsJson ?? "[]", message.input ?? ""),
      };
    default:
      return { status: "error", message: "unknown quarn worker message: " + message.type };
  }
}

// Set at once, never after an `await`: a module worker drops the messages
// that arrive before its handler exists.
self.onmessage = async (event) => {
  const message = event.data ?? {};
  let reply;
  try {
    reply = await answer(message);
  } catch (error) {
    reply = { status: "error", message: error?.message ?? String(error) };
  }
  self.postMessage({ id: message.id, ...reply });
};
