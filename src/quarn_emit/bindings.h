// The emitter's bindings and flow: the binding list of the names in scope,
// the enclosing loops and defer stacks a body is written inside, and the
// ordered name sets the capture analysis fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_syntax/name_hash.h"

namespace quarn::emit {

// ---- Bindings and flow.
enum class Bind : uint8_t { Plain, Mutable, MutableCell, FunctionCell, TopLetCell, TopMutableLetCell, NamespaceImport };
bool is_top_cell(Bind kind);

// A name bound in a scope. Its spelling lies in the scope's text of names,
// so a binding is a few numbers: no string is made per name, and a copy of
// the scope copies one text.
struct Binding {
  Bind kind = Bind::Plain;
  uint32_t hash = 0;  // the hash of the name once the scope is indexed, kept so it is hashed once
  uint32_t at = 0;    // the name's first byte in the scope's text of names
  uint32_t size = 0;  // and its length
};

// The hash of a name in the emitter's scope and name tables.
inline uint32_t name_hash(std::string_view name) { return static_cast<uint32_t>(syntax::name_hash(name)); }

// The binding list: entries in order, innermost last, with an index by name
// so a lookup does not walk the list. A nested block adds its entries and
// takes them away again when it ends (`Level`), which is the same as working
// on a copy, without the copy.
class Scope {
 public:
  // Binds `name` innermost; the scope keeps its own copy of the spelling.
  void push(std::string_view name, Bind kind);
  size_t size() const { return entries_.size(); }
  // Room for `n` more entries without growing on the way: a module's top
  // level binds a name per statement.
  void reserve(size_t n);
  // Takes the entries from `n` on away again.
  void truncate(size_t n);
  // Binds `name` innermost unless the scope binds it already, in one
  // probe: the entry found, or null when it bound the name.
  const Binding* push_unless_bound(std::string_view name, Bind kind);
  // The innermost entry named `name`, or null.
  const Binding* lookup(std::string_view name) const { return lookup_level(0, name); }
  // The innermost entry named `name` when it lies at `start` or later.
  const Binding* lookup_level(size_t start, std::string_view name) const;
  // The spelling of one of this scope's entries, valid until the scope
  // changes.
  std::string_view name_of(const Binding& b) const { return {names_text_.data() + b.at, b.size}; }
  // The position of one of this scope's entries, counted from the first.
  size_t index_of(const Binding& b) const { return static_cast<size_t>(&b - entries_.data()); }
  // Names up to this many bytes, nearly every one, are compared inline.
  static constexpr size_t kShortName = 16;

  // While it lives, entries added to the scope are the block's own.
  class Level {
   public:
    explicit Level(Scope& s) : s_(s), start_(s.size()) {}
    ~Level() { s_.truncate(start_); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    size_t start() const { return start_; }

   private:
    Scope& s_;
    size_t start_;
  };

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // A closure's or a function's own list holds its parameters and captures,
  // a handful of names: up to this many entries the list is read from its
  // end, which costs less than hashing a name and keeping an index.
  static constexpr size_t kUnindexed = 8;
  // The slot of `name` in `slots_`: the one holding its innermost entry,
  // or the empty one where it would go.
  size_t slot_of(std::string_view name, uint32_t hash) const;
  // `lookup_level` for a name longer than `kShortName`, kept out of line so
  // the short names' lookup calls nothing.
  [[gnu::noinline]] const Binding* lookup_long(size_t start, std::string_view name) const;
  // Files every entry in a fresh index, once the list outgrows a walk,
  // with room for `names` names.
  void index_entries(size_t names);
  void insert(uint32_t hash);
  void grow(size_t slots);
  void erase_slot(size_t slot);
  static uint64_t slot_value(uint32_t hash, uint32_t at) { return (uint64_t{hash} << 32) | (at + 1); }
  static uint32_t slot_entry(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }
  static uint32_t slot_hash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  std::vector<Binding> entries_;
  // The entries' names one after another, in entry order: taking entries
  // away shortens it.
  std::string names_text_;
  // While indexed, per entry, the entry of the same name it shadows
  // (kNone: none).
  std::vector<uint32_t> shadowed_;
  // While indexed, per name, its hash (high half) and its innermost entry
  // plus one (low half; 0: an empty slot), in an open table probed
  // linearly: a probe passes other names without reading their entries, a
  // binding costs no allocation of its own, and a copy of the scope holds
  // indices that stay true.
  std::vector<uint64_t> slots_;
  size_t names_ = 0;
  bool indexed_ = false;
};

// An enclosing loop: a `while` (left with a plain `break;`) or a `loop`
// expression (left through its Rust label, with a value).
struct LoopFrame {
  bool labelled_loop = false;
  std::string rust_label;           // "'l{n}" of a `loop`
  std::optional<std::string> label;  // its source label
};

struct FlowCtx {
  std::vector<std::string> defer_stacks;
  // Per enclosing loop, innermost last: the number of open stacks when it
  // was entered, and the frame.
  std::vector<size_t> loop_depths;
  std::vector<LoopFrame> loop_frames;
  size_t body_defer_base = 0;
  uint32_t next_label = 0;
  uint32_t next_stack_id = 0;
  // "run_defers(&{}, &cx).await?; " for each open stack from the last down
  // to position `k`.
  std::string drain_from(size_t k) const;
};

// While it lives, a nested body (a closure's, a deferred action's) sees no
// enclosing loop and no enclosing defer stack; the counters keep running,
// so labels and stack numbers stay unique across nested bodies.
class IsolatedFlow {
 public:
  explicit IsolatedFlow(FlowCtx& flow);
  ~IsolatedFlow();
  IsolatedFlow(const IsolatedFlow&) = delete;
  IsolatedFlow& operator=(const IsolatedFlow&) = delete;

 private:
  FlowCtx& flow_;
  std::vector<std::string> stacks_;
  std::vector<size_t> depths_;
  std::vector<LoopFrame> frames_;
  size_t base_;
};

// A list of names in order of discovery, each once.
class NameSet {
 public:
  bool add(std::string_view name);
  bool contains(std::string_view name) const;
  size_t size() const { return names_.size(); }
  std::string_view operator[](size_t i) const { return {text_.data() + names_[i].at, names_[i].size}; }
  std::vector<std::string> names() const;
  // Empties the set, keeping its room.
  void clear();

 private:
  // Most sets hold a handful of names and are searched in order; a larger
  // one indexes its names by hash in an open table, with no node per name.
  static constexpr size_t kListed = 8;
  // The slot holding `name`, or the empty one where it would go.
  size_t slot_of(std::string_view name, uint32_t hash) const;
  void reindex();
  // The names' spellings one after another in `text_`: a set of a module's
  // top level holds a name per statement, and a string each cost more than
  // the rest of adding it.
  struct Name {
    uint32_t at, size;
  };
  std::string text_;
  std::vector<Name> names_;
  std::vector<uint32_t> hashes_;  // per name, once indexed
  std::vector<uint32_t> slots_;   // a name's index plus one (0: empty)
};

}  // namespace quarn::emit
