// The immutable tree of the configuration-TOML subset: booleans, strings,
// 64-bit integers, floats kept as their text, arrays and tables whose keys are
// unique and ordered by their bytes. A parsed document is always a table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::data {

enum class TomlKind : uint8_t { Bool, String, Integer, Float, Array, Table };

class TomlValue;
using TomlTable = std::map<std::string, TomlValue, std::less<>>;

namespace detail {
struct TomlNode;
class TomlEditor;
}  // namespace detail

// A handle on a shared, reference-counted node; copying shares the subtree.
class TomlValue {
 public:
  TomlValue() noexcept : node_(nullptr) {}  // false
  TomlValue(const TomlValue& o) noexcept;
  TomlValue(TomlValue&& o) noexcept : node_(o.node_) { o.node_ = nullptr; }
  TomlValue& operator=(const TomlValue& o) noexcept {
    TomlValue copy(o);
    std::swap(node_, copy.node_);
    return *this;
  }
  TomlValue& operator=(TomlValue&& o) noexcept {
    TomlValue moved(std::move(o));
    std::swap(node_, moved.node_);
    return *this;
  }
  ~TomlValue();

  static TomlValue boolean(bool b);
  static TomlValue string(std::string text);
  static TomlValue integer(int64_t value);
  // A float held as text (underscores already removed); never re-printed
  // from a double.
  static TomlValue float_text(std::string text);
  static TomlValue array(std::vector<TomlValue> items);
  static TomlValue table(TomlTable entries = {});

  TomlKind kind() const;
  // Accessors answer an empty result for a node of another kind.
  bool as_bool() const;
  std::string_view as_string() const;
  int64_t as_integer() const;
  std::string_view as_float_text() const;
  std::span<const TomlValue> items() const;
  const TomlTable& entries() const;
  // The entry of a table with this key, or null.
  const TomlValue* find(std::string_view key) const;

 private:
  friend class detail::TomlEditor;
  explicit TomlValue(detail::TomlNode* node) : node_(node) {}
  detail::TomlNode* node_;
};

}  // namespace quarn::data
