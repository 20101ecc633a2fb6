//! Timings of the Rust value core's hot leaves, named as the C++ value_bench,
//! data_bench, codec_bench and number_bench name the same measurements:
//! copying, equality of 1,000-int arrays, sorting 100,000 ints and strings,
//! map insertion and a short string looked up among 1,000 keys, float
//! rendering, a string method, array push and index, the big-integer and
//! decimal leaves (operand sizes in decimal digits), the regex, URL and CSV
//! natives as text_format_bench names them on its 10 MB inputs; and, given the directory
//! those C++ benchmarks dump their inputs to as the first argument, JSON
//! reading and writing of the 10 MB document, SHA-256 and base64 over the
//! 16 MB of random bytes, and the gzip reader and the fixed-Huffman
//! compressor over the 10 MB codec inputs. The TOML document is built here
//! exactly as data_bench builds it; json_value_bench's ~10 MB value of
//! records (JSON.stringify, typed decoding, envelopes) and its replay call
//! likewise. `--text-formats [NAME]` runs only the regex, URL and CSV rows
//! (those whose name holds NAME); freed memory stays in the process, as in
//! the C++ benchmarks, unless `--cold` is given.
use quarn_value::*;
use std::hint::black_box;
use std::rc::Rc;
use std::time::{Duration, Instant};

struct Lcg(u64);

impl Lcg {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_mul(6_364_136_223_846_793_005).wrapping_add(1_442_695_040_888_963_407);
        self.0 >> 33
    }
}

fn random_ints(n: usize, seed: u64) -> Vec<Value> {
    let mut rng = Lcg(seed);
    (0..n).map(|_| Value::Int((rng.next() % 1_000_000) as i64)).collect()
}

fn random_strings(n: usize, seed: u64) -> Vec<Value> {
    let mut rng = Lcg(seed);
    (0..n).map(|_| Value::string(format!("key-{}", rng.next() % 1_000_000))).collect()
}

/// Runs `f` in growing batches until a batch takes 200 ms; prints the time
/// per call of the best of five such batches.
fn bench(name: &str, f: impl FnMut()) {
    bench_n(name, 1, f);
}

/// As `bench` for an `f` that performs `ops` operations per call, which keeps
/// the harness's own cost out of nanosecond figures.
fn bench_n(name: &str, ops: u64, mut f: impl FnMut()) {
    let mut iters = 1u64;
    loop {
        let start = Instant::now();
        for _ in 0..iters {
            f();
        }
        if start.elapsed() >= Duration::from_millis(200) {
            break;
        }
        iters *= 2;
    }
    let best = (0..5)
        .map(|_| {
            let start = Instant::now();
            for _ in 0..iters {
                f();
            }
            start.elapsed()
        })
        .min()
        .unwrap_or_default();
    let per = best.as_secs_f64() * 1e9 / (iters * ops) as f64;
    if per >= 1e6 {
        println!("{name:<32} {:>12.3} ms", per / 1e6);
    } else {
        println!("{name:<32} {per:>12.1} ns");
    }
}

/// Arrays of nominal records shaped like a program's data, as
/// json_value_bench builds them (its generator differs, so the text is of
/// the same size, not the same bytes).
fn entries(n: usize) -> Value {
    let mut rng = Lcg(42);
    let items = (0..n)
        .map(|i| {
            let span = Value::record([
                ("hi".to_owned(), Value::Int((rng.next() % 100_000) as i64)),
                ("lo".to_owned(), Value::Int((rng.next() % 100_000) as i64)),
            ]);
            let fields = vec![
                ("id", Value::Int((rng.next() % 1_000_000) as i64)),
                ("name", Value::string(format!("module_{i}"))),
                ("path", Value::string(format!("src/lib/file_{}.qrn", rng.next() % 5000))),
                ("span", span),
                ("tags", Value::array(vec![Value::str("a"), Value::str("b\n\"q\""), Value::str("café")])),
                ("ok", Value::Bool(true)),
                ("next", if i % 2 == 1 { Value::some(Value::Int(i as i64)) } else { Value::None }),
                ("kind", Value::enum_value(Id::from("Kind"), None, Id::from("Leaf"), 1, vec![Value::Int(i as i64)])),
            ];
            Value::nominal_record_of_ids(Id::from("Entry"), None, fields.into_iter().map(|(n, v)| (Id::from(n), v)).collect())
        })
        .collect();
    Value::array(items)
}

