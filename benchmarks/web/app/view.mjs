// The view the benchmark renders: a to-do list as an application would
// show it (a header, then per item a row with a checkbox, its label and a
// remove button), as the ABI value a Quarn `view` returns and as plain data
// for the hand-written builder of the same DOM.
import { el, msg, n, text } from "./abi.mjs";

// Header: 8 elements and 5 texts; each item: 4 elements and 2 texts.
export function items(count) {
  return Array.from({ length: count }, (_, i) => ({ id: i, label: `Item number ${i}`, done: i % 3 === 0 }));
}

export function abiView(list) {
  return el("div", { attrs: { class: "todo" } },
    el("h1", {}, text("Things to do")),
    el("button", { attrs: { id: "go", type: "button" }, on: { click: msg("Refresh") } }, text("Refresh")),
    el("p", { attrs: { class: "summary" } }, text(`${list.length} items`)),
    el("small", {}, text("click an item to remove it")),
    el("ul", { attrs: { class: "items" } }, ...list.map((item) =>
      el("li", { attrs: { class: item.done ? "item done" : "item", "data-id": String(item.id) } },
        el("input", { attrs: item.done ? { type: "checkbox", checked: "" } : { type: "checkbox" },
                      on: { change: msg("Toggle", n(item.id)) } }),
        el("span", { attrs: { class: "label" } }, text(item.label)),
        el("button", { attrs: { type: "button", "aria-label": "remove" }, on: { click: msg("Remove", n(item.id)) } },
           text("×"))))),
    el("footer", {}, el("span", {}, text("end"))));
}

// The same DOM built by hand, listeners included.
export function handView(list, onEvent) {
  const make = (tag, attrs, ...children) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  };
  const listen = (node, type, message) => {
    node.addEventListener(type, (event) => onEvent(message, event));
    return node;
  };
  return make("div", { class: "todo" },
    make("h1", {}, "Things to do"),
    listen(make("button", { id: "go", type: "button" }, "Refresh"), "click", "Refresh"),
    make("p", { class: "summary" }, `${list.length} items`),
    make("small", {}, "click an item to remove it"),
    make("ul", { class: "items" }, ...list.map((item) =>
      make("li", { class: item.done ? "item done" : "item", "data-id": String(item.id) },
        listen(make("input", item.done ? { type: "checkbox", checked: "" } : { type: "checkbox" }), "change", item.id),
        make("span", { class: "label" }, item.label),
        listen(make("button", { type: "button", "aria-label": "remove" }, "×"), "click", item.id)))),
    make("footer", {}, make("span", {}, "end")));
}

function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// Clicks #go `runs` times after `warm` untimed clicks; each click's
// synchronous work (the whole step for the runtime, the rebuild by hand)
// in milliseconds.
export function timeClicks(warm, runs) {
  const samples = [];
  for (let i = 0; i < warm + runs; i++) {
    const start = performance.now();
    document.getElementById("go").click();
    const spent = performance.now() - start;
    if (i >= warm) samples.push(spent);
  }
  return { median: median(samples), min: Math.min(...samples), max: Math.max(...samples),
           nodes: document.getElementById("quarn-app").getElementsByTagName("*").length };
}
