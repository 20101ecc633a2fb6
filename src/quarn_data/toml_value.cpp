// TOML tree nodes. A node is changed only by the reader while it alone holds
// it (detail::TomlEditor copies a shared node before changing it), so a tree
// that has been handed out never changes.
#include "quarn_data/toml_value.h"

#include <variant>

#include "quarn_data/toml_editor.h"

namespace quarn::data {
namespace detail {

// The payload of a node matches its kind. `refs` is a plain integer, so handles to one node must
// not be copied or destroyed on several threads at once.
struct TomlNode {
  uint32_t refs = 1;
  TomlKind kind;
  // Bool, String and Float text, Integer, Array, Table.
  std::variant<bool, std::string, int64_t, std::vector<TomlValue>, TomlTable> payload;
};

}  // namespace detail

namespace {
// The count starts at 1 for the handle that the factory wraps around the node. That handle's
// constructor does not add another.
detail::TomlNode* make(TomlKind kind, auto payload) {
  return new detail::TomlNode{1, kind, std::move(payload)};
}
// `entries()` returns a reference, so it needs a table that outlives the call.
const TomlTable kEmptyTable;
}  // namespace

TomlValue::TomlValue(const TomlValue& o) noexcept : node_(o.node_) {
  if (node_) ++node_->refs;
}
// Deleting the last reference destroys the payload and with it the child handles, so a subtree
// goes level by level unless someone else still holds it.
TomlValue::~TomlValue() {
  if (node_ && --node_->refs == 0) delete node_;
}

TomlValue TomlValue::boolean(bool b) { return TomlValue(make(TomlKind::Bool, b)); }
TomlValue TomlValue::string(std::string text) { return TomlValue(make(TomlKind::String, std::move(text))); }
TomlValue TomlValue::integer(int64_t value) { return TomlValue(make(TomlKind::Integer, value)); }
TomlValue TomlValue::float_text(std::string text) { return TomlValue(make(TomlKind::Float, std::move(text))); }
TomlValue TomlValue::array(std::vector<TomlValue> items) { return TomlValue(make(TomlKind::Array, std::move(items))); }
TomlValue TomlValue::table(TomlTable entries) { return TomlValue(make(TomlKind::Table, std::move(entries))); }

// A handle without a node, default-made or moved from, counts as the boolean false.
TomlKind TomlValue::kind() const { return node_ ? node_->kind : TomlKind::Bool; }

bool TomlValue::as_bool() const {
  auto* b = node_ ? std::get_if<bool>(&node_->payload) : nullptr;
  return b && *b;
}
std::string_view TomlValue::as_string() const {
  // Asks for the kind, because strings and floats are both stored as std::string and the payload
  // type cannot tell them apart. The view points into the node and lasts only as long as it does.
  if (kind() != TomlKind::String) return {};
  return std::get<std::string>(node_->payload);
}
int64_t TomlValue::as_integer() const {
  auto* i = node_ ? std::get_if<int64_t>(&node_->payload) : nullptr;
  return i ? *i : 0;
}
std::string_view TomlValue::as_float_text() const {
  if (kind() != TomlKind::Float) return {};
  return std::get<std::string>(node_->payload);
}
std::span<const TomlValue> TomlValue::items() const {
  auto* v = node_ ? std::get_if<std::vector<TomlValue>>(&node_->payload) : nullptr;
  return v ? std::span<const TomlValue>(*v) : std::span<const TomlValue>();
}
const TomlTable& TomlValue::entries() const {
  auto* t = node_ ? std::get_if<TomlTable>(&node_->payload) : nullptr;
  return t ? *t : kEmptyTable;
}
const TomlValue* TomlValue::find(std::string_view key) const {
  const TomlTable& t = entries();
  // The map's transparent comparison takes the string_view directly, without building a
  // std::string.
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

namespace detail {

// Gives `value` a node no other handle holds. The handle must have a node, which both callers
// ensure by testing the kind first.
TomlNode* TomlEditor::unshare(TomlValue& value) {
  TomlNode*& node = value.node_;
  if (node->refs > 1) {
    --node->refs;
    // The old node is still alive, since another handle holds it. The copy is one level deep:
    // child handles are copied, which raises their counts, so a child is unshared in turn when the
    // walk reaches it.
    node = new TomlNode{1, node->kind, node->payload};
  }
  return node;
}

std::vector<TomlValue>* TomlEditor::items(TomlValue& value) {
  if (value.kind() != TomlKind::Array) return nullptr;
  return &std::get<std::vector<TomlValue>>(unshare(value)->payload);
}

// Finish the changes made through this pointer before copying `value` again. A copy shares the
// node and would see them.
TomlTable* TomlEditor::entries(TomlValue& value) {
  if (value.kind() != TomlKind::Table) return nullptr;
  return &std::get<TomlTable>(unshare(value)->payload);
}

}  // namespace detail
}  // namespace quarn::data
