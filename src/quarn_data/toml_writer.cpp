// TOML writers. Recursion follows the tree, whose depth the reader and the
// JSON conversion bound.
#include "quarn_data/toml_writer.h"

#include <optional>
#include <vector>

namespace quarn::data {

void push_toml_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Working on bytes is enough: every byte of a multi-byte UTF-8 character is above 0x7F and
  // cannot match one of the escaped characters.
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void push_toml_key(std::string& out, std::string_view key) {
  // An empty key would pass the loop, so it is ruled out here and written as `""`. A key such as
  // `a.b` needs its quotation marks too, or the reader would split it at the dot.
  bool bare = !key.empty();
  for (char c : key)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (bare) out += key;
  else push_toml_string(out, key);
}

namespace {

// One writer for both forms; with `checked` set it refuses float texts the
// reader would not take back, naming the place by a `$` path.
class Writer {
 public:
  Writer(std::string& out, bool checked) : out_(out), checked_(checked) {}

  // Appends as it goes. After a false return `out_` holds a partial text and `path_` is not
  // restored, so the writer is not to be used again.
  bool inline_value(const TomlValue& v) {
    switch (v.kind()) {
      case TomlKind::Bool: out_ += v.as_bool() ? "true" : "false"; return true;
      case TomlKind::String: push_toml_string(out_, v.as_string()); return true;
      case TomlKind::Integer: out_ += std::to_string(v.as_integer()); return true;
      case TomlKind::Float: {
        std::string_view text = v.as_float_text();
        // A float text such as `15` would come back as an integer, because the reader tells the
        // two apart by these characters alone.
        if (checked_ && text.find_first_of(".eE") == std::string_view::npos) {
          error_ = "TOML.stringify: " + path_ + ": float `" + std::string(text) + "` cannot be written as a TOML float";
          return false;
        }
        out_ += text;
        return true;
      }
      case TomlKind::Array: {
        out_.push_back('[');
        size_t i = 0;
        for (const TomlValue& item : v.items()) {
          if (i) out_ += ", ";
          // The path grows for each element and is cut back afterwards, so an error names the
          // exact place, as in `$.a[2]`.
          size_t mark = path_.size();
          path_.push_back('[');
          path_ += std::to_string(i++);
          path_.push_back(']');
          if (!inline_value(item)) return false;
          path_.resize(mark);
        }
        out_.push_back(']');
        return true;
      }
      case TomlKind::Table: {
        out_.push_back('{');
        bool first = true;
        for (const auto& entry : v.entries()) {
          if (!first) out_ += ", ";
          first = false;
          push_toml_key(out_, entry.first);
          out_ += " = ";
          size_t mark = enter(entry.first);
          if (!inline_value(entry.second)) return false;
          path_.resize(mark);
        }
        out_.push_back('}');
        return true;
      }
    }
    return true;
  }

  // Writes one table and then its sub-tables, depth first. `prefix` holds the keys from the root
  // as views into the tree, which must stay alive meanwhile.
  bool table(const TomlValue& t, std::vector<std::string_view>& prefix) {
    for (const auto& entry : t.entries()) {
      // Plain entries have to come before any header. A key line written after `[a.b]` would be
      // read as part of that table. Arrays count as plain, so an array of tables is written
      // inline.
      if (entry.second.kind() == TomlKind::Table) continue;
      push_toml_key(out_, entry.first);
      out_ += " = ";
      size_t mark = enter(entry.first);
      if (!inline_value(entry.second)) return false;
      path_.resize(mark);
      out_.push_back('\n');
    }
    for (const auto& entry : t.entries()) {
      if (entry.second.kind() != TomlKind::Table) continue;
      // Leaves one blank line before a header, except at the very start of the output or where a
      // blank line already stands.
      if (!out_.empty() && !out_.ends_with("\n\n")) out_.push_back('\n');
      prefix.push_back(entry.first);
      // The header is written even for an empty table, which would otherwise be lost when the text
      // is read back. It carries the full path, since headers are read from the root.
      out_.push_back('[');
      for (size_t i = 0; i < prefix.size(); ++i) {
        if (i) out_.push_back('.');
        push_toml_key(out_, prefix[i]);
      }
      out_ += "]\n";
      size_t mark = enter(entry.first);
      if (!table(entry.second, prefix)) return false;
      path_.resize(mark);
      prefix.pop_back();
    }
    return true;
  }

  bool document(const TomlValue& v) {
    if (v.kind() != TomlKind::Table) {
      if (checked_) {
        error_ = "TOML.stringify: $: a TOML document must be a table";
        return false;
      }
      // The result can be ignored: only the checked form ever returns false.
      inline_value(v);
      out_.push_back('\n');
      return true;
    }
    std::vector<std::string_view> prefix;
    return table(v, prefix);
  }

  std::string& error() { return error_; }

 private:
  // Appends `.key` to the path and returns the length to restore.
  size_t enter(std::string_view key) {
    // Keys go into the path as they are, without quotation marks. It serves messages only and is
    // never parsed.
    size_t mark = path_.size();
    path_.push_back('.');
    path_ += key;
    return mark;
  }

  std::string& out_;
  bool checked_;
  std::string path_ = "$";
  std::string error_;
};

}  // namespace

void write_toml_inline(std::string& out, const TomlValue& value) { Writer(out, false).inline_value(value); }

void write_toml_document(std::string& out, const TomlValue& value) { Writer(out, false).document(value); }

Result<std::string, std::string> toml_stringify(const TomlValue& value) {
  std::string out;
  Writer writer(out, true);
  // On failure the partial text in `out` is dropped, and the caller gets only the message.
  if (!writer.document(value)) return Result<std::string, std::string>::err(std::move(writer.error()));
  return Result<std::string, std::string>::ok(std::move(out));
}

}  // namespace quarn::data
