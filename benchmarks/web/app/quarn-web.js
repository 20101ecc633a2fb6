// A loader whose exports answer with values prepared once, so that the
// runtime's own work is what the benchmark times.
import { abiView, items } from "./view.mjs";
import { s, webStep } from "./abi.mjs";

const count = Number(new URLSearchParams(location.search).get("items"));
const step = webStep(s("model"));
const view = abiView(items(count));

export const QUARN_TOOLCHAIN_VERSION = "5.11.0";

export async function instantiateQuarn() {
  return {
    callExport(name) {
      return { status: "ok", value: name === "view" ? view : step };
    },
  };
}
