// The rows of the browser runtime's tests: each a scripted lifecycle the
// stand-in loader answers from, the actions taken on the page, and what is
// wanted of the page afterwards (row.html observes it; app_test.py compares).
//
//   config   the runtime's slots: "v2" (every capability), "v1", "v2-none"
//            (no capability), "v3" (an unknown lifecycle), "v2-noloader"
//            (no quarn-web.js beside the script)
//   program  init, update and view answering with ABI values; `version`
//            and `instantiate` change the loader
//   storage  entries in the page's storage before the runtime starts
//   before   runs before the runtime starts (test doubles of the browser)
//   act      async (page, program): what is done once it has started
//   want     observer name -> wanted value; `custom` is `observe`'s answer
//
// Every row also wants no uncaught error and no script run by the page.
import { app, appStep, arr, b, cmd, el, en, msg, n, none, outcome, rec, s, some, text, webStep } from "./abi.mjs";

const NS = "quarn.web-state.v1:apptest:";
const STOPPED = "Quarn application stopped: ";
const stop = (message) => ({ stop: STOPPED + message });

function row(name, { config = "v2", init, update, view, loader = {}, ...rest }) {
  const step = config === "v1" ? appStep : webStep;
  return {
    name,
    config,
    program: {
      init: init ?? (() => step(s("ready"))),
      update: update ?? ((model) => step(model)),
      view: view ?? ((model) => text(typeof model.value === "string" ? model.value : JSON.stringify(model))),
      ...loader,
    },
    ...rest,
  };
}

// A row whose `init` step carries `commands` over `view`.
const commanding = (name, commands, fields = {}) => row(name, { init: () => webStep(s("ready"), commands), ...fields });

// A row rendering `html` once.
const viewing = (name, html, want, fields = {}) => row(name, { view: () => html, want, ...fields });

const event = (variant, record) => en("WebAppEvent", variant, [record]);
const opt = (value, make) => (value === undefined ? none : some(make(value)));
function browser({ kind, targetId, value, checked, key }) {
  return rec("BrowserEvent", { kind: s(kind), targetId: opt(targetId, s), value: opt(value, s), checked: opt(checked, b), key: opt(key, s) });
}
const dataResult = (variant, ...payloads) => en("LocalDataResult", variant, payloads);
const stateResult = (variant, ...payloads) => en("LocalStateResult", variant, payloads);
const dataFailed = (code, message) => dataResult("Failed", s(code), s(message));
const stateFailed = (code, message) => stateResult("Failed", s(code), s(message));
const envelope = (value) => JSON.stringify({ schema: "quarn.web-state.v1", value });

// Nested divs around a text: the text lies at depth `depth`.
function nest(depth) {
  let html = text("deep");
  for (let i = 0; i < depth; i++) html = el("div", {}, html);
  return html;
}

// ---------------------------------------------------------------------------
// Start-up

const startUp = [
  row("the first page shows init's model through view", {
    init: () => webStep(s("Hello from Quarn")),
    want: { mount: "Hello from Quarn", calls: ["init", "view"] },
  }),
  row("a loader of another toolchain version stops before the lifecycle is looked at", {
    config: "v3",
    loader: { version: "5.10.0" },
    want: { ...stop("Quarn Web host/runtime version mismatch: expected 5.11.0, got 5.10.0"), instantiated: null },
  }),
  row("an unknown lifecycle stops before the library is instantiated", {
    config: "v3",
    want: { ...stop("unsupported Quarn Web lifecycle v3"), instantiated: null, calls: [] },
  }),
  row("the library is ./quarn-web.wasm beside the script, not the page", {
    want: { instantiated: "/v2/quarn-web.wasm" },
  }),
  row("a library that cannot be instantiated stops", {
    loader: { instantiate: () => Promise.reject(new Error("cannot fetch ./quarn-web.wasm: HTTP 404")) },
    want: { ...stop("cannot fetch ./quarn-web.wasm: HTTP 404"), calls: [] },
  }),
  row("a loader that cannot be imported stops", {
    config: "v2-noloader",
    want: stop("Failed to fetch dynamically imported module: ORIGIN/v2-noloader/quarn-web.js"),
  }),
  row("an export that faults stops with the fault's message", {
    init: () => outcome({ status: "fault", code: "QRN4001", message: "division by zero", span: { file: 0, lo: 1, hi: 2 } }),
    want: { ...stop("division by zero"), calls: ["init"] },
  }),
  row("an outcome without a message names the export", {
    init: () => outcome({ status: "error" }),
    want: stop("init failed"),
  }),
  row("a v1 step under lifecycle v2", { init: () => appStep(s("m")), want: stop("invalid WebAppStep value") }),
  row("a v2 step under lifecycle v1", { config: "v1", init: () => webStep(s("m")), want: stop("invalid AppStep value") }),
  row("a step that is no record", { init: () => n(1), want: stop("invalid WebAppStep value") }),
  row("a step without a model", {
    init: () => rec("WebAppStep", { commands: arr([]) }),
    want: { ...stop("missing field model"), calls: ["init"] },
  }),
  row("a step without commands stops once its view is rendered", {
    init: () => rec("WebAppStep", { model: s("m") }),
    want: { ...stop("missing field commands"), calls: ["init", "view"] },
  }),
];

// ---------------------------------------------------------------------------
// Failing

