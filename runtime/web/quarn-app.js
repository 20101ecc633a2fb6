// The browser runtime of a Quarn web application, loaded by its index.html.
// It instantiates the package's library, runs the lifecycle (`init`, then
// `update` for every event, `view` after every step), renders the `Html`
// value `view` returns under fixed allowlists, executes the commands of each
// step and serves the local-data and local-state requests of lifecycle v2.
// Built by `quarn dev`, it reloads the page after each successful rebuild;
// built by `quarn build`, it asks no server for a version.
//
// Nothing here builds markup from text: text goes into text nodes,
// attributes through setAttribute once checked, listeners through
// addEventListener. The first failure stops the application and leaves one
// line in the page.
//
// This file is a template: the build writes the package's lifecycle,
// capabilities, state namespace and limits, and whether the development
// server serves it, into the marked slots.

// ---------------------------------------------------------------------------
// Slots and constants

const EXPECTED_TOOLCHAIN_VERSION = "__QUARN_TOOLCHAIN_VERSION__";
const WEB_LIFECYCLE = "__QUARN_WEB_LIFECYCLE__";
const WEB_CAPABILITIES = Object.freeze({
  openText: __QUARN_OPEN_TEXT__,
  downloadText: __QUARN_DOWNLOAD_TEXT__,
  localState: __QUARN_LOCAL_STATE__,
});
const STATE_NAMESPACE = "__QUARN_STATE_NAMESPACE__";
const MAX_TEXT_BYTES = __QUARN_MAX_TEXT_BYTES__;
const MAX_LIVE_REQUESTS = __QUARN_MAX_LIVE_REQUESTS__;
const MAX_STATE_VALUE_BYTES = __QUARN_MAX_STATE_VALUE_BYTES__;
const MAX_STATE_KEYS = __QUARN_MAX_STATE_KEYS__;
const DEV_RELOAD = __QUARN_DEV_RELOAD__;

const STATE_SCHEMA = "quarn.web-state.v1";
const MAX_REQUEST_ID_BYTES = 128;
const MAX_ACCEPT_BYTES = 256;
const MAX_FILENAME_BYTES = 255;
const MAX_MEDIA_TYPE_BYTES = 128;
const MAX_NODES = 10000;
const MAX_DEPTH = 128;
const MAX_COMMANDS = 100;
const MAX_FAILURE_MESSAGE = 512;

const MOUNT_ID = "quarn-app";
const STOP_PREFIX = "Quarn application stopped: ";
const VERSION_PATH = "/__quarn_version";
const RELOAD_POLL_MS = 600;

const TAGS = new Set([
  "a", "article", "aside", "blockquote", "button", "code", "del", "div", "em", "footer", "form", "h1", "h2", "h3",
  "header", "hr", "img", "input", "label", "li", "main", "nav", "ol", "option", "p", "pre", "section", "select",
  "small", "span", "strong", "table", "tbody", "td", "textarea", "th", "thead", "tr", "ul",
]);
const EVENTS = new Set(["change", "click", "input", "keydown", "keyup", "submit"]);
const ATTRS = new Set([
  "alt", "aria-label", "aria-live", "checked", "class", "disabled", "for", "height", "href", "id", "max", "maxlength",
  "min", "minlength", "name", "placeholder", "role", "selected", "src", "step", "title", "type", "value", "width",
]);

// The variant index of each host enum this script builds, in the order
// std.dom declares the variants.
const ENUM_INDICES = Object.freeze({
  LocalDataResult: Object.freeze({ TextOpened: "0", DownloadStarted: "1", Cancelled: "2", Failed: "3" }),
  LocalStateResult: Object.freeze({ Loaded: "0", Saved: "1", Deleted: "2", Failed: "3" }),
  WebAppEvent: Object.freeze({ Browser: "0", LocalData: "1", LocalState: "2" }),
});

