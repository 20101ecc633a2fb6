// The data-format readers where one vector row cannot show the point: exact
// integers at the ends of their grammar, positions after tabs, carriage
// returns and wide scalars, duplicate keys in large objects, sub-trees shared
// with their receiver, and hostile nesting on a small native stack.
use quarn_value::*;
use std::rc::Rc;

const SPAN: Span = Span::new(FileId(1), 2, 3);

/// Runs `f` on a thread with a 2 MiB stack, as small as a program's main
/// thread may be.
fn on_small_stack<T: Send + 'static>(f: impl FnOnce() -> T + Send + 'static) -> T {
    std::thread::Builder::new().stack_size(2 << 20).spawn(f).expect("spawn").join().expect("no panic")
}

fn parse_error(text: &str) -> (String, u32, u32) {
    let e = json_parse(text).expect_err(text);
    (e.message, e.line, e.column)
}

#[test]
fn exact_integers_are_decided_on_the_text() {
    let zero_huge = format!("0e{}", i128::MAX);
    let cases: [(&str, Option<i64>); 14] = [
        ("1e10", Some(10_000_000_000)),
        ("1.0", Some(1)),
        ("100e-2", Some(1)),
        ("1.5", None),
        ("-0", Some(0)),
        ("0.0e5", Some(0)),
        ("9223372036854775807", Some(i64::MAX)),
        ("9223372036854775808", None),
        ("-9223372036854775808", Some(i64::MIN)),
        ("1e19", None),
        ("0e9999999999999999999999999999999999999999", None),
        (&zero_huge, Some(0)),
        ("1e-99999999999999999999999999999999999999", None),
        ("12.50e1", Some(125)),
    ];
    for (text, want) in cases {
        assert_eq!(json_exact_int(text), want, "{text}");
    }
}

#[test]
fn positions_count_scalars_and_only_line_feeds_start_lines() {
    let cases: [(&str, (&str, u32, u32)); 6] = [
        ("\t\r1 x", ("unexpected trailing characters after JSON value", 1, 5)),
        ("\"é\u{1F600}\" x", ("unexpected trailing characters after JSON value", 1, 6)),
        ("[1,\n  \"a\nb\"]", ("unescaped control character in string", 3, 1)),
        ("[\"é\"x", ("expected `,` or `]` in array", 1, 6)),
        ("{\"k\" é", ("expected `:` after the object key", 1, 7)),
        ("tru\u{1F600}", ("invalid literal, expected `true`", 1, 5)),
    ];
    for (text, (message, line, column)) in cases {
        assert_eq!(parse_error(text), (message.to_owned(), line, column), "{text:?}");
    }
}

#[test]
fn a_repeated_key_in_a_large_object_fails_at_its_first_repeat() {
    let mut text = String::from("{");
    for i in 0..40 {
        text.push_str(&format!("\"k{i}\":{i},"));
    }
    let before = text.chars().count();
    text.push_str("\"k7\":1,\"k3\":2,]");
    // Just past the value of the first repeat, ahead of the later faults.
    assert_eq!(parse_error(&text), ("duplicate object key".to_owned(), 1, u32::try_from(before).unwrap() + 7));
    let unique: String = (0..1000).map(|i| format!("\"k{i}\":{i}")).collect::<Vec<_>>().join(",");
    let Ok(JsonValue::Object(members)) = json_parse(&format!("{{{unique}}}")) else { panic!("a large object parses") };
    assert_eq!(members.len(), 1000);
    assert!(members.windows(2).all(|w| w[0].0.as_bytes() < w[1].0.as_bytes()), "members ascend by key bytes");
}

#[test]
fn accessors_hand_out_sub_trees_shared_with_the_receiver() {
    let tree = json_parse(r#"{"a":[[1,2,3]],"b":"x"}"#).expect("parses");
    let recv = Value::Json(Rc::new(tree.clone()));
    let a = call_method(recv, "get", vec![Value::str("a")], SPAN, SPAN).expect("get");
    let Value::Some(a) = a else { panic!("a member") };
    let first = call_method((*a).clone(), "at", vec![Value::Int(0)], SPAN, SPAN).expect("at");
    let (Value::Some(first), JsonValue::Object(members)) = (first, &tree) else { panic!("an element") };
    let (Value::Json(node), JsonValue::Array(outer)) = (&*first, &members[0].1) else { panic!("arrays") };
    let (JsonValue::Array(got), JsonValue::Array(inner)) = (&**node, &outer[0]) else { panic!("arrays") };
    assert!(Rc::ptr_eq(got, inner), "the element shares the receiver's items");
}

#[test]
fn hostile_nesting_fails_cleanly_on_a_small_stack() {
    on_small_stack(|| {
        let ok = format!("{}{}", "[".repeat(129), "]".repeat(129));
        assert!(json_parse(&ok).is_ok());
        let objects = format!("{}1{}", "{\"k\":".repeat(128), "}".repeat(128));
        assert!(json_parse(&objects).is_ok());
        for deep in ["[".repeat(1 << 20), "{\"a\":".repeat(1 << 18)] {
            let e = json_parse(&deep).expect_err("too deep");
            assert_eq!((e.message.as_str(), e.line), ("JSON nesting exceeds the depth limit", 1));
        }
    });
}

#[test]
fn toml_documents_the_writer_accepts_read_back_as_the_same_tree() {
    let texts = [
        "name = \"Ada\"\ndep = { version = \"1.2.0\", \"odd key\" = [1, { x = .5 }] }\n[db.\"a b\"]\nport = -5432\n",
        "[[package]]\nname = \"root\"\n[[package]]\nname = \"dep\"\nq = \"tab\\tquote\\\"\"\n",
        "a = [[], [[1]], \"#\"] # comment\n\"\" = 1e-3\n[x]\n[x.y]\nz = +1.5\n",
    ];
    for text in texts {
        let tree = toml_parse_text(text).expect(text);
        let written = toml_stringify(&tree).expect("writes");
        assert_eq!(toml_parse_text(&written).as_ref(), Ok(&tree), "{written}");
        // Through JSON float texts take their RFC 8259 form, and keep it.
        let json = toml_to_json_value(&tree);
        assert_eq!(json_to_toml_value(&json).map(|t| toml_to_json_value(&t)), Ok(json));
    }
}

#[test]
fn hostile_toml_fails_cleanly_on_a_small_stack() {
    on_small_stack(|| {
        let deep_array = format!("a = {}{}", "[".repeat(1 << 17), "]".repeat(1 << 17));
        let deep_table = format!("a = {}1{}", "{b = ".repeat(1 << 14), "}".repeat(1 << 14));
        let long_header = format!("[{}]\nx = 1", vec!["k"; 1 << 16].join("."));
        let long_key = format!("{} = 1", vec!["k"; 1 << 16].join("."));
        for text in [deep_array, deep_table, long_header, long_key] {
            let e = toml_parse_text(&text).expect_err("too deep");
            assert!(e.ends_with("nesting exceeds the depth limit"), "{e}");
        }
    });
}