const failing = [
  // The dispatched step fails; the command after it never runs and the
  // save's completion, queued before the failure, is dropped.
  commanding("only the first failure acts", [
    app.SaveState("save", "k", "v", msg("Saved")),
    app.Dom(cmd.Dispatch(msg("Bad"))),
    app.Dom(cmd.SetText("#out", "late")),
  ], {
    view: () => el("p", { attrs: { id: "out" } }, text("early")),
    update: (model, message) => (message.variant === "Bad" ? n(0) : webStep(model, [app.Dom(cmd.Dispatch(msg("Again")))])),
    want: { ...stop("invalid WebAppStep value"), calls: ["init", "view", "update"], storage: { [NS + "k"]: envelope("v") } },
  }),
  row("events of the old page after a stop are ignored", {
    view: (model) => (model.value === "ready"
      ? el("button", { attrs: { id: "go" }, on: { click: msg("Go") } }, text("go"))
      : el("script", {}, text("window.pwned = true"))),
    update: () => webStep(s("broken")),
    act: async (page) => {
      const button = page.$("#go");
      button.click();
      button.click();
    },
    want: { ...stop("unsafe element script"), calls: ["init", "view", "update", "view"] },
  }),
];

// ---------------------------------------------------------------------------
// Committing a step: render, focus, then commands

const field = (tag, attrs) => row(`focus and selection follow the id into the new ${tag}`, {
  init: () => webStep(s("hello")),
  view: (model) => el(tag, { attrs: { id: "name", value: model.value, ...attrs }, on: { input: msg("Typed") } }),
  update: (model, message, ev) => webStep(ev.payloads[0].fields[2].value.value),
  act: async (page) => {
    const old = page.$("#name");
    old.focus();
    old.value = "hello world";
    old.setSelectionRange(2, 7);
    old.dispatchEvent(new Event("input", { bubbles: true }));
    window.replaced = page.$("#name") !== old;
  },
  want: { custom: { tag, id: "name", start: 2, end: 7, replaced: true, value: "hello world" } },
  observe: () => {
    const active = document.activeElement;
    return { tag: active.localName, id: active.id, start: active.selectionStart, end: active.selectionEnd,
             replaced: window.replaced, value: active.value };
  },
});

const committing = [
  commanding("commands run after the render", [app.Dom(cmd.SetText("#out", "set by a command"))], {
    view: () => el("p", { attrs: { id: "out" } }, text("rendered")),
    want: { mount: '<p id="out">set by a command</p>' },
  }),
  row("every step renders again, with the same ids", {
    init: () => webStep(n(0)),
    view: (model) => el("button", { attrs: { id: "inc" }, on: { click: msg("Inc") } }, text(model.value)),
    update: (model) => webStep(n(Number(model.value) + 1)),
    act: async (page) => {
      page.click("#inc");
      page.click("#inc");
    },
    want: { mount: '<button id="inc">2</button>', calls: ["init", "view", "update", "view", "update", "view"] },
  }),
  field("input", {}),
  field("textarea", {}),
  row("focus stays with a number field, which has no selection", {
    init: () => webStep(s("1")),
    view: (model) => el("input", { attrs: { id: "n", type: "number", value: model.value }, on: { input: msg("Typed") } }),
    update: () => webStep(s("2")),
    act: async (page) => {
      page.$("#n").focus();
      page.type("#n", "5");
    },
    want: { focus: { tag: "input", id: "n", start: null, end: null }, mount: '<input id="n" type="number" value="2">' },
  }),
  row("a focused element without an id keeps no focus", {
    view: () => el("input", { on: { input: msg("Typed") } }),
    act: async (page) => {
      page.$("input").focus();
      page.type("input", "x");
    },
    want: { focus: { tag: "body", id: "", start: null, end: null } },
  }),
];

// ---------------------------------------------------------------------------
// Rendering

const nodes = (count) => el("div", {}, ...Array.from({ length: count - 1 }, () => text("x")));