fn entry_schema() -> Schema {
    let field = |name: &str, schema: Schema| SchemaField { name: Id::from(name), schema: Rc::new(schema), default: None };
    let kind = Schema::Enum {
        enum_id: Id::from("Kind"),
        method_identity: None,
        variants: vec![
            SchemaVariant { name: Id::from("Node"), index: 0, payloads: Vec::new() },
            SchemaVariant { name: Id::from("Leaf"), index: 1, payloads: vec![Rc::new(Schema::Int)] },
        ],
    };
    Schema::Array(Rc::new(Schema::Record {
        record_id: Id::from("Entry"),
        method_identity: None,
        fields: vec![
            field("id", Schema::Int),
            field("name", Schema::Str),
            field("path", Schema::Str),
            field("span", Schema::StructRecord { fields: vec![field("hi", Schema::Int), field("lo", Schema::Int)] }),
            field("tags", Schema::Array(Rc::new(Schema::Str))),
            field("ok", Schema::Bool),
            field("next", Schema::Option(Rc::new(Schema::Int))),
            field("kind", kind),
        ],
    }))
}

/// JSON.stringify, typed decoding and the value envelope of the ~10 MB
/// value, and one replay call with small arguments, without and with a
/// policy, as json_value_bench names them.
fn json_value_benches() {
    let big = entries(50_000);
    let text = json_stringify(&big).unwrap_or_default();
    println!("{:<32} {:>12.1} MB", "Stringify output", text.len() as f64 / 1e6);
    bench("BM_Stringify", || {
        black_box(json_stringify(black_box(&big)).is_ok());
    });
    let tree = json_parse(&text).expect("the written text reads back");
    let schema = entry_schema();
    bench("BM_TypedDecode", || {
        black_box(json_decode_result(black_box(&tree), &schema));
    });
    bench("BM_EnvelopeEncode", || {
        black_box(canonical_abi_encode(black_box(&big)).is_ok());
    });
    let envelope = canonical_abi_encode(&big).unwrap_or_default();
    bench("BM_EnvelopeDecode", || {
        black_box(canonical_abi_decode(black_box(&envelope)).is_ok());
    });
    let rows: String = (0..1000)
        .map(|i| {
            format!(
                r#"{{"module":"host.math","function":"add","args":[{{"$":"int","value":"{i}"}},{{"$":"string","value":"x"}}],"result":{{"$":"some","value":{{"$":"array","items":[{{"$":"int","value":"1"}}]}}}}}}"#
            ) + "\n"
        })
        .collect();
    let args = [Value::Int(500), Value::str("x")];
    for with_policy in [false, true] {
        let mut store = ExternReplayStore::parse_jsonl(&rows).expect("the rows read");
        if with_policy {
            let policy = ExternSandboxPolicy::new("host.math", ExternSandboxKind::Replay, None, Some(100), Some(1000));
            store.set_policies(&[policy]).expect("one policy");
        }
        bench(&format!("BM_ReplayCall/{}", u8::from(with_policy)), || {
            black_box(store.call("host.math", "add", black_box(&args)).is_ok());
        });
    }
}

/// `n` random decimal digits led by a 7, the operands number_bench uses.
fn big(n: usize, seed: u64) -> BigIntData {
    let mut rng = Lcg(seed);
    let mut text: String = (0..n).map(|_| char::from(b'0' + (rng.next() % 10) as u8)).collect();
    text.replace_range(..1, "7");
    bigint_parse_radix(&text, 10).unwrap_or_default()
}

