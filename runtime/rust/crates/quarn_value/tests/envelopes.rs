// Typed decoding, the value envelope and extern replay where one vector row
// cannot show the point: options nested in options, defaults that must not
// be shared, canonical number texts that Rust's own parsers would take,
// stores that must stay as they were, replay answers a program changes, the
// stop an extern function raises, and hostile nesting on a small stack.
use quarn_value::*;
use std::rc::Rc;

const SPAN: Span = Span::new(FileId(1), 2, 3);

fn on_small_stack<T: Send + 'static>(f: impl FnOnce() -> T + Send + 'static) -> T {
    std::thread::Builder::new().stack_size(2 << 20).spawn(f).expect("spawn").join().expect("no panic")
}

fn decoded(text: &str, schema: &Schema) -> Result<Value, String> {
    match builtin_json_parse_as(Value::str(text), schema, SPAN).expect("a string argument") {
        Value::Ok(v) => Ok((*v).clone()),
        Value::Err(e) => Err(render(&e)),
        other => panic!("not a result: {}", render(&other)),
    }
}

fn shown(r: Result<Value, String>) -> String {
    match r {
        Ok(v) => render(&v),
        Err(e) => format!("err {e}"),
    }
}

fn option(s: Schema) -> Schema {
    Schema::Option(Rc::new(s))
}

#[test]
fn null_is_none_at_the_option_it_meets_and_integral_numbers_are_ints() {
    let twice = option(option(Schema::Int));
    let cases: [(&str, &Schema, &str); 8] = [
        ("null", &twice, "None"),
        ("5", &twice, "Some(Some(5))"),
        ("5.0", &Schema::Int, "5"),
        ("5e0", &Schema::Int, "5"),
        ("-0", &Schema::Int, "0"),
        ("5.5", &Schema::Int, "err $: expected an integer, found a non-integer number"),
        ("9223372036854775808", &Schema::Int, "err $: expected an integer, found a non-integer number"),
        ("[null,1]", &Schema::Array(Rc::new(option(Schema::Int))), "[None, Some(1)]"),
    ];
    for (text, schema, want) in cases {
        assert_eq!(shown(decoded(text, schema)), want, "{text}");
    }
}

#[test]
fn every_absent_field_gets_its_own_copy_of_the_default() {
    let schema = Schema::Record {
        record_id: Id::from("P"),
        method_identity: Some(Id::from("P#impl")),
        fields: vec![SchemaField {
            name: Id::from("xs"),
            schema: Rc::new(Schema::Array(Rc::new(Schema::Int))),
            default: Some(Value::array(vec![Value::Int(1)])),
        }],
    };
    let first = decoded("{}", &schema).unwrap();
    let second = decoded("{}", &schema).unwrap();
    assert_eq!(first.method_dispatch_id(), Some("P#impl"));
    let (Some(Value::Array(a)), Some(Value::Array(b))) = (first.nominal_field("xs"), second.nominal_field("xs")) else {
        panic!("array fields")
    };
    a.borrow_mut().push(Value::Int(2));
    assert_eq!(b.borrow().len(), 1);
    let Schema::Record { fields, .. } = &schema else { unreachable!() };
    let Some(Value::Array(default)) = &fields[0].default else { unreachable!() };
    assert_eq!(default.borrow().len(), 1, "the schema's default is untouched");
}

