// Non-atomic reference counting for every shared payload of the value core.
// A payload records its own type so that the last release can free it without
// a virtual call, and releases are drained through a work list, so dropping a
// value nested a million levels deep never recurses on the native stack.
#pragma once

#include <cstdint>
#include <utility>

namespace quarn::value {

// Which concrete record a payload is; `free_payload` switches on it.
enum class PayloadType : uint8_t {
  Text,        // TextData: strings, paths, namespace names, ids
  Bytes,       // BytesData: immutable byte strings
  Box,         // BoxData: Some, Ok, Err payloads and bound builtin receivers
  Pair,        // PairData: composed functions
  Array,       // ArrayStore (cell)
  Map,         // MapStore (cell)
  Set,         // SetStore (cell)
  ByteBuffer,  // ByteBufferStore (cell)
  Record,      // RecordData: structural records
  Enum,        // EnumData
  Nominal,     // NominalData
  Newtype,     // NewtypeData
  Range,       // RangeData
  Json,        // JsonBox
  Toml,        // TomlBox
  Regex,       // MiniRegex
  RegexMatch,  // RegexMatchData
  Url,         // UrlData
  BigInt,      // BigIntBox
  Decimal,     // DecimalBox
  KeyBox,      // key payloads (frozen snapshots)
  KeyList,
  KeyRecord,
  KeyEnum,
  KeyNominal,
  KeyNewtype,
  Object,      // RcObject: anything with a virtual destructor (callables, templates, run context)
};

// Header of every shared payload. A fresh payload starts with one reference,
// owned by whoever built it.
struct RcBase {
  explicit RcBase(PayloadType t) : type(t) {}
  RcBase(const RcBase&) = delete;
  RcBase& operator=(const RcBase&) = delete;

  uint32_t refs = 1;
  PayloadType type;
  uint8_t cycle_mark = 0;  // the cycle collector's colour; 0 outside a collection
};

class RefSink;  // cycles.h

// Base of payloads whose concrete type lives outside the value core (engine
// callables, templates) or that need a virtual destructor for another reason.
struct RcObject : RcBase {
  RcObject() : RcBase(PayloadType::Object) {}
  virtual ~RcObject() = default;
  // The counted references this object holds that may lead back to it (the
  // values, scopes and callables it keeps). An object that reports nothing is
  // never freed as part of a cycle, which is always safe.
  virtual void visit_refs(RefSink&) const {}
  // Gives up those references; called only on an object the cycle collector
  // found unreachable.
  virtual void drop_refs() {}
};

// Frees a payload whose count reached zero. Payloads released while another
// one is being freed are queued and freed by the outermost call.
void free_payload(RcBase* p) noexcept;

inline void rc_retain(RcBase* p) noexcept { ++p->refs; }
inline void rc_release(RcBase* p) noexcept {
  if (--p->refs == 0) free_payload(p);
}

// Owning handle to a payload of type T (a subclass of RcBase). Copying adds a
// reference; a default-constructed handle is empty.
template <class T>
class Rc {
 public:
  Rc() noexcept = default;
  // Takes over the reference of a freshly built payload.
  static Rc adopt(T* fresh) noexcept {
    Rc r;
    r.p_ = fresh;
    return r;
  }
  // Adds a reference to a payload owned elsewhere.
  static Rc share(T* p) noexcept {
    if (p) rc_retain(base(p));
    return adopt(p);
  }
  template <class... Args>
  static Rc make(Args&&... args) {
    return adopt(new T(std::forward<Args>(args)...));
  }

  Rc(const Rc& o) noexcept : p_(o.p_) {
    if (p_) rc_retain(base(p_));
  }
  Rc(Rc&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Rc(Rc<U> o) noexcept : p_(o.release()) {}
  Rc& operator=(Rc o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Rc() {
    if (p_) rc_release(base(p_));
  }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up ownership without releasing.
  T* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  static RcBase* base(T* p) noexcept { return static_cast<RcBase*>(p); }
  T* p_ = nullptr;
};

}  // namespace quarn::value