fn number_benches(span: Span) {
    for n in [10_000usize, 100_000] {
        let (a, b) = (big(n, 1), big(n, 2));
        bench(&format!("BM_BigIntMul/{n}"), || {
            black_box(bigint_mul(black_box(&a), black_box(&b)));
        });
    }
    for n in [10_000usize, 50_000] {
        let (a, b) = (big(2 * n, 3), big(n, 4));
        bench(&format!("BM_BigIntDivMod/{n}"), || {
            black_box(bigint_div_mod(black_box(&a), black_box(&b)));
        });
    }
    for (n, radix) in [(100_000usize, 10u32), (100_000, 16)] {
        let a = big(n, 5);
        bench(&format!("BM_BigIntToString/{n}/{radix}"), || {
            black_box(bigint_to_string_radix(black_box(&a), radix));
        });
        let text = bigint_to_string_radix(&big(n, 6), radix);
        bench(&format!("BM_BigIntParse/{n}/{radix}"), || {
            black_box(bigint_parse_radix(black_box(&text), i64::from(radix)));
        });
    }
    let decimal = |n, scale, seed| Value::Decimal(Rc::new(decimal_normalize(big(n, seed), scale)));
    let (x, y) = (decimal(30, 5, 10), decimal(30, 7, 11));
    let mode = rounding_mode_value(RoundingMode::HalfUp);
    for digits in [10i64, 1000, 10_000] {
        bench(&format!("BM_DecimalDiv/{digits}"), || {
            black_box(builtin_decimal_div(&x, &y, &Value::Int(digits), &mode, span).ok());
        });
    }
}

/// The data-format and codec rows, over the inputs the C++ benchmarks dumped.
fn data_rows(dir: &std::path::Path) {
    let read = |name: &str| std::fs::read(dir.join(name)).unwrap_or_else(|e| panic!("{}: {e}", dir.join(name).display()));
    let doc = String::from_utf8(read("json.txt")).expect("the JSON document is text");
    bench("BM_JsonParse", || {
        black_box(json_parse(black_box(&doc)).is_ok());
    });
    let tree = json_parse(&doc).expect("the document parses");
    bench("BM_JsonWrite", || {
        let mut out = String::new();
        write_json_node(&mut out, &tree);
        black_box(out);
    });
    let mut toml = String::new();
    let mut i = 0;
    while toml.len() < 2_000_000 {
        toml += &format!(
            "[[package]]\nname = \"pkg-{i}\"\nversion = \"1.2.{}\"\nhash = \"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n",
            i % 97
        );
        i += 1;
    }
    bench("BM_TomlParse", || {
        black_box(toml_parse_text(black_box(&toml)).is_ok());
    });
    let random = read("random.bin");
    bench("BM_Sha256", || {
        black_box(sha256(black_box(&random)));
    });
    bench("BM_Base64Encode", || {
        black_box(base64_encode(black_box(&random)));
    });
    let text = base64_encode(&random);
    bench("BM_Base64Decode", || {
        black_box(base64_decode(black_box(&text)).is_ok());
    });
    for (k, name) in ["text", "binary", "random"].into_iter().enumerate() {
        let input = read(&format!("{name}.bin"));
        let stream = codec_gzip_compress(&input).expect("within the gzip limit");
        bench(&format!("BM_GzipDecompress/{k} {name}"), || {
            black_box(codec_gzip_decompress(black_box(&stream)).is_ok());
        });
        bench(&format!("BM_DeflateFixedCompress/{k} {name}"), || {
            black_box(codec_deflate_fixed_compress(black_box(&input)).is_ok());
        });
    }
}

/// The allocator settings under which freed memory stays in the process,
/// as the C++ benchmarks' main sets them: by default glibc hands large freed
/// blocks back to the kernel, and every iteration would fault its pages in
/// afresh, measuring page faults more than the code.
const WARM_TUNABLES: &str = "glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=1073741824";

