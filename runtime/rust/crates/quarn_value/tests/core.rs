// Behaviour of the value core that one vector row cannot show: the host
// defaults and the call-depth bookkeeping, release of very deep values, the
// float rules at their bit level, sorts over inconsistent comparators, and
// walks over hostile input (cycles, a million levels, every scalar), and
// growth the allocator refuses.
use quarn_syntax::{BinaryOp, UnaryOp};
use quarn_value::*;
use std::any::Any;
use std::cell::RefCell;
use std::hint::black_box;
use std::rc::Rc;

const SPAN: Span = Span::new(FileId(1), 2, 3);

/// A host with only the operations every host must provide; it records
/// what it was asked to do.
#[derive(Default)]
struct MinimalHost {
    log: RefCell<Vec<String>>,
    read_fails: bool,
}

impl Host for MinimalHost {
    fn print(&self, line: &str) {
        self.log.borrow_mut().push(format!("print {line}"));
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        self.log.borrow_mut().push(format!("open {path}"));
        if path == "missing" { Err("no such file: missing".to_owned()) } else { Ok(ResourceId(4)) }
    }
    fn read(&self, handle: ResourceId) -> Result<String, String> {
        self.log.borrow_mut().push(format!("read {}", handle.0));
        if self.read_fails { Err("disk on fire".to_owned()) } else { Ok("héllo".to_owned()) }
    }
    fn write(&self, _handle: ResourceId, _s: &str) -> Result<(), String> {
        Ok(())
    }
    fn close(&self, handle: ResourceId) {
        self.log.borrow_mut().push(format!("close {}", handle.0));
    }
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
}

#[test]
fn a_minimal_host_answers_the_optional_operations_with_their_defaults() {
    let host = MinimalHost::default();
    assert_eq!(host.input(), Ok(String::new()));
    assert_eq!(host.write_bytes("a", b"x"), Err("FS.writeBytes is not supported by this host".to_owned()));
    assert_eq!(host.list_dir("."), Err("FS.list is not supported by this host".to_owned()));
    let refused = host.extern_call("m", "f", vec![Value::Int(1)]).map(|v| render(&v));
    assert_eq!(refused, Err("extern replay for `m.f` is not available on this host".to_owned()));
}

#[test]
fn reading_bytes_through_open_read_close_closes_the_handle_whatever_the_read_answers() {
    let cases: [(bool, &str, Result<Vec<u8>, String>, &[&str]); 3] = [
        (false, "f", Ok("héllo".as_bytes().to_vec()), &["open f", "read 4", "close 4"]),
        (true, "f", Err("disk on fire".to_owned()), &["open f", "read 4", "close 4"]),
        (false, "missing", Err("no such file: missing".to_owned()), &["open missing"]),
    ];
    for (read_fails, path, want, log) in cases {
        let host = MinimalHost { read_fails, ..MinimalHost::default() };
        assert_eq!(host.read_bytes(path), want, "{path}");
        assert_eq!(*host.log.borrow(), log, "{path}");
    }
}

struct Plain;

impl QrnCall for Plain {
    fn debug_description(&self) -> String {
        "Plain".to_owned()
    }
    fn as_any(&self) -> &dyn Any {
        self
    }
    fn name(&self) -> Option<&str> {
        Some("plain")
    }
    fn call(&self, _cx: RtCx, args: Vec<Value>) -> CallFuture {
        Box::pin(std::future::ready(Ok(Value::Int(args.len() as i64))))
    }
    fn arity(&self) -> usize {
        2
    }
    fn param_name(&self, n: usize) -> Option<&str> {
        ["a", "b"].get(n).copied()
    }
}

#[test]
fn a_callable_that_declares_no_defaults_has_none_and_is_not_variadic() {
    let cx = RtCx::new(Rc::new(MinimalHost::default()));
    let f = Plain;
    for n in 0..3 {
        assert!(!f.has_param_default(n));
        assert!(f.param_default(n, cx.clone()).is_none());
    }
    assert!(!f.is_variadic());
    assert!(f.as_any().downcast_ref::<Plain>().is_some());
    let v = Value::Closure(Rc::new(Plain));
    assert_eq!((v.kind(), render(&v)), ("function", "<function plain>".to_owned()));
}

#[test]
fn call_depth_guards_restore_the_depth_and_never_go_below_zero() {
    let cx = RtCx::new(Rc::new(MinimalHost::default()));
    {
        let _outer = cx.enter_call();
        let inner = cx.enter_call();
        assert_eq!(cx.call_depth(), 2);
        drop(inner);
        assert_eq!(cx.call_depth(), 1);
    }
    assert_eq!(cx.call_depth(), 0);
    // A guard released when the depth is already 0 leaves 0.
    let guard = cx.enter_call();
    cx.set_call_depth(0);
    drop(guard);
    assert_eq!(cx.call_depth(), 0);
}

