// Rendering of the export surfaces. A module object is rendered once without
// its hash member; the digest of those bytes is then spliced in after the
// identity, so the hash covers the identity and the whole surface.
#include "quarn_driver/export_json.h"

#include "quarn_data/hash.h"
#include "quarn_data/hex.h"
#include "quarn_diag/json_text.h"

namespace quarn::driver {

namespace {

using check::ModuleExports;
using check::Type;

class ModuleWriter {
 public:
  explicit ModuleWriter(std::string& out) : out_(out) {}

  // False once a type text has passed the limit; nothing more is written.
  bool ok() const { return !too_large_; }

  void text(std::string_view s) { out_.append(s); }
  void string(std::string_view s) { diag::push_json_string(out_, s); }
  void number(uint64_t n) { out_.append(std::to_string(n)); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }

  // The type's display form as a JSON string, whole.
  void type(Type t) {
    if (too_large_) return;
    if (!surface_type_text(t, scratch_)) {
      too_large_ = true;
      return;
    }
    string(scratch_);
  }

  template <class Items, class Each>
  void list(const Items& items, Each each) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) text(",");
      first = false;
      each(item);
    }
  }

 private:
  std::string& out_;
  std::string scratch_;
  bool too_large_ = false;
};

void write_values(ModuleWriter& w, const ModuleExports& m) {
  w.list(by_name(m.values), [&](const auto* entry) {
    const check::ExportedValue& v = entry->second;
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"type\":");
    w.type(v.ty);
    w.text(",\"vars\":");
    w.number(v.vars);
    w.text(",\"bounds\":[");
    w.list(v.bounds, [&](const std::vector<std::string>& protocols) {
      w.text("[");
      w.list(protocols, [&](const std::string& p) { w.string(p); });
      w.text("]");
    });
    w.text("],\"required\":");
    w.number(v.required);
    w.text(",\"namesKnown\":");
    w.boolean(v.names.has_value());
    w.text(",\"names\":[");
    if (v.names) w.list(*v.names, [&](const std::string& n) { w.string(n); });
    w.text("],\"defaulted\":[");
    w.list(v.defaulted, [&](bool d) { w.boolean(d); });
    w.text("]}");
  });
}

// `,"methods":[...]` of a type's exported methods, only when it has some:
// each with its type and, as a value's, what calls need to bind arguments.
void write_methods(ModuleWriter& w, const ModuleExports& m, std::string_view type) {
  const auto methods = exported_methods(m, type);
  if (methods.empty()) return;
  w.text(",\"methods\":[");
  w.list(methods, [&](const auto* entry) {
    const check::MethodInfo& info = entry->second.info;
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"type\":");
    w.type(method_type(info));
    w.text(",\"required\":");
    w.number(info.required);
    w.text(",\"names\":[");
    w.list(info.param_names, [&](const std::string& n) { w.string(n); });
    w.text("],\"defaulted\":[");
    w.list(info.param_defaults, [&](bool d) { w.boolean(d); });
    w.text("]}");
  });
  w.text("]");
}

void write_types(ModuleWriter& w, const ModuleExports& m) {
  w.text("],\"aliases\":[");
  w.list(by_name(m.aliases), [&](const auto* entry) {
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"params\":");
    w.number(entry->second.params);
    w.text(",\"type\":");
    w.type(entry->second.ty);
    w.text("}");
  });
  w.text("],\"records\":[");
  w.list(by_name(m.records), [&](const auto* entry) {
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"params\":");
    w.number(entry->second.type_params);
    w.text(",\"fields\":[");
    w.list(entry->second.fields, [&](const check::ExportedRecordField& f) {
      w.text("{\"name\":");
      w.string(f.name);
      w.text(",\"type\":");
      w.type(f.ty);
      w.text(",\"hasDefault\":");
      w.boolean(f.has_default);
      w.text("}");
    });
    w.text("]");
    write_methods(w, m, entry->first);
    w.text("}");
  });
  w.text("],\"enums\":[");
  w.list(by_name(m.enums), [&](const auto* entry) {
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"params\":");
    w.number(entry->second.type_params);
    w.text(",\"variants\":[");
    w.list(entry->second.variants, [&](const check::ExportedEnumVariant& v) {
      w.text("{\"name\":");
      w.string(v.name);
      w.text(",\"payloads\":[");
      w.list(v.payload, [&](Type t) { w.type(t); });
      w.text("]}");
    });
    w.text("]");
    write_methods(w, m, entry->first);
    w.text("}");
  });
  w.text("],\"newtypes\":[");
  w.list(by_name(m.newtypes), [&](const auto* entry) {
    w.text("{\"name\":");
    w.string(entry->first);
    w.text(",\"params\":");
    w.number(entry->second.type_params);
    w.text(",\"base\":");
    w.type(entry->second.base);
    write_methods(w, m, entry->first);
    w.text("}");
  });
}

