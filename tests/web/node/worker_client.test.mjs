// The worker client over a stand-in worker that records what it is sent and
// answers as the test says: request ids, replies matched to their request,
// terminate. (The real worker runs in Chromium, tests/web/chromium_test.py.)
import assert from "node:assert/strict";
import { test } from "node:test";

import { pathToFileURL } from "node:url";

import { packageFile } from "./packages.mjs";

const { createQuarnWorker } = await import(pathToFileURL(packageFile("debug", "quarn-web-worker-client.js")).href);

class StandInWorker extends EventTarget {
  constructor() {
    super();
    this.sent = [];
    this.terminated = false;
  }
  postMessage(message) {
    this.sent.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data) {
    this.dispatchEvent(Object.assign(new Event("message"), { data }));
  }
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

test("requests count from 1 and a reply settles its own request only", async () => {
  const worker = new StandInWorker();
  const client = createQuarnWorker(worker, { wasm: "lib.wasm" });
  assert.deepEqual(worker.sent, [{ type: "init", wasm: "lib.wasm", id: 1 }]);
  worker.reply({ id: 1, status: "ready", exportNames: ["a", "b"] });
  assert.deepEqual(await client.ready, ["a", "b"]);
  const first = client.callExport("a", []);
  const second = client.callExportJson("b");
  await tick();
  assert.deepEqual(worker.sent.slice(1), [
    { type: "call", name: "a", args: [], id: 2 },
    { type: "callJson", name: "b", argsJson: "[]", id: 3 },
  ]);
  worker.reply({ id: 42, status: "ok", outcome: "stray" });  // no such request: ignored
  worker.reply({ id: 2, status: "error", message: "unknown quarn worker message: x" });
  worker.reply({ id: 3, status: "ok", result: "{}" });
  await assert.rejects(first, { message: "unknown quarn worker message: x" });
  assert.equal(await second, "{}");
  const names = client.exportNames;
  names.push("c");
  assert.deepEqual(client.exportNames, ["a", "b"]);
});

test("an error reply without a message, and a failed start", async () => {
  const worker = new StandInWorker();
  const client = createQuarnWorker(worker);
  assert.equal(worker.sent[0].wasm.endsWith("/quarn-web.wasm"), true);
  worker.reply({ id: 1, status: "error" });
  await assert.rejects(client.ready, { message: "Quarn worker call failed" });
  await assert.rejects(client.callExport("a"), { message: "Quarn worker call failed" });
  const broken = new StandInWorker();
  const waiting = createQuarnWorker(broken);
  broken.dispatchEvent(Object.assign(new Event("error"), { message: "SyntaxError: bad script" }));
  await assert.rejects(waiting.ready, { message: "Quarn worker failed: SyntaxError: bad script" });
});

test("the export proxy calls by name and is no thenable", async () => {
  const worker = new StandInWorker();
  const client = createQuarnWorker(worker);
  worker.reply({ id: 1, status: "ready", exportNames: ["add"] });
  const exports = await client.exports;
  assert.equal(exports, client.exports);
  assert.equal(client.exports.then, undefined);
  const call = client.exports.add({ $: "int", value: "1" });
  await tick();
  assert.deepEqual(worker.sent.at(-1), { type: "call", name: "add", args: [{ $: "int", value: "1" }], id: 2 });
  worker.reply({ id: 2, status: "ok", outcome: { status: "ok", value: { $: "int", value: "1" } } });
  assert.deepEqual(await call, { status: "ok", value: { $: "int", value: "1" } });
  assert.equal(worker.sent.length, 2);
});

test("terminate rejects what is pending and every later call", async () => {
  const worker = new StandInWorker();
  const client = createQuarnWorker(worker);
  worker.reply({ id: 1, status: "ready", exportNames: [] });
  await client.ready;
  const pending = client.callExportTrace("a", [], "in");
  await tick();
  client.terminate();
  assert.equal(worker.terminated, true);
  await assert.rejects(pending, { message: "Quarn worker terminated" });
  await assert.rejects(client.callExportTraceJson("a"), { message: "Quarn worker terminated" });
});