const rendering = [
  viewing("a tree renders as built, tags lower-cased and text kept as text",
    el("DIV", { attrs: [["Class", "card"], ["aria-label", "a card"], ["Data-Key", "7"], ["role", "note"]] },
       el("h1", {}, text("Title")),
       el("p", {}, text("<b>not bold</b> & <script>window.pwned = true</script>")),
       el("img", { attrs: { src: "pic.png", alt: "" } })),
    { mount: '<div class="card" aria-label="a card" data-key="7" role="note"><h1>Title</h1>' +
             "<p>&lt;b&gt;not bold&lt;/b&gt; &amp; &lt;script&gt;window.pwned = true&lt;/script&gt;</p>" +
             '<img src="ORIGIN/pages/pic.png" alt=""></div>' }),
  ...[
    ["SCRIPT", "unsafe element script"],
    ["style", "unsafe element style"],
    ["iframe", "unsafe element iframe"],
    ["svg", "unsafe element svg"],
    ["object", "unsafe element object"],
  ].map(([tag, message]) => viewing(`a ${tag} element stops`,
    el("div", {}, text("before"), el(tag, { attrs: { src: "javascript:window.pwned=true" } }, text("window.pwned = true"))),
    stop(message))),
  ...[
    ["onclick", "unsafe attribute onclick"],
    ["OnClick", "unsafe attribute onclick"],
    ["on", "unsafe attribute on"],
    ["style", "unsafe attribute style"],
    ["srcdoc", "unsafe attribute srcdoc"],
    ["formaction", "unsafe attribute formaction"],
  ].map(([name, message]) => viewing(`the attribute ${name} stops`,
    el("button", { attrs: [[name, "window.pwned = true"]] }, text("x")), stop(message))),
  ...[
    "javascript:window.pwned=true",
    "JavaScript:window.pwned=true",
    "java\tscript:window.pwned=true",
    " javascript:window.pwned=true",
    "\njavascript:window.pwned=true",
    "data:text/html,<script>window.pwned=true</script>",
    "vbscript:msgbox",
    "blob:http://127.0.0.1/x",
    "http://[::1",
  ].map((url) => viewing(`the URL ${JSON.stringify(url)} stops`, el("a", { attrs: { href: url } }, text("link")),
    stop("unsafe URL protocol"))),
  viewing("an img with a data: source stops", el("img", { attrs: { src: "data:image/png;base64,AAAA" } }),
    stop("unsafe URL protocol")),
  viewing("links and sources become absolute http URLs",
    el("div", {},
       el("a", { attrs: { href: "next.html?x=1#top" } }, text("a")),
       el("a", { attrs: { href: "//example.com/x" } }, text("b")),
       el("a", { attrs: { href: "HTTPS://Example.com/a b" } }, text("c"))),
    { mount: '<div><a href="ORIGIN/pages/next.html?x=1#top">a</a><a href="http://example.com/x">b</a>' +
             '<a href="https://example.com/a%20b">c</a></div>' }),
  ...[
    ["has space", "duplicate or unstable id has space"],
    ["9lives", "duplicate or unstable id 9lives"],
    ["", "duplicate or unstable id "],
    ["a.b", "duplicate or unstable id a.b"],
  ].map(([id, message]) => viewing(`the id ${JSON.stringify(id)} stops`, el("p", { attrs: { id } }), stop(message))),
  viewing("two elements of one id in a render stop",
    el("div", {}, el("p", { attrs: { id: "twice" } }), el("p", { attrs: { id: "twice" } })),
    stop("duplicate or unstable id twice")),
  viewing("ten thousand nodes render", nodes(10000), { custom: 9999 }, {
    observe: () => document.getElementById("quarn-app").firstChild.childNodes.length,
  }),
  viewing("ten thousand and one nodes stop", nodes(10001), stop("render budget exhausted")),
  viewing("a text at depth 128 renders", nest(128), { custom: 128 }, {
    observe: () => {
      let depth = 0;
      for (let node = document.getElementById("quarn-app").firstChild; node.firstChild; node = node.firstChild) depth++;
      return depth;
    },
  }),
  viewing("a text at depth 129 stops", nest(129), stop("render budget exhausted")),
  viewing("a megabyte attribute value renders", el("p", { attrs: { title: "t".repeat(1 << 20) } }), { custom: 1 << 20 }, {
    observe: () => document.querySelector("p").title.length,
  }),
  viewing("a text area's value attribute is also its value", el("textarea", { attrs: { id: "t", value: "typed" } }),
    { custom: "typed" }, { observe: () => document.getElementById("t").value }),
  viewing("a text of a wrong index renders by its variant", { ...text("by name"), index: "9" }, { mount: "by name" }),
  ...[
    ["no enum", n(3), "invalid Html value"],
    ["an enum of another id", en("Markup", "Text", [s("x")]), "invalid Html value"],
    ["no payloads", { $: "enum", id: "Html", variant: "Text", index: "0", payloads: "x" }, "invalid Html value"],
    ["an unknown variant", en("Html", "Comment", [s("x")]), "invalid Html variant"],
    ["a text of two payloads", en("Html", "Text", [s("a"), s("b")]), "invalid Html variant"],
    ["a text that is no string", en("Html", "Text", [n(1)]), "expected string value"],
    ["an element that is no record", en("Html", "Element", [s("div")]), "invalid nominal record"],
    ["an element without a tag", en("Html", "Element", [rec("Element", { attrs: arr([]) })]), "missing field tag"],
    ["a tag that is no string", en("Html", "Element", [rec("Element", { tag: n(1) })]), "expected string value"],
    ["attributes that are no array",
     en("Html", "Element", [rec("Element", { tag: s("p"), attrs: s("id"), events: arr([]), children: arr([]) })]),
     "invalid attributes"],
    ["an attribute without a value",
     en("Html", "Element", [rec("Element", { tag: s("p"), attrs: arr([rec("Attr", { name: s("id") })]), events: arr([]),
                                               children: arr([]) })]),
     "missing field value"],
    ["events that are no array",
     en("Html", "Element", [rec("Element", { tag: s("p"), attrs: arr([]), events: s("click"), children: arr([]) })]),
     "invalid events"],
    ["children that are no array",
     en("Html", "Element", [rec("Element", { tag: s("p"), attrs: arr([]), events: arr([]), children: text("x") })]),
     "invalid children"],
    ["an unsupported event", el("p", { on: { mouseover: msg("M") } }), "unsupported event mouseover"],
    ["a child that is no Html", el("p", {}, s("x")), "invalid Html value"],
  ].map(([what, html, message]) => viewing(`a view of ${what} stops`, html, stop(message))),
];

// ---------------------------------------------------------------------------
// The event record `update` gets

const recording = (name, html, act, events, config = "v2") => row(name, {
  config,
  view: () => html,
  act,
  want: { events },
});

