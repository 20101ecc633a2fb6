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
#include <algorithm>
#include <optional>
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
  std::vector<CaptureSpan>& spans = checker_.scopes_[scope].capture_spans;
  CaptureSpan span{++checker_.capture_clock_, UINT32_MAX, UINT32_MAX, kind};
  if (!checker_.capture_frames_.empty() && checker_.capture_frames_.back().scope == scope)
    span.enclosing = checker_.capture_frames_.back().span;
  const uint32_t closure_scope = kind == Capture::Closure           ? scope
                                 : checker_.capture_frames_.empty() ? 0
                                                                    : checker_.capture_frames_.back().closure_scope;
  checker_.capture_frames_.push_back(CaptureFrame{scope, static_cast<uint32_t>(spans.size()), closure_scope});
  spans.push_back(span);
  open_ = true;
}

ExprChecker::CaptureGuard::~CaptureGuard() {
  if (!open_) return;
  const CaptureFrame& f = checker_.capture_frames_.back();
  checker_.scopes_[f.scope].capture_spans[f.span].closed = ++checker_.capture_clock_;
  checker_.capture_frames_.pop_back();
}

// Frames nest with their scopes, so the innermost frame has the deepest
// scope: a read resolved at or inside it is no frame's capture. A `defer`
// runs before its block ends, so only a declaration of its own block can
// change what it reads. A function made in an inner block (an `if` branch,
// a loop body, a comprehension) may outlive that block, so a later
// declaration of any block between it and the name's binding could: the
// read keeps the scope of the innermost function around it for those.
void ExprChecker::note_captured(std::string_view name, const Declared* resolved) {
  // A function naming the `let` it is the value of, where nothing else has
  // the name, reads nothing yet: that read is reported as such, and the
  // `let` is no second problem.
  if (!resolved && !declaring_.empty() && declaring(name) && !free_function(name) && !constant(name) &&
      !namespaces.count(name))
    return;
  const uint32_t at = resolved ? resolved->scope : 0;
  if (at != 0 && !scopes_[at].hoisted.empty() && capture_frames_.back().scope >= at) note_early_read(name, at);
  if (capture_frames_.back().scope <= at) return;
  const uint32_t id = name_id(name);
  if (id >= last_captured_read_.size()) last_captured_read_.resize(id + 1, UINT32_MAX);
  captured_reads_.push_back(
      CapturedRead{++capture_clock_, at, capture_frames_.back().closure_scope, last_captured_read_[id]});
  last_captured_read_[id] = static_cast<uint32_t>(captured_reads_.size() - 1);
}

// A read of the name from outside this scope while one of its spans was
// open, or by a function made in a block inside it, newest first, down to
// the scope's opening; a `defer`'s read is named before a function's, and a
// function of this block before one of an inner block.
void ExprChecker::check_captured_shadow(uint32_t id, std::string_view name, diag::Span span) {
  const auto scope = static_cast<uint32_t>(scopes_.size() - 1);
  const Scope& here = scopes_[scope];
  const std::vector<CaptureSpan>& spans = here.capture_spans;
  std::optional<Capture> kind;
  const auto take = [&kind](Capture k) {
    if (!kind || static_cast<uint8_t>(k) < static_cast<uint8_t>(*kind)) kind = k;
  };
  for (uint32_t r = last_captured_read_[id]; r != UINT32_MAX && kind != Capture::Deferred;) {
    const CapturedRead& read = captured_reads_[r];
    if (read.time <= here.opened) break;
    r = read.previous;
    if (read.at >= scope) continue;
    if (read.closure > scope) take(Capture::InnerClosure);
    // The last span opened before the read, then those it was written in.
    auto after = std::upper_bound(spans.begin(), spans.end(), read.time,
                                  [](uint32_t t, const CaptureSpan& s) { return t < s.opened; });
    for (uint32_t i = static_cast<uint32_t>(after - spans.begin()) - 1; i != UINT32_MAX; i = spans[i].enclosing) {
      if (read.time > spans[i].closed) continue;
      take(spans[i].kind);
    }
  }
  if (!kind) return;
  const std::string n(name);
  std::string who;
  switch (static_cast<Capture>(*kind)) {
    case Capture::Deferred: who = "a `defer` in this block reads `" + n + "` when the block ends"; break;
    case Capture::Closure: who = "a function in this block reads `" + n + "` whenever it is called"; break;
    case Capture::InnerClosure:
      who = "a function made in an inner block of this one reads `" + n + "` whenever it is called";
      break;
  }
  former.error(codes::REDECLARE,
               "declaration shadows a captured binding: " + who + ", and would then read this `" + n +
                   "`; give it another name",
               span);
}

// A block function not yet declared, read by a function or `defer` made in
// its block: until its statement runs, that read finds what it hides.
void ExprChecker::note_early_read(std::string_view name, uint32_t at) {
  uint8_t* mark = scopes_[at].hoisted.find(name_id(name));
  if (!mark || *mark != static_cast<uint8_t>(Hoisted::Pending)) return;
  const CaptureFrame& f = capture_frames_.back();
  *mark = static_cast<uint8_t>(scopes_[f.scope].capture_spans[f.span].kind == Capture::Deferred
                                   ? Hoisted::ReadByDefer
                                   : Hoisted::ReadByFunction);
}

// A block function's statement: a function or `defer` made before it that
// reads its name finds, when it runs before the statement, the binding the
// function hides, whose type is not the one it was checked with.
void ExprChecker::settle_hoisted(const syntax::FunctionDecl& f) {
  IdMap<uint8_t>& held = scopes_.back().hoisted;
  if (held.empty()) return;
  const std::string name(former.text(f.name.span));
  const uint32_t id = name_id(name);
  const uint8_t* mark = held.find(id);
  if (!mark) return;
  const auto read = static_cast<Hoisted>(*mark);
  held.erase(id);
  if (read == Hoisted::Pending) return;
  former.error(codes::REDECLARE,
               "declaration shadows a captured binding: " +
                   std::string(read == Hoisted::ReadByDefer
                                   ? "a `defer` made before this declaration reads `" + name + "` when its block ends"
                                   : "a function made before this declaration reads `" + name +
                                         "` whenever it is called") +
                   ", and until this declaration has run that is the `" + name +
                   "` from further out; give one of them another name",
               f.name.span);
}

}  // namespace quarn::check
