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
    let Value::Some(ref a) = a else { panic!("a member") };
    let first = call_method((**a).clone(), "at", vec![Value::Int(0)], SPAN, SPAN).expect("at");
    let (Value::Some(first), JsonValue::Object(members)) = (&first, &tree) else { panic!("an element") };
    let (Value::Json(node), JsonValue::Array(outer)) = (&**first, &members[0].1) else { panic!("arrays") };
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

/// A small deterministic generator for the round-trip tables.
struct Lcg(u64);

impl Lcg {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_mul(6364136223846793005).wrapping_add(1442695040888963407);
        self.0 >> 33
    }
}

#[test]
fn base64_accepts_exactly_the_texts_it_writes() {
    let mut rng = Lcg(7);
    for len in 0..200 {
        let bytes: Vec<u8> = (0..len).map(|_| rng.next() as u8).collect();
        let text = base64_encode(&bytes);
        assert_eq!(base64_decode(&text), Ok(bytes.clone()), "{text}");
        let mut hex = String::new();
        bytes_to_hex_into(&bytes, &mut hex);
        assert_eq!(hex_decode(&hex), Ok(bytes.clone()));
        assert_eq!(hex_decode(&hex.to_uppercase()), Ok(bytes));
    }
    // Every short text over a few letters, padding and strangers: what
    // reads is what the writer gives back.
    let letters = b"AQgw=+/-_ \n";
    for n in 0..200_000u64 {
        let mut k = n;
        let len = 4 + 4 * (k % 2) as usize;
        k /= 2;
        let text: String = (0..len)
            .map(|_| {
                let c = letters[(k % letters.len() as u64) as usize];
                k /= letters.len() as u64;
                char::from(c)
            })
            .collect();
        if let Ok(bytes) = base64_decode(&text) {
            assert_eq!(base64_encode(&bytes), text);
        }
    }
}

#[test]
fn byte_text_readers_check_in_their_order() {
    let base64: [(&str, &str); 7] = [
        ("QQ=", "length is not a multiple of 4"),
        ("Q===", "misplaced padding"),
        ("Q=Q=", "misplaced padding"),
        ("=QQQ", "misplaced padding"),
        ("Q-Q=", "invalid base64 character"),
        ("QR==", "non-canonical padding bits"),
        ("QUJ=", "non-canonical padding bits"),
    ];
    for (text, why) in base64 {
        assert_eq!(base64_decode(text), Err(format!("Bytes.fromBase64: {why}")), "{text}");
    }
    assert_eq!(hex_decode("abc"), Err("Bytes.fromHex: odd-length hex string".to_owned()));
    assert_eq!(hex_decode("é0"), Err("Bytes.fromHex: odd-length hex string".to_owned()));
    assert_eq!(hex_decode("é"), Err("Bytes.fromHex: invalid hex digit".to_owned()));
    assert_eq!(hex_decode("0x00"), Err("Bytes.fromHex: invalid hex digit".to_owned()));
}

#[test]
fn a_buffer_copied_onto_itself_reads_the_whole_source_first() {
    let cases: [(i64, i64, i64, &[u8]); 3] = [(0, 2, 4, &[1, 2, 1, 2, 3, 4]), (2, 0, 4, &[3, 4, 5, 6, 5, 6]), (1, 1, 5, &[1, 2, 3, 4, 5, 6])];
    for (from, to, len, want) in cases {
        let buffer = Value::byte_buffer(vec![1, 2, 3, 4, 5, 6]);
        let args = vec![buffer.clone(), Value::Int(from), Value::Int(to), Value::Int(len)];
        assert!(matches!(call_method(buffer.clone(), "copy", args, SPAN, SPAN), Ok(Value::Unit)));
        let Value::ByteBuffer(cell) = &buffer else { unreachable!() };
        assert_eq!(cell.borrow().as_slice(), want);
        let again = Value::byte_buffer(vec![1, 2, 3, 4, 5, 6]);
        builtin_byte_buffer_copy_i64(&again, &again, from, to, len, SPAN).expect("direct lane");
        assert_eq!(render(&builtin_byte_buffer_to_bytes_ref(&again, SPAN).unwrap()), render(&Value::bytes(want.to_vec())));
    }
}