#[test]
fn an_abandoned_arm_lowers_its_own_depth_and_leaves_the_ambient_one_alone() {
    let cx = RtCx::new(Rc::new(MinimalHost::default()));
    let _block = (cx.enter_call(), cx.enter_call());
    let ambient = cx.call_depth();
    // The arm starts at the block's depth and suspends five calls deep.
    let mut arm_depth = ambient;
    cx.set_call_depth(arm_depth);
    let pending: Vec<CallDepthGuard> = (0..5).map(|_| cx.enter_call()).collect();
    arm_depth = cx.call_depth();
    cx.set_call_depth(ambient);
    assert_eq!(arm_depth, ambient + 5);
    // A sibling timed out: release the arm with its own depth installed.
    cx.set_call_depth(arm_depth);
    drop(pending);
    cx.set_call_depth(ambient);
    assert_eq!(cx.call_depth(), 2);
    assert_eq!(recursion_fault(SPAN).message, "call depth exceeded the recursion limit of 1000");
}

fn chain(depth: usize, wrap: fn(Value) -> Value) -> Value {
    let mut v = Value::Int(1);
    for _ in 0..depth {
        v = wrap(v);
    }
    v
}

#[test]
fn a_million_deep_value_is_released_without_recursion() {
    // Cargo runs tests on 2 MiB threads: a recursive release would overflow
    // long before 100,000 levels.
    let wraps: [(fn(Value) -> Value, usize); 5] = [
        (|v| Value::array(vec![v]), 1_000_000),
        (|v| Value::newtype("N", v), 100_000),
        (|v| Value::record([("f".to_owned(), v)]), 100_000),
        (|v| Value::nominal_record("R", vec![(Id::from("f"), v)]), 100_000),
        (|v| Value::bound_builtin(Builtin::ArrGet, v), 100_000),
    ];
    for (wrap, depth) in wraps {
        drop(chain(depth, wrap));
    }
    // `Some`, `Ok`, `Err`, compositions and enum payloads hold plain shared
    // values, the shape generated code writes; a chain of them is released
    // through the work list whether a core payload lets go of it or it is
    // dropped on its own.
    let plain: [(fn(Value) -> Value, usize); 5] = [
        (Value::some, 1_000_000),
        (Value::err, 100_000),
        (|v| Value::composed(Value::Unit, v), 100_000),
        (|v| Value::enum_value(Id::from("E"), None, Id::from("V"), 0, vec![Value::Int(1), v]), 100_000),
        (|v| Value::ok(Value::array(vec![v])), 100_000),
    ];
    for (wrap, depth) in plain {
        drop(Value::array(vec![chain(depth, wrap)]));
        drop(chain(depth, wrap));
    }
    let mut m = OrderedMap::new();
    m.insert(Key::Int(1), chain(100_000, Value::ok));
    drop(Value::map(m));
    // Every level also holds a value shared with the caller, which outlives
    // the chain whole.
    let shared = Value::array(vec![Value::str("kept")]);
    let held = shared.clone();
    let mut v = Value::Unit;
    for _ in 0..100_000 {
        v = Value::nominal_record("R", vec![(Id::from("f"), v), (Id::from("g"), held.clone())]);
    }
    drop(v);
    assert!(matches!(&shared, Value::Array(a) if Rc::strong_count(a) == 2));
    assert_eq!(render(&shared), render(&Value::array(vec![Value::str("kept")])));
}

// Building a nominal value shares its ids with the values built before it
// from the same text; texts that differ, however many and wherever they lie,
// keep ids of their own.
#[test]
fn nominal_ids_are_shared_between_constructions_and_never_confused() {
    let id_of = |v: &Value| match v {
        Value::NominalRecord { record_id, method_identity, .. } => (record_id.clone(), method_identity.clone()),
        Value::Newtype { newtype_id, method_identity, .. } => (newtype_id.clone(), method_identity.clone()),
        _ => unreachable!(),
    };
    let (a, b) = (Value::nominal_record("Same", vec![]), Value::nominal_record("Same", vec![]));
    assert!(Rc::ptr_eq(&id_of(&a).0, &id_of(&b).0));
    let texts: Vec<String> = (0..100).map(|i| format!("R{i}")).collect();
    for _ in 0..3 {
        for t in &texts {
            let r = Value::nominal_record_with_method_identity(t, Some(&format!("m.{t}")), vec![]);
            let n = Value::newtype_with_method_identity(&format!("N{t}"), None, Value::Int(1));
            assert_eq!((r.nominal_id(), r.method_dispatch_id()), (Some(t.as_str()), Some(format!("m.{t}").as_str())));
            assert_eq!((n.nominal_id(), id_of(&n).1), (Some(format!("N{t}").as_str()), None));
        }
    }
    // A text freed and another written where it lay.
    for i in 0..100 {
        let first = format!("T{i:03}");
        let r = Value::nominal_record(&first, vec![]);
        drop(first);
        let second = format!("U{i:03}");
        assert_eq!((r.nominal_id(), Value::nominal_record(&second, vec![]).nominal_id()), (Some(&*format!("T{i:03}")), Some(&*second)));
    }
}

// A spread's base that no other value holds gives up its field list; a
// shared one is copied and stays whole.
#[test]
fn a_spread_takes_the_fields_of_a_base_no_other_value_holds() {
    let fields = || vec![(Id::from("x"), Value::Int(1)), (Id::from("y"), Value::str("a"))];
    let seen = |seed: &[(Id, Value)]| seed.iter().map(|(n, v)| format!("{n}={}", render(v))).collect::<Vec<_>>();
    let shared = Value::nominal_record("P", fields());
    let held = shared.clone();
    let seed = nominal_spread_base(shared, "P", SPAN).unwrap();
    assert_eq!(seen(&seed), ["x=1", "y=a"]);
    assert_eq!((held.nominal_field("x").map(render), held.nominal_field("y").map(render)), (Some("1".into()), Some("a".into())));
    let seed = nominal_spread_base(Value::nominal_record("P", fields()), "P", SPAN).unwrap();
    assert_eq!(seen(&seed), ["x=1", "y=a"]);
    let other = Value::nominal_record("Q", fields());
    assert_eq!(nominal_spread_base(other, "P", SPAN).err().map(|e| e.message), Some("record spread `...` needs a `P`, found a `Q`".into()));
}

