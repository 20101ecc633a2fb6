// How rows name what they point at: syntax nodes by exact span, sources by
// file; and how rows are written.
#include "quarn_data/json_writer.h"
#include "quarn_kernel/observation_writers.h"
#include "quarn_kernel/rows.h"

namespace quarn::kernel {

// Resolves files and spans to the names that rows carry, and writes rows in one of two forms. With
// a byte buffer set, RowWriter appends JSON text directly, in call order; without one it collects
// members and hands over a JSON value at end(). Both forms must describe the same row, so a change
// to one branch needs the same change in the other. A row is a run of member calls closed by
// end().
const std::string* NodeIndex::find(diag::FileId file, diag::Span span) const {
  auto f = files_.find(file.value);
  if (f == files_.end()) return nullptr;
  auto n = f->second.find({span.lo, span.hi});
  return n == f->second.end() ? nullptr : &n->second;
}

JsonValue NodeIndex::node(diag::FileId file, diag::Span span) const {
  const std::string* id = find(file, span);
  return id ? json_string(*id) : json_null();
}

const SourceIdentity* SourceNames::find(diag::FileId file) const {
  auto it = identities_.find(file);
  return it == identities_.end() ? nullptr : &it->second;
}

// The view points into the stored identity, so it must not outlive this object's entry.
std::string_view SourceNames::id(diag::FileId file) const {
  const SourceIdentity* identity = find(file);
  return identity ? std::string_view(identity->id) : UNKNOWN_SOURCE;
}

JsonValue SourceNames::span(diag::Span s) const { return kernel::span(id(s.file), s); }

// The first key of a row writes the opening brace as its separator and later keys write a comma:
// two members give {"a":1,"b":2}. Keys are neither sorted nor checked for duplicates.
void RowWriter::key(std::string_view key) {
  std::string& out = *out_.bytes_;
  out.push_back(separator_);
  separator_ = ',';
  data::push_json_escaped(out, key);
  out.push_back(':');
}

RowWriter& RowWriter::text(std::string_view key, std::string_view value) {
  if (!out_.bytes_) {
    members_.emplace_back(key, json_string(value));
    return *this;
  }
  // The parameter hides the method of the same name, hence the explicit this.
  this->key(key);
  data::push_json_escaped(*out_.bytes_, value);
  return *this;
}

RowWriter& RowWriter::text(std::string_view key, const std::string* value) {
  return value ? text(key, std::string_view(*value)) : null(key);
}

RowWriter& RowWriter::number(std::string_view key, uint64_t value) {
  if (!out_.bytes_) {
    members_.emplace_back(key, json_unsigned(value));
    return *this;
  }
  this->key(key);
  append_unsigned(*out_.bytes_, value);
  return *this;
}

RowWriter& RowWriter::boolean(std::string_view key, bool value) {
  if (!out_.bytes_) {
    members_.emplace_back(key, json_bool(value));
    return *this;
  }
  this->key(key);
  *out_.bytes_ += value ? "true" : "false";
  return *this;
}

RowWriter& RowWriter::null(std::string_view key) {
  if (!out_.bytes_) {
    members_.emplace_back(key, json_null());
    return *this;
  }
  this->key(key);
  *out_.bytes_ += "null";
  return *this;
}

// A nonempty encoded text is written as it stands instead of encoding value, so it must be the
// encoding of that same value; the collecting form ignores it.
RowWriter& RowWriter::json(std::string_view key, const JsonValue& value, std::string_view encoded) {
  if (!out_.bytes_) {
    members_.emplace_back(key, value);
    return *this;
  }
  this->key(key);
  if (encoded.empty())
    data::write_json_node(*out_.bytes_, value);
  else
    *out_.bytes_ += encoded;
  return *this;
}

RowWriter& RowWriter::span(std::string_view key, std::string_view source, diag::Span s) {
  if (!out_.bytes_) {
    members_.emplace_back(key, kernel::span(source, s));
    return *this;
  }
  this->key(key);
  std::string& out = *out_.bytes_;
  // Writes the span up to its source value; the source and the closing brace follow here and must
  // match what kernel::span builds.
  append_span_start(out, s);
  data::push_json_escaped(out, source);
  out.push_back('}');
  return *this;
}

void RowWriter::end() {
  if (!out_.bytes_) {
    out_.values_->push_back(json_object(std::move(members_)));
    members_.clear();
    return;
  }
  // No key was written, so the opening brace is still due; the row becomes {}.
  if (separator_ == '{') out_.bytes_->push_back('{');
  *out_.bytes_ += "}\n";
  separator_ = '{';
}

}  // namespace quarn::kernel
