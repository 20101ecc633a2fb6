// Calls of function values: binding, defaults, spreads and named arguments
// with the interpreter's fault order, the recursion cap, builtins called as
// values, callable shapes and the native leaves.
use crate::common::*;
use quarn_rt::*;
use std::cell::Cell;
use std::rc::Rc;

fn value_default(v: Value) -> Option<EmittedDefault> {
    Some(EmittedDefault::Value(v))
}

/// One way of calling: which function of the family, and its arguments.
enum Call {
    Plain(Vec<Value>),
    Named(Vec<Value>, Vec<(&'static str, Value)>),
    Spread(Vec<Value>, Value),
    SpreadNamed(Vec<Value>, Value, Vec<(&'static str, Value)>),
}

fn call(callee: &Value, how: Call, cx: &RtCx) -> String {
    let named = |pairs: Vec<(&str, Value)>| pairs.into_iter().map(|(n, v)| (n.to_owned(), v)).collect();
    let future = match how {
        Call::Plain(args) => call_value(callee.clone(), args, cx.clone(), SPAN),
        Call::Named(args, pairs) => call_value_named(callee.clone(), args, named(pairs), cx.clone(), SPAN),
        Call::Spread(prefix, spread) => call_value_spread(callee.clone(), prefix, spread, cx.clone(), SPAN, SPREAD_SPAN),
        Call::SpreadNamed(prefix, spread, pairs) => {
            call_value_spread_named(callee.clone(), prefix, spread, named(pairs), cx.clone(), SPAN, SPREAD_SPAN)
        }
    };
    outcome(block_on(future))
}

#[test]
fn closures_bind_arguments_with_the_interpreters_faults() {
    let (_, cx) = run_context();
    let ab2 = echo(&["a", "b"], vec![None, value_default(Value::Int(2))], false);
    let ab = echo(&["a", "b"], Vec::new(), false);
    let a_rest = echo(&["a"], Vec::new(), true);
    let ab9_rest = echo(&["a", "b"], vec![None, value_default(Value::Int(9))], true);
    let i = Value::Int;
    let (five, null) = (Value::Int(5), Value::Null);
    let cases: Vec<(&Value, Call, &str)> = vec![
        (&ab2, Call::Plain(vec![i(1)]), "[1, 2]"),
        (&ab2, Call::Plain(vec![i(1), i(2), i(3)]), "QRN5004: expected 2 argument(s), found more"),
        (&ab, Call::Plain(vec![i(1)]), "QRN5004: missing argument for parameter `b` (§5)"),
        (&a_rest, Call::Plain(vec![i(1), i(2), i(3)]), "[1, 2, 3]"),
        (&a_rest, Call::Plain(vec![]), "QRN5004: missing argument for parameter `a` (§5)"),
        (&ab, Call::Named(vec![i(1)], vec![("a", i(2))]), "QRN5004: parameter `a` is given twice (§5)"),
        (&ab, Call::Named(vec![], vec![("c", i(1))]), "QRN5004: no parameter named `c` (§5)"),
        (&ab, Call::Named(vec![], vec![("b", i(2)), ("a", i(1))]), "[1, 2]"),
        (&ab2, Call::Named(vec![], vec![("a", i(1))]), "[1, 2]"),
        (&ab, Call::Named(vec![i(1), i(2), i(3)], vec![]), "QRN5004: expected 2 argument(s), found more"),
        (&a_rest, Call::Named(vec![i(1), i(2)], vec![]), "[1, 2]"),
        (&a_rest, Call::SpreadNamed(vec![], ints(&[1]), vec![("a", i(5))]), "QRN5004: a spread argument cannot skip an unsatisfied fixed parameter (§5)"),
        (&a_rest, Call::Spread(vec![], ints(&[1])), "QRN5004: a spread argument cannot skip an unsatisfied fixed parameter (§5)"),
        (&ab9_rest, Call::Spread(vec![i(1)], ints(&[5, 6])), "[1, 9, 5, 6]"),
        (&a_rest, Call::Spread(vec![i(1), i(2)], ints(&[3])), "[1, 2, 3]"),
        (&ab, Call::Spread(vec![i(1), i(2), i(3)], ints(&[])), "QRN5004: expected 2 argument(s), found more"),
        (&ab, Call::Spread(vec![i(1)], ints(&[2])), "QRN5004: spread arguments require a variadic parameter (§5)"),
        (&ab9_rest, Call::SpreadNamed(vec![i(1)], ints(&[7]), vec![("b", i(3))]), "[1, 3, 7]"),
        (&ab9_rest, Call::SpreadNamed(vec![i(1)], ints(&[7]), vec![("a", i(3))]), "QRN5004: parameter `a` is given twice (§5)"),
        (&ab9_rest, Call::SpreadNamed(vec![i(1)], ints(&[]), vec![("z", i(3))]), "QRN5004: no parameter named `z` (§5)"),
        (&ab9_rest, Call::SpreadNamed(vec![i(1), i(2), i(3)], ints(&[4]), vec![]), "[1, 2, 3, 4]"),
        // The spread's array check comes before the callee is looked at.
        (&five, Call::Spread(vec![], i(1)), "QRN5001: a spread argument must be an Array (§5)"),
        (&ab, Call::SpreadNamed(vec![], Value::str("x"), vec![("q", i(1))]), "QRN5001: a spread argument must be an Array (§5)"),
        (&five, Call::Plain(vec![]), "QRN5005: `int` is not callable"),
        (&five, Call::Named(vec![], vec![("a", i(1))]), "QRN5005: `int` is not callable"),
        (&null, Call::Spread(vec![i(1)], ints(&[2])), "QRN5005: `null` is not callable"),
    ];
    for (n, (callee, how, want)) in cases.into_iter().enumerate() {
        assert_eq!(call(callee, how, &cx), want, "case {n}");
        assert_eq!(cx.call_depth(), 0, "case {n}");
    }
}

#[test]
fn faults_land_at_the_call_span_and_a_spread_fault_at_the_spread() {
    let (_, cx) = run_context();
    let e = block_on(call_value_spread(Value::Int(1), vec![], Value::Int(2), cx.clone(), SPAN, SPREAD_SPAN)).err();
    assert_eq!(e.map(|e| e.span), Some(SPREAD_SPAN));
    let e = block_on(call_value(Value::Int(1), vec![], cx.clone(), SPAN)).err();
    assert_eq!(e.map(|e| e.span), Some(SPAN));
}

#[test]
fn an_extern_call_stops_at_the_call_not_at_the_declaration() {
    let (_, cx) = run_context();
    let declared = Span::new(FileId(3), 50, 56);
    let f = ExternFunction::new("net.geo", "lookup", &["p0"], declared);
    let rome = || vec![Value::str("rome")];
    let named = vec![("p0".to_owned(), Value::str("rome"))];
    let composed = Value::composed(f.clone(), echo(&["v"], Vec::new(), false));
    let calls = [
        call_value(f.clone(), rome(), cx.clone(), SPAN),
        call_value_named(f.clone(), vec![], named, cx.clone(), SPAN),
        call_value(composed, rome(), cx.clone(), SPAN),
    ];
    for (n, future) in calls.into_iter().enumerate() {
        let e = block_on(future).err().expect("refused");
        let refused = "extern replay for `net.geo.lookup` is not available on this host";
        assert_eq!((e.code, e.message.as_str(), e.span), ("QRN5032", refused, SPAN), "case {n}");
        assert_eq!(cx.call_depth(), 0, "case {n}");
    }
    // At the depth limit the call stops there too, before the host is asked.
    cx.set_call_depth(CALL_DEPTH_LIMIT);
    let e = block_on(call_value(f, rome(), cx.clone(), SPAN)).err().expect("too deep");
    assert_eq!((e.code, e.span), (codes::GUARD_RECURSION, SPAN));
}

#[test]
fn defaults_are_awaited_slot_by_slot_and_a_default_fault_ends_the_call() {
    let (_, cx) = run_context();
    let later_ran = Rc::new(Cell::new(false));
    let flag = later_ran.clone();
    let failing = EmittedDefault::Thunk(Rc::new(|_cx| -> CallFuture {
        Box::pin(async { Err(fault(codes::GUARD_TYPE, "default failed", SPAN)) })
    }));
    let later = EmittedDefault::Thunk(Rc::new(move |_cx| -> CallFuture {
        flag.set(true);
        Box::pin(async { Ok(Value::Int(3)) })
    }));
    let f = echo(&["a", "b", "c"], vec![None, Some(failing), Some(later.clone())], false);
    assert_eq!(outcome(block_on(call_value(f, vec![Value::Int(1)], cx.clone(), SPAN))), "QRN5001: default failed");
    assert!(!later_ran.get());
    // A thunk reads the environment when the call runs, each time.
    let g = echo(&["a"], vec![Some(later)], false);
    assert_eq!(outcome(block_on(call_value(g.clone(), vec![], cx.clone(), SPAN))), "[3]");
    assert!(later_ran.get());
    assert_eq!(format!("{:?}", EmittedDefault::Value(Value::Int(4))), "Value(int(4))");
    assert_eq!(format!("{:?}", EmittedDefault::Thunk(Rc::new(|_cx| -> CallFuture { Box::pin(async { Ok(Value::Unit) }) }))), "Thunk(<default>)");
}

#[test]
fn a_composition_passes_named_arguments_to_its_first_function_only() {
    let (_, cx) = run_context();
    let f = echo(&["x", "k"], vec![None, value_default(Value::Int(0))], false);
    let g = echo(&["v"], Vec::new(), false);
    let fg = Value::composed(f, g);
    let named = vec![("k".to_owned(), Value::Int(1))];
    assert_eq!(outcome(block_on(call_value_named(fg.clone(), vec![Value::Int(5)], named, cx.clone(), SPAN))), "[[5, 1]]");
    assert_eq!(outcome(block_on(call_value(fg.clone(), vec![Value::Int(5)], cx.clone(), SPAN))), "[[5, 0]]");
    // The second function's fault lands at the composition's call span.
    let bad = Value::composed(echo(&[], Vec::new(), false), Value::Int(3));
    let e = block_on(call_value(bad, vec![], cx.clone(), SPAN)).err().expect("fault");
    assert_eq!((e.message.as_str(), e.span), ("`int` is not callable", SPAN));
    let spread = Value::composed(echo(&["a"], Vec::new(), true), echo(&["v"], Vec::new(), false));
    assert_eq!(outcome(block_on(call_value_spread(spread, vec![Value::Int(1)], ints(&[2]), cx, SPAN, SPREAD_SPAN))), "[[1, 2]]");
}

#[test]
fn the_recursion_cap_comes_before_arity_on_every_closure_path() {
    let (_, cx) = run_context();
    let ab = echo(&["a", "b"], Vec::new(), false);
    let a_rest = echo(&["a"], Vec::new(), true);
    let recursion = "QRN5009: call depth exceeded the recursion limit of 1000";
    cx.set_call_depth(CALL_DEPTH_LIMIT);
    let cases = [
        (&ab, Call::Plain(vec![Value::Int(1); 5])),
        (&ab, Call::Named(vec![], vec![("zz", Value::Int(1))])),
        (&ab, Call::Spread(vec![Value::Int(1); 5], ints(&[]))),
        (&a_rest, Call::SpreadNamed(vec![], ints(&[]), vec![("zz", Value::Int(1))])),
    ];
    for (callee, how) in cases {
        assert_eq!(call(callee, how, &cx), recursion);
    }
    // The uncounted path skips cap, depth and arity alike.
    let depth_seen = action(|cx| Box::pin(async move { Ok(Value::Int(cx.call_depth() as i64)) }));
    assert_eq!(outcome(block_on(call_value_uncounted(depth_seen.clone(), vec![Value::Int(1)], cx.clone(), SPAN))), "1000");
    assert!(__native_enter_call(&cx, SPAN).is_err());
    cx.set_call_depth(CALL_DEPTH_LIMIT - 1);
    assert_eq!(outcome(block_on(call_value(depth_seen.clone(), vec![], cx.clone(), SPAN))), "1000");
    assert_eq!(cx.call_depth(), CALL_DEPTH_LIMIT - 1);
    let guard = __native_enter_call(&cx, SPAN).expect("below the cap");
    assert_eq!(cx.call_depth(), CALL_DEPTH_LIMIT);
    drop(guard);
    assert_eq!(cx.call_depth(), CALL_DEPTH_LIMIT - 1);
}

#[test]
fn a_thousand_nested_calls_run_and_the_next_one_faults() {
    on_large_stack(|| {
        let (_, cx) = run_context();
        // f(n) calls itself with n + 1 and answers the deepest n reached.
        let f = recursive(|cx, f, n| {
            Box::pin(async move {
                match call_value(f, vec![Value::Int(n + 1)], cx.clone(), SPAN).await {
                    Err(e) if e.code == codes::GUARD_RECURSION => Ok(Value::Int(n)),
                    other => other,
                }
            })
        });
        assert_eq!(outcome(block_on(call_value(f, vec![Value::Int(1)], cx.clone(), SPAN))), "1000");
        assert_eq!(cx.call_depth(), 0);
    });
}

#[test]
fn builtins_called_as_values_check_the_registry_counts() {
    let (_, cx) = run_context();
    let b = |kind| Value::builtin(kind);
    let s = Value::str;
    let cases: Vec<(Value, Vec<Value>, &str)> = vec![
        (b(Builtin::ToInt), vec![s("1"), s("2")], "QRN5004: expected 1 argument(s), found 2"),
        (b(Builtin::CodecZstdCompress), vec![Value::Unit; 3], "QRN5004: expected 1..2 argument(s), found 3"),
        (b(Builtin::BytesEmpty), vec![Value::Unit], "QRN5004: expected 0 argument(s), found 1"),
        (b(Builtin::MapFn), vec![Value::Unit], "QRN5004: expected 2 argument(s), found 1"),
        (b(Builtin::Open), vec![Value::Int(3)], "QRN5001: `open` takes a `string`, found `int`"),
        (b(Builtin::Open), vec![s("notes.txt")], "Ok(<file>)"),
        (b(Builtin::Open), vec![s("missing")], "Err(cannot open missing)"),
        // Not a builtin the emitter lets a program hold as a value.
        (b(Builtin::ArrPush), vec![], "QRN5005: `function` is not callable"),
        (Value::bound_builtin(Builtin::ArrPush, ints(&[])), vec![], "QRN5005: `function` is not callable"),
    ];
    for (callee, args, want) in cases {
        assert_eq!(outcome(block_on(call_value(callee, args, cx.clone(), SPAN))), want);
    }
    // Builtins are never variadic; named binding faults come first.
    let radix = b(Builtin::ToIntRadix);
    assert_eq!(
        outcome(block_on(call_value_spread(radix.clone(), vec![], ints(&[]), cx.clone(), SPAN, SPREAD_SPAN))),
        "QRN5004: spread arguments require a variadic parameter (§5)"
    );
    let named = vec![("text".to_owned(), s("7"))];
    assert_eq!(
        outcome(block_on(call_value_spread_named(radix.clone(), vec![], ints(&[]), named.clone(), cx.clone(), SPAN, SPREAD_SPAN))),
        "QRN5004: missing argument for parameter `radix` (§5)"
    );
    let both = vec![("text".to_owned(), s("7")), ("radix".to_owned(), Value::Int(8))];
    assert_eq!(
        outcome(block_on(call_value_spread_named(radix.clone(), vec![], ints(&[]), both, cx.clone(), SPAN, SPREAD_SPAN))),
        "QRN5004: spread arguments require a variadic parameter (§5)"
    );
    let twice = vec![("text".to_owned(), s("7"))];
    assert_eq!(
        outcome(block_on(call_value_named(radix, vec![s("1")], twice, cx.clone(), SPAN))),
        "QRN5004: parameter `text` is given twice (§5)"
    );
}

#[test]
fn a_missing_codec_level_takes_the_registry_default() {
    let (_, cx) = run_context();
    // A missing level takes the registry's default.
    let named = block_on(call_value_named(Value::builtin(Builtin::CodecZstdCompress), vec![Value::bytes(vec![])], vec![], cx, SPAN));
    assert_eq!(outcome(named), "Ok(Bytes(28b52ffd2000010000))");
}

fn decimal(text: &str) -> Value {
    match builtin_decimal_parse(Value::str(text), SPAN) {
        Ok(Value::Some(ref d)) => (**d).clone(),
        other => panic!("{text} is no decimal: {other:?}"),
    }
}

#[test]
fn builtins_called_as_values_answer_through_the_value_core_leaves() {
    let (host, cx) = run_context();
    let b = Value::builtin;
    let s = Value::str;
    let entry = Value::record([("key".to_owned(), s("k")), ("value".to_owned(), Value::Int(1))]);
    let cases: Vec<(Value, Vec<Value>, &str)> = vec![
        (b(Builtin::ToInt), vec![s(" 42 ")], "Some(42)"),
        (b(Builtin::ToInt), vec![Value::Int(4)], "QRN5001: `toInt` takes a `string`, found `int`"),
        (b(Builtin::ToIntRadix), vec![s("ff"), Value::Int(16)], "Some(255)"),
        (b(Builtin::FromCodePoint), vec![Value::Int(0xD800)], "None"),
        (b(Builtin::ToFloat), vec![Value::Int(3)], "3.0"),
        (b(Builtin::MapOfEntries), vec![Value::array(vec![entry])], render(&builtin_map_of(vec![(s("k"), Value::Int(1))], SPAN).unwrap()).leak()),
        (b(Builtin::Input), vec![], ""),
        (b(Builtin::Print), vec![s("hi")], "()"),
        (b(Builtin::Print), vec![Value::Int(1)], "QRN5001: `print` is string-only; interpolate `int` instead (§22.2)"),
        (b(Builtin::TestAssert), vec![], "QRN5004: expected 1 or 2 argument(s), found 0"),
        (b(Builtin::TestAssertEq), vec![Value::Int(1), Value::Int(2)], "QRN4007: assertEq failed: actual `1` != expected `2`"),
        (b(Builtin::TestAssertSome), vec![Value::some(Value::Int(3))], "3"),
        (b(Builtin::HashCrc32), vec![Value::bytes(b"hello".to_vec())], "907060870"),
        (b(Builtin::HashSha256), vec![s("abc")], "QRN5001: `Hash.sha256` takes a `Bytes`, found `string`"),
        (b(Builtin::BigIntParse), vec![s("-zz"), Value::Int(36)], "Some(BigInt(-1295))"),
        (b(Builtin::BigIntParse), vec![s("1")], "QRN5004: expected 2 argument(s), found 1"),
        (b(Builtin::DecimalParse), vec![s("1.50")], "Some(Decimal(1.5))"),
        (b(Builtin::DateFromYmd), vec![Value::Int(2024), Value::Int(2), Value::Int(30)], "Err(Date.fromYmd: invalid date 2024-02-30)"),
        (b(Builtin::DateParseIso), vec![s("1969-12-31")], "Ok(Date(1969-12-31))"),
        (b(Builtin::PathFrom), vec![s("a/./b/..")], "Ok(Path(a))"),
        (b(Builtin::CliPositionals), vec![Value::array(vec![s("-v"), s("x"), s("y")])], "[y]"),
        (b(Builtin::CliHasFlag), vec![Value::array(vec![s("--"), s("-v")]), s("-v")], "false"),
        (b(Builtin::RegexCompile), vec![s("(a")], "Err(Regex.compile: invalid pattern: unclosed group)"),
        (b(Builtin::UrlParse), vec![s("HTTP://Example.com:08?q")], "Ok(URL(http://example.com:08/?q))"),
        (b(Builtin::CsvParse), vec![s("a,\"b\" \r\n")], "Ok([[a, b ]])"),
        (b(Builtin::CsvStringifyWithHeader), vec![Value::Int(1), Value::Int(2)], "QRN5001: `CSV.stringifyWithHeader` takes `Array<string>`, found `int`"),
        (b(Builtin::MathMax), vec![Value::Float(1.0), Value::Float(2.0)], "2.0"),
        (b(Builtin::MathSqrt), vec![Value::Float(-1.0)], "Err(Math.sqrt: domain error (argument -1 is negative))"),
        (b(Builtin::JsonParse), vec![s("[1, ")], "Err({ column: 5, line: 1, message: unexpected end of input })"),
        (b(Builtin::ArrayOf), vec![Value::Int(1), s("a")], "[1, a]"),
        // Those whose call the checker gates are no function values.
        (b(Builtin::SetOf), vec![Value::Int(1)], "QRN5005: `function` is not callable"),
        (b(Builtin::TomlParse), vec![s("a = [1, 2]")], "Ok(TOML({a = [1, 2]}))"),
        (b(Builtin::TomlToJson), vec![s("x")], "QRN5001: `TOML.toJson` takes `TOMLValue`, found `string`"),
        (b(Builtin::EncodingHexDecode), vec![s("0aFF")], "Ok(Bytes(0aff))"),
        (b(Builtin::ByteBufferAllocate), vec![Value::Int(2)], "ByteBuffer(length: 2)"),
        (b(Builtin::FsReadText), vec![s("missing")], "Err(cannot open missing)"),
        (b(Builtin::FsList), vec![s(".")], "Err(FS.list is not supported by this host)"),
    ];
    for (callee, args, want) in cases {
        assert_eq!(outcome(block_on(call_value(callee, args, cx.clone(), SPAN))), want);
    }
    assert_eq!(*host.printed.borrow(), vec!["hi".to_owned()]);
    let bound = |kind, recv| Value::bound_builtin(kind, recv);
    let methods: Vec<(Value, Vec<Value>, &str)> = vec![
        (bound(Builtin::StrTrimEnd, s("abc ")), vec![], "abc"),
        (bound(Builtin::StrSplit, s("a-b")), vec![s("-")], "[a, b]"),
        (bound(Builtin::StrSplit, s("a-b")), vec![], "QRN5004: expected 1 argument(s), found 0"),
        (bound(Builtin::ArrGet, ints(&[4, 5])), vec![Value::Int(1)], "Some(5)"),
        (bound(Builtin::OkOr, Value::None), vec![s("e")], "Err(e)"),
        (bound(Builtin::PathWithExtension, Value::Path(Rc::new("a/b.txt".to_owned()))), vec![s("md")], "Ok(Path(a/b.md))"),
        (bound(Builtin::DateAddDays, Value::Date(0)), vec![Value::Int(-1)], "Date(1969-12-31)"),
        (bound(Builtin::RegexReplaceAll, regex_value("a|").unwrap()), vec![s("ba"), s("-")], "-b--"),
        (bound(Builtin::UrlQuery, url_value("x:?a=1&b&a=%41").unwrap()), vec![], "Map{a: [1, A], b: []}"),
        (bound(Builtin::BigIntMod, Value::BigInt(Rc::new(bigint_from_i64(-7)))), vec![Value::BigInt(Rc::new(bigint_from_i64(2)))], "Ok(BigInt(-1))"),
        // Without its mode, `round` takes the registry's `HalfEven`.
        (bound(Builtin::DecimalRound, decimal("2.5")), vec![Value::Int(0)], "Decimal(2)"),
        (bound(Builtin::DecimalRound, decimal("2.5")), vec![Value::Int(0), rounding_mode_value(RoundingMode::Up)], "Decimal(3)"),
        (bound(Builtin::JsonLength, Value::Json(Rc::new(json_parse("[1,[2]]").unwrap()))), vec![], "Some(2)"),
    ];
    for (callee, args, want) in methods {
        assert_eq!(outcome(block_on(call_value(callee, args, cx.clone(), SPAN))), want);
    }
}

#[test]
fn callable_shapes_match_by_arity_range_only() {
    let ab1 = echo(&["a", "b"], vec![None, value_default(Value::Int(1))], false);
    let a_rest = echo(&["a"], Vec::new(), true);
    let zstd = Value::builtin(Builtin::CodecZstdCompress);
    let cases = [
        (&ab1, 2, false, true),
        (&ab1, 1, false, true),
        (&ab1, 3, false, false),
        (&ab1, 2, true, false),
        (&a_rest, 1, true, true),
        (&a_rest, 0, true, false),
        (&a_rest, 5, false, true),
        (&zstd, 1, false, true),
        (&zstd, 3, false, false),
        (&Value::Int(1), 0, false, false),
    ];
    for (value, fixed, variadic, want) in cases {
        assert_eq!(callable_shape_matches(value, fixed, variadic), want, "{value:?} {fixed} {variadic}");
    }
    assert!(callable_shape_matches(&Value::composed(ab1.clone(), Value::Int(0)), 1, false));
}

#[test]
fn the_closure_answers_its_calling_interface() {
    let (_, cx) = run_context();
    let f = EmittedClosure {
        call: |_cx: RtCx, _args: Vec<Value>| -> CallFuture { Box::pin(async { Ok(Value::Unit) }) },
        params: &["a", "b"],
        defaults: vec![None, Some(EmittedDefault::Value(Value::Int(2)))],
        variadic: true,
    };
    assert_eq!((f.arity(), f.param_name(1), f.param_name(2), f.name()), (2, Some("b"), None, None));
    assert_eq!((f.has_param_default(0), f.has_param_default(1), f.has_param_default(9)), (false, true, false));
    assert!(f.param_default(0, cx.clone()).is_none());
    assert_eq!(outcome(block_on(f.param_default(1, cx).expect("default"))), "2");
    assert!(f.is_variadic() && f.debug_description() == "<function>" && format!("{f:?}") == "<function>");
}

#[test]
fn a_named_closure_renders_its_name_and_calls_as_the_closure_it_holds() {
    let (_, cx) = run_context();
    let closure = || EmittedClosure {
        call: |_cx: RtCx, args: Vec<Value>| -> CallFuture { Box::pin(async move { Ok(Value::array(args)) }) },
        params: &["a", "b"],
        defaults: vec![None, Some(EmittedDefault::Value(Value::Int(2)))],
        variadic: false,
    };
    let f = closure().named("add");
    assert_eq!((f.arity(), f.param_name(1), f.name()), (2, Some("b"), Some("add")));
    assert_eq!((f.has_param_default(0), f.has_param_default(1), f.is_variadic()), (false, true, false));
    assert!(f.debug_description() == "<function add>" && format!("{f:?}") == "<function add>");
    let named = Value::Closure(Rc::new(f));
    let anonymous = Value::Closure(Rc::new(closure()));
    assert_eq!(render(&Value::array(vec![named.clone(), anonymous])), "[<function add>, <function>]");
    assert_eq!(outcome(block_on(call_value(named.clone(), vec![Value::Int(1)], cx.clone(), SPAN))), "[1, 2]");
    assert_eq!(
        outcome(block_on(call_value_named(named, vec![], vec![("b".to_string(), Value::Int(3))], cx, SPAN))),
        "QRN5004: missing argument for parameter `a` (§5)"
    );
}

#[test]
fn native_leaves_unbox_or_fault_with_the_element_message() {
    let element = |want: &str, found: &str| {
        format!("QRN5001: native array element expected `{want}`, found `{found}` (internal: unreachable on a checked build)")
    };
    let text = |r: Result<String, RtError>| r.map_err(|e| format!("{}: {}", e.code, e.message));
    assert_eq!(native_unbox_int(&Value::Int(4), SPAN).ok(), Some(4));
    assert_eq!(native_unbox_float(&Value::Float(0.5), SPAN).ok(), Some(0.5));
    assert_eq!(native_unbox_bool(&Value::Bool(true), SPAN).ok(), Some(true));
    assert_eq!(text(native_unbox_string(&Value::str("s"), SPAN)), Ok("s".to_owned()));
    assert_eq!(text(native_unbox_int(&Value::str("s"), SPAN).map(|n| n.to_string())), Err(element("int", "string")));
    assert_eq!(text(native_unbox_float(&Value::Int(1), SPAN).map(|n| n.to_string())), Err(element("float", "int")));
    assert_eq!(text(native_unbox_bool(&Value::Unit, SPAN).map(|n| n.to_string())), Err(element("bool", "()")));
    assert_eq!(text(native_unbox_string(&Value::Null, SPAN)), Err(element("string", "null")));
}

#[test]
fn native_array_reads_go_through_the_shared_index_and_length_leaves() {
    let xs = Value::array(vec![Value::Int(7), Value::Float(2.5), Value::Bool(true), Value::str("s")]);
    let fault_text = |e: RtError| format!("{}: {}", e.code, e.message);
    assert_eq!(native_index_int(&xs, 0, SPAN).ok(), Some(7));
    assert_eq!(native_index_float(&xs, 1, SPAN).ok(), Some(2.5));
    assert_eq!(native_index_bool(&xs, 2, SPAN).ok(), Some(true));
    assert_eq!(native_index_string(&xs, 3, SPAN).ok().as_deref(), Some("s"));
    assert_eq!(native_array_len(&xs, SPAN).ok(), Some(4));
    for i in [-1, 4, i64::MIN] {
        let e = native_index_int(&xs, i, SPAN).expect_err("out of bounds");
        assert_eq!(fault_text(e), format!("QRN4001: index {i} is out of bounds for an array of length 4"));
    }
    let e = native_array_len(&Value::str("abc"), SPAN).expect_err("strings have no length");
    assert_eq!(fault_text(e), "QRN5001: strings expose no `.length`; use `s.scalars().length` (§1)");
}

#[test]
fn exactly_the_ninety_one_read_only_methods_are_callable_bound() {
    let (_, cx) = run_context();
    let mut callable = Vec::new();
    for row in BUILTIN_ROWS.iter() {
        let bound = Value::bound_builtin(row.kind, Value::Unit);
        // A receiver of the wrong kind: every callable kind refuses it.
        let e = block_on(call_value(bound, vec![], cx.clone(), SPAN)).err().expect("a `()` receiver");
        if e.code != codes::GUARD_NOT_CALLABLE {
            assert_eq!((row.form, e.code), (BuiltinForm::Method, codes::GUARD_UNIMPLEMENTED), "{:?}", row.kind);
            callable.push((row.owner, row.spelling));
        }
    }
    assert_eq!(callable.len(), 91);
    for method in [("Array", "get"), ("string", "trimEnd"), ("Option", "okOr"), ("Decimal", "div"), ("ByteBuffer", "set")] {
        assert!(callable.contains(&method), "{method:?}");
    }
    for mutator in [("Array", "push"), ("Map", "set"), ("Array", "map")] {
        assert!(!callable.contains(&mutator), "{mutator:?}");
    }
}

#[test]
fn the_registry_counts_are_those_builtin_values_are_called_with() {
    // Argument counts of builtins called as values, as the callable-value
    // dispatch states them; the registry must agree, since the check reads it.
    use Builtin::*;
    let counts: [(Builtin, usize, usize); 16] = [
        (ToInt, 1, 1), (ToIntRadix, 2, 2), (Input, 0, 0), (Print, 1, 1), (Open, 1, 1), (MapFn, 2, 2), (FilterFn, 2, 2),
        (ReduceFn, 3, 3), (HashHmacSha256, 2, 2), (CliOption, 2, 2), (CsvStringifyWithHeader, 2, 2),
        (DateFromYmd, 3, 3), (BigIntParse, 2, 2), (BytesEmpty, 0, 0), (ByteBufferAllocate, 1, 2),
        (CodecZstdCompress, 1, 2),
    ];
    for (kind, min, max) in counts {
        assert_eq!(kind.arity_range(), (min, Some(max)), "{kind:?}");
    }
    assert_eq!(builtin_default_arg(CodecZstdCompress, 1).map(|v| render(&v)), Some("3".to_owned()));
}
