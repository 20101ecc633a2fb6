// The runtime calls that the builtin tables write. Each table row holds its
// call as a short form such as "qrn_map_get_or(R, k, default, S)": R the
// receiver, S the call's span, M the member name's span, a parameter's name
// the text bound to it, and `host` or an integer as written. A form with a
// cooperative twin is written, while the context's cooperative-yields flag
// is set, as "(yield from ROUTINE__co(...))".
//
// A renderer is what the call wrappers apply to a receiver text and the
// argument texts in parameter order; `RowRenderer` is the renderer of one
// table row at one call site.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn_diag/span.h"
#include "quarn_emit_py/text.h"

namespace quarn::emit_py {

class Ctx;

// A text a renderer places: a rendered piece, whose brackets count towards
// the nesting of the output, or a name of the emitted code, which has none.
class Text {
 public:
  Text(const PyOut& piece) : piece_(&piece) {}
  Text(std::string_view name) : name_(name) {}
  Text(const char* name) : name_(name) {}
  void write(PyOut& out) const {
    if (piece_)
      out.append(*piece_);
    else
      out.plain(name_);
  }
  std::string_view view() const { return piece_ ? std::string_view(piece_->text()) : name_; }

 private:
  const PyOut* piece_ = nullptr;
  std::string_view name_;
};

struct CallHole {
  enum class Kind : uint8_t { Receiver, Span, MemberSpan, Param, Literal };
  Kind kind = Kind::Literal;
  uint8_t param = 0;         // Param: the parameter's index
  std::string_view literal;  // Literal: the text as written
};

struct CallForm {
  std::string_view text;     // the form as the row writes it
  std::string_view routine;  // the name before "("
  bool twin = false;         // has a generator twin ROUTINE__co
  std::vector<CallHole> holes;
};

// Reads a row's form against its parameter names (forms are table data, so
// there is nothing to refuse: a token that is none of R, S, M and the names
// is a literal, and a test holds the tables to `host` and integers).
CallForm parse_call_form(std::string_view form, std::span<const std::string_view> params, bool twin);

// Writes `form`; `receiver()` and `param(i)` write the texts of those holes.
template <class Receiver, class Param>
void write_call_form(PyOut& out, const CallForm& form, Receiver&& receiver, Param&& param, diag::Span span,
                     diag::Span member_span, bool cooperative) {
  const bool twin = cooperative && form.twin;
  if (twin) out.code("(yield from ");
  out.plain(form.routine);
  if (twin) out.plain("__co");
  out.code("(");
  bool first = true;
  for (const CallHole& h : form.holes) {
    if (!first) out.plain(", ");
    first = false;
    switch (h.kind) {
      case CallHole::Kind::Receiver: receiver(); break;
      case CallHole::Kind::Span: out.span(span); break;
      case CallHole::Kind::MemberSpan: out.span(member_span); break;
      case CallHole::Kind::Param: param(static_cast<size_t>(h.param)); break;
      case CallHole::Kind::Literal: out.plain(h.literal); break;
    }
  }
  out.code(")");
  if (twin) out.code(")");
}

// Given a receiver text and the argument texts in parameter order (as many
// as the builtin has parameters), writes one call. It cannot fail.
using ReceiverRenderer = std::function<void(PyOut& out, Text receiver, std::span<const Text> args)>;

// The renderer of one row at one call site: the call's spans and, for a row
// with a cooperative twin, the cooperative switch, either as the flag was
// when the renderer was made or, with `live` set, as the context's flag is
// when the renderer runs.
struct RowRenderer {
  const CallForm* form = nullptr;
  diag::Span span{};
  diag::Span member_span{};
  bool cooperative = false;
  const Ctx* live = nullptr;

  void operator()(PyOut& out, Text receiver, std::span<const Text> args) const;
  bool is_cooperative() const;
};

}  // namespace quarn::emit_py
