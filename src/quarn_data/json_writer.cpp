// Writing JSON trees. Recursion follows the tree: trees read by json_parse are
// at most JSON_MAX_DEPTH deep, and trees that other producers build follow the
// nesting of their own inputs, which the large command stack covers.
#include "quarn_data/json_writer.h"

#include "quarn_diag/json_text.h"

namespace quarn::data {

void push_json_escaped(std::string& out, std::string_view text) { diag::push_json_string(out, text); }

void write_json_node(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: out += "null"; return;
    case JsonKind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case JsonKind::String: push_json_escaped(out, value.as_string()); return;
    case JsonKind::Number: out += value.number_lexeme(); return;
    case JsonKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_node(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonKind::Object: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember& member : value.members()) {
        if (!first) out.push_back(',');
        first = false;
        push_json_escaped(out, member.key());
        out.push_back(':');
        write_json_node(out, member.value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace quarn::data