#[test]
fn buffers_no_memory_can_hold_run_out_of_memory_instead_of_aborting() {
    for n in [i64::MAX, i64::MAX / 2 + 1] {
        let e = builtin_byte_buffer_allocate(Value::Int(n), None, SPAN).expect_err("too large");
        assert!(e.is_out_of_memory(), "{e:?}");
    }
    let e = builtin_byte_buffer_fill_i64(&Value::byte_buffer(vec![0; 4]), 2, i64::MAX, 0, SPAN).expect_err("range");
    assert_eq!((e.code, e.message.as_str()), ("QRN4001", "`ByteBuffer` range is out of bounds"));
    let e = builtin_byte_buffer_copy_i64(&Value::byte_buffer(vec![0; 4]), &Value::byte_buffer(vec![0; 4]), i64::MAX, 0, 1, SPAN);
    assert_eq!(e.map_err(|e| e.message), Err("`ByteBuffer.copy` range is out of bounds".to_owned()));
}

#[test]
fn codec_streams_round_trip_and_damaged_ones_fail_as_values() {
    let mut rng = Lcg(11);
    for len in [0usize, 1, 222, 223, 65_534, 65_535, 65_536, 131_071, 131_072, 131_073, 200_000] {
        let input: Vec<u8> = (0..len).map(|_| (rng.next() % 7) as u8).collect();
        let gzip = codec_gzip_compress(&input).expect("gzip");
        let zstd = zstd_compress(&input);
        let deflate = deflate_stored(&input);
        assert_eq!(codec_gzip_decompress(&gzip).as_ref(), Ok(&input), "gzip {len}");
        assert_eq!(codec_zstd_decompress(&zstd).as_ref(), Ok(&input), "zstd {len}");
        assert_eq!(codec_deflate_decompress(&deflate).as_ref(), Ok(&input), "deflate {len}");
        if len > 70_000 {
            continue;
        }
        // Cuts are refused, and flipped bits of a checked stream: every one
        // of a short stream, those near the framing of a long one.
        let sample = |n: usize| (0..n).filter(move |&k| n < 1000 || k < 64 || n - k < 64);
        for cut in sample(gzip.len()) {
            assert!(codec_gzip_decompress(&gzip[..cut]).is_err(), "gzip cut at {cut} of {len}");
        }
        for cut in sample(zstd.len()) {
            assert!(codec_zstd_decompress(&zstd[..cut]).is_err(), "zstd cut at {cut} of {len}");
        }
        for at in sample(gzip.len()) {
            for bit in 0..8 {
                let mut damaged = gzip.clone();
                damaged[at] ^= 1 << bit;
                assert!(codec_gzip_decompress(&damaged).is_err(), "gzip flip at {at}.{bit} of {len}");
            }
        }
    }
}

#[test]
fn headers_declaring_huge_sizes_reserve_nothing() {
    // A frame declaring 2^63 bytes with one empty last block.
    let mut frame = vec![0x28, 0xB5, 0x2F, 0xFD];
    push_zstd_frame_content_size(&mut frame, 1 << 63);
    frame.extend_from_slice(&[0x01, 0x00, 0x00]);
    assert_eq!(codec_zstd_decompress(&frame), Err("Codec.zstdDecompress: content size mismatch".to_owned()));
    // A stored block declaring 65,535 bytes that are not there.
    assert_eq!(codec_deflate_decompress(&[0x01, 0xFF, 0xFF, 0x00, 0x00]), Err("Codec.deflateDecompress: truncated stored block".to_owned()));
}

#[test]
fn fixed_huffman_output_is_one_block_whatever_the_input() {
    // Long runs, repeats beyond the window and incompressible bytes all end
    // in the end-of-block code; equal inputs give equal streams.
    let mut rng = Lcg(3);
    let noise: Vec<u8> = (0..70_000).map(|_| rng.next() as u8).collect();
    let runs = vec![b'a'; 100_000];
    let mut far = noise[..1000].to_vec();
    far.extend(vec![0u8; 40_000]);
    far.extend_from_slice(&noise[..1000]);
    for input in [Vec::new(), noise, runs, far] {
        let a = codec_deflate_fixed_compress(&input).expect("within the limit");
        assert_eq!(codec_deflate_fixed_compress(&input).as_ref(), Ok(&a));
        assert_eq!(a[0] & 0b111, 0b011, "BFINAL and fixed codes");
        let zlib = codec_zlib_fixed_compress(&input).expect("within the limit");
        assert_eq!(&zlib[..2], &[0x78, 0x01]);
        assert_eq!(&zlib[2..zlib.len() - 4], a.as_slice());
        assert_eq!(zlib[zlib.len() - 4..], adler32(&input).to_be_bytes());
    }
}
