// Typed decoding, the value envelope and extern replay where one vector row
// cannot show the point: options nested in options, defaults that must not
// be shared, canonical number texts that Rust's own parsers would take,
// stores that must stay as they were, replay answers a program changes, the
// stop an extern function raises, hostile nesting on a small stack, and the
// records a generated HTTP service hands its handler and takes back.
use quarn_value::*;
use std::rc::Rc;

const SPAN: Span = Span::new(FileId(1), 2, 3);

fn on_small_stack<T: Send + 'static>(f: impl FnOnce() -> T + Send + 'static) -> T {
    std::thread::Builder::new().stack_size(2 << 20).spawn(f).expect("spawn").join().expect("no panic")
}

fn decoded(text: &str, schema: &Schema) -> Result<Value, String> {
    match builtin_json_parse_as(Value::str(text), schema, SPAN).expect("a string argument") {
        Value::Ok(ref v) => Ok((**v).clone()),
        Value::Err(ref e) => Err(render(e)),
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

// ---- A generated service's boundary: requests as the handler's
// `HttpRequest` record, and the handler's `HttpResponse` record checked in
// order, each refusal with its message.

fn request(authority: &str, target: &str, headers: &[(&str, &[u8])]) -> Result<Value, String> {
    let headers: Vec<(String, Vec<u8>)> = headers.iter().map(|(n, v)| (n.to_string(), v.to_vec())).collect();
    service_request_value("POST", authority, target, &headers, b"body")
}

#[test]
fn a_request_becomes_the_record_with_its_headers_grouped_by_name_in_byte_order() {
    let value = request(
        "Example.com:8080",
        "/a/b?x=1&y=%20",
        &[("x-a", b"1"), ("host", b"Example.com:8080"), ("X-A", b"2"), ("accept", b"*/*"), ("x-a", b"")],
    )
    .unwrap();
    assert!(value.is_nominal_record("HttpRequest"));
    assert_eq!(render(value.nominal_field("method").unwrap()), "POST");
    let Some(Value::Url(url)) = value.nominal_field("url") else { panic!("no URL") };
    assert_eq!(url.canonical, "http://example.com:8080/a/b?x=1&y=%20");
    assert_eq!(url.path, "/a/b");
    assert_eq!(url.query, [("x".to_string(), "1".to_string()), ("y".to_string(), " ".to_string())]);
    assert_eq!(
        render(value.nominal_field("headers").unwrap()),
        "Map{accept: [*/*], host: [Example.com:8080], x-a: [1, 2, ]}"
    );
    let Some(Value::Bytes(body)) = value.nominal_field("body") else { panic!("no body") };
    assert_eq!(&body[..], b"body");
    // The fields in declaration order.
    let Value::NominalRecord { fields, .. } = &value else { unreachable!() };
    let names: Vec<&str> = fields.iter().map(|(n, _)| &**n).collect();
    assert_eq!(names, ["method", "url", "headers", "body"]);
}

#[test]
fn requests_the_handler_cannot_receive_are_refused() {
    let cases: &[(&str, &str, &[(&str, &[u8])], &str)] = &[
        ("h", "/", &[("x-bad", b"caf\xe9")], "request header `x-bad` is not UTF-8"),
        ("user@h", "/", &[], "invalid request URL: URL.parse: authority must contain a host and no userinfo"),
        (":80", "/", &[], "invalid request URL: URL.parse: host is empty"),
        ("h:http", "/", &[], "invalid request URL: URL.parse: invalid port"),
        ("h", "/?bad=%zz", &[], "invalid request URL: URL.parse: invalid percent escape"),
    ];
    for (authority, target, headers, message) in cases {
        assert_eq!(request(authority, target, headers).err().as_deref(), Some(*message), "{authority}{target}");
    }
}

fn response(fields: Vec<(&str, Value)>) -> Value {
    Value::nominal_record("HttpResponse", fields.into_iter().map(|(n, v)| (Id::from(n), v)).collect())
}

fn map(entries: Vec<(Key, Value)>) -> Value {
    let mut m = OrderedMap::new();
    for (k, v) in entries {
        m.insert(k, v);
    }
    Value::map(m)
}

fn texts(items: &[&str]) -> Value {
    Value::array(items.iter().map(|t| Value::str(*t)).collect())
}

fn key(name: &str) -> Key {
    Key::Str(std::rc::Rc::new(name.to_string()))
}

#[test]
fn a_response_gives_its_fields_in_map_then_array_order() {
    let headers = map(vec![(key("x-b"), texts(&["2", "3"])), (key("content-type"), texts(&["text/plain"])), (key("x-none"), texts(&[]))]);
    let value = response(vec![("status", Value::Int(201)), ("headers", headers), ("body", Value::bytes(b"12345".to_vec()))]);
    let got = service_response_value(&value, 5).unwrap();
    assert_eq!(got.status, 201);
    let fields: Vec<(&str, &[u8])> = got.headers.iter().map(|(n, v)| (n.as_str(), v.as_slice())).collect();
    assert_eq!(fields, [("x-b", &b"2"[..]), ("x-b", b"3"), ("content-type", b"text/plain")]);
    assert_eq!(got.body, b"12345");
}

#[test]
fn responses_are_checked_in_order_each_refusal_with_its_message() {
    let ok_headers = || map(vec![(key("a"), texts(&["b"]))]);
    let body = || Value::bytes(b"abc".to_vec());
    let with = |status: Value, headers: Option<Value>, body: Value| {
        let mut fields = vec![("status", status)];
        if let Some(h) = headers {
            fields.push(("headers", h));
        }
        fields.push(("body", body));
        response(fields)
    };
    let cases: Vec<(&str, Value, &str)> = vec![
        ("a string", Value::str("ok"), "handler did not return HttpResponse"),
        ("a structural record", Value::record(vec![("status".to_string(), Value::Int(200))]), "handler did not return HttpResponse"),
        (
            "another record",
            Value::nominal_record("std.http.HttpResponse", vec![(Id::from("status"), Value::Int(200))]),
            "handler returned a different nominal record",
        ),
        ("status 99", with(Value::Int(99), Some(ok_headers()), body()), "HttpResponse.status must be in 100..=599"),
        ("status 600", with(Value::Int(600), Some(ok_headers()), body()), "HttpResponse.status must be in 100..=599"),
        ("a status text", with(Value::str("200"), Some(ok_headers()), body()), "HttpResponse.status must be in 100..=599"),
        ("no headers", with(Value::Int(200), None, body()), "HttpResponse.headers is missing"),
        ("headers an array", with(Value::Int(200), Some(texts(&["a"])), body()), "HttpResponse.headers must be Map<string, Array<string>>"),
        (
            "an int name",
            with(Value::Int(200), Some(map(vec![(key("a"), texts(&["b"])), (Key::Int(1), texts(&["c"]))])), body()),
            "HttpResponse header name must be string",
        ),
        (
            "a single value",
            with(Value::Int(200), Some(map(vec![(key("a"), Value::str("b"))])), body()),
            "HttpResponse header values must be Array<string>",
        ),
        (
            "an array of ints",
            with(Value::Int(200), Some(map(vec![(key("a"), Value::array(vec![Value::str("b"), Value::Int(2)]))])), body()),
            "HttpResponse header value must be string",
        ),
        ("a text body", with(Value::Int(200), Some(ok_headers()), Value::str("abc")), "HttpResponse.body must be Bytes"),
        ("a body past the limit", with(Value::Int(200), Some(ok_headers()), Value::bytes(b"abcd".to_vec())), "HttpResponse.body exceeds max-body-bytes"),
        // Status is checked before headers, headers before the body.
        ("everything wrong", with(Value::Int(0), Some(texts(&[])), Value::Int(1)), "HttpResponse.status must be in 100..=599"),
    ];
    for (name, value, message) in cases {
        assert_eq!(service_response_value(&value, 3).err().as_deref(), Some(message), "{name}");
    }
    // The limit is the one given: the same body passes a larger one.
    assert!(service_response_value(&with(Value::Int(100), Some(ok_headers()), Value::bytes(b"abcd".to_vec())), 4).is_ok());
}