const recorded = [
  recording("a click on a button",
    el("button", { attrs: { id: "go" }, on: { click: msg("Go") } }, text("go")),
    (page) => page.click("#go"),
    [event("Browser", browser({ kind: "click", targetId: "go" }))]),
  recording("input in a text field: its value and checked state",
    el("input", { attrs: { id: "name" }, on: { input: msg("Typed") } }),
    (page) => page.type("#name", "abc"),
    [event("Browser", browser({ kind: "input", targetId: "name", value: "abc", checked: false }))]),
  recording("a checkbox click",
    el("input", { attrs: { id: "box", type: "checkbox" }, on: { click: msg("Toggle") } }),
    (page) => page.click("#box"),
    [event("Browser", browser({ kind: "click", targetId: "box", value: "on", checked: true }))]),
  recording("a change of a select: a value, no checked state",
    el("select", { attrs: { id: "pick" }, on: { change: msg("Pick") } },
       el("option", { attrs: { value: "a" } }, text("A")), el("option", { attrs: { value: "b" } }, text("B"))),
    (page) => {
      page.$("#pick").value = "b";
      page.fire("#pick", "change");
    },
    [event("Browser", browser({ kind: "change", targetId: "pick", value: "b" }))]),
  recording("a key down in a text area",
    el("textarea", { attrs: { id: "notes" }, on: { KeyDown: msg("Key") } }),
    (page) => page.fire("#notes", "keydown", { key: "Enter" }),
    [event("Browser", browser({ kind: "keydown", targetId: "notes", value: "", key: "Enter" }))]),
  recording("a key up on an element without an id",
    el("div", { on: { keyup: msg("Key") } }),
    (page) => page.fire("div", "keyup", { key: "é" }),
    [event("Browser", browser({ kind: "keyup", key: "é" }))]),
  row("a submit: the form is not sent", {
    view: () => el("form", { attrs: { id: "f" }, on: { submit: msg("Send") } },
                  el("input", { attrs: { name: "q", value: "x" } }), el("button", {}, text("send"))),
    act: async (page) => {
      page.$("#f").requestSubmit();
      await new Promise((resolve) => setTimeout(resolve, 100));
    },
    want: { events: [event("Browser", browser({ kind: "submit", targetId: "f" }))], custom: "" },
    observe: () => location.search.replace(/^\?row=\d+$/, ""),
  }),
  recording("under v1 the record itself",
    el("button", { attrs: { id: "go" }, on: { click: msg("Go") } }, text("go")),
    (page) => page.click("#go"),
    [browser({ kind: "click", targetId: "go" })], "v1"),
  row("a message comes back as the view gave it", {
    view: () => el("button", { attrs: { id: "go" }, on: { click: msg("Pick", rec("Choice", { id: n(7), label: s("é😀") })) } }),
    act: (page) => page.click("#go"),
    want: { messages: [msg("Pick", rec("Choice", { id: n(7), label: s("é😀") }))] },
  }),
  commanding("a dispatched message comes with the dispatch record", [app.Dom(cmd.Dispatch(msg("Later")))], {
    want: { messages: [msg("Later")], events: [event("Browser", browser({ kind: "dispatch" }))] },
  }),
];

// ---------------------------------------------------------------------------
// Commands and their budgets

const setTexts = (count) => Array.from({ length: count }, (_, i) => app.Dom(cmd.SetText("#out", `set ${i + 1}`)));
const out = () => el("p", { attrs: { id: "out" } }, text("rendered"));

// `update` dispatches again until the model reaches `limit`; `real` names a
// message that starts a new chain.
function chain(limit) {
  return (model, message) => {
    const next = n(Number(model.value) + 1);
    if (message.variant === "Start") return webStep(n(0), [app.Dom(cmd.Dispatch(msg("Next")))]);
    return webStep(next, Number(next.value) < limit ? [app.Dom(cmd.Dispatch(msg("Next")))] : []);
  };
}
const updates = (program) => program.calls.filter(([name]) => name === "update").length;

// The DOM command rows start from this page.
const page = () => el("div", {},
  el("p", { attrs: [["id", "t"], ["class", "a b"], ["title", "x"]] }, text("old")),
  el("input", { attrs: { id: "f" } }));
const domCommand = (name, command, want) => commanding(name, [app.Dom(command)], { view: page, want });
const PAGE = (p) => `<div>${p}<input id="f"></div>`;