#[test]
fn a_for_walk_makes_a_range_as_it_goes_however_long_the_range() {
    let ints = |walk: WalkItems, n: usize| -> Vec<i64> {
        walk.take(n).map(|v| if let Value::Int(i) = v { i } else { unreachable!() }).collect()
    };
    let up = make_range(Value::Int(0), Value::Int(i64::MAX), false, None, SPAN).unwrap();
    assert_eq!(ints(for_items(&up, SPAN).unwrap(), 3), [0, 1, 2]);
    let down = make_range(Value::Int(i64::MAX), Value::Int(i64::MIN), true, Some(Value::Int(-3)), SPAN).unwrap();
    assert_eq!(ints(for_items(&down, SPAN).unwrap(), 2), [i64::MAX, i64::MAX - 3]);
    // A list of every element is still refused before anything is made.
    assert_eq!(range_items(&up, SPAN).unwrap_err().code, "QRN5099");
    assert_eq!(iterable_items(down, SPAN).unwrap_err().code, "QRN5099");
}

#[test]
fn a_chain_of_ten_million_cells_is_released_without_recursion() {
    // The head of the chain is dropped on its own, as a program's local is:
    // one native frame per cell would need gigabytes of stack (and trapped
    // in WebAssembly a thousand times sooner).
    drop(chain(10_000_000, Value::some));
    // A shared tail stays whole when the head that shares it goes.
    let tail = chain(1_000_000, Value::some);
    drop(Value::ok(tail.clone()));
    assert_eq!(render(&tail).len(), "Some(".len() * 129 + "...".len());
}

#[test]
fn walks_over_a_million_levels_end_in_the_budget() {
    let deep = chain(1_000_000, |v| Value::array(vec![v]));
    assert_eq!(values_equal(&deep, &deep), Err(CmpError::Fuel));
    assert_eq!(values_compare(&deep, &deep).err(), Some(CmpError::NotComparable("Array")));
    assert_eq!(canonical_key(&deep).err(), Some(CmpError::Fuel));
    let text = render(&deep);
    assert_eq!(text, format!("{}...", "[".repeat(129)));
}

#[test]
fn a_cycle_through_a_cell_ends_every_walk() {
    let a = Value::array(vec![Value::Int(1)]);
    let Value::Array(cell) = &a else { unreachable!() };
    cell.borrow_mut().push(a.clone());
    assert_eq!(values_equal(&a, &a), Err(CmpError::Fuel));
    assert_eq!(canonical_key(&a).err(), Some(CmpError::Fuel));
    assert_eq!(render(&a), format!("{}[...", "[1, ".repeat(128)));
    let in_itself = binary_value(BinaryOp::In, a.clone(), a.clone(), SPAN);
    assert_eq!(in_itself.err().map(|e| e.code), Some("QRN5007"));
    cell.borrow_mut().clear();
}

#[test]
fn float_arithmetic_gives_the_canonical_nan_and_minus_flips_only_the_sign() {
    let odd_nan = f64::from_bits(0xfff8_0000_0000_0123);
    let zero = black_box(0.0f64);
    let cases = [
        (BinaryOp::Div, zero, zero),
        (BinaryOp::Pow, -1.0, 0.5),
        (BinaryOp::Add, odd_nan, 1.0),
        (BinaryOp::Sub, f64::INFINITY, f64::INFINITY),
        (BinaryOp::Mul, zero, f64::INFINITY),
    ];
    for (op, a, b) in cases {
        assert_eq!(float_arith(op, a, b).to_bits(), CANONICAL_ARITHMETIC_NAN_BITS, "{op:?}");
    }
    let Ok(Value::Float(negated)) = unary_value(UnaryOp::Minus, Value::Float(odd_nan), SPAN) else { panic!() };
    assert_eq!(negated.to_bits(), 0x7ff8_0000_0000_0123);
    let Ok(Value::Float(z)) = unary_value(UnaryOp::Minus, Value::Float(0.0), SPAN) else { panic!() };
    assert_eq!(render_float(z), "-0.0");
}

#[test]
fn every_pinned_float_rendering_holds() {
    for g in FLOAT_RENDER_GOLDENS {
        assert_eq!(render_float(f64::from_bits(g.bits)), g.render, "{}", g.name);
    }
}

