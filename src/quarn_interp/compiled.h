// The compiled form of a function body, a lambda body or a top-level loop:
// three-address operations on the activation's window of the machine's
// register stack, built once by compile.cpp and run by the loop in vm.cpp.
// Parameters come first in the window, then the locals and temporaries of
// the body, allocated as a stack while the body is compiled: a block's
// locals and an expression's temporaries are given back when they end.
// Names are resolved to registers wherever a declaration is in reach; every
// other name is read from the closure's defining scope at run time, as the
// frames read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_interp/closure.h"
#include "quarn_interp/machine.h"
#include "quarn_value/member.h"

namespace quarn::interp {

enum class VOp : uint8_t {
#define QUARN_VOP(name, doc) name,
#include "quarn_interp/vm_ops.def"
};

// An operand that names a constant of the body rather than a register.
inline constexpr uint32_t kConstBit = 0x8000'0000u;
// A register operand that stands for none.
inline constexpr uint32_t kNoRegister = UINT32_MAX;

// One operation: 16 bytes, so that a loop's code stays in few cache lines.
// What the operands mean is listed with each operation in vm_ops.def; where
// a fault points and the syntax an operation reads at run time are in
// `CompiledBody::sites`, by the operation's index.
struct VInstr {
  VOp op;
  uint8_t sub = 0;
  uint16_t x = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
};
static_assert(sizeof(VInstr) == 16);

// The comparisons that decide a branch, BrLtRR to BrNeRK and BrLtRF to
// BrGeRF in vm_ops.def order.
inline bool is_compare_branch(VOp op) {
  return (op >= VOp::BrLtRR && op <= VOp::BrNeRK) || (op >= VOp::BrLtRF && op <= VOp::BrGeRF);
}

struct VSite {
  const void* node = nullptr;
  Span span{};
};

struct CompiledBody {
  std::vector<VInstr> code;
  std::vector<VSite> sites;  // by operation
  std::vector<Value> consts;
  std::vector<RtError> faults;
  // An interpolating string: the decoded texts around its values, one more
  // text than values.
  std::vector<std::vector<std::string>> templates;
  // A comparison that decides a branch: where and for what a condition that
  // is not a bool faults (the comparison's own faults point at its site).
  struct Branch {
    Span span;
    bool is_while;
  };
  std::vector<Branch> branches;
  // Where the binding an outer name read or write found last lies: its
  // position in the scope `skip` scopes out from the innermost one. The
  // scopes the body entered itself bind only its own captured locals, so a
  // name that is none of them is looked for past them; a later access takes
  // the binding from there while the scope holds that name at that position.
  struct OuterCache {
    uint32_t index = UINT32_MAX;
    uint32_t skip = 0;
    // A function an immutable binding of the innermost scope holds, read
    // as a callee: the scope's serial and an uncounted copy of the value.
    // While the scope keeps that serial it keeps the binding, so the copy
    // is what a lookup would give.
    uint64_t callee_serial = 0;
    Value callee;
  };
  mutable std::vector<OuterCache> outer_caches;
  // By operation: what a method call site found for the receiver kind it
  // saw last, the builtin method (if any) and whether the name mutates in
  // place; for a static call or a record construction, the nominal epoch
  // at which its name was last checked.
  struct MethodCache {
    std::optional<value::PlainMethod> plain;
    value::ValueTag tag = value::ValueTag::Unit;
    bool filled = false;
    bool mutator = false;
    // The loop's quick test: the mode a builtin method of the `tag` kind
    // gives (0 none), and whether its receiver's root must be `let mut`.
    uint8_t quick_mode = 0;
    bool needs_mutable_root = false;
    // The receiver tag the quick test admits (`tag` when there is a quick
    // mode, else kNoQuickTag) and the builtin method it runs.
    static constexpr uint8_t kNoQuickTag = 0xff;
    uint8_t quick_tag = kNoQuickTag;
    uint16_t quick_builtin = 0;
    uint64_t epoch = 0;
  };
  mutable std::vector<MethodCache> method_caches;
  // What a member read site found last on a nominal record: the record's
  // layout and the field's position in it; and whether the member is
  // `length`, which an array answers with its count whatever the site.
  struct FieldCache {
    const value::NominalLayout* layout = nullptr;
    uint32_t index = 0;
    bool length = false;
  };
  mutable std::vector<FieldCache> field_caches;
  // A call with named arguments, by the CallNamed operation's `c`: how many
  // positional arguments come first, the name of each one after them, and
  // the plan for the signature of the closure it called last.
  struct NamedCall {
    uint32_t positional = 0;
    std::vector<NameId> names;
    mutable value::Rc<Signature> sig;
    mutable ArgPlan plan;
  };
  std::vector<NamedCall> named_calls;
  // A `case` pattern: the register of each name it may bind.
  std::vector<std::vector<std::pair<NameId, uint32_t>>> case_names;
  // A `case` of one variant (`case Empty`, `case Circle(r, _)`) the loop
  // matches itself, by the Case operation's `x` less one (0: none): the
  // variant's name, whether the pattern is a bare name (no payload count to
  // check), each payload's register (kNoRegister for `_`), and the enum the
  // name was last found a variant of: the text of its id, which that enum's
  // declaration keeps alive while the nominal epoch stays.
  struct VariantCase {
    std::string_view variant;
    bool bare = false;
    std::vector<uint32_t> payload_regs;
    mutable uint64_t epoch = UINT64_MAX;
    mutable const char* enum_id = nullptr;
    mutable uint32_t index = 0;  // the variant's position in that enum
  };
  std::vector<VariantCase> variant_cases;
  // A record or enum construction: the declaration it was compiled against,
  // by the operation's `x`.
  std::vector<const void*> record_decls;
  // A spread construction: by the SpreadBase operation's `x`, whether each
  // declared field is given by an initialiser (the base must hold the rest).
  std::vector<std::vector<uint8_t>> spread_given;
  // A lambda made in the body, by the operation's `c`: the signature its
  // function values share.
  std::vector<value::Rc<Signature>> lambda_sigs;
  // A record literal: the names of its fields in source order.
  std::vector<std::vector<value::Text>> record_names;
  uint32_t params = 0;  // the first registers
  uint32_t window = 0;  // every register the body uses
  // The parameters whose declared type is one scalar tag, tested at the call
  // without reading the type; `other_guards` when some other parameter is
  // guarded by the full test. The first kGuardTags parameters' tags are also
  // kept by position (kNoGuard: unguarded), the loop's quick test; there an
  // `Array<T>` of a scalar T is kArrayOf | T, which an array proven to hold
  // only T passes without a walk.
  std::vector<std::pair<uint32_t, value::ValueTag>> scalar_guards;
  bool other_guards = false;
  static constexpr uint32_t kGuardTags = 8;
  static constexpr uint8_t kNoGuard = 0xff;
  static constexpr uint8_t kArrayOf = 0x40;
  uint8_t guard_tags[kGuardTags] = {kNoGuard, kNoGuard, kNoGuard, kNoGuard, kNoGuard, kNoGuard, kNoGuard, kNoGuard};
  // The argument count of the loop's quick call (`params` when every guard
  // is among guard_tags, else none), and how many of guard_tags to test.
  uint32_t quick_arity = UINT32_MAX;
  uint8_t guard_count = 0;
  // The quick test of the return guard, as a guard_tags entry; kNoGuard
  // when nothing is guarded, kFullGuard when the full test decides.
  static constexpr uint8_t kFullGuard = 0xfe;
  uint8_t return_tag = kNoGuard;
  ModuleCode* module = nullptr;
  // The statement a top-level loop's body was compiled from (a function's
  // body is its closure's).
  const syntax::Stmt* loop = nullptr;
};

}  // namespace quarn::interp
