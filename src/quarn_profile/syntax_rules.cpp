// The profile rules that read the syntax trees: one walk per module outside
// the standard library, on the generated child walk, with a hand-written
// case only for the statements and expressions a rule looks at. Like every
// walk of the tree it recurses along the nesting, on the toolchain's
// large-stack thread.
#include <algorithm>
#include <unordered_map>

#include "quarn_profile/profile_rules.h"
#include "quarn_lexer/lexer.h"
#include "quarn_resolve/output.h"
#include "quarn_syntax/ast_walk.h"

namespace quarn::profile {

namespace {

using syntax::Expr;
using syntax::ExprKind;
using syntax::Stmt;
using syntax::StmtKind;

// The names whose use is a host leaf unless the program binds them.
bool is_leaf_name(std::string_view name) {
  return name == "open" || name == "print" || name == "input" || name == "assert";
}

// The reference facts by where they were recorded, the first of a place
// kept: an identifier looks its fact up once, never by a scan. Only the
// facts a rule can ask for are kept (the uses of the leaf names and the
// namespace members), a few among the unit's millions.
using ReferenceIndex = std::unordered_map<diag::Span, const resolve::ResolvedReferenceFact*>;

ReferenceIndex index_references(const resolve::NameResolutionFacts& facts) {
  ReferenceIndex index;
  for (const resolve::ResolvedReferenceFact& r : facts.references) {
    if (r.role != resolve::ReferenceRole::NamespaceMember && !is_leaf_name(r.name.view())) continue;
    diag::Span at = r.span;
    at.file = r.file;
    index.emplace(at, &r);
  }
  return index;
}

bool is_std_module(std::string_view name) { return name == "std" || name.starts_with("std."); }

class Collector {
 public:
  Collector(std::string_view source, CheckProfile profile, const std::vector<diag::Span>& compose_tokens,
            const ReferenceIndex& references, std::vector<ProfileDiagnostic>& out)
      : source_(source), profile_(profile), compose_tokens_(compose_tokens), references_(references), out_(out) {}

  void program(const syntax::Program& p) {
    for (const Stmt& s : p.items) stmt(s);
  }

 private:
  // Hands every child to the collector's case for its type.
  struct Descend {
    Collector& c;
    template <class N>
    void operator()(const N& n) const {
      c.node(n);
    }
  };

  void node(const Stmt& s) { stmt(s); }
  void node(const Expr& e) { expr(e); }
  void node(const syntax::Type&) {}  // types hold no expressions
  template <class N>
  void node(const N& n) {
    syntax::for_each_child(n, Descend{*this});
  }

  bool bootstrap() const { return profile_ == CheckProfile::Bootstrap; }

  void report(Finding f, diag::Span span, std::string_view inserted = {}, std::string_view label = {}) {
    out_.push_back(finding(f, span, inserted, label));
  }

  void test_framework(diag::Span span, std::string_view label) {
    const Finding f = profile_ == CheckProfile::AgentPack     ? Finding::AgentTestFramework
                      : profile_ == CheckProfile::TestProfile ? Finding::TestTestFramework
                                                              : Finding::BootstrapTestFramework;
    report(f, span, profile_name(profile_), label);
  }

  const resolve::ResolvedReferenceFact* reference(diag::Span span) const {
    auto it = references_.find(span);
    return it == references_.end() ? nullptr : it->second;
  }

  void stmt(const Stmt& s) {
    if (const auto* import = s.kind.get_if<StmtKind::Import>()) {
      const syntax::ModulePath& path = import->value.path;
      std::string dotted;
      for (const syntax::Ident& segment : path.segments) {
        if (!dotted.empty()) dotted.push_back('.');
        dotted += text(source_, segment.span);
      }
      if (bootstrap() && bootstrap_denied_module(dotted)) report(Finding::HostModule, path.span, dotted);
      if (path.segments.size() == 2 && dotted == "std.test") test_framework(path.span, "test-only `std.test` import");
      return;
    }
    if (bootstrap() && s.kind.is<StmtKind::Using>()) report(Finding::UsingResource, s.span);
    syntax::for_each_child(s, Descend{*this});
  }