#[test]
fn sorts_finish_with_every_value_once_whatever_the_comparator() {
    // NaNs compare Equal to every float and failed comparisons count as
    // Equal: no total order, which the standard sorts may panic on.
    let mut xs: Vec<Value> = (0..5000)
        .map(|i| match i % 4 {
            0 => Value::Float(f64::NAN),
            1 => Value::Float(f64::from(i % 97)),
            2 => Value::Float(-f64::from(i % 13)),
            _ => Value::Float(0.5),
        })
        .collect();
    let before: Vec<String> = xs.iter().map(render).collect();
    assert!(sort_values_stable(&mut xs, SPAN, values_compare).is_ok());
    let mut after: Vec<String> = xs.iter().map(render).collect();
    let mut sorted_before = before.clone();
    sorted_before.sort();
    after.sort();
    assert_eq!(after, sorted_before);
    // Mixed kinds: the first failing comparison is reported after the sort.
    let mut mixed: Vec<Value> = (0..100).map(|i| if i % 2 == 0 { Value::Int(i) } else { Value::str("s") }).collect();
    let err = sort_values_stable(&mut mixed, SPAN, values_compare).err().map(|e| e.message);
    assert_eq!(err.as_deref(), Some("`string` values are not comparable"));
    assert_eq!(mixed.len(), 100);
    let keys = vec![Value::Float(f64::NAN); 3];
    let items = vec![Value::Int(3), Value::Int(1), Value::Int(2)];
    let got: Vec<String> = sorted_by_keys(&items, &keys, SPAN).unwrap_or_default().iter().map(render).collect();
    assert_eq!(got, ["3", "1", "2"]);
}

#[test]
fn strings_of_every_scalar_render_compare_and_key_whole() {
    let all: String = (0..=0x10ffffu32).filter_map(char::from_u32).collect();
    let v = Value::str(&all);
    assert_eq!(render(&v), all);
    assert_eq!(values_equal(&v, &Value::str(&all)), Ok(true));
    let k = canonical_key(&v).ok();
    assert!(k.as_ref().is_some_and(|k| keys_equal(k, &Key::Str(Rc::new(all.clone())))));
    let joined = binary_value(BinaryOp::Add, v.clone(), Value::str("é"), SPAN).map(|v| render(&v).chars().count());
    assert_eq!(joined, Ok(all.chars().count() + 1));
}

#[test]
fn large_collections_stay_within_the_budget_where_they_should() {
    let xs = Value::array((0..100_000).map(Value::Int).collect());
    let ys = Value::array((0..100_000).map(Value::Int).collect());
    assert_eq!(values_equal(&xs, &ys), Err(CmpError::Fuel));
    let mut set = OrderedSet::new();
    for i in 0..2000 {
        set.add(Key::Int(i % 1000));
    }
    assert_eq!(set.len(), 1000);
    let mut v: Vec<Value> = (0..100_000).rev().map(Value::Int).collect();
    assert!(sort_values_stable(&mut v, SPAN, values_compare).is_ok());
    assert!(matches!(v.first(), Some(Value::Int(0))));
}

#[test]
fn the_registry_holds_every_kind_and_every_variant_name() {
    assert_eq!(BUILTIN_COUNT, 211);
    assert_eq!(BUILTIN_ROWS.first().map(|r| r.name), Some("Print"));
    assert_eq!(BUILTIN_ROWS.last().map(|r| r.name), Some("NewtypeValue"));
    for (i, row) in BUILTIN_ROWS.iter().enumerate() {
        assert_eq!(row.kind as usize, i, "{}", row.name);
        assert_eq!(Builtin::from_name(row.name), Some(row.kind));
    }
    assert_eq!(KIND_NAMES.len(), 35);
    assert_eq!(Value::Decimal(Rc::default()).variant_index(), 34);
    assert_eq!(rounding_mode_variant("HalfEven").map(|m| m as u32), Some(5));
    // An enum value's identity texts, payload list and index sit inline in
    // the variant generated code writes; every other variant is smaller.
    assert_eq!(std::mem::size_of::<Value>(), 72);
}

#[test]
fn run_outcomes_and_stop_classes() {
    let stop = fault(codes::FAULT_OVERFLOW, "x", SPAN);
    assert!(stop.is_fault());
    assert!(!fault(codes::GUARD_UNIMPLEMENTED, "x", SPAN).is_fault());
    assert_ne!(stop, fault(codes::FAULT_OVERFLOW, "x", Span::new(FileId(1), 2, 4)));
    assert!(matches!(RunOutcome::Faulted(stop), RunOutcome::Faulted(e) if e.code == "QRN4004"));
}

/// A small deterministic generator for the model tests.
struct Lcg(u64);

impl Lcg {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_mul(6_364_136_223_846_793_005).wrapping_add(1_442_695_040_888_963_407);
        self.0 >> 33
    }
}

fn random_key(rng: &mut Lcg) -> Value {
    let n = rng.next();
    match n % 7 {
        0 => Value::Int((rng.next() % 40) as i64),
        1 => Value::Float((rng.next() % 40) as f64),
        2 => Value::Float([0.0, -0.0, f64::NAN, 0.5, -0.5][(rng.next() % 5) as usize]),
        3 => Value::string(std::iter::repeat_n((b'a' + (rng.next() % 4) as u8) as char, 1 + (rng.next() % 3) as usize).collect()),
        4 => Value::array(vec![Value::Int((rng.next() % 3) as i64), Value::str("x")]),
        5 => Value::enum_value(
            Id::from("E"),
            (rng.next() % 2 == 0).then(|| Id::from("m.E")),
            Id::from("V"),
            (rng.next() % 2) as u32,
            vec![Value::Int((rng.next() % 3) as i64)],
        ),
        _ => Value::some(Value::record([("a".to_owned(), Value::Int((rng.next() % 4) as i64))])),
    }
}

