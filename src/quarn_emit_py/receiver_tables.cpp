// The receiver method tables as rows, built once from the .def files, with
// an index from a method name to its run of rows (the rows of one name stand
// together in every table; a test holds them to that).
#include "quarn_emit_py/receiver_tables.h"

#include <algorithm>
#include <array>

namespace quarn::emit_py {

namespace {

// Shape names for the table macros, which pass their shape argument on as an expression of type
// OptShape. Any is the empty optional, so a row that carries it asks for no particular receiver
// shape.
constexpr OptShape Any = std::nullopt;
constexpr OptShape String = ReceiverShape::String;
constexpr OptShape Array = ReceiverShape::Array;
constexpr OptShape Map = ReceiverShape::Map;
constexpr OptShape Bytes = ReceiverShape::Bytes;
constexpr OptShape ByteBuffer = ReceiverShape::ByteBuffer;
constexpr OptShape JSONValue = ReceiverShape::JSONValue;
constexpr OptShape Option = ReceiverShape::Option;
constexpr OptShape Result = ReceiverShape::Result;

// The first and one-past-last row of each name, sorted by name.
template <class Row>
class RowIndex {
 public:
  // Builds the runs in one pass over the table. Rows named a, a, b become the runs (a, 0, 2) and
  // (b, 2, 3), and an empty table gives no runs.
  explicit RowIndex(const std::vector<Row>& rows) : rows_(rows) {
    for (size_t i = 0; i < rows.size();) {
      size_t j = i + 1;
      while (j < rows.size() && rows[j].name == rows[i].name) ++j;
      runs_.push_back({rows[i].name, i, j});
      i = j;
    }
    // The runs are sorted, not the rows, so rows of one name keep their table order, which is the
    // order callers try them in. Were a name's rows split into two runs, lower_bound would land on
    // the first run and the rows of the second would never be found.
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.name < b.name; });
  }
  std::span<const Row> find(std::string_view name) const {
    auto it = std::lower_bound(runs_.begin(), runs_.end(), name,
                               [](const Run& r, std::string_view n) { return r.name < n; });
    // lower_bound stops at the first name not less than the one asked for, which may be a
    // different name, so equality is checked before the run is used. An unknown name gives an
    // empty span.
    if (it == runs_.end() || it->name != name) return {};
    return std::span<const Row>(rows_).subspan(it->begin, it->end - it->begin);
  }

 private:
  // A half-open range of row indexes: begin is the first row of the name, end is one past its
  // last.
  struct Run {
    std::string_view name;
    size_t begin, end;
  };
  // Held by reference, so the vector must outlive the index and must not change after it is built.
  // The spans find returns point into this vector and not into a copy. The function-local static
  // tables below meet both conditions.
  const std::vector<Row>& rows_;
  std::vector<Run> runs_;
};

// Builds one row. The params are split before the form is parsed because parse_call_form takes
// them as input. The views kept in name, owner and params need text that outlives the row; the
// macros pass string literals, which do.
MethodRow method_row(std::string_view name, OptShape shape, std::string_view owner, std::string_view params,
                     std::string_view form, bool returns_unit) {
  MethodRow r;
  r.name = name;
  r.shape = shape;
  r.owner = owner;
  r.params = split_words(params);
  r.form = parse_call_form(form, r.params, false);
  r.returns_unit = returns_unit;
  return r;
}

// Built on the first call and kept until the program ends, so pointers and spans into it stay
// valid. The same .def file is read again for the array rows with another macro defined; each
// reading collects just the rows of its own macro.
const std::vector<MethodRow>& string_rows() {
  static const std::vector<MethodRow> rows = {
#define QUARN_PY_STRING_METHOD(name, params, form) method_row(#name, String, "string", params, form, false),
#include "quarn_emit_py/string_array_methods.def"
  };
  return rows;
}

const std::vector<MethodRow>& array_rows() {
  static const std::vector<MethodRow> rows = {
#define QUARN_PY_ARRAY_METHOD(name, params, form, unit) method_row(#name, Array, "Array", params, form, unit),
#include "quarn_emit_py/string_array_methods.def"
  };
  return rows;
}

