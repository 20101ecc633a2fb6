// The resolved unit: every module with its tokens and syntax tree, the source
// map that owns their texts, every front-end diagnostic, the import edges and
// the name facts. Resolution creates it; the name check and the
// initialisation-order rule add to it; every later phase only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/source_map.h"
#include "quarn_resolve/facts.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/import_names.h"
#include "quarn_syntax/shared_program.h"
#include "quarn_syntax/token.h"

namespace quarn::resolve {

inline constexpr uint32_t kNoModule = UINT32_MAX;

struct ResolvedModule {
  // Dotted module name (app.util, std.json).
  std::string name;
  // Logical path as registered in the source map (std/json.qrn for the
  // standard library).
  std::string path;
  // The lengths of the lexer's and the layout pass's token lists. The lists
  // are the parser's input only, and each holds a token per few bytes of
  // source: they are let go once the module is parsed (a reader that wants
  // them again lexes the module's text, which gives them exactly).
  size_t token_count = 0;
  size_t layout_token_count = 0;
  // Possibly partial after parse errors. Shared: a lowered unit holds the
  // same tree, and outlives this one.
  syntax::SharedProgram program;
  std::optional<std::string> extern_replay_error;
  diag::FileId file;
  bool is_entry = false;
  bool is_extern = false;
  // How many of `tokens` are identifiers: the name check's bound on its
  // facts, known from lexing.
  size_t identifiers = 0;
  // What each name node denotes, indexed by node id (`program.node_count`
  // long once the name check has run; empty before).
  std::vector<NodeBinding> bindings{};
  // Per import item of `program`, in the order written: the position in the
  // unit's `modules` of the module it names, or `kNoModule` when it names
  // none that loaded (only in a unit resolution reported errors for).
  std::vector<uint32_t> imports{};
  // The written import paths that name another module than they spell (a
  // dependency's own modules carry its name); empty in a unit of one
  // package.
  syntax::ImportRenames import_renames{};
  // Per method of an `impl`, in order, the record of its first parameter,
  // the others following it in the list (a method's name has none). An
  // impl's node binding gives where its entries start; a function
  // statement keeps its records in its own (see `NodeBinding`).
  std::vector<uint32_t> functions{};

  // The binding of node `id`; `None` for a node that is not a resolved name.
  const NodeBinding& binding(syntax::NodeId id) const {
    static const NodeBinding none;
    return id < bindings.size() ? bindings[id] : none;
  }
};

struct ImportEdge {
  std::string importer;
  std::string imported;
  friend bool operator==(const ImportEdge&, const ImportEdge&) = default;
};

struct ResolveOutput {
  // In normative order (a module after everything it imports; the position is
  // its initialisation ordinal) when resolution reported nothing before the
  // ordering step, else in breadth-first discovery order.
  std::vector<ResolvedModule> modules;
  diag::SourceMap source_map;
  diag::Diagnostics diagnostics;
  // One per accepted import item between two modules of `modules`, in the
  // order the items were met; a pair repeats when one module imports another
  // twice.
  std::vector<ImportEdge> import_edges;
  NameResolutionFacts facts;
};

}  // namespace quarn::resolve