#[test]
fn indexed_collections_answer_as_a_front_to_back_scan() {
    let mut rng = Lcg(7);
    let mut map = OrderedMap::new();
    let mut set = OrderedSet::new();
    let mut model: Vec<(Key, i64)> = Vec::new();
    let find = |model: &Vec<(Key, i64)>, k: &Key| model.iter().position(|(m, _)| keys_equal(m, k));
    for step in 0..5_000i64 {
        let Ok(k) = canonical_key(&random_key(&mut rng)) else { panic!("keyable") };
        match rng.next() % 4 {
            0 | 1 => {
                map.insert(k.clone(), Value::Int(step));
                match find(&model, &k) {
                    Some(i) => model[i].1 = step,
                    None => model.push((k.clone(), step)),
                }
                set.add(k);
            }
            2 => {
                let want = find(&model, &k).map(|i| model.remove(i).1);
                let got = map.remove(&k).map(|v| render(&v));
                assert_eq!(got, want.map(|n| n.to_string()), "step {step}");
                set.remove(&k);
            }
            _ => {
                let want = find(&model, &k).map(|i| model[i].1.to_string());
                assert_eq!(map.get(&k).map(|v| render(&v)), want, "step {step}");
                // Looked up by value, as the key sites do (ints and strings
                // probe without freezing).
                let by_value = map.get_value(&key_to_value(&k)).ok().flatten().map(|v| render(&v));
                assert_eq!(by_value, want, "step {step}");
                assert_eq!(set.contains_value(&key_to_value(&k)), Ok(set.contains(&k)), "step {step}");
            }
        }
        assert_eq!(map.len(), model.len());
    }
    for (e, (k, n)) in map.entries().zip(&model) {
        assert!(render(&key_to_value(&e.key)) == render(&key_to_value(k)) && render(&e.value) == n.to_string());
    }
    // NaN elements equal nothing, not even themselves.
    let nans = set.entries().filter(|e| matches!(e.key, Key::Float(x) if x.is_nan())).count();
    let (union, inter, diff) = (set.union(&set), set.intersection(&set), set.difference(&set));
    assert_eq!(union.len(), set.len() + nans);
    assert_eq!(diff.len(), nans);
    assert_eq!(inter.len() + diff.len(), set.len());
}

// Removing leaves the others in insertion order, whatever the size and
// however many removals came before (the removed places are reused only by
// later insertions, at the end).
#[test]
fn removals_keep_insertion_order_at_every_size() {
    for size in [3i64, 9, 40, 1000] {
        let mut map = OrderedMap::new();
        let mut set = OrderedSet::new();
        for i in 0..size {
            map.insert(Key::Int(i), Value::Int(i * 10));
            set.add(Key::Int(i));
        }
        // Every element but the last two goes, then the first comes back.
        for i in 0..size - 2 {
            assert_eq!(map.remove(&Key::Int(i)).map(|v| render(&v)), Some((i * 10).to_string()), "size {size}");
            assert!(set.remove(&Key::Int(i)), "size {size}");
            assert!(!set.remove(&Key::Int(i)) && map.remove(&Key::Int(i)).is_none(), "size {size}: removed twice");
        }
        map.insert(Key::Int(0), Value::Int(-1));
        set.add(Key::Int(0));
        map.insert(Key::Int(size - 1), Value::Int(7));
        let want = vec![size - 2, size - 1, 0];
        let keys: Vec<String> = map.keys().iter().map(render).collect();
        assert_eq!(keys, want.iter().map(i64::to_string).collect::<Vec<_>>(), "size {size}");
        assert_eq!(render(&Value::map(map)), format!("Map{{{}: {}, {}: 7, 0: -1}}", size - 2, (size - 2) * 10, size - 1), "size {size}");
        let items: Vec<String> = set.items().iter().map(render).collect();
        assert_eq!(items, want.iter().map(i64::to_string).collect::<Vec<_>>(), "size {size}");
        assert_eq!(set.len(), 3);
        for i in 1..size - 2 {
            assert!(!set.contains(&Key::Int(i)), "size {size}: {i} stays removed");
        }
    }
}

