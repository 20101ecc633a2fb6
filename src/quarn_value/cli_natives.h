// The `Cli` natives: flags, options and positional arguments read from an
// argument list the program passes in (never the process's own). Names are
// matched exactly as given, dashes included; nothing after the first "--" is
// an option. Only argument kinds stop (QRN5001).
#pragma once

#include "quarn_value/expected.h"
#include "quarn_value/stop.h"
#include "quarn_value/value.h"

namespace quarn::value {

Expected<Value, RtError> builtin_cli_has_flag(const Value& args, const Value& name, Span span);
// The first value of the option, joined ("--out=x") or separate ("--out x").
Expected<Value, RtError> builtin_cli_option(const Value& args, const Value& name, Span span);
// Every value of the option, in argument order.
Expected<Value, RtError> builtin_cli_options(const Value& args, const Value& name, Span span);
Expected<Value, RtError> builtin_cli_positionals(const Value& args, Span span);

}  // namespace quarn::value