/// Runs this program again under the warm settings unless it already runs
/// under them or `--cold` asks for the allocator's defaults; the answer is
/// the child's exit code.
fn rerun_warm() -> Option<i32> {
    let args: Vec<std::ffi::OsString> = std::env::args_os().skip(1).collect();
    if args.iter().any(|a| a == "--cold") || std::env::var_os("GLIBC_TUNABLES").is_some() {
        return None;
    }
    let exe = std::env::current_exe().ok()?;
    let status = std::process::Command::new(exe).args(args).env("GLIBC_TUNABLES", WARM_TUNABLES).status().ok()?;
    Some(status.code().unwrap_or(1))
}

fn main() {
    if let Some(code) = rerun_warm() {
        std::process::exit(code);
    }
    let span = Span::default();
    let args: Vec<std::ffi::OsString> = std::env::args_os().skip(1).filter(|a| a != "--cold").collect();
    // `--text-formats [NAME]` runs the regex, URL and CSV rows alone, or
    // only those whose name holds NAME.
    if args.first().is_some_and(|a| a == "--text-formats") {
        text_format_benches(span, &args.get(1).map(|a| a.to_string_lossy().into_owned()).unwrap_or_default());
        return;
    }
    let int = Value::Int(42);
    // A copy that stays alive until the optimiser has to assume it is read,
    // as the C++ harness's DoNotOptimize does.
    let copies = |v: &Value| {
        let v = black_box(v);
        for _ in 0..1000 {
            let c = v.clone();
            black_box(&c);
        }
    };
    bench_n("BM_CopyInt", 1000, || copies(&int));
    let s = Value::str("a string that lives on the heap");
    bench_n("BM_CopyString", 1000, || copies(&s));
    let arr = Value::array(random_ints(1000, 1));
    bench_n("BM_CopyArray", 1000, || copies(&arr));

    let xs = random_ints(1000, 2);
    let (a, b) = (Value::array(xs.clone()), Value::array(xs));
    bench("BM_EqualIntArrays/1000", || {
        black_box(values_equal(black_box(&a), black_box(&b)).ok());
    });

    for n in [1000usize, 100_000] {
        let ints = random_ints(n, 4);
        bench(&format!("BM_SortInts/{n}"), || {
            let mut copy = ints.clone();
            black_box(sort_values_stable(&mut copy, span, values_compare).is_ok());
        });
        let strings = random_strings(n, 5);
        bench(&format!("BM_SortStrings/{n}"), || {
            let mut copy = strings.clone();
            black_box(sort_values_stable(&mut copy, span, values_compare).is_ok());
        });
    }

    let keys = random_strings(1000, 8);
    let mut map = OrderedMap::new();
    for k in &keys {
        let _ = map.insert_value(k, Value::Int(1));
    }
    bench("BM_MapInsertStrings/1000", || {
        let mut m = OrderedMap::new();
        for k in &keys {
            let _ = m.insert_value(k, Value::Int(1));
        }
        black_box(m.len());
    });
    let Value::Str(text) = &keys[617] else { return };
    let probe = Value::Str(Rc::new(text.as_str().to_owned()));
    bench("BM_MapLookupString", || {
        black_box(map.get_value(black_box(&probe)).ok());
    });

    let mut rng = Lcg(9);
    let floats: Vec<f64> = (0..256).map(|_| (rng.next() % 10_000_000) as f64 / 997.0).collect();
    let mut i = 0usize;
    bench("BM_RenderFloats", || {
        black_box(render_float(floats[i & 255]));
        i += 1;
    });
    bench_n("BM_RenderIntegralFloat", 100, || {
        for _ in 0..100 {
            black_box(render_float(black_box(12345.0)));
        }
    });
    let line = Value::str("alpha,beta,gamma,delta,epsilon,zeta,eta,theta");
    bench("BM_StringSplit", || {
        black_box(call_method(line.clone(), "split", vec![Value::str(",")], span, span).is_ok());
    });
    bench("BM_ArrayPush", || {
        let xs = Value::array(Vec::new());
        for i in 0..1000 {
            let _ = call_method(xs.clone(), "push", vec![Value::Int(i)], span, span);
        }
        black_box(xs);
    });
    let xs = Value::array(random_ints(1000, 13));
    let mut at = 0i64;
    bench("BM_ArrayIndex", || {
        black_box(index_value(xs.clone(), Value::Int(at), span).is_ok());
        at = (at + 7) % 1000;
    });
    if let Some(dir) = args.first() {
        data_rows(std::path::Path::new(&dir));
    }
    json_value_benches();
    // The same text appended to a reused buffer, as rendering a value does:
    // without the allocation of a fresh String.
    let mut text = String::with_capacity(64);
    bench_n("AppendIntegralFloat", 100, || {
        for _ in 0..100 {
            text.clear();
            append_float(&mut text, black_box(12345.0));
            black_box(&text);
        }
    });
    number_benches(span);
    text_format_benches(span, "");
}