// Int keys are indexed by their value while they lie close together, and by
// hash once they spread out or another kind joins them; every pattern of
// additions, removals and lookups answers as the plain list does.
#[test]
fn int_keys_answer_as_a_list_whether_dense_sparse_or_mixed() {
    let near_min = |n: i64| i64::MIN + n;
    let cases: Vec<(&str, Vec<Key>)> = vec![
        ("ascending", (0..300).map(Key::Int).collect()),
        ("descending through zero", (-150..150).rev().map(Key::Int).collect()),
        ("both ends of the ints", (0..40).flat_map(|n| [Key::Int(i64::MAX - n), Key::Int(near_min(n))]).collect()),
        ("dense, then one far away", (0..100).map(Key::Int).chain([Key::Int(1 << 40)]).chain((100..150).map(Key::Int)).collect()),
        ("sparse, then filled in", (0..40).map(|n| Key::Int(n * 1000)).chain((0..2000).map(|n| Key::Int(n * 20))).collect()),
        ("ints, then a string", (0..60).map(Key::Int).chain([Key::Str(Rc::new("60".to_owned()))]).chain((60..90).map(Key::Int)).collect()),
        ("ints beside floats of equal value", (0..30).flat_map(|n| [Key::Int(n), Key::Float(n as f64)]).collect()),
    ];
    for (name, keys) in cases {
        let mut set = OrderedSet::new();
        let mut map = OrderedMap::new();
        let mut model: Vec<Key> = Vec::new();
        let holds = |model: &Vec<Key>, k: &Key| model.iter().any(|m| keys_equal(m, k));
        let check = |set: &OrderedSet, map: &OrderedMap, model: &Vec<Key>, step: &str| {
            let items: Vec<String> = set.items().iter().map(render).collect();
            let want: Vec<String> = model.iter().map(|k| render(&key_to_value(k))).collect();
            assert_eq!(items, want, "{name}: {step}");
            assert_eq!(map.keys().iter().map(render).collect::<Vec<_>>(), want, "{name}: {step}");
            for k in keys.iter().chain([&Key::Int(-1), &Key::Int(1 << 20), &Key::Int(i64::MIN)]) {
                assert_eq!(set.contains(k), holds(model, k), "{name}: {step}: contains {k:?}");
                assert_eq!(set.contains_value(&key_to_value(k)), Ok(holds(model, k)), "{name}: {step}: {k:?} by value");
                let want = holds(model, k).then(|| render(&key_to_value(k)));
                assert_eq!(map.get_value(&key_to_value(k)).ok().flatten().map(|v| render(&v)), want, "{name}: {step}: get {k:?}");
            }
        };
        for k in &keys {
            assert_eq!(set.add(k.clone()), !holds(&model, k), "{name}: add {k:?}");
            map.insert(k.clone(), key_to_value(k));
            if !holds(&model, k) {
                model.push(k.clone());
            }
        }
        check(&set, &map, &model, "added");
        // Every third key goes, then the first of them comes back at the end.
        for k in keys.iter().step_by(3) {
            assert_eq!(set.remove(k), holds(&model, k), "{name}: remove {k:?}");
            map.remove(k);
            model.retain(|m| !keys_equal(m, k));
        }
        check(&set, &map, &model, "removed");
        set.add(keys[0].clone());
        map.insert(keys[0].clone(), key_to_value(&keys[0]));
        model.push(keys[0].clone());
        check(&set, &map, &model, "added back");
    }
}

// A method looked up again answers as it did the first time, whatever was
// looked up in between: spellings of one length that differ in one byte,
// at either end, and spellings too long to be kept.
#[test]
fn a_method_lookup_answers_alike_whatever_came_before() {
    let receivers = [Value::array(vec![]), Value::str("s"), Value::Int(1), Value::set(OrderedSet::new())];
    let names = [
        "push", "pusH", "Push", "", "x", "pop", "contains", "containsKey", "contains_", "startsWith", "startsWitH",
        "lastIndexOf", "lastIndexOF", "abcdefgh", "abcdefghabcdefgh", "abcdefghabcdefgi", "abcdefghabcdefghX",
    ];
    let fresh: Vec<Vec<Option<PlainMethod>>> =
        receivers.iter().map(|r| names.iter().map(|n| dispatched_method(r, n)).collect()).collect();
    for (r, recv) in receivers.iter().enumerate() {
        for (n, name) in names.iter().enumerate() {
            for (r2, recv2) in receivers.iter().enumerate() {
                for (n2, name2) in names.iter().enumerate() {
                    assert_eq!(dispatched_method(recv2, name2), fresh[r2][n2]);
                    assert_eq!(dispatched_method(recv, name), fresh[r][n], "{name:?} on {} after {name2:?}", recv.kind());
                }
            }
        }
    }
    // Runs of lookups longer than the slots, over and over.
    for round in 0..3 {
        for (i, name) in names.iter().enumerate().cycle().skip(round).take(5 * names.len()) {
            let r = (i + round) % receivers.len();
            assert_eq!(dispatched_method(&receivers[r], name), fresh[r][i], "{name:?} on {}", receivers[r].kind());
        }
    }
    assert_eq!(fresh[0][0].map(|m| (m.kind, m.mutates)), Some((Builtin::ArrPush, true)));
    assert_eq!((fresh[0][1], fresh[1][0], fresh[0][16]), (None, None, None));
    assert_eq!(fresh[3][6].map(|m| (m.kind, m.mutates)), Some((Builtin::SetContains, false)));
    assert!(fresh[1][9].is_some() && fresh[1][11].is_some() && fresh[1][10].is_none() && fresh[1][12].is_none());
}