const commanded = [
  commanding("a hundred commands in a step run", setTexts(100), { view: out, want: { mount: '<p id="out">set 100</p>' } }),
  commanding("a hundred and one commands stop", setTexts(101), { view: out, want: stop("command budget exhausted") }),
  row("commands that are no array stop", {
    init: () => rec("WebAppStep", { model: s("m"), commands: rec("Commands", {}) }),
    want: stop("command budget exhausted"),
  }),
  commanding("a dispatch loop stops after a hundred dispatches", [app.Dom(cmd.Dispatch(msg("Again")))], {
    update: (model) => webStep(model, [app.Dom(cmd.Dispatch(msg("Again")))]),
    want: { ...stop("dispatch budget exhausted"), custom: 100 },
    observe: (_, program) => updates(program),
  }),
  row("a real event gives dispatches a new budget", {
    init: () => webStep(n(0), [app.Dom(cmd.Dispatch(msg("Next")))]),
    update: chain(60),
    view: (model) => el("button", { attrs: { id: "start" }, on: { click: msg("Start") } }, text(model.value)),
    act: (page) => page.click("#start"),
    want: { mount: '<button id="start">60</button>', custom: 121 },
    observe: (_, program) => updates(program),
  }),
  row("a local completion gives dispatches a new budget", {
    init: () => webStep(n(0), [app.Dom(cmd.Dispatch(msg("Next"))), app.SaveState("save", "k", "v", msg("Start"))]),
    update: chain(60),
    want: { mount: "60", custom: 121 },
    observe: (_, program) => updates(program),
  }),
  domCommand("SetText", cmd.SetText("#t", "new <b>"), { mount: PAGE('<p id="t" class="a b" title="x">new &lt;b&gt;</p>') }),
  domCommand("SetAttr lower-cases the name", cmd.SetAttr("#t", "TITLE", "y"),
    { mount: PAGE('<p id="t" class="a b" title="y">old</p>') }),
  domCommand("SetAttr of an event handler stops", cmd.SetAttr("#t", "onclick", "window.pwned=true"),
    stop("unsafe attribute onclick")),
  domCommand("SetAttr of a javascript: link stops", cmd.SetAttr("#t", "href", "javascript:window.pwned=true"),
    stop("unsafe URL protocol")),
  domCommand("SetAttr of an id the render used stops", cmd.SetAttr("#t", "id", "f"), stop("duplicate or unstable id f")),
  domCommand("RemoveAttr", cmd.RemoveAttr("#t", "title"), { mount: PAGE('<p id="t" class="a b">old</p>') }),
  domCommand("AddClass", cmd.AddClass("#t", "c"), { mount: PAGE('<p id="t" class="a b c" title="x">old</p>') }),
  domCommand("RemoveClass", cmd.RemoveClass("#t", "a"), { mount: PAGE('<p id="t" class="b" title="x">old</p>') }),
  domCommand("Focus", cmd.Focus("#f"), { focus: { tag: "input", id: "f", start: 0, end: 0 } }),
  domCommand("a selector that matches nothing does nothing", cmd.SetText("#missing", "x"),
    { mount: PAGE('<p id="t" class="a b" title="x">old</p>') }),
  domCommand("the mount element is no command's target", cmd.SetText("#quarn-app", "gone"),
    { mount: PAGE('<p id="t" class="a b" title="x">old</p>') }),
  ...[".a", "#t p", "t", "#9"].map((selector) => domCommand(`the selector ${JSON.stringify(selector)} stops`,
    cmd.SetText(selector, "x"), stop("commands require a stable #id selector"))),
  domCommand("a command of a wrong payload count stops", cmd.SetText("#t"), stop("invalid command SetText")),
  domCommand("an unknown command stops", cmd.Alert("hi"), stop("invalid command Alert")),
  domCommand("a text that is no string stops", cmd.SetText("#t", n(1)), stop("expected string value")),
  commanding("under v2 a bare DOM command stops", [cmd.SetText("#t", "x")], { want: stop("invalid Web App v2 command") }),
  commanding("an unknown Web App command stops", [app.Print("x")], { want: stop("invalid Web App v2 command Print") }),
  commanding("a Dom command without its command stops", [app.Dom()], { want: stop("invalid Dom command") }),
  row("under v1 a step's commands are DOM commands", {
    config: "v1",
    init: () => appStep(s("m"), [cmd.SetText("#t", "new")]),
    view: page,
    want: { mount: PAGE('<p id="t" class="a b" title="x">new</p>') },
  }),
  row("under v1 a step carrying a Web App command stops", {
    config: "v1",
    init: () => appStep(s("m"), [app.Dom(cmd.SetText("#t", "new"))]),
    view: page,
    want: stop("invalid DOM command"),
  }),
  commanding("Navigate to a javascript: URL stops", [app.Dom(cmd.Navigate("javascript:window.pwned=true"))],
    { want: stop("unsafe URL protocol") }),
];

// Navigate leaves the page: app_test.py follows it to this address.
export const navigating = {
  name: "Navigate goes to the absolute URL",
  config: "v2",
  program: {
    init: () => webStep(s("m"), [app.Dom(cmd.Navigate("landed.html?from=app"))]),
    update: (model) => webStep(model),
    view: () => text("leaving"),
  },
  location: "/pages/landed.html?from=app",
};

// ---------------------------------------------------------------------------
// Local requests: ids, the live budget, completions

// `update` answers each completion with the next of `commands`.
function requests(name, commands, fields = {}) {
  let next = 1;
  return row(name, {
    init: () => webStep(s("ready"), commands.length ? [commands[0]] : []),
    update: (model) => webStep(model, next < commands.length ? [commands[next++]] : []),
    ...fields,
  });
}

const requested = [
  ...[
    [app.OpenText("f", "", msg("M")), "OpenText requires [capabilities.web].open_text = true"],
    [app.DownloadText("f", "a.txt", "text/plain", "x", msg("M")), "DownloadText requires [capabilities.web].download_text = true"],
    [app.LoadState("f", "k", msg("M")), "LoadState requires [capabilities.web].local_state = true"],
    [app.SaveState("f", "k", "v", msg("M")), "SaveState requires [capabilities.web].local_state = true"],
    [app.DeleteState("f", "k", msg("M")), "DeleteState requires [capabilities.web].local_state = true"],
    [app.SaveState("1 bad"), "SaveState requires [capabilities.web].local_state = true"],
  ].map(([command, message]) => commanding(`without the capability: ${message} (${command.payloads.length} payloads)`,
    [command], { config: "v2-none", want: stop(message) })),
  ...[
    [app.SaveState("1 bad", "k"), "invalid SaveState command"],
    [app.OpenText("doc", ".txt", msg("M"), s("extra")), "invalid OpenText command"],
    [app.SaveState("1bad", "k", "v", msg("M")), "local-data request id is invalid or too long"],
    [app.LoadState("a b", "k", msg("M")), "local-data request id is invalid or too long"],
    [app.LoadState("a".repeat(129), "k", msg("M")), "local-data request id is invalid or too long"],
    [app.LoadState("1bad", "bad key", msg("M")), "local-data request id is invalid or too long"],
    [app.LoadState(n(1), "k", msg("M")), "expected string value"],
    [app.LoadState("r", "bad key", msg("M")), "local-state key is invalid or too long"],
    [app.DeleteState("r", "k".repeat(129), msg("M")), "local-state key is invalid or too long"],
    [app.SaveState("r", "k", n(1), msg("M")), "expected string value"],
  ].map(([command, message]) => commanding(`${message}: ${JSON.stringify(command.payloads.map((p) => p.value)).slice(0, 60)}`,
    [command], { want: stop(message) })),
  requests("ids and keys of 128 bytes and every allowed character", [
    app.SaveState("a".repeat(128), "Key.1:x-y_z", "v", msg("Saved")),
    app.LoadState("r.1:x-y_z", "k".repeat(128), msg("Loaded")),
  ], { want: { result: stateResult("Loaded", s("k".repeat(128)), none) } }),
  commanding("a duplicate live id stops", [app.SaveState("r", "a", "1", msg("M")), app.LoadState("r", "b", msg("M"))],
    { want: stop("duplicate live local request id r") }),
  requests("an id is free again once completed", [
    app.SaveState("r", "k", "1", msg("Saved")),
    app.LoadState("r", "k", msg("Loaded")),
  ], { want: { result: stateResult("Loaded", s("k"), some(s("1"))) } }),
  commanding("sixteen live requests", Array.from({ length: 16 }, (_, i) => app.SaveState(`r${i}`, `k${i}`, "v", msg("Saved"))),
    { want: { custom: 16 }, observe: (_, program) => updates(program) }),
  commanding("a seventeenth live request stops",
    Array.from({ length: 17 }, (_, i) => app.SaveState(`r${i}`, `k${i}`, "v", msg("Saved"))),
    { want: { ...stop("live local request budget exhausted"), custom: 0 }, observe: (_, program) => updates(program) }),
  commanding("a completion comes after the rest of the step", [
    app.SaveState("r", "k", "v", msg("Saved")),
    app.Dom(cmd.Dispatch(msg("Now"))),
  ], {
    want: {
      messages: [msg("Now"), msg("Saved")],
      events: [
        event("Browser", browser({ kind: "dispatch" })),
        event("LocalState", rec("LocalStateEvent", { requestId: s("r"), result: stateResult("Saved", s("k")) })),
      ],
    },
  }),
];

