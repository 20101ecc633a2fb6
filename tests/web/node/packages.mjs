// The packages tests/web/build_packages.py built (QUARN_WEB_PACKAGES), each
// loaded through its own loader; and the shapes of ABI values.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const root = process.env.QUARN_WEB_PACKAGES;
if (!root) throw new Error("QUARN_WEB_PACKAGES names no directory of built packages");

export const PROFILES = { debug: resolve(root, "worker"), release: resolve(root, "release") };

export function packageFile(profile, name) {
  return join(PROFILES[profile], name);
}

export async function loader(profile) {
  return import(pathToFileURL(packageFile(profile, "quarn-web.js")).href);
}

// A fresh instance of a package.
export async function load(profile = "debug") {
  const { instantiateQuarn } = await loader(profile);
  return instantiateQuarn(readFileSync(packageFile(profile, "quarn-web.wasm")));
}

export const int = (n) => ({ $: "int", value: String(n) });
export const str = (s) => ({ $: "string", value: s });

// Raw access to the ABI: texts written into guest memory, results read and
// freed, as a loader does.
export function raw(quarn) {
  const abi = quarn.instance.exports;
  const encoder = new TextEncoder();
  return {
    abi,
    live: () => abi.quarn_live_allocations(),
    write(bytes) {
      const data = typeof bytes === "string" ? encoder.encode(bytes) : bytes;
      if (data.length === 0) return [0, 0];
      const ptr = abi.quarn_alloc(data.length) >>> 0;
      new Uint8Array(abi.memory.buffer, ptr, data.length).set(data);
      return [ptr, data.length];
    },
    read(packed) {
      const value = BigInt.asUintN(64, packed);
      const ptr = Number(value >> 32n);
      const len = Number(value & 0xffffffffn);
      const text = new TextDecoder().decode(new Uint8Array(abi.memory.buffer, ptr, len));
      if (len !== 0 && abi.quarn_free_checked(ptr, len) !== 0) throw new Error("result not freed");
      return text;
    },
  };
}
