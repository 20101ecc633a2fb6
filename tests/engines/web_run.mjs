// The web engine's runner (tests/engines/agree.py): runs programs of a
// shard's WebAssembly library, each in a fresh instance on a worker thread
// of its own, so a program that never ends is stopped after its time.
//   node web_run.mjs LIBRARY.wasm JOBS SECONDS < runs.json
// runs.json: [{ "id": ..., "program": "p3", "args": [...], "stdin": "..." }]
// Prints one JSON line per run: { "id", "status", "stdout", "stderr" }, with
// status "no end" for a run stopped after SECONDS and "trap" (the engine's
// message as stderr) for a run the instance could not finish.
import { readFileSync } from "node:fs";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

function runInWorker({ module, run }) {
  const instance = new WebAssembly.Instance(module, {});
  const abi = instance.exports;
  const encoder = new TextEncoder();
  const write = (text) => {
    const bytes = encoder.encode(text);
    if (bytes.length === 0) return [0, 0];
    const ptr = abi.quarn_alloc(bytes.length) >>> 0;
    new Uint8Array(abi.memory.buffer, ptr, bytes.length).set(bytes);
    return [ptr, bytes.length];
  };
  const name = write(run.program);
  const args = write(JSON.stringify(run.args));
  const input = write(run.stdin);
  const packed = BigInt.asUintN(64, abi.quarn_test_run(...name, ...args, ...input));
  const ptr = Number(packed >> 32n);
  const len = Number(packed & 0xffffffffn);
  return JSON.parse(new TextDecoder().decode(new Uint8Array(abi.memory.buffer, ptr, len)));
}

if (!isMainThread) {
  let result;
  try {
    result = runInWorker(workerData);
  } catch (error) {
    result = { status: "trap", stdout: "", stderr: String(error?.message ?? error) + "\n" };
  }
  parentPort.postMessage(result);
} else {
  const [wasmPath, jobsText, secondsText] = process.argv.slice(2);
  const module = new WebAssembly.Module(readFileSync(wasmPath));
  const runs = JSON.parse(readFileSync(0, "utf8"));
  const seconds = Number(secondsText);
  let next = 0;
  const runOne = (run) =>
    new Promise((resolve) => {
      const worker = new Worker(new URL(import.meta.url), { workerData: { module, run } });
      let settled = false;
      const finish = (result) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        worker.terminate();
        process.stdout.write(JSON.stringify({ id: run.id, ...result }) + "\n");
        resolve();
      };
      const timer = setTimeout(
        () => finish({ status: "no end", stdout: "", stderr: `timed out after ${seconds} s\n` }), seconds * 1000);
      worker.on("message", finish);
      worker.on("error", (error) => finish({ status: "trap", stdout: "", stderr: String(error?.message) + "\n" }));
      worker.on("exit", () => finish({ status: "trap", stdout: "", stderr: "the worker ended without a result\n" }));
    });
  const lane = async () => {
    while (next < runs.length) await runOne(runs[next++]);
  };
  await Promise.all(Array.from({ length: Math.max(1, Number(jobsText)) }, lane));
}