// ---------------------------------------------------------------------------
// OpenText, through a stand-in of the browser's file chooser: the input the
// runtime opens is kept instead of shown

function keepChooser() {
  HTMLInputElement.prototype.showPicker = function () {
    window.chooser = this;
  };
}

function choose(input, files) {
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  input.files = transfer.files;
  input.dispatchEvent(new Event("change"));
}

// A click asks for a file with `accept`; `answer(chooser)` answers.
function opening(name, answer, want, { accept = ".txt", ...fields } = {}) {
  return row(name, {
    view: () => el("button", { attrs: { id: "open" }, on: { click: msg("Open") } }, text("open")),
    update: (model, message, ev) => webStep(model, ev.variant === "Browser" ? [app.OpenText("doc", accept, msg("Opened"))] : []),
    before: keepChooser,
    act: async (page, program) => {
      page.click("#open");
      await page.until(() => window.chooser, "the chooser");
      await answer(window.chooser);
      await page.until(() => updates(program) >= 2, "the completion");
    },
    want,
    ...fields,
  });
}

const file = (parts, name, type = "text/plain") => new File(parts, name, { type });
const opened = (name, type, size, content) => dataResult("TextOpened", rec("TextDocument", {
  name: s(name), mediaType: s(type), sizeBytes: n(size), text: s(content),
}));
const MIB8 = 8 * 1024 * 1024;

const openingText = [
  opening("a text file opens",
    (input) => choose(input, [file(["héllo\n"], "notes.txt")]),
    { result: opened("notes.txt", "text/plain", 7, "héllo\n"),
      custom: { type: "file", accept: ".txt,text/plain,text/*", messages: [msg("Open"), msg("Opened")] } },
    { accept: " .txt , text/plain,text/* ",
      observe: (_, program) => ({ type: window.chooser.type, accept: window.chooser.accept,
                                  messages: program.calls.filter(([n]) => n === "update").map(([, a]) => a[1]) }) }),
  opening("an empty hint sets no accept", (input) => choose(input, [file([""], "empty.txt")]),
    { result: opened("empty.txt", "text/plain", 0, ""), custom: false },
    { accept: "", observe: () => window.chooser.hasAttribute("accept") }),
  opening("a file of exactly the limit opens", (input) => choose(input, [file(["a".repeat(MIB8)], "big.txt")]),
    { custom: MIB8 }, { observe: (_, program) => Number(observersResult(program).payloads[0].fields[2].value.value) }),
  opening("a cancelled chooser", (input) => input.dispatchEvent(new Event("cancel")), { result: dataResult("Cancelled") }),
  opening("a change without a file", (input) => choose(input, []), { result: dataResult("Cancelled") }),
  opening("a file that is no UTF-8", (input) => choose(input, [file([new Uint8Array([0x68, 0xe9, 0x0a])], "latin1.txt")]),
    { result: dataFailed("invalid-utf8", "selected file is not valid UTF-8") }),
  opening("a file over the limit", (input) => choose(input, [file(["a".repeat(MIB8 + 1)], "huge.txt")]),
    { result: dataFailed("file-too-large", "selected file is larger than 8388608 bytes") }),
  ...[
    ["a\u0001b.txt", "a control character"],
    ["a\u007fb.txt", "a delete character"],
    ["..", "the parent's name"],
    ["a\\b.txt", "a backslash"],
    ["é".repeat(128), "256 bytes"],
  ].map(([name, what]) => opening(`a file named with ${what}`, (input) => choose(input, [file(["x"], name)]),
    { result: dataFailed("file-read-failed", "selected file name is invalid or too long") })),
  opening("a file named with 255 bytes", (input) => choose(input, [file(["x"], "é".repeat(127) + "a", "")]),
    { result: opened("é".repeat(127) + "a", "", 1, "x") }),
  opening("a file of a media type over 128 bytes", (input) => choose(input, [file(["x"], "a.txt", `text/${"x".repeat(124)}`)]),
    { result: dataFailed("file-read-failed", "selected file media type is invalid or too long") }),
  ...[
    ["*/*", "file accept hint contains an unsupported token"],
    [".txt,,.md", "file accept hint contains an unsupported token"],
    ["txt", "file accept hint contains an unsupported token"],
    [".tx t", "file accept hint contains an unsupported token"],
    ["text/plain; charset=utf-8", "file accept hint contains an unsupported token"],
    [`.${"a".repeat(33)}`, "file accept hint contains an unsupported token"],
    [`text/${"a".repeat(65)}`, "file accept hint contains an unsupported token"],
    [`.txt,${" ".repeat(252)}`, "file accept hint is too long"],
  ].map(([accept, message]) => commanding(`the accept hint ${JSON.stringify(accept).slice(0, 40)} stops`,
    [app.OpenText("doc", accept, msg("Opened"))], { want: stop(message) })),
  // Without a click there is no user action: the chooser cannot open.
  commanding("a chooser asked for without a user action fails", [app.OpenText("doc", ".txt", msg("Opened"))], {
    want: { result: dataFailed("file-read-failed",
      "Failed to execute 'showPicker' on 'HTMLInputElement': HTMLInputElement::showPicker() requires user activation.") },
  }),
  commanding("a failure message is cut to 512 code points", [app.OpenText("doc", ".txt", msg("Opened"))], {
    before: () => {
      HTMLInputElement.prototype.showPicker = () => {
        throw new Error("😀".repeat(600));
      };
    },
    want: { result: dataFailed("file-read-failed", "😀".repeat(512)) },
  }),
  opening("a second change of the chooser is a stale completion",
    async (input) => {
      choose(input, [file(["one"], "one.txt")]);
      await new Promise((resolve) => setTimeout(resolve, 50));
      choose(input, [file(["two"], "two.txt")]);
      await new Promise((resolve) => setTimeout(resolve, 50));
    },
    { ...stop("unknown or stale local-data completion doc"), calls: ["init", "view", "update", "view", "update", "view"] }),
];