const STEP_ID = WEB_LIFECYCLE === "v2" ? "WebAppStep" : "AppStep";
const ELEMENT_ID = /^[A-Za-z][A-Za-z0-9_-]*$/;
const SELECTOR = /^#[A-Za-z][A-Za-z0-9_-]*$/;
const REQUEST_ID = /^[A-Za-z][A-Za-z0-9._:-]*$/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const ACCEPT_EXTENSION = /^\.[A-Za-z0-9][A-Za-z0-9._+-]{0,31}$/;
const ACCEPT_MEDIA_TYPE = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}\/(?:[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}|\*)$/;
const DOWNLOAD_MEDIA_TYPE = /^(?:text\/[!#$%&'*+.^_`|~0-9a-z-]+|application\/json)(?:; charset=utf-8)?$/i;

// ---------------------------------------------------------------------------
// Values: builders of the ABI shapes the script hands to the library, and
// readers of those it gets back

function isObject(value) {
  return value !== null && typeof value === "object";
}

const str = (value) => ({ $: "string", value });
const int = (value) => ({ $: "int", value: String(value) });
const bool = (value) => ({ $: "bool", value });
const NONE = Object.freeze({ $: "none" });
const option = (value) => (value === null ? NONE : { $: "some", value });

function hostEnum(id, variant, payloads) {
  const variants = Object.hasOwn(ENUM_INDICES, id) ? ENUM_INDICES[id] : null;
  if (variants === null || !Object.hasOwn(variants, variant)) throw new Error(`unknown host enum ${id}.${variant}`);
  return { $: "enum", id, variant, index: variants[variant], payloads };
}

// Fields in the order the object lists them.
function nominalRecord(id, fields) {
  return { $: "nominal-record", id, fields: Object.entries(fields).map(([name, value]) => ({ name, value })) };
}

function field(value, name) {
  if (!isObject(value) || value.$ !== "nominal-record" || !Array.isArray(value.fields)) {
    throw new Error("invalid nominal record");
  }
  for (const entry of value.fields) {
    if (isObject(entry) && entry.name === name) return entry.value;
  }
  throw new Error(`missing field ${name}`);
}

function readString(value) {
  if (!isObject(value) || value.$ !== "string" || typeof value.value !== "string") {
    throw new Error("expected string value");
  }
  return value.value;
}

// The items of an array value, or `message` thrown.
function readItems(value, message) {
  if (!isObject(value) || value.$ !== "array" || !Array.isArray(value.items)) throw new Error(message);
  return value.items;
}

// Whether a value is an enum of `id` with a payload array.
function isEnumOf(value, id) {
  return isObject(value) && value.$ === "enum" && value.id === id && Array.isArray(value.payloads);
}

// The length of a text's UTF-8 encoding (a lone surrogate encodes as the
// three bytes of U+FFFD), without encoding it.
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length &&
             (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

function messageOf(error) {
  if (isObject(error) && typeof error.message === "string") return error.message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

// ---------------------------------------------------------------------------
// Lifecycle

let stopped = false;
let nodeCount = 0;
let renderIds = new Set();
let dispatchBudget = 0;
const liveRequests = new Map();
let app = null;
let model = null;

function mountElement() {
  return document.getElementById(MOUNT_ID);
}

// Only the first failure acts: live requests are forgotten and the page
// keeps one line naming the failure.
function fail(error) {
  if (stopped) return;
  stopped = true;
  liveRequests.clear();
  mountElement()?.replaceChildren(document.createTextNode(STOP_PREFIX + messageOf(error)));
}

function call(name, args) {
  const outcome = app.callExport(name, args);
  if (!isObject(outcome) || outcome.status !== "ok") {
    throw new Error(isObject(outcome) && typeof outcome.message === "string" ? outcome.message : `${name} failed`);
  }
  return outcome.value;
}

async function start() {
  try {
    const loader = await import("./quarn-web.js");
    const version = loader.QUARN_TOOLCHAIN_VERSION;
    if (version !== EXPECTED_TOOLCHAIN_VERSION) {
      throw new Error(`Quarn Web host/runtime version mismatch: expected ${EXPECTED_TOOLCHAIN_VERSION}, got ${version}`);
    }
    if (WEB_LIFECYCLE !== "v1" && WEB_LIFECYCLE !== "v2") {
      throw new Error(`unsupported Quarn Web lifecycle ${WEB_LIFECYCLE}`);
    }
    app = await loader.instantiateQuarn(new URL("./quarn-web.wasm", import.meta.url));
    dispatchBudget = MAX_COMMANDS;
    commit(call("init", []));
  } catch (error) {
    fail(error);
  }
}

function commit(step) {
  if (!isObject(step) || step.$ !== "nominal-record" || step.id !== STEP_ID) throw new Error(`invalid ${STEP_ID} value`);
  model = field(step, "model");
  const focus = rememberFocus();
  nodeCount = 0;
  renderIds = new Set();
  const tree = renderHtml(call("view", [model]), 0);
  mountElement().replaceChildren(tree);
  restoreFocus(focus);
  executeCommands(field(step, "commands"));
}

function hasSelection(element) {
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;
}

// The focused element's id and, in a text field, its selection: the render
// replaces the element, and typing must go on where it was.
function rememberFocus() {
  const active = document.activeElement;
  if (!active || !active.id) return null;
  const saved = { id: active.id, start: null, end: null };
  if (hasSelection(active)) {
    saved.start = active.selectionStart;
    saved.end = active.selectionEnd;
  }
  return saved;
}

function restoreFocus(saved) {
  if (saved === null) return;
  const element = document.getElementById(saved.id);
  if (!element) return;
  element.focus();
  if (hasSelection(element) && typeof saved.start === "number" && typeof saved.end === "number") {
    try {
      element.setSelectionRange(saved.start, saved.end);
    } catch {
      // An input of a type without a selection (a number, say) keeps none.
    }
  }
}

// A step of a browser event or of a dispatched message; only real events
// refill the dispatch budget.
function stepBrowser(message, event, real) {
  if (stopped) return;
  try {
    if (real) dispatchBudget = MAX_COMMANDS;
    const argument = WEB_LIFECYCLE === "v2" ? hostEnum("WebAppEvent", "Browser", [event]) : event;
    commit(call("update", [model, message, argument]));
  } catch (error) {
    fail(error);
  }
}

function stepLocal(message, event) {
  if (stopped) return;
  try {
    if (WEB_LIFECYCLE !== "v2") throw new Error("local completion requires Web lifecycle v2");
    dispatchBudget = MAX_COMMANDS;
    commit(call("update", [model, message, event]));
  } catch (error) {
    fail(error);
  }
}

// ---------------------------------------------------------------------------
// Rendering

function renderHtml(value, depth) {
  nodeCount += 1;
  if (nodeCount > MAX_NODES || depth > MAX_DEPTH) throw new Error("render budget exhausted");
  if (!isEnumOf(value, "Html")) throw new Error("invalid Html value");
  const payloads = value.payloads;
  if (value.variant === "Text" && payloads.length === 1) return document.createTextNode(readString(payloads[0]));
  if (value.variant !== "Element" || payloads.length !== 1) throw new Error("invalid Html variant");

  const element = payloads[0];
  const tag = readString(field(element, "tag")).toLowerCase();
  if (!TAGS.has(tag)) throw new Error(`unsafe element ${tag}`);
  const node = document.createElement(tag);
  for (const attr of readItems(field(element, "attrs"), "invalid attributes")) {
    setSafeAttribute(node, readString(field(attr, "name")), readString(field(attr, "value")));
  }
  for (const binding of readItems(field(element, "events"), "invalid events")) {
    const name = readString(field(binding, "name")).toLowerCase();
    if (!EVENTS.has(name)) throw new Error(`unsupported event ${name}`);
    const message = field(binding, "message");
    node.addEventListener(name, (event) => {
      if (name === "submit") event.preventDefault();
      stepBrowser(message, browserEvent(event), true);
    });
  }
  for (const child of readItems(field(element, "children"), "invalid children")) {
    node.append(renderHtml(child, depth + 1));
  }
  return node;
}

// An absolute http or https URL; anything else (javascript:, data:, a text
// that is no URL) is refused. Parsing first means the protocol checked is
// the one the browser would use, whatever spaces or tabs the text holds.
function safeUrl(text) {
  let url;
  try {
    url = new URL(text, document.baseURI);
  } catch {
    throw new Error("unsafe URL protocol");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error("unsafe URL protocol");
  return url.href;
}

function setSafeAttribute(node, rawName, rawValue) {
  const name = rawName.toLowerCase();
  if (name.startsWith("on") || (!ATTRS.has(name) && !name.startsWith("aria-") && !name.startsWith("data-"))) {
    throw new Error(`unsafe attribute ${name}`);
  }
  let value = rawValue;
  if (name === "href" || name === "src") value = safeUrl(value);
  if (name === "id") {
    if (!ELEMENT_ID.test(value) || renderIds.has(value)) throw new Error(`duplicate or unstable id ${value}`);
    renderIds.add(value);
  }
  node.setAttribute(name, value);
  if (name === "value" && node instanceof HTMLTextAreaElement) node.value = value;
}

// The record `update` gets for a browser event: `value` of form fields,
// `checked` of inputs, `key` of keyboard events, none elsewhere.
function browserEvent(event) {
  const target = event.target instanceof Element ? event.target : null;
  const valued = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
                 target instanceof HTMLSelectElement;
  return nominalRecord("BrowserEvent", {
    kind: str(event.type),
    targetId: option(target !== null && target.id !== "" ? str(target.id) : null),
    value: option(valued ? str(target.value) : null),
    checked: option(target instanceof HTMLInputElement ? bool(target.checked) : null),
    key: option(event instanceof KeyboardEvent ? str(event.key) : null),
  });
}

function dispatchedEvent() {
  return nominalRecord("BrowserEvent", { kind: str("dispatch"), targetId: NONE, value: NONE, checked: NONE, key: NONE });
}

// ---------------------------------------------------------------------------
// Commands

function executeCommands(value) {
  if (!isObject(value) || value.$ !== "array" || !Array.isArray(value.items) || value.items.length > MAX_COMMANDS) {
    throw new Error("command budget exhausted");
  }
  for (const command of value.items) {
    // A dispatched step that failed stops the rest of the list.
    if (stopped) return;
    if (WEB_LIFECYCLE === "v2") executeAppCommand(command);
    else executeDomCommand(command);
  }
}

function executeAppCommand(command) {
  if (!isEnumOf(command, "WebAppCommand")) throw new Error("invalid Web App v2 command");
  const variant = command.variant;
  const payloads = command.payloads;
  if (variant === "Dom") {
    if (payloads.length !== 1) throw new Error("invalid Dom command");
    executeDomCommand(payloads[0]);
    return;
  }
  const local = typeof variant === "string" && Object.hasOwn(LOCAL_COMMANDS, variant) ? LOCAL_COMMANDS[variant] : null;
  if (local === null) throw new Error(`invalid Web App v2 command ${variant}`);
  if (!WEB_CAPABILITIES[local.capability]) {
    throw new Error(`${variant} requires [capabilities.web].${local.setting} = true`);
  }
  if (payloads.length !== local.payloads) throw new Error(`invalid ${variant} command`);
  const id = readString(payloads[0]);
  if (!REQUEST_ID.test(id) || utf8Length(id) > MAX_REQUEST_ID_BYTES) {
    throw new Error("local-data request id is invalid or too long");
  }
  local.run(id, payloads, payloads[payloads.length - 1]);
}

// The element a command names, inside the application's own tree.
function commandTarget(selector) {
  const text = readString(selector);
  if (!SELECTOR.test(text)) throw new Error("commands require a stable #id selector");
  const mount = mountElement();
  const element = document.getElementById(text.slice(1));
  return element !== null && element !== mount && mount !== null && mount.contains(element) ? element : null;
}

// Each DOM command: its payload count and what it does.
const DOM_COMMANDS = Object.freeze({
  Dispatch: [1, ([message]) => {
    dispatchBudget -= 1;
    if (dispatchBudget < 0) throw new Error("dispatch budget exhausted");
    stepBrowser(message, dispatchedEvent(), false);
  }],
  Navigate: [1, ([url]) => {
    window.location.assign(safeUrl(readString(url)));
  }],
  SetText: [2, ([selector, text]) => {
    const content = readString(text);
    const element = commandTarget(selector);
    if (element !== null) element.textContent = content;
  }],
  SetAttr: [3, ([selector, name, value]) => {
    const attrName = readString(name);
    const attrValue = readString(value);
    const element = commandTarget(selector);
    if (element !== null) setSafeAttribute(element, attrName, attrValue);
  }],
  RemoveAttr: [2, ([selector, name]) => {
    const attrName = readString(name);
    commandTarget(selector)?.removeAttribute(attrName);
  }],
  AddClass: [2, ([selector, name]) => {
    const className = readString(name);
    commandTarget(selector)?.classList.add(className);
  }],
  RemoveClass: [2, ([selector, name]) => {
    const className = readString(name);
    commandTarget(selector)?.classList.remove(className);
  }],
  Focus: [1, ([selector]) => {
    commandTarget(selector)?.focus();
  }],
});

function executeDomCommand(command) {
  if (!isEnumOf(command, "Command")) throw new Error("invalid DOM command");
  const variant = command.variant;
  const known = typeof variant === "string" && Object.hasOwn(DOM_COMMANDS, variant) ? DOM_COMMANDS[variant] : null;
  if (known === null || command.payloads.length !== known[0]) throw new Error(`invalid command ${variant}`);
  known[1](command.payloads);
}

// ---------------------------------------------------------------------------
// Local requests (lifecycle v2): each holds a live id until its completion,
// which always arrives as a microtask, never inside the step that asked.

const LOCAL_DATA = "local-data";
const LOCAL_STATE = "local-state";

function reserve(id, message) {
  if (liveRequests.has(id)) throw new Error(`duplicate live local request id ${id}`);
  if (liveRequests.size >= MAX_LIVE_REQUESTS) throw new Error("live local request budget exhausted");
  liveRequests.set(id, message);
}

function complete(kind, id, result) {
  queueMicrotask(() => deliver(kind, id, result));
}

function deliver(kind, id, result) {
  if (stopped) return;
  if (!liveRequests.has(id)) {
    fail(new Error(`unknown or stale ${kind} completion ${id}`));
    return;
  }
  const message = liveRequests.get(id);
  liveRequests.delete(id);
  const event = kind === LOCAL_DATA
    ? hostEnum("WebAppEvent", "LocalData", [nominalRecord("LocalDataEvent", { requestId: str(id), result })])
    : hostEnum("WebAppEvent", "LocalState", [nominalRecord("LocalStateEvent", { requestId: str(id), result })]);
  stepLocal(message, event);
}

// A failure message is cut to its first MAX_FAILURE_MESSAGE code points.
function cutMessage(text) {
  if (text.length <= MAX_FAILURE_MESSAGE) return text;
  let end = 0;
  for (let count = 0; count < MAX_FAILURE_MESSAGE && end < text.length; count++) {
    end += text.codePointAt(end) > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

function failed(id, code, message) {
  return hostEnum(id, "Failed", [str(code), str(cutMessage(message))]);
}

const dataFailed = (code, message) => failed("LocalDataResult", code, message);
const stateFailed = (code, message) => failed("LocalStateResult", code, message);

function validFileName(name) {
  return name !== "" && name !== "." && name !== ".." && utf8Length(name) <= MAX_FILENAME_BYTES &&
         !/[/\\]/.test(name) && !CONTROL.test(name);
}

// The accept hint as the file chooser takes it: extensions and media types,
// trimmed and joined by commas.
function acceptHint(text) {
  if (utf8Length(text) > MAX_ACCEPT_BYTES) throw new Error("file accept hint is too long");
  if (text === "") return "";
  const tokens = text.split(",").map((token) => token.trim());
  for (const token of tokens) {
    if (!ACCEPT_EXTENSION.test(token) && !ACCEPT_MEDIA_TYPE.test(token)) {
      throw new Error("file accept hint contains an unsupported token");
    }
  }
  return tokens.join(",");
}

// A chooser's input is never in the document, so nothing else holds it: kept
// here until the chooser answers, or the collector may take it while the user
// is still choosing and the answer would never arrive.
const openChoosers = new Map();

function openText(id, payloads, message) {
  const accept = acceptHint(readString(payloads[1]));
  reserve(id, message);
  const input = document.createElement("input");
  input.type = "file";
  if (accept !== "") input.accept = accept;
  openChoosers.set(id, input);
  input.addEventListener("cancel", () => {
    openChoosers.delete(id);
    complete(LOCAL_DATA, id, hostEnum("LocalDataResult", "Cancelled", []));
  });
  input.addEventListener("change", () => {
    openChoosers.delete(id);
    readChosenFile(input.files).then(
      (result) => complete(LOCAL_DATA, id, result),
      (error) => complete(LOCAL_DATA, id, dataFailed("file-read-failed", messageOf(error))));
  });
  try {
    if (typeof input.showPicker === "function") input.showPicker();
    else input.click();
  } catch (error) {
    // No chooser opens without a user action such as a click.
    openChoosers.delete(id);
    complete(LOCAL_DATA, id, dataFailed("file-read-failed", messageOf(error)));
  }
}

async function readChosenFile(files) {
  const file = files !== null && files.length > 0 ? files[0] : null;
  if (file === null) return hostEnum("LocalDataResult", "Cancelled", []);
  if (!validFileName(file.name)) return dataFailed("file-read-failed", "selected file name is invalid or too long");
  if (utf8Length(file.type) > MAX_MEDIA_TYPE_BYTES || CONTROL.test(file.type)) {
    return dataFailed("file-read-failed", "selected file media type is invalid or too long");
  }
  const tooLarge = `selected file is larger than ${MAX_TEXT_BYTES} bytes`;
  if (file.size > MAX_TEXT_BYTES) return dataFailed("file-too-large", tooLarge);
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    return dataFailed("file-read-failed", messageOf(error));
  }
  if (bytes.length > MAX_TEXT_BYTES) return dataFailed("file-too-large", tooLarge);
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return dataFailed("invalid-utf8", "selected file is not valid UTF-8");
  }
  return hostEnum("LocalDataResult", "TextOpened", [nominalRecord("TextDocument", {
    name: str(file.name),
    mediaType: str(file.type),
    sizeBytes: int(bytes.length),
    text: str(text),
  })]);
}

function downloadText(id, payloads, message) {
  const filename = readString(payloads[1]);
  if (!validFileName(filename)) throw new Error("download filename is invalid or too long");
  const mediaType = readString(payloads[2]);
  if (utf8Length(mediaType) > MAX_MEDIA_TYPE_BYTES || !DOWNLOAD_MEDIA_TYPE.test(mediaType)) {
    throw new Error("download media type is invalid or unsupported");
  }
  const text = readString(payloads[3]);
  reserve(id, message);
  complete(LOCAL_DATA, id, startDownload(filename, mediaType, text));
}

function startDownload(filename, mediaType, text) {
  if (utf8Length(text) > MAX_TEXT_BYTES) {
    return dataFailed("download-too-large", `download text is larger than ${MAX_TEXT_BYTES} bytes`);
  }
  try {
    const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
    try {
      const link = document.createElement("a");
      link.href = url;
      link.download = filename;
      link.hidden = true;
      link.click();
    } finally {
      // The click has taken the text: repeated downloads pin nothing.
      URL.revokeObjectURL(url);
    }
  } catch (error) {
    return dataFailed("download-failed", messageOf(error));
  }
  return hostEnum("LocalDataResult", "DownloadStarted", [str(filename)]);
}

const LOCAL_COMMANDS = Object.freeze({
  OpenText: { capability: "openText", setting: "open_text", payloads: 3, run: openText },
  DownloadText: { capability: "downloadText", setting: "download_text", payloads: 5, run: downloadText },
  LoadState: { capability: "localState", setting: "local_state", payloads: 3, run: loadState },
  SaveState: { capability: "localState", setting: "local_state", payloads: 4, run: saveState },
  DeleteState: { capability: "localState", setting: "local_state", payloads: 3, run: deleteState },
});

// ---------------------------------------------------------------------------
// Local state: one storage entry per key, under the package's namespace,
// holding {"schema": ..., "value": ...}

function stateKey(value) {
  const key = readString(value);
  if (!REQUEST_ID.test(key) || utf8Length(key) > MAX_REQUEST_ID_BYTES) {
    throw new Error("local-state key is invalid or too long");
  }
  return key;
}

// Runs `action` on the browser's storage; its exceptions become codes.
function withStorage(action) {
  try {
    return action(window.localStorage);
  } catch (error) {
    const name = isObject(error) ? error.name : "";
    if (name === "SecurityError") return stateFailed("state-denied", "browser storage access was denied");
    if (name === "QuotaExceededError") return stateFailed("state-quota", "browser storage quota was exceeded");
    return stateFailed("state-unavailable", "browser storage is unavailable");
  }
}

// The value of a stored text, or null when it is no envelope of ours.
function storedValue(text) {
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(stored) || Array.isArray(stored)) return null;
  const keys = Object.keys(stored);
  if (keys.length !== 2 || !Object.hasOwn(stored, "schema") || !Object.hasOwn(stored, "value")) return null;
  if (stored.schema !== STATE_SCHEMA || typeof stored.value !== "string") return null;
  return utf8Length(stored.value) <= MAX_STATE_VALUE_BYTES ? stored.value : null;
}

function namespacedKeys(storage) {
  let count = 0;
  for (let i = 0; i < storage.length; i++) {
    if (storage.key(i)?.startsWith(STATE_NAMESPACE)) count += 1;
  }
  return count;
}

function loadState(id, payloads, message) {
  const key = stateKey(payloads[1]);
  reserve(id, message);
  complete(LOCAL_STATE, id, withStorage((storage) => {
    const text = storage.getItem(STATE_NAMESPACE + key);
    if (text === null) return hostEnum("LocalStateResult", "Loaded", [str(key), NONE]);
    const value = storedValue(text);
    if (value === null) return stateFailed("state-corrupt", "stored state has an invalid envelope");
    return hostEnum("LocalStateResult", "Loaded", [str(key), option(str(value))]);
  }));
}

function saveState(id, payloads, message) {
  const key = stateKey(payloads[1]);
  const value = readString(payloads[2]);
  reserve(id, message);
  if (utf8Length(value) > MAX_STATE_VALUE_BYTES) {
    complete(LOCAL_STATE, id, stateFailed("state-too-large", `state value is larger than ${MAX_STATE_VALUE_BYTES} bytes`));
    return;
  }
  complete(LOCAL_STATE, id, withStorage((storage) => {
    const entry = STATE_NAMESPACE + key;
    if (storage.getItem(entry) === null && namespacedKeys(storage) >= MAX_STATE_KEYS) {
      return stateFailed("state-key-budget", `local state already holds ${MAX_STATE_KEYS} keys`);
    }
    storage.setItem(entry, JSON.stringify({ schema: STATE_SCHEMA, value }));
    return hostEnum("LocalStateResult", "Saved", [str(key)]);
  }));
}

function deleteState(id, payloads, message) {
  const key = stateKey(payloads[1]);
  reserve(id, message);
  complete(LOCAL_STATE, id, withStorage((storage) => {
    const entry = STATE_NAMESPACE + key;
    const existed = storage.getItem(entry) !== null;
    storage.removeItem(entry);
    return hostEnum("LocalStateResult", "Deleted", [str(key), bool(existed)]);
  }));
}

// ---------------------------------------------------------------------------
// Reload after a rebuild: only in a build of the development server, which
// answers the version endpoint. A deployed application asks nothing: the
// endpoint's 404 would be an error in the console of every page load. A
// first answer that fails still ends the watch.

async function fetchVersion() {
  const response = await fetch(VERSION_PATH, { cache: "no-store" });
  return response.ok ? response.text() : null;
}

async function watchForRebuilds() {
  let served;
  try {
    served = await fetchVersion();
  } catch {
    return;
  }
  if (served === null) return;
  const poll = async () => {
    try {
      const now = await fetchVersion();
      if (now !== null && now !== served) {
        window.location.reload();
        return;
      }
    } catch {
      // The server may be between builds or restarting: ask again.
    }
    setTimeout(poll, RELOAD_POLL_MS);
  };
  setTimeout(poll, RELOAD_POLL_MS);
}

await start();
if (DEV_RELOAD) watchForRebuilds();
