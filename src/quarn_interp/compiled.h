// The compiled form of a function body, a lambda body or a top-level loop:
// a flat list of operations on the activation's window of the machine's
// register stack (locals first, then the operands), built once by
// compile.cpp and run by the loop in vm.cpp. Names are resolved to
// registers wherever a declaration is in reach; every other name is read
// from the closure's defining scope at run time, as the frames read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_interp/machine.h"
#include "quarn_value/member.h"

namespace quarn::interp {

enum class VOp : uint8_t {
#define QUARN_VOP(name, doc) name,
#include "quarn_interp/vm_ops.def"
};

struct VInstr {
  VOp op;
  uint8_t sub = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  const void* node = nullptr;
  Span span{};
};

struct CompiledBody {
  std::vector<VInstr> code;
  std::vector<Value> consts;
  std::vector<RtError> faults;
  // An interpolating string: the decoded texts around its values, one more
  // text than values.
  std::vector<std::vector<std::string>> templates;
  // A comparison that decides a branch: its right operand (a constant or a
  // register) and where and for what a condition that is not a bool faults.
  struct Branch {
    uint32_t rhs;
    Span span;
    bool is_while;
  };
  std::vector<Branch> branches;
  // Where the binding an outer name read found last lies, when it was in
  // the innermost scope: a later read in the same scope takes it from there.
  struct OuterCache {
    uint64_t serial = 0;
    uint32_t index = 0;
  };
  mutable std::vector<OuterCache> outer_caches;
  // By instruction: what a method call site found for the receiver kind it
  // saw last, the builtin method (if any) and whether the name mutates in
  // place.
  struct MethodCache {
    std::optional<value::PlainMethod> plain;
    value::ValueTag tag = value::ValueTag::Unit;
    bool filled = false;
    bool mutator = false;
  };
  mutable std::vector<MethodCache> method_caches;
  // A `case` pattern: the register of each name it may bind.
  std::vector<std::vector<std::pair<NameId, uint32_t>>> case_names;
  // A record construction: the declared field of each initialiser.
  std::vector<std::vector<uint32_t>> record_orders;
  uint32_t params = 0;  // the first locals
  uint32_t locals = 0;
  uint32_t height = 0;  // the most operands at once
  ModuleCode* module = nullptr;
  uint32_t window() const { return locals + height; }
};

}  // namespace quarn::interp
