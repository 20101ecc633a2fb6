// The page side of a Quarn web-worker package: starts the worker and turns
// each call into a request whose reply settles a promise.

export function createQuarnWorker(workerOrUrl, options = {}) {
  const worker =
    workerOrUrl && typeof workerOrUrl === "object" && typeof workerOrUrl.postMessage === "function"
      ? workerOrUrl
      : new Worker(workerOrUrl ?? new URL("./quarn-web-worker.js", import.meta.url), {
          type: "module",
          ...(options.workerOptions ?? {}),
        });
  const pending = new Map();
  let nextId = 1;
  let terminated = false;
  let exportNames = [];

  function request(message) {
    if (terminated) return Promise.reject(new Error("Quarn worker terminated"));
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ ...message, id });
    });
  }

  worker.addEventListener("message", (event) => {
    const reply = event.data;
    const waiting = reply && pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.status === "error") waiting.reject(new Error(reply.message || "Quarn worker call failed"));
    else waiting.resolve(reply);
  });
  // A worker whose script fails to load or throws answers nothing more:
  // every request waiting on it fails instead of waiting for ever.
  worker.addEventListener("error", (event) => {
    const message = "Quarn worker failed: " + (event?.message || "the worker script could not run");
    for (const waiting of pending.values()) waiting.reject(new Error(message));
    pending.clear();
  });

  let wasm = options.wasm ?? new URL("./quarn-web.wasm", import.meta.url);
  if (typeof URL !== "undefined" && wasm instanceof URL) wasm = wasm.href;
  const ready = request({ type: "init", wasm }).then((reply) => {
    exportNames = Array.isArray(reply.exportNames) ? reply.exportNames.slice() : [];
    return exportNames.slice();
  });
  // Marked as handled: a caller who never awaits `ready` is told of its
  // failure by the calls, not by an unhandled rejection.
  ready.catch(() => {});

  const callExportJson = (name, argsJson = "[]") =>
    ready.then(() => request({ type: "callJson", name, argsJson })).then((reply) => reply.result);
  const callExport = (name, args = []) =>
    ready.then(() => request({ type: "call", name, args })).then((reply) => reply.outcome);
  const callExportTraceJson = (name, argsJson = "[]", input = "") =>
    ready.then(() => request({ type: "callTraceJson", name, argsJson, input })).then((reply) => reply.result);
  const callExportTrace = (name, args = [], input = "") =>
    ready.then(() => request({ type: "callTrace", name, args, input })).then((reply) => reply.trace);

  // Any export by name; `then` is no export, so awaiting the proxy is not a
  // call.
  const exports = new Proxy(Object.create(null), {
    get(_target, property) {
      if (typeof property !== "string" || property === "then") return undefined;
      return (...args) => callExport(property, args);
    },
  });

  function terminate() {
    terminated = true;
    for (const waiting of pending.values()) waiting.reject(new Error("Quarn worker terminated"));
    pending.clear();
    worker.terminate();
  }

  return {
    worker,
    ready,
    get exportNames() {
      return exportNames.slice();
    },
    exports,
    callExportJson,
    callExport,
    callExportTraceJson,
    callExportTrace,
    terminate,
  };
}
