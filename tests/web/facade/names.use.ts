// Calls of names.d.ts: parameters renamed by position keep their types.
import { QuarnInt, instantiateQuarn } from "./names.js";

const int = (n: number): QuarnInt => ({ $: "int", value: String(n) });

export async function calls(): Promise<void> {
  const e = (await instantiateQuarn("./quarn-web.wasm")).exports;
  e.words(int(1), int(2), int(3), int(4), int(5), int(6));
  // @ts-expect-error `this` is a parameter like the others, not the receiver's type
  e.words(int(1), int(2), int(3), int(5), int(6));
  e.clash(int(1), int(2), int(3));
  e["größe"]({ $: "nominal-record", id: "Größe", fields: [{ name: "straße", value: int(1) }] });
  e.typeof();
  e.typeof({ $: "string", value: "x" });
}
