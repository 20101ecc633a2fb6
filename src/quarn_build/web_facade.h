// The TypeScript facade of web packages: `quarn-web.d.ts` types every
// exported function of the entry module as a call over the checked Web ABI.
// A checker type translates to the TypeScript type of its ABI shape; a type
// the ABI cannot carry becomes `QuarnUnsupported<reason>` (`never`), so a
// call that would need it does not type-check. Also the web front end's
// check that no exported value's type holds a `ByteBuffer`.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_check/infos.h"
#include "quarn_check/type.h"
#include "quarn_check/unit.h"

namespace quarn::build {

// The record, enum and newtype declarations the facade expands nominal
// types with, keyed by their display text: the entry module's first, then
// each other module's (in module-name order) whose key is not taken yet.
struct WebDeclarations {
  std::map<std::string, check::ExportedRecord, std::less<>> records;
  std::map<std::string, check::ExportedEnum, std::less<>> enums;
  std::map<std::string, check::ExportedNewtype, std::less<>> newtypes;
};

// The tables of every module's export surface in `exports`, the entry
// module `entry` first.
WebDeclarations collect_web_declarations(const std::map<std::string, check::ModuleExports>& exports,
                                         std::string_view entry);

// The tables one exported value sees: the declarations its type mentions
// (`own`) over the global ones.
struct ScopedDeclarations {
  const WebDeclarations& global;
  const check::ExportedNominals* own = nullptr;

  const check::ExportedRecord* record(std::string_view key) const;
  const check::ExportedEnum* enumeration(std::string_view key) const;
  const check::ExportedNewtype* newtype(std::string_view key) const;
};

// The TypeScript type of `t`'s ABI shape. A nominal type is expanded once
// from the tables; inside its own expansion, and for a generic instance or
// a declaration the tables lack, it is the short form naming the type.
std::string ts_abi_type(check::Type t, const ScopedDeclarations& declarations);

// A JSON string literal of `text` (quoted names and ids of the facade).
std::string ts_type_string_arg(std::string_view text);

// The parameter names of one member: the recorded name where TypeScript
// takes it as a parameter name, else "arg{i}".
std::vector<std::string> ts_parameter_names(const check::ExportedValue& value, size_t count);

// One interface member per exported function of `entry`, ordered by name;
// with `worker` each result is a promise.
void render_web_export_methods(std::string& out, const check::ModuleExports& entry,
                               const WebDeclarations& declarations, bool worker);

// One warning per exported function of `entry` whose signature holds a
// type the Web ABI cannot carry (its facade member names
// `QuarnUnsupported`), ordered by name, each naming the function and those
// types' reasons (without "quarn: warning: "). The build goes on: such a
// function keeps its place in the facade, where no call to it type-checks.
std::vector<std::string> web_uncarried_export_warnings(const check::ModuleExports& entry,
                                                       const WebDeclarations& declarations);

// `abi_types.rs` of a web crate: the parameter types of every exported
// function of `entry`, which the Web ABI checks each argument against
// before a call.
std::string web_abi_types_text(const check::ModuleExports& entry, const WebDeclarations& declarations);

// The whole `quarn-web.d.ts`.
std::string web_declaration_text(const check::ModuleExports& entry, const WebDeclarations& declarations);

// Whether `t` holds a `ByteBuffer`, looking through the records, enums and
// newtypes of the entry module's surface; `visiting` guards recursion.
bool web_type_contains_byte_buffer(check::Type t, const check::ModuleExports& entry,
                                   std::set<std::string, std::less<>>& visiting);

// The refusal of a web build whose entry module exports values holding a
// `ByteBuffer` (the message without "quarn: "), or empty.
std::string web_byte_buffer_refusal(const check::ModuleExports& entry);

}  // namespace quarn::build