const std::vector<MethodRow>& readonly_rows() {
  static const std::vector<MethodRow> rows = {
#define QUARN_PY_RECEIVER_METHOD(name, condition, owner, params, form) \
  method_row(#name, condition, owner, params, form, false),
#include "quarn_emit_py/receiver_methods.def"
  };
  return rows;
}

const std::vector<MethodRow>& mutating_rows() {
  static const std::vector<MethodRow> rows = {
#define QUARN_PY_RECEIVER_MUTATING_METHOD(name, condition, owner, params, form) \
  method_row(#name, condition, owner, params, form, false),
#include "quarn_emit_py/receiver_methods.def"
  };
  return rows;
}

const std::vector<CallbackRendererRow>& renderer_rows() {
  // One row per renderer, in .def order. callback_renderer indexes this vector by enum value, so
  // nothing may be sorted, skipped or added here without the same change to the enum.
  static const std::vector<CallbackRendererRow> rows = [] {
    std::vector<CallbackRendererRow> out;
// The same macro gets a different body further down, so callback_methods.def has to leave it
// undefined when it ends.
#define QUARN_PY_CALLBACK_RENDERER(function_, params_, form_, twin_) \
  {                                                                  \
    CallbackRendererRow r;                                           \
    r.function = #function_;                                         \
    r.params = split_words(params_);                                 \
    r.form = parse_call_form(form_, r.params, twin_);                \
    out.push_back(std::move(r));                                     \
  }
#include "quarn_emit_py/callback_methods.def"
    return out;
  }();
  return rows;
}

const std::vector<MethodRow>& callback_rows() {
  static const std::vector<MethodRow> rows = [] {
    std::vector<MethodRow> out;
// Each method borrows params, form text and twin from its renderer and adds its own shape, owner
// and arity. The callback is the last parameter: three params and arity 2 give the pair (2, 2). A
// negative arity leaves callback empty. With arity 0 or more the renderer needs at least one
// parameter, or size() - 1 would wrap around.
#define QUARN_PY_CALLBACK_METHOD(name_, shape_, owner_, arity_, function_, unit_)                \
  {                                                                                             \
    const CallbackRendererRow& renderer = callback_renderer(CallbackRenderer::function_);       \
    MethodRow r;                                                                                \
    r.name = #name_;                                                                            \
    r.shape = shape_;                                                                           \
    r.owner = owner_;                                                                           \
    r.params = renderer.params;                                                                 \
    r.form = parse_call_form(renderer.form.text, r.params, renderer.form.twin);                 \
    r.returns_unit = unit_;                                                                     \
    if ((arity_) >= 0) r.callback = std::pair<size_t, size_t>(r.params.size() - 1, (arity_));   \
    out.push_back(std::move(r));                                                                \
  }
#include "quarn_emit_py/callback_methods.def"
    return out;
  }();
  return rows;
}

// The shape argument serves twice, as the value to match and, spelled out, as the owner: a Map row
// gets the owner "Map", a String row "string".
const std::vector<MethodRow>& optional_rows() {
  static const std::vector<MethodRow> rows = {
// The registry spells the owner of String methods "string".
#define QUARN_PY_OPTIONAL_METHOD(shape, name, params, form) \
  method_row(#name, shape, std::string_view(#shape) == "String" ? "string" : #shape, params, form, false),
#include "quarn_emit_py/optional_readonly_methods.def"
  };
  return rows;
}

const std::vector<PositionalRow>& positional_table() {
  static const std::vector<PositionalRow> rows = [] {
    // Positional forms refer to their arguments as a and b, whatever the method's own parameters
    // are called.
    static const std::array<std::string_view, 2> kAb = {"a", "b"};
    std::vector<PositionalRow> out;
#define QUARN_PY_POSITIONAL_CALL(name, count, test, form) \
  out.push_back(PositionalRow{#name, count, test, parse_call_form(form, kAb, false), std::nullopt});
// A callback row reuses the form of the named renderer instead of parsing one. The braces in
// size_t{arity} make a negative constant a compile error, so the "no callback" value of the method
// table cannot be used here.
#define QUARN_PY_POSITIONAL_CALLBACK(name, count, test, arity, renderer)                                    \
  out.push_back(PositionalRow{#name, count, test, callback_renderer(CallbackRenderer::renderer).form, \
                              size_t{arity}});
#include "quarn_emit_py/positional_receiver_forms.def"
    return out;
  }();
  return rows;
}

// Takes the first row of a run, for tables where a name alone settles the method; an empty run
// becomes a null pointer.
template <class Row>
const Row* single(std::span<const Row> rows) {
  return rows.empty() ? nullptr : &rows.front();
}

// A null row answers false before anything is written, so the caller can still try another route
// with out unchanged.
bool render_table_call(const MethodRow* row, PyOut& out, Text receiver, std::span<const Text> args,
                       diag::Span span) {
  if (!row) return false;
  RowRenderer{&row->form, span}(out, receiver, args);
  return true;
}

}  // namespace

// The words are views into the argument, so its text must outlive the result. Repeated blanks
// yield no empty words: "a  b" gives {"a", "b"}, and "" gives an empty list.
std::vector<std::string_view> split_words(std::string_view words) {
  std::vector<std::string_view> out;
  while (!words.empty()) {
    const size_t blank = words.find(' ');
    const std::string_view word = words.substr(0, blank);
    if (!word.empty()) out.push_back(word);
    // The last word has no blank after it, and substr has already taken the whole rest. Leaving
    // here is required: npos + 1 wraps to 0, remove_prefix would drop nothing and the loop would
    // not end.
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
  return out;
}

const MethodRow* string_method_row(std::string_view method) {
  static const RowIndex<MethodRow> index(string_rows());
  return single(index.find(method));
}

const MethodRow* array_method_row(std::string_view method) {
  static const RowIndex<MethodRow> index(array_rows());
  return single(index.find(method));
}

// A known method without parameters gives an empty span, an unknown one gives nullopt, so callers
// must test the optional and not the length.
std::optional<std::span<const std::string_view>> string_receiver_params(std::string_view method) {
  const MethodRow* row = string_method_row(method);
  if (!row) return std::nullopt;
  return std::span<const std::string_view>(row->params);
}

std::optional<std::span<const std::string_view>> array_receiver_params(std::string_view method) {
  const MethodRow* row = array_method_row(method);
  if (!row) return std::nullopt;
  return std::span<const std::string_view>(row->params);
}

bool render_string_receiver_call(PyOut& out, std::string_view method, Text receiver, std::span<const Text> args,
                                 diag::Span span) {
  return render_table_call(string_method_row(method), out, receiver, args, span);
}

bool render_array_receiver_call(PyOut& out, std::string_view method, Text receiver, std::span<const Text> args,
                                diag::Span span) {
  return render_table_call(array_method_row(method), out, receiver, args, span);
}

// False covers two cases: a method that returns a value and a name the array table does not have.
bool array_receiver_returns_unit(std::string_view method) {
  const MethodRow* row = array_method_row(method);
  return row && row->returns_unit;
}

std::span<const MethodRow> receiver_method_rows(std::string_view method) {
  static const RowIndex<MethodRow> index(readonly_rows());
  return index.find(method);
}

std::span<const MethodRow> receiver_mutating_method_rows(std::string_view method) {
  static const RowIndex<MethodRow> index(mutating_rows());
  return index.find(method);
}

std::span<const CallbackRendererRow> callback_renderers() { return renderer_rows(); }

// The index is unchecked. It holds because the enum and renderer_rows expand the same list in
// callback_methods.def, so the enum value is the row's position.
const CallbackRendererRow& callback_renderer(CallbackRenderer r) { return renderer_rows()[static_cast<size_t>(r)]; }

std::span<const MethodRow> callback_method_rows(std::string_view method) {
  static const RowIndex<MethodRow> index(callback_rows());
  return index.find(method);
}

// With arguments x and f this writes ROUTINE(x, f), or (yield from TWIN(x, f)) when cooperative.
// The outer parentheses let the yield expression stand inside a larger Python expression, where a
// bare one would be a syntax error.
void render_hof_call(PyOut& out, bool cooperative, std::string_view routine, std::string_view twin,
                     std::span<const Text> args) {
  if (cooperative) out.code("(yield from ");
  out.plain(cooperative ? twin : routine);
  out.code("(");
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.plain(", ");
    args[i].write(out);
  }
  out.code(")");
  if (cooperative) out.code(")");
}

// Defines the functions the header declares from the same list. Each looks up its own row by enum
// value and hands the receiver and args to that row's form.
#define QUARN_PY_CALLBACK_RENDERER(function_, params_, form_, twin_)                                        \
  void function_(PyOut& out, Text receiver, std::span<const Text> args, diag::Span span, bool cooperative) { \
    RowRenderer{&callback_renderer(CallbackRenderer::function_).form, span, {}, cooperative}(out, receiver, args); \
  }
#include "quarn_emit_py/callback_methods.def"

// This table goes by shape, so one name has rows apart: a plain scan.
const MethodRow* optional_method_row(ReceiverShape inner, std::string_view method) {
  // Shape and name must both match. An empty row shape never equals inner, so a row for any
  // receiver would not be found here.
  for (const MethodRow& row : optional_rows())
    if (row.shape == inner && row.name == method) return &row;
  return nullptr;
}

// Selects by name only; each row's count and test are left for the caller to check.
std::span<const PositionalRow> positional_rows(std::string_view method) {
  static const RowIndex<PositionalRow> index(positional_table());
  return index.find(method);
}

std::span<const MethodRow> string_method_table() { return string_rows(); }
std::span<const MethodRow> array_method_table() { return array_rows(); }
std::span<const MethodRow> receiver_method_table() { return readonly_rows(); }
std::span<const MethodRow> receiver_mutating_method_table() { return mutating_rows(); }
std::span<const MethodRow> callback_method_table() { return callback_rows(); }
std::span<const MethodRow> optional_method_table() { return optional_rows(); }
std::span<const PositionalRow> positional_form_table() { return positional_table(); }

bool is_mutating_spread_method(std::string_view method) {
  for (std::string_view name : {"add", "push", "insert", "remove", "clear"})
    if (method == name) return true;
  return false;
}

// The name alone decides, without regard to the receiver's shape or the number of arguments. The
// row lookups report a miss in two ways, a null pointer or an empty span, hence the mixed tests.
bool receiver_builtin_method_listed(std::string_view method) {
  return string_method_row(method) || array_method_row(method) || !receiver_method_rows(method).empty() ||
         !callback_method_rows(method).empty() || !positional_rows(method).empty() ||
         is_mutating_spread_method(method);
}

}  // namespace quarn::emit_py