#[test]
fn values_take_the_shapes_generated_code_writes_and_matches() {
    // Construction as generated text writes it.
    let e = Value::Enum {
        enum_id: Rc::from("Color"),
        method_identity: Some(Rc::from("main::Color")),
        variant: Rc::from("Rgb"),
        variant_index: 1,
        payloads: Rc::from(vec![Value::Int(1)]),
    };
    let unit_variant = Value::Enum {
        enum_id: Rc::from("Color"),
        method_identity: None,
        variant: Rc::from("Red"),
        variant_index: 0,
        payloads: Rc::from([] as [Value; 0]),
    };
    let some = Value::Some(Rc::new(Value::Int(2)));
    let composed = Value::Composed(Rc::new((Value::builtin(Builtin::ToInt), Value::builtin(Builtin::ToFloat))));
    let free = Value::Builtin { kind: Builtin::ToInt, recv: None };
    let record = Value::record([("b".to_string(), Value::Int(2)), ("a".to_string(), Value::Int(1))]);
    let empty = Value::record([]);
    let nominal = Value::nominal_record_with_method_identity("P", Some("m::P"), vec![(Rc::from("x"), Value::Int(3))]);
    let newtype = Value::newtype("Meters", Value::Float(1.5));
    assert_eq!(
        [&e, &unit_variant, &some, &composed, &free, &record, &nominal, &newtype].map(render),
        ["Color.Rgb(1)", "Color.Red", "Some(2)", "<function>", "<function>", "{ a: 1, b: 2 }", "P { x: 3 }", "Meters(1.5)"]
    );
    assert!(matches!(&empty, Value::Record(r) if r.is_empty()));
    // Patterns as generated text matches them.
    let is_rgb = match &e {
        Value::Enum { enum_id, variant, payloads, .. } if ["Color"].contains(&enum_id.as_ref()) && variant.as_ref() == "Rgb" => {
            matches!(payloads[0], Value::Int(1))
        }
        _ => false,
    };
    assert!(is_rgb);
    let Value::Record(map) = &record else { panic!("not a record") };
    assert!(map.contains_key("a") && !map.contains_key("c") && map.len() == 2);
    assert!(matches!(map["b"], Value::Int(2)) && map.get("c").is_none());
    let x_is_3 = match &nominal {
        Value::NominalRecord { record_id, fields: f, .. } if record_id.as_ref() == "P" => {
            f.iter().find(|(n, _)| n.as_ref() == "x").map(|(_, v)| matches!(v, Value::Int(3))).unwrap_or(false)
        }
        _ => false,
    };
    assert!(x_is_3 && nominal.method_dispatch_id() == Some("m::P") && nominal.nominal_field("x").is_some());
    let is_meters = match &newtype {
        Value::Newtype { newtype_id, inner, .. } if newtype_id.as_ref() == "Meters" => {
            let v: &Value = inner;
            matches!(v, Value::Float(_))
        }
        _ => false,
    };
    assert!(is_meters);
    // A value releases what it holds itself, so owned values are taken apart
    // by reference and the parts shared.
    let taken = match Value::err(Value::str("e")) {
        Value::Err(ref e) => Value::Err(e.clone()),
        other => other,
    };
    assert_eq!(render(&taken), "Err(e)");
    if let Value::Some(inner) = &some {
        assert!(matches!((**inner).clone(), Value::Int(2)));
    }
    assert_eq!(Value::str(String::from("owned")).kind(), Value::str("borrowed").kind());
}

#[test]
fn a_collection_passed_to_its_own_method_meets_no_held_borrow() {
    let call = |recv: &Value, name: &str, args: Vec<Value>| call_method(recv.clone(), name, args, SPAN, SPAN);
    let xs = Value::array(vec![Value::Int(1)]);
    assert!(matches!(call(&xs, "push", vec![xs.clone()]), Ok(Value::Unit)));
    // The array now holds itself: comparing it with itself exhausts the
    // structural budget instead of borrowing the cell it is writing.
    let found = call(&xs, "indexOf", vec![xs.clone()]);
    assert!(matches!(found, Ok(Value::Some(_)) | Err(_)), "{found:?}");
    assert!(matches!(call(&xs, "insert", vec![Value::Int(0), xs.clone()]), Ok(Value::Unit)));
    if let Value::Array(a) = &xs {
        assert_eq!(a.borrow().len(), 3);
        a.borrow_mut().clear();
    }
    let s = builtin_set_of(vec![Value::Int(1), Value::Int(2)], SPAN).expect("a set of ints");
    let union = call(&s, "union", vec![s.clone()]).expect("a set with itself");
    assert_eq!(render(&union), render(&s));
    let m = builtin_map_new();
    assert!(call(&m, "insert", vec![Value::Int(1), m.clone()]).is_ok());
    assert!(matches!(call(&m, "getOr", vec![Value::Int(1), m.clone()]), Ok(Value::Map(_))));
    if let Value::Map(inner) = &m {
        inner.borrow_mut().clear();
    }
}

#[test]
fn counts_and_indexes_at_the_ends_of_the_int_range_never_overflow() {
    let xs = Value::array(vec![Value::Int(1), Value::Int(2)]);
    for (i, want) in [(i64::MIN, "None"), (i64::MAX, "None"), (-1, "None"), (1, "Some(2)")] {
        assert_eq!(render(&call_method(xs.clone(), "get", vec![Value::Int(i)], SPAN, SPAN).unwrap()), want);
    }
    let sliced = call_method(xs.clone(), "slice", vec![Value::Int(i64::MIN), Value::Int(i64::MAX)], SPAN, SPAN);
    assert_eq!(render(&sliced.unwrap()), "[1, 2]");
    let e = call_method(xs, "insert", vec![Value::Int(i64::MIN), Value::Unit], SPAN, SPAN).unwrap_err();
    assert_eq!(e.code, codes::FAULT_INDEX);
    let r = make_range(Value::Int(i64::MIN), Value::Int(i64::MAX), true, Some(Value::Int(i64::MAX)), SPAN).unwrap();
    assert_eq!(range_items(&r, SPAN).map(|v| v.len()).ok(), Some(3));
}

