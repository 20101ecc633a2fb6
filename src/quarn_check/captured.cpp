// Names captured by a `defer` or a function: the one rule that a later
// declaration of a block may not take a name that a `defer` or a function
// written earlier in that block, or a function written in a block inside
// it, reads from further out. Both run after the declaration (a `defer`
// when the block ends, a function whenever it is called) and look their
// names up then, so the declaration would change what they read, and its
// type would not be the one they were checked with. A block's function is
// the same from the other side: bound for the checker from the block's
// start, it is what a function or `defer` made before its statement reads
// only once that statement has run.
#include <string>

#include "quarn_check/codes.h"
#include "quarn_check/expr_checker.h"
#include "quarn_check/signatures.h"

namespace quarn::check {

// The module scope opens no frame: a top-level function reads the module's
// later `let`s on purpose, and the forward-reference rules judge those.
ExprChecker::CaptureGuard::CaptureGuard(ExprChecker& checker, Capture kind) : checker_(checker) {
  const auto scope = static_cast<uint32_t>(checker_.scopes_.size() - 1);
  if (scope == 0) return;
  checker_.capture_frames_.push_back(CaptureFrame{scope, kind});
  open_ = true;
}

ExprChecker::CaptureGuard::~CaptureGuard() {
  if (open_) checker_.capture_frames_.pop_back();
}

// Frames nest with their scopes, so the innermost frames come last and the
// walk stops at the first frame at or inside the scope the name resolved to.
// A `defer` runs before its block ends, so only a declaration of its own
// block can change what it reads. A function made in an inner block (an
// `if` branch, a loop body, a comprehension) may outlive that block, so a
// later declaration of any block between it and the name's binding could;
// the innermost function's frame marks them all.
void ExprChecker::note_captured(std::string_view name, const Declared* resolved) {
  // A function naming the `let` it is the value of, where nothing else has
  // the name, reads nothing yet: that read is reported as such, and the
  // `let` is no second problem.
  if (!resolved && !declaring_.empty() && declaring(name) && !free_function(name) && !constant(name) &&
      !namespaces.count(name))
    return;
  const uint32_t at = resolved ? resolved->scope : 0;
  uint32_t id = NameTable::kNone;
  // A block function not yet declared, read by a function or `defer` made
  // in its block: until its statement runs, that read finds what it hides.
  if (at != 0 && !scopes_[at].captured.empty() && capture_frames_.back().scope >= at) {
    id = name_id(name);
    if (uint8_t* kind = scopes_[at].captured.find(id); kind && *kind == static_cast<uint8_t>(Capture::Hoisted))
      *kind = static_cast<uint8_t>(capture_frames_.back().kind == Capture::Deferred ? Capture::EarlyDeferred
                                                                                   : Capture::EarlyClosure);
  }
  bool marked_closure = false;
  for (size_t i = capture_frames_.size(); i-- > 0;) {
    const CaptureFrame& f = capture_frames_[i];
    if (f.scope <= at) break;
    if (id == NameTable::kNone) id = name_id(name);
    if (f.kind == Capture::Deferred) {
      scopes_[f.scope].captured.put(id, static_cast<uint8_t>(Capture::Deferred));
      continue;
    }
    if (marked_closure) continue;
    marked_closure = true;
    for (uint32_t s = f.scope; s > at; --s) {
      IdMap<uint8_t>& captured = scopes_[s].captured;
      const Capture kind = s == f.scope ? Capture::Closure : Capture::InnerClosure;
      if (!captured.contains(id)) captured.put(id, static_cast<uint8_t>(kind));
    }
  }
}

void ExprChecker::check_captured_shadow(uint32_t id, std::string_view name, diag::Span span) {
  const uint8_t* kind = scopes_.back().captured.find(id);
  if (!kind) return;
  const std::string n(name);
  std::string who;
  switch (static_cast<Capture>(*kind)) {
    case Capture::Deferred: who = "a `defer` in this block reads `" + n + "` when the block ends"; break;
    case Capture::Closure: who = "a function in this block reads `" + n + "` whenever it is called"; break;
    case Capture::InnerClosure:
      who = "a function made in an inner block of this one reads `" + n + "` whenever it is called";
      break;
    default: return;
  }
  former.error(codes::REDECLARE,
               "declaration shadows a captured binding: " + who + ", and would then read this `" + n +
                   "`; give it another name",
               span);
}

// A block function's statement: a function or `defer` made before it that
// reads its name finds, when it runs before the statement, the binding the
// function hides, whose type is not the one it was checked with.
void ExprChecker::settle_hoisted(const syntax::FunctionDecl& f) {
  IdMap<uint8_t>& held = scopes_.back().captured;
  if (held.empty()) return;
  const std::string name(former.text(f.name.span));
  const uint32_t id = name_id(name);
  const uint8_t* kind = held.find(id);
  if (!kind) return;
  const auto read = static_cast<Capture>(*kind);
  held.erase(id);
  if (read != Capture::EarlyClosure && read != Capture::EarlyDeferred) return;
  former.error(codes::REDECLARE,
               "declaration shadows a captured binding: " +
                   std::string(read == Capture::EarlyDeferred
                                   ? "a `defer` made before this declaration reads `" + name + "` when its block ends"
                                   : "a function made before this declaration reads `" + name +
                                         "` whenever it is called") +
                   ", and until this declaration has run that is the `" + name +
                   "` from further out; give one of them another name",
               f.name.span);
}

}  // namespace quarn::check