/// Prose of common words with punctuation, numbers and dates, and runs of
/// 60 "x" between spaces, each 10 MB, built as text_format_bench builds them
/// (its word choice aside).
fn text_format_inputs() -> (String, String) {
    let words = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "then", "returns", "home",
        "with", "a", "small", "parcel", "of", "bread", "to", "share"];
    let mut rng = Lcg(11);
    let mut prose = String::new();
    let mut i = 0u64;
    while prose.len() < 10_000_000 {
        prose.push_str(words[(rng.next() % 20) as usize]);
        prose.push_str(if i % 13 == 12 { ". " } else { " " });
        if i % 17 == 0 {
            prose.push_str(&format!("{} ", rng.next() % 1000));
        }
        if i % 40 == 0 {
            prose.push_str(&format!("on 20{}-0{}-1{}, ", 10 + rng.next() % 90, 1 + rng.next() % 9, rng.next() % 10));
        }
        if i % 90 == 89 {
            prose.push('\n');
        }
        i += 1;
    }
    let mut runs = String::new();
    while runs.len() < 10_000_000 {
        runs.push_str(&"x".repeat(60));
        runs.push(' ');
    }
    (prose, runs)
}

fn text_format_benches(span: Span, only: &str) {
    let (prose, runs) = text_format_inputs();
    let (prose, runs) = (Value::string(prose), Value::string(runs));
    for (name, pattern, text) in [
        ("BM_FindAllWord", "\\w+", &prose),
        ("BM_FindAllDate", "(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)", &prose),
        ("BM_FindAllExploding", "x*x*x*y|.", &runs),
    ] {
        if !name.contains(only) {
            continue;
        }
        let re = regex_value(pattern).unwrap_or(Value::Unit);
        let mut first = true;
        bench(name, || {
            let start = Instant::now();
            black_box(builtin_regex_find_all(&re, black_box(text), span).ok());
            if std::mem::take(&mut first) {
                println!("{name} first call {:>12.3} ms", start.elapsed().as_secs_f64() * 1e3);
            }
        });
    }
    let mut rng = Lcg(5);
    let urls: Vec<Value> = (0..1000)
        .map(|i| {
            Value::string(format!(
                "https://Example{}.org/api/v1/items/{}?q=k{i}&page=2#top",
                rng.next() % 100,
                rng.next() % 100_000
            ))
        })
        .collect();
    let wanted = |name: &str| name.contains(only);
    if wanted("BM_UrlParse") {
        bench_n("BM_UrlParse", 1000, || {
            for u in &urls {
                black_box(builtin_url_parse(black_box(u.clone()), span).ok());
            }
        });
    }
    if !wanted("BM_CsvParse") {
        return;
    }
    let mut table = "id,name,city,amount,note\n".to_owned();
    let mut rng = Lcg(3);
    let mut i = 0;
    while table.len() < 10_000_000 {
        table.push_str(&format!(
            "{i},user{},\"Paris, France\",{}.25,\"said \"\"hi\"\"\"\n",
            rng.next() % 10_000,
            rng.next() % 100_000
        ));
        i += 1;
    }
    let table = Value::string(table);
    bench("BM_CsvParse", || {
        black_box(builtin_csv_parse(black_box(table.clone()), span).ok());
    });
}
