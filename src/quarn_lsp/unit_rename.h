// Renaming a name that other files import. A top-level declaration that
// its module exports is renamed in every file of its program or package
// (and of the editor's document's) that imports it: the name in a selected
// import with every use of it (an aliased import keeps its alias and its
// uses), and `ns.name` through a namespace import. The rename stands only
// when every file keeps its bindings and no checked unit gains an error. A
// member of an exported type (a field, a variant, a method) is renamed
// only within its file, so a rename of one that importing files use is
// refused, naming them. Shared by the language server and `refactor
// rename`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_lsp/document_check.h"
#include "quarn_package/package_files.h"
#include "quarn_syntax/ast.h"
#include "quarn_syntax/lang_version.h"

namespace quarn::lsp {

// One file's part of a rename.
struct FileRename {
  std::string path;  // host path
  std::string text;  // as read
  // What was read, for a file read from disk (the write keeps a change
  // made since); none for an open document's text.
  std::optional<package::FileStamp> read_as;
  std::vector<diag::Span> spans;  // sorted
};

struct UnitRename {
  // The declaring file first, then the importing files by path.
  std::vector<FileRename> files;
  // Why it is refused (without "quarn: "); nothing is renamed then.
  std::optional<std::string> refusal;
};

// Where the files that may import the renamed name are, and how they read.
struct RenameScope {
  PackageCache& packages;
  // The open documents, which stand for their files.
  const OpenTexts& open;
  // The line of files outside any package.
  syntax::LangVersion language;
  // More directories whose files may import it (the editor's document's
  // program or package), besides the declaring file's own.
  std::vector<std::string> also_below;
  // The directory the command or the editor works in (canonical; empty for
  // none). A module of a plain program is imported from the directory of
  // the program's entry, which may lie above the directory its own imports
  // are read from: its files are looked through too when it lies above
  // the module.
  std::string root;
};

// The rename of `binding` (a span of `text`, the file at host path `path`,
// whose tree is `program`) to `new_name`, where `spans` are its
// occurrences in that file (the name search's, already checked to keep the
// file's bindings). A binding no other file can name is renamed in its
// file alone, and nothing else is read.
UnitRename plan_unit_rename(const std::string& path, std::string_view text, const syntax::Program& program,
                            diag::Span binding, std::vector<diag::Span> spans, std::string_view new_name,
                            const RenameScope& scope);

// Whether `binding` names a member (a field, a variant, a method) of a type
// its module exports: a rename of one must ask the importers first, even
// where its own file refuses it.
bool names_an_exported_member(const syntax::Program& program, diag::Span binding);

// Whether `span` is the name of a selected import without an alias: a
// rename of it is a rename of what it imports.
bool names_an_import(const syntax::Program& program, diag::Span span);

// A path as the rename's messages show it: below `base` relative to it.
std::string shown_path(const std::string& path, const std::string& base);

}  // namespace quarn::lsp