function observersResult(program) {
  const last = program.calls.filter(([name]) => name === "update").at(-1);
  return last[1][2].payloads[0].fields.find((f) => f.name === "result").value;
}

// ---------------------------------------------------------------------------
// DownloadText, with the download link's click kept: its name, and the text
// and type its object URL held then; whether the URL is revoked afterwards

function keepDownloads() {
  window.downloads = [];
  HTMLAnchorElement.prototype.click = function () {
    const request = new XMLHttpRequest();
    request.open("GET", this.href, false);
    request.send();
    window.downloads.push({ url: this.href, name: this.download, hidden: this.hidden,
                            type: request.getResponseHeader("Content-Type"), text: request.responseText });
  };
}

async function downloadsSeen() {
  const seen = [];
  for (const { url, ...kept } of window.downloads) {
    const revoked = await fetch(url).then(() => false, () => true);
    seen.push({ ...kept, revoked });
  }
  return seen;
}

const downloading = (name, commands, want, fields = {}) => commanding(name, commands, {
  before: keepDownloads, observe: downloadsSeen, want, ...fields,
});

const downloads = [
  downloading("a download", [app.DownloadText("dl", "notes.txt", "text/plain; charset=utf-8", "a\nb é", msg("Done"))], {
    result: dataResult("DownloadStarted", s("notes.txt")),
    custom: [{ name: "notes.txt", hidden: true, type: "text/plain; charset=utf-8", text: "a\nb é", revoked: true }],
  }),
  downloading("two downloads in a step, each URL revoked", [
    app.DownloadText("one", "a.json", "application/json", "{}", msg("Done")),
    app.DownloadText("two", "b.csv", "TEXT/CSV; CHARSET=UTF-8", "x,y", msg("Done")),
  ], {
    custom: [{ name: "a.json", hidden: true, type: "application/json", text: "{}", revoked: true },
             { name: "b.csv", hidden: true, type: "text/csv; charset=utf-8", text: "x,y", revoked: true }],
  }),
  downloading("a file name of 255 bytes", [app.DownloadText("dl", "é".repeat(127) + "a", "text/plain", "x", msg("Done"))],
    { result: dataResult("DownloadStarted", s("é".repeat(127) + "a")) }),
  ...["", ".", "..", "a/b.txt", "a\\b.txt", "a\u0007b.txt", "a\u0085b.txt", "é".repeat(128)].map((name) =>
    downloading(`the file name ${JSON.stringify(name).slice(0, 30)} stops`,
      [app.DownloadText("dl", name, "image/png", "x", msg("Done"))],
      { ...stop("download filename is invalid or too long"), custom: [] })),
  ...["text/html;charset=utf-8", "application/javascript", "image/svg+xml", "text/", "text/plain; charset=latin1",
      `text/${"x".repeat(124)}`].map((type) =>
    downloading(`the media type ${JSON.stringify(type).slice(0, 40)} stops`,
      [app.DownloadText("dl", "a.txt", type, "x", msg("Done"))],
      { ...stop("download media type is invalid or unsupported"), custom: [] })),
  downloading("a text over the limit is not downloaded",
    [app.DownloadText("dl", "big.txt", "text/plain", "é".repeat(MIB8 / 2) + "a", msg("Done"))],
    { result: dataFailed("download-too-large", "download text is larger than 8388608 bytes"), custom: [] }),
  downloading("a download the browser refuses", [app.DownloadText("dl", "a.txt", "text/plain", "x", msg("Done"))],
    { result: dataFailed("download-failed", "no object URLs here") }, {
      before: () => {
        keepDownloads();
        URL.createObjectURL = () => {
          throw new Error("no object URLs here");
        };
      },
    }),
];

