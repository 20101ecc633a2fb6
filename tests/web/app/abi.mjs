// ABI values as a Quarn web application's library returns them, for the
// scripted lifecycles of rows.mjs: `Html` trees, steps and commands of
// std.dom, messages of an application's `Msg`.

export const s = (value) => ({ $: "string", value });
export const n = (value) => ({ $: "int", value: String(value) });
export const b = (value) => ({ $: "bool", value });
export const none = { $: "none" };
export const some = (value) => ({ $: "some", value });
export const arr = (items) => ({ $: "array", items });

export function rec(id, fields) {
  return { $: "nominal-record", id, fields: Object.entries(fields).map(([name, value]) => ({ name, value })) };
}

// The variant order of the std.dom enums, for their indices.
const VARIANTS = {
  Html: ["Text", "Element"],
  Command: ["SetText", "SetAttr", "RemoveAttr", "AddClass", "RemoveClass", "Focus", "Navigate", "Dispatch"],
  WebAppCommand: ["Dom", "OpenText", "DownloadText", "LoadState", "SaveState", "DeleteState"],
  LocalDataResult: ["TextOpened", "DownloadStarted", "Cancelled", "Failed"],
  LocalStateResult: ["Loaded", "Saved", "Deleted", "Failed"],
  WebAppEvent: ["Browser", "LocalData", "LocalState"],
};

export function en(id, variant, payloads = []) {
  const index = VARIANTS[id]?.indexOf(variant) ?? 0;
  return { $: "enum", id, variant, index: String(Math.max(index, 0)), payloads };
}

// A message of the application; its payloads are ABI values.
export const msg = (variant, ...payloads) => en("Msg", variant, payloads);

export const text = (value) => en("Html", "Text", [s(value)]);

// el(tag, { attrs: {name: value} or [[name, value]], on: {event: message} }, ...children)
export function el(tag, { attrs = {}, on = {} } = {}, ...children) {
  const pairs = Array.isArray(attrs) ? attrs : Object.entries(attrs);
  return en("Html", "Element", [rec("Element", {
    tag: s(tag),
    attrs: arr(pairs.map(([name, value]) => rec("Attr", { name: s(name), value: s(value) }))),
    events: arr(Object.entries(on).map(([name, message]) => rec("Event", { name: s(name), message }))),
    children: arr(children),
  })]);
}

export const webStep = (model, commands = []) => rec("WebAppStep", { model, commands: arr(commands) });
export const appStep = (model, commands = []) => rec("AppStep", { model, commands: arr(commands) });

// DOM commands by variant: cmd.SetText("#id", "text"), cmd.Dispatch(message).
export const cmd = new Proxy({}, {
  get: (_, variant) => (...payloads) =>
    en("Command", variant, payloads.map((p) => (typeof p === "string" ? s(p) : p))),
});

// Web App v2 commands: app.Dom(command), app.SaveState("id", "key", "value", message).
export const app = new Proxy({}, {
  get: (_, variant) => (...payloads) =>
    en("WebAppCommand", variant, payloads.map((p) => (typeof p === "string" ? s(p) : p))),
});

// An outcome that is not "ok", for an export that faults or errs.
export const OUTCOME = Symbol("outcome");
export const outcome = (value) => ({ [OUTCOME]: value });
