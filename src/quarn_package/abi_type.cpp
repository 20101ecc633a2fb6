// The extern ABI type reader and canonical writer. The grammar nests, so the
// reader keeps its open constructors on a heap stack instead of recursing;
// its messages come out in the order a recursive-descent reader would give.
#include "quarn_package/abi_type.h"

#include <utility>

namespace quarn::package {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// A constructor whose `<` has been read and whose `>` has not. `args` holds indices into the
// output's nodes, and `name` is a view into the field text, so neither is of use after the parse.
struct OpenCtor {
  AbiKind kind;
  std::string_view name;
  std::vector<uint32_t> args;
};

}  // namespace

// The outer loop reads one type head, and the inner loop hands the finished node up to the
// constructors that wait for it. `Result<int,Array<bool>>` stores int at 0, bool at 1, Array with
// first 1 at 2, and Result with first 0 and second 2 at 3, so the root comes last.
PackageResult<AbiType> parse_abi_type_field(std::string_view ctx, std::string_view text) {
  using R = PackageResult<AbiType>;
  std::string X(ctx);
  auto malformed = [&] { return R::err(package_error(X + " has malformed extern ABI type `" + std::string(text) + "`")); };
  AbiType out;
  std::vector<OpenCtor> open;
  size_t pos = 0;
  auto skip = [&] {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
  };
  auto leaf = [&](AbiKind k) {
    out.nodes.push_back({k, 0, 0});
    return static_cast<uint32_t>(out.nodes.size() - 1);
  };
  while (true) {
    // Read one type head: a leaf, or an opened constructor whose first
    // argument comes next.
    skip();
    // A blank field lands here, and so does text that stops after `<` or a comma, such as
    // `Array<`.
    if (pos >= text.size()) return R::err(package_error(X + " must be a non-empty extern ABI type"));
    uint32_t done;
    char c = text[pos];
    if (c == '(') {
      ++pos;
      skip();
      if (pos >= text.size() || text[pos] != ')') return malformed();
      ++pos;
      done = leaf(AbiKind::Unit);
    } else if (is_name_start(c)) {
      size_t start = pos;
      while (pos < text.size() && is_name_char(text[pos])) ++pos;
      std::string_view name = text.substr(start, pos - start);
      static constexpr std::pair<std::string_view, AbiKind> kNames[] = {
          {"bool", AbiKind::Bool},   {"int", AbiKind::Int},     {"float", AbiKind::Float},
          {"string", AbiKind::String}, {"Bytes", AbiKind::Bytes}, {"Array", AbiKind::Array},
          {"Option", AbiKind::Option}, {"Result", AbiKind::Result}};
      const AbiKind* kind = nullptr;
      // `k` is bound by reference to the static table, so the pointer kept in `kind` still holds
      // after the loop; a copy would leave it dangling.
      for (const auto& [n, k] : kNames)
        if (n == name) kind = &k;
      if (!kind) return R::err(package_error(X + " uses unsupported extern ABI type `" + std::string(name) + "`"));
      if (*kind == AbiKind::Array || *kind == AbiKind::Option || *kind == AbiKind::Result) {
        skip();
        if (pos >= text.size() || text[pos] != '<')
          return R::err(package_error(X + " " + std::string(name) + " ABI type must include type arguments"));
        ++pos;
        open.push_back({*kind, name, {}});
        // The next round must find an argument, which makes `Array<>` malformed: `>` starts no
        // type.
        continue;
      }
      done = leaf(*kind);
    } else {
      return malformed();
    }
    // Close every constructor whose list ends here.
    bool next_arg = false;
    // One finished node can end several lists: in `Option<Array<int>>` the int closes Array, and
    // Array as the new `done` closes Option.
    while (!open.empty() && !next_arg) {
      OpenCtor& top = open.back();
      top.args.push_back(done);
      skip();
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        next_arg = true;
      } else if (pos < text.size() && text[pos] == '>') {
        ++pos;
        size_t want = top.kind == AbiKind::Result ? 2 : 1;
        // Arguments are counted at the `>`, so `Array<int,bool>` is read to its end and then
        // reported with 2 arguments.
        if (top.args.size() != want) {
          std::string got = std::to_string(top.args.size());
          if (want == 1)
            return R::err(package_error(X + " " + std::string(top.name) + " ABI type expects 1 argument, got " + got));
          return R::err(package_error(X + " Result ABI type expects 2 arguments, got " + got));
        }
        // The node is built before the pop below because `top` refers into `open`. Its arguments
        // already have lower indices, which keeps the post-order.
        out.nodes.push_back({top.kind, top.args[0], want == 2 ? top.args[1] : 0});
        done = static_cast<uint32_t>(out.nodes.size() - 1);
        open.pop_back();
      } else {
        return malformed();
      }
    }
    if (next_arg) continue;
    skip();
    if (pos < text.size())
      return R::err(package_error(X + " has trailing text in extern ABI type `" + std::string(text) + "`"));
    return R::ok(std::move(out));
  }
}

// Writes from the root down with a stack of its own; a tree without nodes gives an empty string.
std::string AbiType::canonical() const {
  std::string out;
  if (nodes.empty()) return out;
  // Work items: a node to write, or a literal piece of punctuation.
  struct Item {
    int64_t node;  // -1 for a literal
    const char* text;
  };
  std::vector<Item> work{{static_cast<int64_t>(nodes.size() - 1), nullptr}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    if (item.node < 0) {
      out.append(item.text);
      continue;
    }
    const Node& n = nodes[static_cast<size_t>(item.node)];
    switch (n.kind) {
      case AbiKind::Unit: out.append("()"); break;
      case AbiKind::Bool: out.append("bool"); break;
      case AbiKind::Int: out.append("int"); break;
      case AbiKind::Float: out.append("float"); break;
      case AbiKind::String: out.append("string"); break;
      case AbiKind::Bytes: out.append("Bytes"); break;
      case AbiKind::Array:
      case AbiKind::Option:
        out.append(n.kind == AbiKind::Array ? "Array<" : "Option<");
        work.push_back({-1, ">"});
        work.push_back({n.first, nullptr});
        break;
      case AbiKind::Result:
        out.append("Result<");
        // The stack hands back the last item first, so the pieces after `Result<` are pushed in
        // reverse: `>` goes in first and comes out last.
        work.push_back({-1, ">"});
        work.push_back({n.second, nullptr});
        work.push_back({-1, ","});
        work.push_back({n.first, nullptr});
        break;
    }
  }
  return out;
}

}  // namespace quarn::package
