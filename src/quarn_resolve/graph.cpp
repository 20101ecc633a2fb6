// Cycle detection, the normative order and the queries over a finished unit.
//
// Names are numbered by their sorted position, so ascending node numbers are
// ascending names and every "smallest name" rule becomes a rule on numbers.
#include "quarn_resolve/graph.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "quarn_resolve/codes.h"

namespace quarn::resolve {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

struct Numbering {
  std::vector<std::string_view> names;  // sorted
  std::unordered_map<std::string_view, uint32_t> index;

  explicit Numbering(std::span<const std::string> input) {
    names.assign(input.begin(), input.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    index.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
  }
  uint32_t of(std::string_view name) const {
    auto it = index.find(name);
    return it == index.end() ? kNone : it->second;
  }
};

// Strongly connected components by Tarjan's algorithm, run with an explicit
// stack of frames: an import chain thousands of modules long must not
// exhaust the machine stack. Roots are taken in ascending node order and
// successors in adjacency order.
std::vector<std::vector<uint32_t>> strong_components(const std::vector<std::vector<uint32_t>>& adj) {
  const uint32_t n = static_cast<uint32_t>(adj.size());
  std::vector<uint32_t> index(n, kNone), low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<uint32_t> stack;
  struct Frame {
    uint32_t node;
    uint32_t next;
  };
  std::vector<Frame> frames;
  std::vector<std::vector<uint32_t>> components;
  uint32_t counter = 0;

  auto enter = [&](uint32_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = true;
    frames.push_back(Frame{v, 0});
  };

  for (uint32_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const uint32_t v = frame.node;
      if (frame.next < adj[v].size()) {
        const uint32_t w = adj[v][frame.next++];
        if (index[w] == kNone)
          enter(w);  // invalidates `frame`
        else if (on_stack[w])
          low[v] = std::min(low[v], index[w]);
        continue;
      }
      if (low[v] == index[v]) {
        std::vector<uint32_t> component;
        uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component.push_back(w);
        } while (w != v);
        components.push_back(std::move(component));
      }
      frames.pop_back();
      if (!frames.empty()) {
        const uint32_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return components;
}

// The smallest simple cycle, in list order, that starts at `anchor` and
// stays inside its component; returned without the closing anchor.
//
// Comparing element by element (a proper prefix first) means the answer is
// built greedily: a path that can close now beats every extension of it, and
// otherwise the next step is the smallest successor from which the anchor can
// still be reached without revisiting the path. One depth-first search in
// ascending successor order, trying to close before it descends and never
// entering a vertex twice, makes exactly these choices: a subtree it leaves
// without reaching the anchor holds only vertices that cannot reach it past
// the path as it stood, and the path only grows along the route that
// succeeds, so they stay useless. This gives the result of an exhaustive
// search over simple paths (exponential in the component) in time linear in
// the component's edges.
std::vector<uint32_t> smallest_cycle(uint32_t anchor, const std::vector<std::vector<uint32_t>>& succ) {
  struct Frame {
    uint32_t node;
    uint32_t next;
  };
  std::vector<bool> entered(succ.size(), false);
  std::vector<Frame> frames{Frame{anchor, 0}};
  entered[anchor] = true;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const auto& next = succ[frame.node];
    if (frame.next == 0 && frames.size() >= 2 && std::binary_search(next.begin(), next.end(), anchor)) {
      std::vector<uint32_t> path;
      path.reserve(frames.size());
      for (const Frame& f : frames) path.push_back(f.node);
      return path;
    }
    if (frame.next < next.size()) {
      const uint32_t w = next[frame.next++];
      if (w == anchor || entered[w]) continue;
      entered[w] = true;
      frames.push_back(Frame{w, 0});  // invalidates `frame`
      continue;
    }
    frames.pop_back();
  }
  // Inside a strongly connected component of several members the anchor is
  // always reached again; should the input break that, name the anchor alone.
  return {anchor};
}

}  // namespace

void report_cycles(std::span<const std::string> names, std::span<const GraphEdge> edges, diag::Diagnostics& out) {
  const Numbering nodes(names);
  const size_t n = nodes.names.size();
  std::vector<std::vector<uint32_t>> adj(n);
  std::vector<std::vector<uint32_t>> out_edges(n);  // edge positions per importer, in order
  std::vector<bool> self_import(n, false);
  for (uint32_t e = 0; e < edges.size(); ++e) {
    uint32_t from = nodes.of(edges[e].importer), to = nodes.of(edges[e].imported);
    if (from == kNone || to == kNone) continue;
    adj[from].push_back(to);
    out_edges[from].push_back(e);
    if (from == to) self_import[from] = true;
  }

  std::vector<std::vector<uint32_t>> cyclic;
  for (auto& component : strong_components(adj)) {
    if (component.size() == 1 && !self_import[component[0]]) continue;
    std::sort(component.begin(), component.end());
    cyclic.push_back(std::move(component));
  }
  // Components are disjoint, so comparing node lists compares name lists.
  std::sort(cyclic.begin(), cyclic.end());

  std::vector<uint32_t> component_of(n, kNone);
  for (uint32_t c = 0; c < cyclic.size(); ++c)
    for (uint32_t v : cyclic[c]) component_of[v] = c;

  for (uint32_t c = 0; c < cyclic.size(); ++c) {
    const std::vector<uint32_t>& members = cyclic[c];
    const uint32_t anchor = members[0];
    diag::Span span;
    for (uint32_t e : out_edges[anchor]) {
      if (component_of[nodes.of(edges[e].imported)] == c) {
        span = edges[e].span;
        break;
      }
    }
    std::string message;
    if (members.size() == 1) {
      message = "module imports itself: `" + std::string(nodes.names[anchor]) + "`";
    } else {
      // Distinct successors inside the component, ascending.
      std::vector<std::vector<uint32_t>> succ(n);
      for (uint32_t v : members) {
        for (uint32_t w : adj[v])
          if (component_of[w] == c) succ[v].push_back(w);
        std::sort(succ[v].begin(), succ[v].end());
        succ[v].erase(std::unique(succ[v].begin(), succ[v].end()), succ[v].end());
      }
      message = "import cycle: ";
      for (uint32_t v : smallest_cycle(anchor, succ)) {
        message.append(nodes.names[v]);
        message.append(" -> ");
      }
      message.append(nodes.names[anchor]);
    }
    out.push_back(diag::Diagnostic::error(codes::IMPORT_CYCLE, std::move(message), diag::Label{span, ""}));
  }
}

std::vector<std::string> normative_order(std::span<const std::string> names, std::span<const ImportEdge> edges) {
  const Numbering nodes(names);
  const size_t n = nodes.names.size();
  // `waiting[v]`: imports of v not yet placed (one per edge, duplicates
  // included); `importers[w]`: one entry per edge into w.
  std::vector<uint32_t> waiting(n, 0);
  std::vector<std::vector<uint32_t>> importers(n);
  for (const ImportEdge& edge : edges) {
    uint32_t from = nodes.of(edge.importer), to = nodes.of(edge.imported);
    if (from == kNone || to == kNone) continue;
    ++waiting[from];
    importers[to].push_back(from);
  }
  // The ready names, smallest first: the same choice as rescanning the
  // remaining names in order after every placement, without the rescans.
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ready;
  for (uint32_t v = 0; v < n; ++v)
    if (waiting[v] == 0) ready.push(v);
  std::vector<std::string> order;
  order.reserve(n);
  while (!ready.empty()) {
    uint32_t v = ready.top();
    ready.pop();
    order.emplace_back(nodes.names[v]);
    for (uint32_t u : importers[v])
      if (--waiting[u] == 0) ready.push(u);
  }
  return order;
}

namespace {

std::string_view entry_name(const ResolveOutput& unit) {
  for (const ResolvedModule& m : unit.modules)
    if (m.is_entry) return m.name;
  return {};
}

// The breadth-first walk from the entry along the import edges in their
// order; `visit(module, from)` for each module the first time it is met.
// Stops when `visit` says so.
template <class Visit>
void walk_routes(const ResolveOutput& unit, std::string_view start, Visit&& visit) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> imports;
  for (const ImportEdge& edge : unit.import_edges) imports[edge.importer].push_back(edge.imported);
  std::unordered_set<std::string_view> seen{start};
  std::deque<std::string_view> queue{start};
  while (!queue.empty()) {
    std::string_view current = queue.front();
    queue.pop_front();
    auto it = imports.find(current);
    if (it == imports.end()) continue;
    for (std::string_view next : it->second) {
      if (!seen.insert(next).second) continue;
      if (visit(next, current)) return;
      queue.push_back(next);
    }
  }
}

}  // namespace