/// A host whose input cannot be read.
struct NoInputHost(MinimalHost);

impl Host for NoInputHost {
    fn print(&self, line: &str) {
        self.0.print(line);
    }
    fn open(&self, path: &str) -> Result<ResourceId, String> {
        self.0.open(path)
    }
    fn read(&self, handle: ResourceId) -> Result<String, String> {
        self.0.read(handle)
    }
    fn write(&self, handle: ResourceId, s: &str) -> Result<(), String> {
        self.0.write(handle, s)
    }
    fn close(&self, handle: ResourceId) {
        self.0.close(handle);
    }
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _rendered: &str) {}
    fn input(&self) -> Result<String, String> {
        Err("input is not valid UTF-8".to_owned())
    }
}

#[test]
fn an_input_the_host_cannot_read_stops_the_run_with_the_hosts_words() {
    let e = builtin_input(&NoInputHost(MinimalHost::default()), SPAN).expect_err("the host refused");
    assert_eq!((e.code, e.message.as_str(), e.span), (codes::GUARD_UNIMPLEMENTED, "input is not valid UTF-8", SPAN));
    assert!(matches!(builtin_input(&MinimalHost::default(), SPAN), Ok(Value::Str(ref t)) if t.is_empty()));
}

#[test]
fn growth_the_allocator_refuses_is_the_out_of_memory_stop() {
    // More than a list can hold at all (a capacity overflow), and more than
    // any machine holds (an allocation the allocator refuses): both are out
    // of memory, and what was being grown stays as it was.
    let huge = [usize::MAX, isize::MAX as usize / std::mem::size_of::<Value>()];
    let mut items = vec![Value::Int(1)];
    for n in huge {
        assert_eq!(grow_reserve(&mut items, n), Err(OutOfMemory), "{n}");
        assert_eq!(vec_with_capacity::<Value>(n).err(), Some(OutOfMemory), "{n}");
        assert_eq!(text_with_capacity(n).err(), Some(OutOfMemory), "{n}");
    }
    assert_eq!((items.len(), render(&items[0]).as_str()), (1, "1"));
    assert_eq!(vec_filled(usize::MAX, 0u32).err(), Some(OutOfMemory));

    // What the refusal becomes: no fault, no guard, nowhere in the source;
    // a refused key insert says the same; the Web ABI hands it back as a
    // faulted result.
    let stop = RtError::from(OutOfMemory);
    assert_eq!(stop, out_of_memory());
    assert_eq!((stop.code, stop.message.as_str(), stop.span), (codes::OUT_OF_MEMORY, "out of memory", Span::default()));
    assert!(stop.is_out_of_memory() && !stop.is_fault() && !stop.code.starts_with("QRN"));
    assert!(!fault(codes::GUARD_UNIMPLEMENTED, "out of memory", SPAN).is_out_of_memory());
    assert_eq!(cmp_guard(CmpError::from(OutOfMemory), SPAN), stop);
    assert_eq!(
        canonical_abi_faulted(&stop),
        r#"{"status":"fault","code":"out-of-memory","message":"out of memory","span":{"file":0,"lo":0,"hi":0}}"#
    );
}

#[test]
fn fallible_growth_grows_as_the_standard_growth_does() {
    // The same capacities after every append as `push` and `push_str`, so
    // growing through the helpers is never sooner, later or larger: below
    // the size reserved the plain way and past it.
    let (mut mine, mut std_items) = (Vec::new(), Vec::new());
    let (mut text, mut std_text) = (String::new(), String::new());
    for i in 0..20_000u64 {
        grow_push(&mut mine, i).expect("room");
        std_items.push(i);
        let piece = "x".repeat(i as usize % 13);
        grow_push_str(&mut text, &piece).expect("room");
        std_text.push_str(&piece);
        assert_eq!((mine.capacity(), text.capacity()), (std_items.capacity(), std_text.capacity()), "{i}");
    }
    assert_eq!((mine, text), (std_items, std_text));
    let mut at = vec![1, 3];
    grow_insert(&mut at, 1, 2).expect("room");
    assert_eq!(at, [1, 2, 3]);
    assert_eq!(vec_collect("a,b,,c".split(',')).expect("room"), ["a", "b", "", "c"]);
    assert_eq!(vec_copy(&at[1..]).expect("room"), [2, 3]);

    // Maps and sets grown through their fallible inserts keep every rule of
    // the plain ones: a repeated key replaces in place or is refused, and
    // lookups past the scan limit find every entry.
    let (mut map, mut set) = (OrderedMap::new(), OrderedSet::new());
    for i in 0..100 {
        map.grow_insert(Key::Int(i % 50), Value::Int(i)).expect("room");
        assert_eq!(set.grow_add(Key::Int(i % 50)), Ok(i < 50));
        assert_eq!(map.grow_insert_new(Key::Int(i), Value::Int(-1)), Ok(i >= 50));
    }
    assert_eq!((map.len(), set.len()), (100, 50));
    assert!((0..50).all(|i| map.get(&Key::Int(i)).is_some_and(|v| render(&v) == (i + 50).to_string())));
    assert!((50..100).all(|i| map.get(&Key::Int(i)).is_some_and(|v| render(&v) == "-1")));
    assert!((0..50).all(|i| set.contains(&Key::Int(i))));
}
