// Words of the lowered records, the runtime registry and the unit's two
// questions for the emitters.
#include "quarn_hir/lowered.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quarn::hir {

namespace {

template <size_t N>
std::string_view at(const std::string_view (&words)[N], size_t i) {
  return i < N ? words[i] : std::string_view();
}

#define QUARN_LOWERED_NAME_(variant, name, word) name,
#define QUARN_LOWERED_ROLE_WORD_(variant, name, word) word,
#define QUARN_LOWERED_WORD_(variant, word) word,
constexpr std::string_view kRoleNames[] = {QUARN_LOWERED_ROLES(QUARN_LOWERED_NAME_)};
constexpr std::string_view kRoleWords[] = {QUARN_LOWERED_ROLES(QUARN_LOWERED_ROLE_WORD_)};
constexpr std::string_view kOperationWords[] = {QUARN_LOWERED_OPERATION_KINDS(QUARN_LOWERED_WORD_)};
constexpr std::string_view kExpressionWords[] = {QUARN_LOWERED_EXPRESSION_KINDS(QUARN_LOWERED_WORD_)};
constexpr std::string_view kPatternWords[] = {QUARN_LOWERED_PATTERN_KINDS(QUARN_LOWERED_WORD_)};
constexpr std::string_view kStorageWords[] = {QUARN_LOWERED_STORAGES(QUARN_LOWERED_WORD_)};
constexpr std::string_view kControlWords[] = {QUARN_LOWERED_CONTROL_KINDS(QUARN_LOWERED_WORD_)};
#undef QUARN_LOWERED_WORD_
#undef QUARN_LOWERED_ROLE_WORD_
#undef QUARN_LOWERED_NAME_
constexpr std::string_view kMonoWords[] = {"i64", "f64", "bool", "unit", "bytes-handle", "byte-buffer-handle", "boxed"};

// The emitters' runtime item template sets; a new value whenever a set
// changes.
constexpr RuntimeTemplate kTemplates[] = {
    {"quarn_emit/boxed-runtime-items/v1",
     "sha256:6b1f0e2d5c4a39788f2e61d0c9b3a7e45f18d2c60b9e7a3f4d5c2b1a0e9f8d71"},
    {"quarn_emit/native-hybrid-items/v1",
     "sha256:0c3d5e7f9a1b2c4d6e8f0a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b8c0d"},
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const OptionalText& t) { return t ? out << *t : out << "(none)"; }

namespace {

uint8_t id_word_number(std::string_view word) {
  static const std::unordered_map<std::string_view, uint8_t> numbers = [] {
    std::unordered_map<std::string_view, uint8_t> m;
    for (size_t i = 0; i < std::size(OPERATION_ID_WORDS); ++i)
      m.emplace(OPERATION_ID_WORDS[i], static_cast<uint8_t>(i));
    return m;
  }();
  auto at = numbers.find(word);
  if (at == numbers.end()) throw std::logic_error("an operation id with the unknown kind word `" + std::string(word) + "`");
  return at->second;
}

}  // namespace

OperationId::OperationId(uint32_t module, diag::Span span, LoweredRole role, std::string_view word)
    : module(module), span(span), role(role), word_(id_word_number(word)) {}

std::string_view name(LoweredRole role) { return at(kRoleNames, static_cast<size_t>(role)); }
std::string_view word(LoweredRole role) { return at(kRoleWords, static_cast<size_t>(role)); }
std::string_view word(LoweredOperationKind kind) { return at(kOperationWords, static_cast<size_t>(kind)); }
std::string_view word(LoweredExpressionKind kind) { return at(kExpressionWords, static_cast<size_t>(kind)); }
std::string_view word(LoweredPatternKind kind) { return at(kPatternWords, static_cast<size_t>(kind)); }
std::string_view word(LoweredStorage storage) { return at(kStorageWords, static_cast<size_t>(storage)); }
std::string_view word(LoweredControlKind kind) { return at(kControlWords, static_cast<size_t>(kind)); }
std::string_view word(MonoTy mono) { return at(kMonoWords, static_cast<size_t>(mono)); }

RuntimeRegistry RuntimeRegistry::for_operations(const std::vector<LoweredOperation>& operations) {
  // Leaves are few and repeat a great deal: each distinct one is kept once
  // as it is met, by hash, and the few are sorted at the end.
  std::unordered_set<std::string_view> seen;
  for (const LoweredOperation& op : operations)
    if (op.runtime_leaf) seen.insert(*op.runtime_leaf);
  std::vector<std::string_view> names(seen.begin(), seen.end());
  std::sort(names.begin(), names.end());
  RuntimeRegistry registry;
  registry.leaves.reserve(names.size());
  for (std::string_view n : names) registry.leaves.push_back(RuntimeLeaf{std::string(n), true});
  registry.templates.assign(std::begin(kTemplates), std::end(kTemplates));
  return registry;
}

std::string_view LoweredUnit::KeptTexts::keep(std::string_view text) {
  // Texts are short (a module and a name, a source position): blocks of
  // 64 KiB hold thousands, and a text too long for one gets its own.
  constexpr size_t kBlock = size_t{64} << 10;
  if (text.size() > left_) {
    const size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* const at = free_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return std::string_view(at, text.size());
}

std::string LoweredUnit::render(const OperationId& id) const {
  std::string text = "op:";
  text += id.module < module_names.size() ? module_names[id.module] : std::string();
  text += ':' + std::to_string(id.span.file.value) + ':' + std::to_string(id.span.lo) + ':' +
          std::to_string(id.span.hi) + ':';
  text += name(id.role);
  text += ':';
  text += id.word();
  return text;
}

namespace {

// One breadth-first walk from the entry in edge order: per module reached,
// the module it was first reached from, so each chain is the shortest, the
// earliest edge first among equals. Edges are grouped by importer once, so
// the walk stays linear in the edges however many chains are asked for.
struct ImportTree {
  std::string_view start;
  std::unordered_map<std::string_view, std::string_view> reached_from;

  explicit ImportTree(const LoweredUnit& unit) {
    for (const LoweredModule& m : unit.modules)
      if (m.is_entry) {
        start = m.name;
        break;
      }
    std::unordered_map<std::string_view, std::vector<std::string_view>> imports;
    for (const auto& [importer, imported] : unit.import_edges) imports[importer].push_back(imported);
    std::deque<std::string_view> queue{start};
    while (!queue.empty()) {
      const std::string_view taken = queue.front();
      queue.pop_front();
      auto next = imports.find(taken);
      if (next == imports.end()) continue;
      for (std::string_view imported : next->second) {
        if (imported == start || reached_from.count(imported)) continue;
        reached_from.emplace(imported, taken);
        queue.push_back(imported);
      }
    }
  }

  std::string chain(std::string_view module) const {
    if (module != start && !reached_from.count(module)) return "imported from `" + std::string(start) + "`";
    std::vector<std::string_view> chain{module};
    for (auto it = reached_from.find(module); it != reached_from.end(); it = reached_from.find(it->second))
      chain.push_back(it->second);
    std::string text = "import chain: ";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (it != chain.rbegin()) text += " -> ";
      text += *it;
    }
    return text;
  }

  // As `chain`, for many modules: each module's chain is its parent's with
  // one more link, so the chains met on the way up are kept and a later
  // module's walk stops at the nearest one kept. A deep unit's chains were
  // each walked and written from the entry down, link by link.
  std::string chain_kept(std::string_view module, std::unordered_map<std::string_view, std::string>& kept) const {
    if (module != start && !reached_from.count(module)) return "imported from `" + std::string(start) + "`";
    if (auto it = kept.find(module); it != kept.end()) return it->second;
    std::vector<std::string_view> up{module};
    const std::string* known = nullptr;
    for (auto it = reached_from.find(module); it != reached_from.end(); it = reached_from.find(it->second)) {
      if (auto k = kept.find(it->second); k != kept.end()) {
        known = &k->second;
        break;
      }
      up.push_back(it->second);
    }
    std::string text = known ? *known : std::string("import chain: ");
    bool first = !known;
    for (auto it = up.rbegin(); it != up.rend(); ++it) {
      if (!std::exchange(first, false)) text += " -> ";
      text += *it;
      kept.emplace(*it, text);
    }
    return text;
  }
};

}  // namespace

std::string LoweredUnit::import_chain(std::string_view module) const { return ImportTree(*this).chain(module); }

std::vector<std::string> LoweredUnit::import_chains() const {
  const ImportTree tree(*this);
  std::vector<std::string> chains;
  chains.reserve(modules.size());
  std::unordered_map<std::string_view, std::string> kept;
  for (const LoweredModule& m : modules) chains.push_back(tree.chain_kept(m.name, kept));
  return chains;
}

std::optional<diag::Span> LoweredUnit::explicit_main_span() const {
  for (const LoweredModule& m : modules) {
    if (!m.is_entry) continue;
    if (!m.program.tree) return std::nullopt;
    for (const syntax::Stmt& stmt : m.program.tree->items) {
      const auto* exported = stmt.kind.get_if<syntax::StmtKind::Export>();
      if (!exported) continue;
      const auto* function = exported->value->kind.get_if<syntax::StmtKind::Function>();
      if (!function) continue;
      const diag::Span name_span = function->value.name.span;
      if (m.text.get(name_span) == std::string_view("main")) return name_span;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quarn::hir