// The object without its hash member. `identity_end` receives the offset
// right after the identity, where the hash member belongs.
bool render_unhashed(std::string& out, std::string_view identity, const ModuleExports& m, size_t& identity_end) {
  ModuleWriter w(out);
  w.text("{\"identity\":");
  w.string(identity);
  identity_end = out.size();
  w.text(",\"ambient\":");
  w.boolean(m.ambient);
  w.text(",\"values\":[");
  write_values(w, m);
  write_types(w, m);
  w.text("],\"conformances\":[");
  w.list(sorted_conformances(m), [&](const auto& pair) {
    w.text("{\"protocol\":");
    w.string(pair.first);
    w.text(",\"type\":");
    w.string(pair.second);
    w.text("}");
  });
  w.text("]}");
  return w.ok();
}

std::string too_large(std::string_view identity) {
  std::string quoted;
  diag::push_json_string(quoted, identity);
  return "the export surface of module " + quoted + " holds a type whose text passes " +
         std::to_string(kSurfaceTypeLimit >> 20) + " MiB; it is not rendered";
}

// The object is rendered in place without its hash member; the digest of
// those bytes is then inserted after the identity, which moves only this
// module's own bytes.
std::optional<std::string> render_module(std::string& out, std::string_view identity, const ModuleExports& m,
                                         bool with_hash) {
  const size_t start = out.size();
  size_t identity_end = 0;
  if (!render_unhashed(out, identity, m, identity_end)) {
    out.resize(start);
    return too_large(identity);
  }
  if (!with_hash) return std::nullopt;
  const data::Sha256Digest digest = data::sha256(data::as_bytes(std::string_view(out).substr(start)));
  std::string member = ",\"signatureHash\":\"sha256:";
  data::bytes_to_hex_into(member, digest);
  member.push_back('"');
  out.insert(identity_end, member);
  return std::nullopt;
}

// A generous guess at the document's size. Growing a text of many megabytes
// by doubling writes each byte about three times, into fresh pages each
// time; reserved pages that stay unused are never touched.
size_t estimated_size(const ExportSurfaces& modules) {
  constexpr size_t kPerEntry = 256;
  size_t entries = 0;
  for (const auto& [identity, m] : modules) {
    entries += 2 + m.values.size() + m.aliases.size() + m.newtypes.size() + m.conformances.size();
    for (const auto& record : m.records) entries += 1 + record.second.fields.size();
    for (const auto& methods : m.receiver_methods) entries += methods.second.size();
    for (const auto& e : m.enums) entries += 1 + e.second.variants.size();
  }
  return entries * kPerEntry;
}

}  // namespace

bool surface_type_text(Type t, std::string& out) {
  out.clear();
  check::display_into(t, out, kSurfaceTypeLimit + 3);
  // A cut text ends "..." after at most the limit; a whole one within three
  // bytes of it is refused alike, as it passes the limit too.
  return out.size() <= kSurfaceTypeLimit;
}

std::vector<const std::pair<std::string, check::ExportedReceiverMethod>*> exported_methods(
    const ModuleExports& exports, std::string_view type) {
  const auto* methods = exports.receiver_methods.find(type);
  if (!methods) return {};
  return by_name(*methods);
}

Type method_type(const check::MethodInfo& method) { return Type::fn(method.params, method.rest, method.result); }

std::vector<std::pair<std::string_view, std::string_view>> sorted_conformances(const ModuleExports& exports) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(exports.conformances.size());
  for (const auto& [protocol, type] : exports.conformances) pairs.emplace_back(protocol, type);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

std::optional<std::string> render_export_module_json(std::string& out, std::string_view identity,
                                                     const ModuleExports& exports, bool with_hash) {
  return render_module(out, identity, exports, with_hash);
}

SurfaceText render_export_surface_json(const ExportSurfaces& modules) {
  SurfaceText result;
  std::string& out = result.text;
  out.reserve(estimated_size(modules));
  out.append("{\"modules\":[");
  bool first = true;
  for (const auto& [identity, exports] : modules) {
    if (!first) out.push_back(',');
    first = false;
    if (auto error = render_module(out, identity, exports, true)) {
      result.text.clear();
      result.error = std::move(error);
      return result;
    }
  }
  out.append("]}");
  return result;
}

}  // namespace quarn::driver
