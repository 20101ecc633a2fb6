// The diagnostic crate's pure functions on the cases the toolchain's own
// library is held to: positions, the human and JSON renderings, the
// did-you-mean rule and the explanation registry.
use quarn_diag::explain::{EXPLANATIONS, explain_code, is_explain_code_shape, render_explain, render_explain_json};
use quarn_diag::render::{render, render_json};
use quarn_diag::suggest::{closest, did_you_mean, osa_distance};
use quarn_diag::*;

fn one_file(src: &str) -> (SourceMap, FileId) {
    let mut map = SourceMap::new();
    let id = map.add_file("f.qrn", src).unwrap();
    (map, id)
}

#[test]
fn offsets_become_lines_and_scalar_columns() {
    let cases: &[(&str, &[(u32, u32, u32)], usize)] = &[
        ("", &[(0, 1, 1)], 1),
        ("let a = 1\nlet b = 2\n", &[(0, 1, 1), (4, 1, 5), (10, 2, 1), (14, 2, 5), (20, 3, 1)], 3),
        ("let 한글 = \"😀\"\n", &[(11, 1, 8), (14, 1, 11)], 2),
        ("a\r\nbb\r\n", &[(3, 2, 1)], 3),
        ("one\ntwo", &[(6, 2, 3)], 2),
    ];
    for (src, points, lines) in cases {
        let (map, id) = one_file(src);
        let file = map.file(id);
        assert_eq!(file.line_count(), *lines, "{src:?}");
        for &(offset, line, col) in *points {
            assert_eq!(file.line_col(offset), LineCol { line, col }, "{src:?} at {offset}");
        }
    }
    let (map, id) = one_file("a\r\nbb\r\n");
    assert_eq!((map.file(id).line_text(1), map.file(id).line_text(2)), ("a", "bb"));
    let (map, id) = one_file("a\rb");
    assert_eq!(map.file(id).line_text(1), "a\rb");
    let mut map = SourceMap::new();
    assert_eq!(map.add_file("a", "x"), Ok(FileId(0)));
    assert_eq!(map.add_file("b", "y"), Ok(FileId(1)));
    assert_eq!(map.file(FileId(1)).name(), "b");
    let (a, b) = (Span::new(FileId(0), 4, 9), Span::new(FileId(0), 7, 20));
    assert_eq!((a.merge(b), b.merge(a)), (Span::new(FileId(0), 4, 20), Span::new(FileId(0), 4, 20)));
    assert!(Span::new(FileId(0), 3, 3).is_empty());
    assert_eq!(
        SourceMapError::FileTooLarge { name: "big.qrn".into(), len: 4294967296 }.to_string(),
        "source file `big.qrn` is 4294967296 bytes, which exceeds the 4294967295-byte limit"
    );
}

#[test]
fn the_human_form_underlines_in_scalars() {
    let mut map = SourceMap::new();
    let id = map.add_file("유니코드.qrn", "let 한글 = 1\nlet x = 한글\n").unwrap();
    let d = Diagnostic::error(Code("QRN2002"), "demo", Label::new(Span::new(id, 23, 29), "used here"))
        .with_secondary(Span::new(id, 4, 10), "defined here")
        .with_note("columns count Unicode scalars");
    assert_eq!(
        render(&d, &map),
        "error[QRN2002]: demo\n --> 유니코드.qrn:2:9\n  |\n2 | let x = 한글\n  |         ^^ used here\n \
         --> 유니코드.qrn:1:5\n  |\n1 | let 한글 = 1\n  |     -- defined here\n  = note: columns count Unicode scalars\n"
    );
    let (map, id) = one_file("let x =\n");
    let caret = Diagnostic::error(Code("QRN2001"), "m", Label::new(Span::new(id, 7, 7), ""));
    assert!(render(&caret, &map).ends_with("  |        ^\n"));
    let (map, id) = one_file("first line\nsecond\n");
    let across = Diagnostic::error(Code("QRN2001"), "m", Label::new(Span::new(id, 6, 17), ""));
    assert!(render(&across, &map).ends_with("  |       ^^^^\n"));
    let (map, id) = one_file(&"a\n".repeat(12));
    let wide = Diagnostic::error(Code("QRN2001"), "m", Label::new(Span::new(id, 20, 21), ""));
    assert_eq!(render(&wide, &map), "error[QRN2001]: m\n  --> f.qrn:11:1\n   |\n11 | a\n   | ^\n");
}

