// The `FS` natives: argument checks, the mapping onto host operations and
// the wrapping of the host's answers into `Result` values.
#include "quarn_value/fs_natives.h"

#include "quarn_value/message.h"
#include "quarn_value/method_frame.h"
#include "quarn_value/stdlib_args.h"

namespace quarn::value {

namespace {

using Result = Expected<Value, RtError>;

// `fs_path_arg`: the text the host receives.
Expected<std::string_view, RtError> fs_path_arg(const Value& arg, std::string_view method, Span span) {
  // Both kinds give their text through `as_str`. The result is a view that owns nothing, so the
  // argument must stay alive until the host call is done.
  if (arg.is(ValueTag::Str) || arg.is(ValueTag::Path)) return arg.as_str();
  return unexpected(detail::type_guard(span, "`FS.", method, "` parameter `path` expects string or Path; found `",
                                       arg.kind(), "`"));
}

// `fs_bytes_arg`.
Expected<std::span<const uint8_t>, RtError> fs_bytes_arg(const Value& arg, std::string_view name, Span span) {
  // A `string` is not converted to its bytes here; it stops like any other wrong kind. The span
  // borrows from `arg`, as the path view does.
  if (arg.is(ValueTag::Bytes)) return arg.as_bytes();
  return unexpected(detail::type_guard(span, "`FS.", name, "` takes `Bytes`, found `", arg.kind(), "`"));
}

// Makes a host failure an ordinary result: the `Expected` succeeds and holds an `Err` the program
// can inspect. `unexpected` is kept for faults that stop the run.
Value host_err(std::string message) { return Value::err(Value::str(message)); }

// `fs_dir_entry_value`.
Value fs_dir_entry_value(const HostDirEntry& entry) {
  // `sizeBytes` is present in each record; an entry for which the host gives no size carries none
  // there instead of lacking the field.
  return Value::record({
      Field{Text("kind"), Value::str(entry.kind)},
      Field{Text("name"), Value::str(entry.name)},
      Field{Text("sizeBytes"), entry.size_bytes ? Value::some(Value::from_int(*entry.size_bytes)) : Value::none()},
  });
}

}  // namespace

Result builtin_fs_read_text(Host& host, const Value& path, Span span) {
  auto p = fs_path_arg(path, "readText", span);
  if (!p) return unexpected(std::move(p).error());
  auto handle = host.open(*p);
  if (!handle) return host_err(std::move(handle).error());
  auto text = host.read(*handle);
  // The close comes before the test of `text`, so a failed read gives its handle back too.
  // Returning the error first would leave the handle open.
  host.close(*handle);
  if (!text) return host_err(std::move(text).error());
  return Value::ok(Value::str(*text));
}

Result builtin_fs_write_text(Host& host, const Value& path, const Value& text, Span span) {
  auto p = fs_path_arg(path, "writeText", span);
  if (!p) return unexpected(std::move(p).error());
  // Checked before `open`, because the fallback below can create a file: a wrong `text` argument
  // must not leave one behind.
  auto t = stdlib_string_arg(text, "FS", "writeText", "text", span);
  if (!t) return unexpected(std::move(t).error());
  auto handle = host.open(*p);
  if (!handle) {
    // Nothing to open: the file is created as `writeBytes` creates one,
    // with the text's UTF-8 bytes. Where the host cannot write there
    // either (no directory, no write root, a link), `open`'s answer stands.
    const std::string_view bytes = *t;
    // The text's bytes are passed in place, without a copy. The error of this second attempt is
    // dropped, so the program sees the reason `open` gave.
    if (host.write_bytes(*p, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}))
      return Value::ok(Value::unit());
    return host_err(std::move(handle).error());
  }
  // The outcome is held in `written` while the handle is closed, so success and failure both pass
  // through the one `close`.
  auto written = host.write(*handle, *t);
  host.close(*handle);
  if (!written) return host_err(std::move(written).error());
  return Value::ok(Value::unit());
}

// The host takes the path itself here and hands out no handle, so there is nothing to close on
// either way out.
Result builtin_fs_read_bytes(Host& host, const Value& path, Span span) {
  auto p = fs_path_arg(path, "readBytes", span);
  if (!p) return unexpected(std::move(p).error());
  auto bytes = host.read_bytes(*p);
  if (!bytes) return host_err(std::move(bytes).error());
  return Value::ok(Value::bytes(*bytes));
}

Result builtin_fs_write_bytes(Host& host, const Value& path, const Value& bytes, Span span) {
  auto p = fs_path_arg(path, "writeBytes", span);
  if (!p) return unexpected(std::move(p).error());
  auto b = fs_bytes_arg(bytes, "writeBytes", span);
  if (!b) return unexpected(std::move(b).error());
  auto written = host.write_bytes(*p, *b);
  if (!written) return host_err(std::move(written).error());
  return Value::ok(Value::unit());
}

Result builtin_fs_list(Host& host, const Value& path, Span span) {
  auto p = fs_path_arg(path, "list", span);
  if (!p) return unexpected(std::move(p).error());
  auto entries = host.list_dir(*p);
  if (!entries) return host_err(std::move(entries).error());
  std::vector<Value> out;
  out.reserve(entries->size());
  // The listing is all or nothing: a host error has already returned above, and a directory
  // without entries gives `Ok` of an empty array.
  for (const HostDirEntry& e : *entries) out.push_back(fs_dir_entry_value(e));
  return Value::ok(Value::array(std::move(out)));
}

bool is_fs_native(Builtin kind) {
  const BuiltinInfo& info = builtin_info(kind);
  // Both tests are needed: the owner alone would let in a builtin of another form, the form alone
  // a static of another owner. The `string_view` makes this a comparison of characters, not of
  // addresses.
  return info.form == BuiltinForm::Static && info.owner == std::string_view("FS");
}

Result builtin_fs_dispatch(Builtin kind, Host& host, const std::vector<Value>& a, Span span) {
  if (!is_fs_native(kind))
    return unexpected(detail::internal_error(detail::cat("builtin_fs_dispatch does not take `", builtin_name(kind), "`"), span));
  // The cases below index `a[0]` and `a[1]` unchecked and rely on the registry's count for each
  // kind, so this has to come before the switch.
  if (!detail::count_accepted(kind, a.size())) return unexpected(detail::count_fault(kind, a.size(), span));
  switch (kind) {
    case Builtin::FsReadText: return builtin_fs_read_text(host, a[0], span);
    case Builtin::FsWriteText: return builtin_fs_write_text(host, a[0], a[1], span);
    case Builtin::FsReadBytes: return builtin_fs_read_bytes(host, a[0], span);
    case Builtin::FsWriteBytes: return builtin_fs_write_bytes(host, a[0], a[1], span);
    case Builtin::FsList: return builtin_fs_list(host, a[0], span);
    default: break;
  }
  // Reached when the registry lists an `FS` static that the switch does not handle, so a new
  // native needs a case above as well as its registry entry.
  return unexpected(detail::internal_error(detail::cat("builtin_fs_dispatch has no leaf for `", builtin_name(kind), "`"), span));
}

}  // namespace quarn::value