ImportRoutes import_routes(const ResolveOutput& unit) {
  ImportRoutes out;
  out.entry = entry_name(unit);
  walk_routes(unit, out.entry, [&](std::string_view module, std::string_view from) {
    out.parents.emplace_back(module, from);
    return false;
  });
  return out;
}

std::string import_chain(const ResolveOutput& unit, std::string_view name) {
  const std::string_view start = entry_name(unit);
  std::unordered_map<std::string_view, std::string_view> parent;
  bool reached = name == start;
  if (!reached)
    walk_routes(unit, start, [&](std::string_view module, std::string_view from) {
      parent.emplace(module, from);
      reached = module == name;
      return reached;
    });
  if (!reached) return "imported from `" + std::string(start) + "`";
  std::vector<std::string_view> chain{name};
  while (chain.back() != start) chain.push_back(parent.at(chain.back()));
  std::string text = "import chain: ";
  for (size_t i = chain.size(); i-- > 0;) {
    text.append(chain[i]);
    if (i > 0) text.append(" -> ");
  }
  return text;
}

std::optional<diag::Span> explicit_main_span(const ResolveOutput& unit) {
  for (const ResolvedModule& m : unit.modules) {
    if (!m.is_entry) continue;
    const std::string& src = unit.source_map.file(m.file).src();
    for (const syntax::Stmt& item : m.program->items) {
      const auto* exported = item.kind.get_if<syntax::StmtKind::Export>();
      if (!exported) continue;
      const auto* function = exported->value->kind.get_if<syntax::StmtKind::Function>();
      if (!function) continue;
      const diag::Span name = function->value.name.span;
      if (name.hi <= src.size() && std::string_view(src).substr(name.lo, name.len()) == "main") return name;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_explicit_main(const ResolveOutput& unit) { return explicit_main_span(unit).has_value(); }

}  // namespace quarn::resolve
