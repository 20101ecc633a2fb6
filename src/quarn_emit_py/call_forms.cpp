// Reading the call forms of the builtin tables, and the row renderer.
#include "quarn_emit_py/call_forms.h"

#include "quarn_emit_py/context.h"
#include "quarn_emit_py/error.h"

namespace quarn::emit_py {

CallForm parse_call_form(std::string_view form, std::span<const std::string_view> params, bool twin) {
  CallForm f;
  f.text = form;
  f.twin = twin;
  const size_t open = form.find('(');
  f.routine = form.substr(0, open);
  if (open == std::string_view::npos) return f;
  std::string_view inner = form.substr(open + 1);
  if (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
  while (!inner.empty()) {
    const size_t comma = inner.find(", ");
    const std::string_view token = inner.substr(0, comma);
    inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 2);
    CallHole h;
    h.literal = token;
    if (token == "R") {
      h.kind = CallHole::Kind::Receiver;
    } else if (token == "S") {
      h.kind = CallHole::Kind::Span;
    } else if (token == "M") {
      h.kind = CallHole::Kind::MemberSpan;
    } else {
      for (size_t i = 0; i < params.size(); ++i)
        if (params[i] == token) {
          h.kind = CallHole::Kind::Param;
          h.param = static_cast<uint8_t>(i);
        }
    }
    f.holes.push_back(h);
  }
  return f;
}

bool RowRenderer::is_cooperative() const { return live ? live->cooperative_yields : cooperative; }

void RowRenderer::operator()(PyOut& out, Text receiver, std::span<const Text> args) const {
  write_call_form(
      out, *form, [&] { receiver.write(out); },
      [&](size_t i) {
        // The binder hands over one text per parameter; anything else is a
        // fault of the caller, reported rather than read past.
        if (i >= args.size()) unsupported("builtin call renderer arguments", span);
        args[i].write(out);
      },
      span, member_span, is_cooperative());
}

}  // namespace quarn::emit_py