#[test]
fn envelope_numbers_have_one_text() {
    let int = |t: &str| canonical_abi_decode(&format!(r#"{{"$":"int","value":"{t}"}}"#)).map(|v| render(&v));
    assert_eq!(int("-9223372036854775808"), Ok("-9223372036854775808".to_owned()));
    for t in ["+1", "01", "-0", "00"] {
        assert_eq!(int(t), Err("ABI_INT: $.value is not canonical decimal".to_owned()), "{t}");
    }
    for t in ["", "-", "1 ", "9223372036854775808", "1e3", "+-1"] {
        assert_eq!(int(t), Err("ABI_INT: $.value is not an i64 decimal string".to_owned()), "{t:?}");
    }
    assert_eq!(parse_abi_u32_string("4294967295", "$.index"), Ok(u32::MAX));
    assert_eq!(parse_abi_u32_string("+1", "$.index"), Err("ABI_U32: $.index is not canonical decimal".to_owned()));
    assert_eq!(parse_abi_u32_string("01", "$.index"), Err("ABI_U32: $.index is not canonical decimal".to_owned()));
    for t in ["4294967296", "-1", "", "+"] {
        assert_eq!(parse_abi_u32_string(t, "$.index"), Err("ABI_U32: $.index is not a u32 decimal string".to_owned()));
    }
}

const TWICE: &str = r#"{"module":"m","function":"twice","args":[{"$":"int","value":"21"}],"result":{"$":"some","value":{"$":"array","items":[{"$":"int","value":"42"}]}}}"#;

#[test]
fn a_failed_merge_keeps_the_rows_and_a_failed_policy_list_keeps_the_policies() {
    let mut store = ExternReplayStore::parse_jsonl(TWICE).unwrap();
    let copy = store.clone();
    let bad = format!("{}\n\nnot json", TWICE.replace("\"21\"", "\"22\""));
    assert_eq!(
        store.merge_jsonl(&bad),
        Err("extern replay line 3: invalid JSON at line 1, column 3: invalid literal, expected `null`".to_owned())
    );
    assert_eq!(store.row_count(), 1);
    assert_eq!(store.merge_jsonl(TWICE).unwrap_err().split(':').next(), Some("extern replay line 1"));
    store.merge_jsonl(&TWICE.replace("\"21\"", "\"22\"")).unwrap();
    assert_eq!((store.row_count(), copy.row_count()), (2, 1), "a copy keeps the rows it had");
    let replay = ExternSandboxPolicy::new("m", ExternSandboxKind::Replay, None, None, None);
    let wasm = ExternSandboxPolicy::new("w", ExternSandboxKind::Wasm, None, None, None);
    store.set_policies(std::slice::from_ref(&replay)).unwrap();
    assert!(store.set_policies(&[replay.clone(), wasm]).is_err());
    assert_eq!(store.sandbox_policy("m"), Some(replay));
}

#[test]
fn replay_answers_are_fresh_and_checked_in_order() {
    // Fuel: the call, the argument, Some, the array and its element.
    let policy = |fuel, memory| ExternSandboxPolicy::new("m", ExternSandboxKind::Replay, None, fuel, memory);
    let store = ExternReplayStore::parse_jsonl_with_policies(TWICE, &[policy(Some(5), None)]).unwrap();
    let answer = store.call("m", "twice", &[Value::Int(21)]).unwrap();
    let Value::Some(inner) = &answer else { panic!("an option") };
    let Value::Array(cell) = &**inner else { panic!("an array") };
    cell.borrow_mut().clear();
    assert_eq!(render(&store.call("m", "twice", &[Value::Int(21)]).unwrap()), "Some([42])");
    let refusal = |fuel, memory, args: &[Value]| {
        ExternReplayStore::parse_jsonl_with_policies(TWICE, &[policy(fuel, memory)]).unwrap().call("m", "twice", args)
    };
    let float = [Value::Float(1.0)];
    let other = ExternReplayStore::parse_jsonl_with_policies(TWICE, &[]).unwrap();
    assert_eq!(other.call("m", "twice", &float).unwrap_err(), "extern sandbox policy for `m` is not available");
    assert!(refusal(Some(0), Some(0), &float).unwrap_err().starts_with("ABI_UNSUPPORTED: $[0]"));
    assert!(refusal(Some(0), Some(0), &[Value::Int(1)]).unwrap_err().starts_with("extern replay has no row"));
    assert!(refusal(Some(4), Some(0), &[Value::Int(21)]).unwrap_err().starts_with("extern replay fuel limit"));
    assert!(refusal(None, Some(0), &[Value::Int(21)]).unwrap_err().starts_with("extern replay memory_bytes limit"));
}

struct Replaying(ExternReplayStore);

impl Host for Replaying {
    fn print(&self, _: &str) {}
    fn open(&self, _: &str) -> Result<ResourceId, String> {
        Err(String::new())
    }
    fn read(&self, _: ResourceId) -> Result<String, String> {
        Err(String::new())
    }
    fn write(&self, _: ResourceId, _: &str) -> Result<(), String> {
        Err(String::new())
    }
    fn close(&self, _: ResourceId) {}
    fn now_millis(&self) -> u64 {
        0
    }
    fn defer_error(&self, _: &str) {}
    fn extern_call(&self, module: &str, function: &str, args: Vec<Value>) -> Result<Value, String> {
        self.0.call(module, function, &args)
    }
}

#[test]
fn an_extern_function_calls_through_the_host_and_stops_at_its_declaration() {
    let declared = Span::new(FileId(4), 40, 60);
    let f = ExternFunction::new("m", "twice", &["n"], declared);
    let Value::Closure(call) = &f else { panic!("a function value") };
    assert_eq!((call.name(), call.arity(), call.param_name(0), call.param_name(1)), (Some("twice"), 1, Some("n"), None));
    assert_eq!(render(&f), "<function twice>");
    let extern_fn = call.as_any().downcast_ref::<ExternFunction>().expect("recognisable");
    let host = Replaying(ExternReplayStore::parse_jsonl(TWICE).unwrap());
    assert_eq!(render(&extern_fn.call_host(&host, vec![Value::Int(21)]).unwrap()), "Some([42])");
    let stop = extern_fn.call_host(&host, vec![Value::Int(2)]).unwrap_err();
    assert_eq!((stop.code, stop.span), ("QRN5032", declared));
    assert_eq!(stop.message, r#"extern replay has no row for `m.twice` with canonical ABI args `[{"$":"int","value":"2"}]`"#);
}

#[test]
fn hostile_nesting_ends_in_messages_on_a_small_stack() {
    on_small_stack(|| {
        let mut deep = Value::Int(1);
        for _ in 0..200 {
            deep = Value::array(vec![deep]);
        }
        assert!(canonical_abi_encode(&deep).unwrap_err().starts_with("ABI_LIMIT: $.items[0]"));
        assert!(json_stringify(&deep).unwrap_err().starts_with("JSON_LIMIT: $[0][0]"));
        // Wrappers keep their wrapper's depth and cost no native recursion.
        let mut wrapped = Value::Int(1);
        for _ in 0..100_000 {
            wrapped = Value::newtype("N", wrapped);
        }
        assert_eq!(json_stringify(&wrapped), Ok("1".to_owned()));
        let text = format!("{}{}", r#"{"$":"some","value":"#.repeat(127), r#"{"$":"none"}"#) + &"}".repeat(127);
        assert!(canonical_abi_decode(&text).is_ok());
        let deeper = format!("{}{}", r#"{"$":"some","value":"#.repeat(128), r#"{"$":"none"}"#) + &"}".repeat(128);
        assert!(canonical_abi_decode(&deeper).unwrap_err().starts_with("ABI_"));
    });
}
