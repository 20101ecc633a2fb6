// The cycle collector: trial deletion over everything the candidate list
// reaches. Each walk uses an explicit work list, since a value may nest a
// million levels deep. Reference counts are lowered in place while a
// collection runs and are exact again before anything is freed. Everything
// the collection allocates it allocates before the first count is lowered:
// a collection the allocator stops (memory ran out) leaves every count and
// mark as it found them.
#include "quarn_value/cycles.h"

#include <algorithm>
#include <new>

#include "quarn_value/ordered_map.h"

namespace quarn::value {

namespace {

// `cycle_mark` while a collection runs: untouched payloads keep 0.
constexpr uint8_t UNSEEN = 0;
constexpr uint8_t TRIAL = 1;  // its internal references are subtracted
constexpr uint8_t LIVE = 2;   // something outside the candidates' graph holds it

// The counted references `p` holds to payloads that may hold values.
void children(RcBase* p, std::vector<RcBase*>& out) {
  out.clear();
  RefSink sink(out);
  switch (p->type) {
    case PayloadType::Box: sink.add(static_cast<BoxData*>(p)->inner); break;
    case PayloadType::Pair: {
      auto* pair = static_cast<PairData*>(p);
      sink.add(pair->first);
      sink.add(pair->second);
      break;
    }
    case PayloadType::Array:
      for (const Value& v : static_cast<ArrayStore*>(p)->items) sink.add(v);
      break;
    case PayloadType::Map:
      for (const MapEntry& e : static_cast<MapStore*>(p)->map.entries()) sink.add(e.value);
      break;
    case PayloadType::Record:
      for (const Field& f : static_cast<RecordData*>(p)->fields) sink.add(f.value);
      break;
    case PayloadType::Enum:
      for (const Value& v : static_cast<EnumData*>(p)->payloads) sink.add(v);
      break;
    case PayloadType::Nominal:
      for (const Value& v : static_cast<NominalData*>(p)->values()) sink.add(v);
      break;
    case PayloadType::Newtype: sink.add(static_cast<NewtypeData*>(p)->inner); break;
    case PayloadType::Object: static_cast<RcObject*>(p)->visit_refs(sink); break;
    default: break;
  }
}

// Empties a payload found unreachable, releasing what it holds. The
// immutable kinds keep their contents: a cycle always passes through one of
// the kinds emptied here, and the rest are freed by counting once it breaks.
void empty_out(RcBase* p) {
  switch (p->type) {
    case PayloadType::Array: {
      std::vector<Value> gone = std::move(static_cast<ArrayStore*>(p)->items);
      static_cast<ArrayStore*>(p)->items.clear();
      break;
    }
    case PayloadType::Map: static_cast<MapStore*>(p)->map.clear(); break;
    case PayloadType::Object: static_cast<RcObject*>(p)->drop_refs(); break;
    default: break;
  }
}

// Visits every reference of `start` and of each payload `edge` asks to go
// on from, with `work` as the stack.
template <class Edge>
void walk(RcBase* start, std::vector<RcBase*>& work, std::vector<RcBase*>& kids, Edge edge) {
  work.push_back(start);
  while (!work.empty()) {
    RcBase* s = work.back();
    work.pop_back();
    children(s, kids);
    for (RcBase* t : kids)
      if (edge(t)) work.push_back(t);
  }
}

}  // namespace

struct CycleList {
  static RcBase* owner(CycleLinkNode* n) { return static_cast<CycleLink*>(n)->owner_; }
};

CycleCollection collect_cycles() {
  std::vector<RcBase*> seen;  // every payload the collection marked, in marking order
  std::vector<RcBase*> work;
  std::vector<RcBase*> kids;
  std::vector<RcBase*> garbage;

  // Mark everything reachable from a candidate. Only this step allocates:
  // `kids` grows to the most references one payload holds, and the other
  // lists are given room for every payload marked, which no later step
  // outgrows.
  try {
    for (CycleLinkNode* n = cycle_detail::listed.next; n != &cycle_detail::listed; n = n->next) {
      RcBase* root = CycleList::owner(n);
      if (root->cycle_mark != UNSEEN) continue;
      seen.push_back(root);
      root->cycle_mark = TRIAL;
      walk(root, work, kids, [&](RcBase* t) {
        if (t->cycle_mark != UNSEEN) return false;
        seen.push_back(t);
        t->cycle_mark = TRIAL;
        return true;
      });
    }
    work.reserve(seen.size());
    garbage.reserve(seen.size());
  } catch (const std::bad_alloc&) {
    for (RcBase* s : seen) s->cycle_mark = UNSEEN;
    throw;
  }

  // Subtract, for every payload reachable from a candidate, the references
  // the reachable payloads hold to it. What is left of a count is held from
  // outside that graph.
  for (RcBase* s : seen) {
    children(s, kids);
    for (RcBase* t : kids) --t->refs;
  }

  // Whatever an outside reference holds is live, and so is all it reaches;
  // giving back the subtracted references along the way makes their counts
  // exact again.
  for (RcBase* s : seen) {
    if (s->cycle_mark != TRIAL || s->refs == 0) continue;
    s->cycle_mark = LIVE;
    walk(s, work, kids, [](RcBase* t) {
      ++t->refs;
      if (t->cycle_mark == LIVE) return false;
      t->cycle_mark = LIVE;
      return true;
    });
  }

  // The rest only cycles keep. Give back their references too, hold each of
  // them while the mutable ones are emptied, then let counting free them all.
  for (RcBase* s : seen) {
    if (s->cycle_mark == TRIAL) garbage.push_back(s);
    else s->cycle_mark = UNSEEN;
  }
  for (RcBase* g : garbage) {
    children(g, kids);
    for (RcBase* t : kids) ++t->refs;
  }
  for (RcBase* g : garbage) {
    g->cycle_mark = UNSEEN;
    rc_retain(g);
  }
  for (RcBase* g : garbage) empty_out(g);
  for (RcBase* g : garbage) rc_release(g);

  const size_t live = seen.size() - garbage.size();
  cycle_detail::collect_at = cycle_detail::listed_count + std::max(CYCLE_MIN_GROWTH, live);
  return CycleCollection{seen.size(), garbage.size()};
}

}  // namespace quarn::value