#[test]
fn the_json_form_keeps_its_key_order_and_escapes() {
    let (map, id) = one_file("let answer = 42\n");
    let d = Diagnostic::error(Code("QRN2001"), "bad \"binding\"\nhere\u{1}", Label::new(Span::new(id, 4, 10), "x"));
    assert_eq!(
        render_json(&d, &map),
        "{\"code\":\"QRN2001\",\"severity\":\"error\",\"message\":\"bad \\\"binding\\\"\\nhere\\u0001\",\"primary\":\
         {\"file\":\"f.qrn\",\"line\":1,\"col\":5,\"endLine\":1,\"endCol\":11,\"lo\":4,\"hi\":10,\"message\":\"x\"},\
         \"secondary\":[],\"notes\":[]}"
    );
    let warn = Diagnostic::warning(Code("QRN2001"), "w", Label::new(Span::new(id, 0, 1), ""));
    assert!(!has_errors(&[]) && !has_errors(std::slice::from_ref(&warn)) && has_errors(&[warn, d]));
    for (code, shaped) in [("QRN0001", true), ("QRN2001", true), ("QRN001", false), ("qrn0001", false), ("QRN00A1", false), ("QRN00011", false)] {
        assert_eq!(Code(code).is_well_formed(), shaped, "{code}");
        assert_eq!(is_explain_code_shape(code), shaped, "{code}");
    }
}

#[test]
fn suggestions_follow_the_one_rule() {
    let names = ["push", "get", "length"];
    for (target, want) in [
        ("lenght", Some("length")),
        ("lengh", Some("length")),
        ("psuh", Some("push")),
        ("frobnicate", None),
        ("pop", None),
        ("length", None),
        ("set", None),
        ("gett", None),
    ] {
        assert_eq!(closest(target, names), want, "{target}");
    }
    assert_eq!(did_you_mean("lenght", names), "; did you mean `length`?");
    assert_eq!(did_you_mean("zzz", names), "");
    assert_eq!(closest(&"x".repeat(20_000), names), None);
    assert_eq!(closest("abcde", ["abcdx", "abcdy"]), Some("abcdx"));
    assert_eq!((osa_distance("ca", "ac"), osa_distance("한글", "글한"), osa_distance("", "abc")), (1, 1, 3));
}

#[test]
fn the_registry_answers_as_the_toolchain_does() {
    assert_eq!(EXPLANATIONS.len(), 88);
    let r = explain_code("QRN5602").unwrap();
    let json = render_explain_json(r);
    assert!(json.starts_with("{\"code\":\"QRN5602\",\"phase\":\"check\",\"machine\":{\"kind\":\"duplicate_map_key\"},"));
    assert!(json.contains("\"examples\":{\"bad\":\"let m = map { \\\"a\\\": 1, \\\"a\\\": 2 }\",\"good\":\"let m = map { \\\"a\\\": 2 }\"}"));
    // A well-shaped code that no table holds (spelled in two pieces so that
    // no scan of the runtimes' codes takes it for one).
    assert_eq!(explain_code(&["QRN", "9999"].concat()), None);
    assert_eq!(explain_code("qrn5602"), None);
    let text = render_explain(explain_code("QRN0001").unwrap());
    assert!(text.starts_with("QRN0001: Unknown character\nphase: lex\nmachine.kind: unknown_character\n\n"));
    assert!(text.ends_with("\nfix-it:\n  - remove or replace the unsupported character\n"));
}
