// The Rust emitter: one lowered unit to the text of the generated module
// `emitted.rs`, or the first reason it cannot be. A pure function of the
// unit: it reads nothing else, writes no file, and never returns part of a
// module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "quarn_diag/diagnostic.h"
#include "quarn_diag/span.h"
#include "quarn_hir/lowered.h"

namespace quarn::emit {

// A program the emitter refuses. Every payload text is static.
struct EmitError {
  enum class Kind : uint8_t { NoEntryModule, Unsupported, MalformedLiteral, NativeDeclined, OverBudget };
  Kind kind = Kind::Unsupported;
  std::string_view what;
  std::optional<diag::Span> span;
  friend bool operator==(const EmitError&, const EmitError&) = default;
};

// The most bytes a generated module may hold: the kernel's default
// GeneratedRustBytes budget. The emitter refuses a longer module before
// writing it out, since doubling texts can describe far more than memory.
inline constexpr size_t GENERATED_RUST_BYTES = 536870912;

// "the unit has no entry module", "unsupported: {what}", ...
std::string display(const EmitError& error);
// The QRN6001 diagnostic of an `Unsupported` error that has a span; nothing
// for every other error, which is reported by its display text.
std::optional<diag::Diagnostic> diagnostic(const EmitError& error);

// A construct whose emission a later build adds.
struct NotBuilt {
  std::string_view construct;
  friend bool operator==(const NotBuilt&, const NotBuilt&) = default;
};
// "Rust emission of {construct} is not available in this build yet".
std::string display(const NotBuilt& not_built);

// A broken invariant of the toolchain itself (a missing lexical atom, a tree
// the checker or an earlier step should have excluded), never the program's.
struct InternalError {
  std::string message;
  friend bool operator==(const InternalError&, const InternalError&) = default;
};

inline constexpr std::string_view LEXICAL_ATOM_MISSING = "Lowered IR omitted a lexical atom required by Rust emission";

using Failure = std::variant<EmitError, NotBuilt, InternalError>;
using Emitted = std::variant<std::string, Failure>;

// The whole module text of `unit`.
Emitted emit_module(const hir::LoweredUnit& unit);

// The same text as the emitter holds it: a sequence of pieces, a text the
// module holds twice (the body both entry points run) read twice from one
// copy. A caller that only writes the module out walks the pieces instead
// of building the flat string, which for a large module is as many fresh
// pages as the text itself.
class ModuleText {
 public:
  ModuleText(ModuleText&&) noexcept;
  ModuleText& operator=(ModuleText&&) noexcept;
  ~ModuleText();

  // The bytes of the whole text.
  size_t size() const;
  // `sink(context, pieces)` for the pieces in order, a batch at a time; no
  // piece is empty. A batch rather than a call per piece: the text is
  // hundreds of thousands of pieces, and the sink reads each piece's bytes,
  // which the batch asked the memory for while the pieces were gathered.
  void write(void (*sink)(void* context, std::span<const std::string_view> pieces), void* context) const;
  template <class Sink>
  void for_each_piece(Sink&& sink) const {
    using S = std::remove_reference_t<Sink>;
    write(
        [](void* c, std::span<const std::string_view> pieces) {
          for (const std::string_view piece : pieces) (*static_cast<S*>(c))(piece);
        },
        &sink);
  }
  // The pieces joined: what `emit_module` returns.
  std::string flatten() const;

  struct Parts;
  explicit ModuleText(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

using EmittedText = std::variant<ModuleText, Failure>;
EmittedText emit_module_text(const hir::LoweredUnit& unit);

// The refusal the emitter would surely give a program whose lambdas nest so
// deep that the closures around the innermost one alone pass the nesting
// rustc accepts, at the first such lambda; or nothing. One walk of the
// syntax: the front end asks before lowering, which works out every
// closure's captures (for lambdas nested n deep, about n²/2 of them), so
// such a program is refused in time and memory linear in its size.
std::optional<EmitError> closure_nesting_refusal(const syntax::Program& program);

// How the driver and the kernel say a failure in one line: the display text
// of an error, of a construct not built, or "internal error: {message}".
std::string describe(const Failure& failure);

}  // namespace quarn::emit