// ---------------------------------------------------------------------------
// Local state

const keys = (count, prefix = NS) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`${prefix}k${i}`, envelope("v")]));
const FOREIGN = { ...keys(5, "quarn.web-state.v1:other:"), plain: "text" };
const MIB = 1024 * 1024;

function throwingStorage(make) {
  return () => Object.defineProperty(window, "localStorage", { configurable: true, get: make });
}

const stated = [
  requests("save, load, delete and load again", [
    app.SaveState("s", "draft", "héllo 😀", msg("Saved")),
    app.LoadState("l", "draft", msg("Loaded")),
    app.DeleteState("d", "draft", msg("Deleted")),
    app.DeleteState("d", "draft", msg("Deleted")),
    app.LoadState("l", "draft", msg("Loaded")),
  ], {
    want: {
      events: [
        ["s", stateResult("Saved", s("draft"))],
        ["l", stateResult("Loaded", s("draft"), some(s("héllo 😀")))],
        ["d", stateResult("Deleted", s("draft"), b(true))],
        ["d", stateResult("Deleted", s("draft"), b(false))],
        ["l", stateResult("Loaded", s("draft"), none)],
      ].map(([id, result]) => event("LocalState", rec("LocalStateEvent", { requestId: s(id), result }))),
      storage: FOREIGN,
    },
    storage: FOREIGN,
  }),
  requests("a saved value is stored in its envelope under the namespace", [app.SaveState("s", "draft", "v", msg("Saved"))],
    { want: { storage: { [NS + "draft"]: '{"schema":"quarn.web-state.v1","value":"v"}' } } }),
  requests("a value of exactly 1 MiB", [
    app.SaveState("s", "big", "é".repeat(MIB / 2), msg("Saved")),
    app.LoadState("l", "big", msg("Loaded")),
  ], { want: { custom: MIB / 2 }, observe: (_, program) => observersResult(program).payloads[1].value.value.length }),
  requests("a value over 1 MiB is not saved", [app.SaveState("s", "big", "é".repeat(MIB / 2) + "a", msg("Saved"))], {
    want: { result: stateFailed("state-too-large", "state value is larger than 1048576 bytes"), storage: {} },
  }),
  ...[
    ["not JSON", "{schema"],
    ["another schema", JSON.stringify({ schema: "quarn.web-state.v0", value: "x" })],
    ["a value that is no string", JSON.stringify({ schema: "quarn.web-state.v1", value: 42 })],
    ["an extra key", JSON.stringify({ schema: "quarn.web-state.v1", value: "x", extra: 1 })],
    ["no value", JSON.stringify({ schema: "quarn.web-state.v1" })],
    ["an array", JSON.stringify(["quarn.web-state.v1", "x"])],
    ["null", "null"],
    ["a value over 1 MiB", envelope("x".repeat(MIB + 1))],
  ].map(([what, stored]) => requests(`a stored text of ${what} is corrupt`, [app.LoadState("l", "k", msg("Loaded"))], {
    storage: { [NS + "k"]: stored },
    want: { result: stateFailed("state-corrupt", "stored state has an invalid envelope") },
  })),
  requests("a stored value of exactly 1 MiB loads", [app.LoadState("l", "k", msg("Loaded"))], {
    storage: { [NS + "k"]: envelope("x".repeat(MIB)) },
    want: { custom: MIB },
    observe: (_, program) => observersResult(program).payloads[1].value.value.length,
  }),
  requests("a 33rd key is refused, other namespaces not counted", [app.SaveState("s", "new", "v", msg("Saved"))], {
    storage: { ...keys(32), ...FOREIGN },
    want: { result: stateFailed("state-key-budget", "local state already holds 32 keys") },
  }),
  requests("a key at the limit is overwritten", [app.SaveState("s", "k31", "w", msg("Saved"))], {
    storage: { ...keys(32), ...FOREIGN },
    want: { result: stateResult("Saved", s("k31")), custom: envelope("w") },
    observe: () => localStorage.getItem(`${NS}k31`),
  }),
  requests("a 32nd key is saved", [app.SaveState("s", "new", "v", msg("Saved"))], {
    storage: { ...keys(31), ...FOREIGN },
    want: { result: stateResult("Saved", s("new")) },
  }),
  requests("a full storage", [app.SaveState("s", "k", "v".repeat(1000), msg("Saved"))], {
    before: () => {
      // Fill the origin's storage with entries of another application.
      let size = 1 << 20;
      for (let i = 0; size > 0; i++) {
        try {
          localStorage.setItem(`filler${i}`, "f".repeat(size));
        } catch {
          size >>= 1;
        }
      }
    },
    want: { result: stateFailed("state-quota", "browser storage quota was exceeded") },
  }),
  requests("a storage the browser denies", [app.LoadState("l", "k", msg("Loaded"))], {
    before: throwingStorage(() => {
      throw new DOMException("Access is denied for this document.", "SecurityError");
    }),
    want: { result: stateFailed("state-denied", "browser storage access was denied") },
  }),
  requests("no storage at all", [app.SaveState("s", "k", "v", msg("Saved"))], {
    before: throwingStorage(() => null),
    want: { result: stateFailed("state-unavailable", "browser storage is unavailable") },
  }),
];

export const rows = [
  ...startUp, ...failing, ...committing, ...rendering, ...recorded, ...commanded, ...requested, ...openingText,
  ...downloads, ...stated,
];
