// The loader of a Quarn web package: instantiates the package's WebAssembly
// library and calls its exports over the checked Web ABI. Strings cross as
// UTF-8 in guest memory: the loader allocates and frees every argument it
// writes and frees every result it reads, so a balanced sequence of calls
// leaves the library's live allocations as they were.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

async function instantiateSource(source, imports) {
  if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, imports);
  if (typeof Response !== "undefined" && source instanceof Response) {
    return WebAssembly.instantiate(await source.arrayBuffer(), imports);
  }
  if (typeof source === "string" || (typeof URL !== "undefined" && source instanceof URL)) {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`cannot fetch ${String(source)}: HTTP ${response.status}`);
    return WebAssembly.instantiate(await response.arrayBuffer(), imports);
  }
  return WebAssembly.instantiate(source, imports);
}

export async function instantiateQuarn(source, imports = {}) {
  const result = await instantiateSource(source, imports);
  const instance = result.instance ?? result;
  const abi = instance.exports;

  function release(ptr, len) {
    if (ptr === 0 && len === 0) return;
    if (typeof abi.quarn_free_checked === "function") {
      const status = abi.quarn_free_checked(ptr, len);
      if (status !== 0) {
        throw new Error(
          "Quarn Web ABI free rejected: " + (status === 2 ? "allocation length mismatch" : "unknown allocation"));
      }
    } else {
      abi.quarn_free(ptr, len);
    }
  }

  // The packed result is a signed 64-bit integer: read unsigned, the address
  // in the upper half and the length in the lower.
  function readString(pair) {
    const packed = BigInt.asUintN(64, BigInt(pair));
    const ptr = Number(packed >> 32n);
    const len = Number(packed & 0xffffffffn);
    if (len === 0) return "";
    try {
      return decoder.decode(new Uint8Array(abi.memory.buffer, ptr, len));
    } finally {
      release(ptr, len);
    }
  }

  function writeString(text) {
    const bytes = encoder.encode(text);
    const len = bytes.length;
    if (len === 0) return [0, 0];
    // An i32 argument wraps past 4 GiB: such a length is refused here.
    const ptr = len > 0xffffffff ? 0 : abi.quarn_alloc(len) >>> 0;
    if (ptr === 0) throw new Error(`Quarn Web ABI allocation of ${len} bytes failed`);
    // Read the memory only now: the allocation may have grown it.
    new Uint8Array(abi.memory.buffer, ptr, len).set(bytes);
    return [ptr, len];
  }

  // Writes the texts, calls, reads the result; every buffer written is
  // released whatever happens.
  function call(entry, texts) {
    const written = [];
    try {
      const args = [];
      for (const text of texts) {
        const pair = writeString(text);
        written.push(pair);
        args.push(pair[0], pair[1]);
      }
      return readString(entry(...args));
    } finally {
      for (const [ptr, len] of written) release(ptr, len);
    }
  }

  function callExportJson(name, argsJson = "[]") {
    return call(abi.quarn_call_export_json, [name, argsJson]);
  }
  function callExport(name, args = []) {
    return JSON.parse(callExportJson(name, JSON.stringify(args)));
  }
  function callExportTraceJson(name, argsJson = "[]", input = "") {
    return call(abi.quarn_call_export_trace_json, [name, argsJson, input]);
  }
  function callExportTrace(name, args = [], input = "") {
    return JSON.parse(callExportTraceJson(name, JSON.stringify(args), input));
  }

  const exportNames = JSON.parse(readString(abi.quarn_export_names_json()));
  const exports = Object.create(null);
  for (const name of exportNames) exports[name] = (...args) => callExport(name, args);
  return { instance, exportNames, exports, callExportJson, callExport, callExportTraceJson, callExportTrace };
}