  void expr(const Expr& e) {
    switch (e.kind.tag()) {
      case ExprKind::Tag::Float:
        if (bootstrap()) report(Finding::FloatLiteral, e.span);
        return;
      case ExprKind::Tag::Duration:
        if (bootstrap()) report(Finding::DurationLiteral, e.span);
        return;
      case ExprKind::Tag::Ident: identifier(e.span); return;
      case ExprKind::Tag::Concurrent:
        if (bootstrap()) report(Finding::Concurrency, e.span);
        break;
      case ExprKind::Tag::Member: {
        const auto& m = e.kind.get<ExprKind::Member>();
        member(e.span, *m.object, m.field);
        return;
      }
      case ExprKind::Tag::OptionalAccess: {
        const auto& m = e.kind.get<ExprKind::OptionalAccess>();
        member(e.span, *m.object, m.field);
        return;
      }
      case ExprKind::Tag::Compose: {
        const auto& c = e.kind.get<ExprKind::Compose>();
        if (!bootstrap())
          report(profile_ == CheckProfile::AgentPack ? Finding::AgentComposition : Finding::TestComposition,
                 operator_span(c.lhs->span, c.rhs->span), profile_name(profile_));
        expr(*c.lhs);
        expr(*c.rhs);
        return;
      }
      default: break;
    }
    syntax::for_each_child(e, Descend{*this});
  }

  void identifier(diag::Span span) {
    const std::string_view name = text(source_, span);
    if (bootstrap()) {
      // A host leaf unless the program binds the name itself.
      if (is_leaf_name(name)) {
        const resolve::ResolvedReferenceFact* r = reference(span);
        if (!r || !r->target_span) report(Finding::HostLeaf, span, name);
      }
      return;
    }
    if (profile_ == CheckProfile::AgentPack && name == "assert") report(Finding::AgentAssert, span);
  }

  void member(diag::Span span, const Expr& object, const syntax::Ident& field) {
    if (object.kind.is<ExprKind::Ident>()) {
      const std::string_view object_text = text(source_, object.span);
      const std::string_view field_text = text(source_, field.span);
      if (bootstrap()) {
        // The module a namespace member lives in when the resolver knows
        // it, else the source text: a local named like a host namespace
        // still reads as one.
        std::string qualified;
        const resolve::ResolvedReferenceFact* r = reference(field.span);
        if (r && r->target_module) {
          qualified.assign(r->target_module->view());
          qualified += "::";
          qualified += r->target_name ? r->target_name->view() : field_text;
        } else {
          qualified.assign(object_text);
          qualified += "::";
          qualified += field_text;
        }
        const std::string_view head = std::string_view(qualified).substr(0, qualified.find("::"));
        if (bootstrap_denied_module(head) || is_host_namespace(head)) report(Finding::HostLeaf, span, qualified);
      }
      if (object_text == "Test" && is_test_framework_member(field_text))
        test_framework(span, "test-only `Test.*` namespace member");
    }
    expr(object);
  }

  // The `>>` between two operands: the first raw token at or after the end
  // of the left one that ends at or before the start of the right one, else
  // the gap between them.
  diag::Span operator_span(diag::Span lhs, diag::Span rhs) const {
    auto it = std::lower_bound(compose_tokens_.begin(), compose_tokens_.end(), lhs.hi,
                               [](diag::Span t, uint32_t at) { return t.lo < at; });
    if (it != compose_tokens_.end() && it->hi <= rhs.lo) return *it;
    return diag::Span{lhs.file, lhs.hi, std::max(lhs.hi, rhs.lo)};
  }

  std::string_view source_;
  CheckProfile profile_;
  const std::vector<diag::Span>& compose_tokens_;
  const ReferenceIndex& references_;
  std::vector<ProfileDiagnostic>& out_;
};

bool span_less(const diag::Span& a, const diag::Span& b) {
  if (a.file.value != b.file.value) return a.file.value < b.file.value;
  if (a.lo != b.lo) return a.lo < b.lo;
  return a.hi < b.hi;
}

}  // namespace

std::vector<ProfileDiagnostic> collect(const resolve::ResolveOutput& unit, CheckProfile profile) {
  std::vector<ProfileDiagnostic> out;
  // Only the bootstrap rules read the reference facts, and only the others
  // need the `>>` tokens.
  const ReferenceIndex references =
      profile == CheckProfile::Bootstrap ? index_references(unit.facts) : ReferenceIndex{};
  std::vector<diag::Span> compose_tokens;
  for (const resolve::ResolvedModule& m : unit.modules) {
    if (is_std_module(m.name)) continue;
    const std::string_view source = unit.source_map.file(m.file).src();
    compose_tokens.clear();
    if (profile != CheckProfile::Bootstrap) {
      for (const syntax::Token& t : lexer::lex(m.file, source).tokens)
        if (t.kind.tag == syntax::TokenTag::GtGt) compose_tokens.push_back(t.span);
    }
    Collector(source, profile, compose_tokens, references, out).program(*m.program);
  }
  std::stable_sort(out.begin(), out.end(), [](const ProfileDiagnostic& a, const ProfileDiagnostic& b) {
    const diag::Span x = a.span(), y = b.span();
    if (span_less(x, y)) return true;
    if (span_less(y, x)) return false;
    return a.rule() < b.rule();  // an absent rule first, then byte order
  });
  return out;
}

}  // namespace quarn::profile
