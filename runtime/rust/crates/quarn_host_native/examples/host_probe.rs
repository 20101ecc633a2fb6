// Runs a script of host operations on the carried native host and writes
// one answer line per operation, for comparison with the toolchain's own
// host on the same tree (tests/host_probe). Never carried.
//
// usage: host_probe SCRIPT ANSWERS
use quarn_host_native::NativeHost;
use quarn_value::value::{Host, ResourceId};
use std::path::Path;

/// `\xNN` escapes undone.
fn unescape(text: &str) -> Vec<u8> {
    let bytes = text.as_bytes();
    let mut out = Vec::new();
    let mut i = 0;
    while i < bytes.len() {
        if bytes[i] == b'\\' && i + 3 < bytes.len() && bytes[i + 1] == b'x' {
            out.push(u8::from_str_radix(&text[i + 2..i + 4], 16).expect("two hex digits"));
            i += 4;
        } else {
            out.push(bytes[i]);
            i += 1;
        }
    }
    out
}

/// Printable ASCII as is, every other byte (and the backslash) as `\xNN`.
fn escape(bytes: &[u8]) -> String {
    let mut out = String::new();
    for &b in bytes {
        if (0x20..0x7f).contains(&b) && b != b'\\' {
            out.push(b as char);
        } else {
            out.push_str(&format!("\\x{b:02x}"));
        }
    }
    out
}

fn text(arg: &str) -> String {
    String::from_utf8(unescape(arg)).expect("a UTF-8 argument")
}

fn list(arg: &str) -> Vec<String> {
    if arg == "-" { Vec::new() } else { arg.split(',').map(text).collect() }
}

fn answer(r: Result<Vec<u8>, String>) -> String {
    match r {
        Ok(v) if v.is_empty() => "ok".to_owned(),
        Ok(v) => format!("ok {}", escape(&v)),
        Err(e) => format!("err {}", escape(e.as_bytes())),
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let script = std::fs::read_to_string(&args[1]).expect("a readable script");
    let mut answers = String::new();
    let mut host: Option<NativeHost> = None;
    for line in script.lines().filter(|l| !l.is_empty() && !l.starts_with('#')) {
        let f: Vec<&str> = line.split('\t').collect();
        let arg = |k: usize| f.get(k).copied().unwrap_or("");
        let id = |k: usize| ResourceId(arg(k).parse().expect("a resource number"));
        if f[0] == "host" {
            host = Some(if f.len() == 1 {
                NativeHost::new()
            } else {
                NativeHost::with_fs_capabilities(Path::new(&text(arg(1))), &list(arg(2)), &list(arg(3)))
            });
            continue;
        }
        let h = host.as_ref().expect("a host line first");
        let result = match f[0] {
            "open" => h.open(&text(arg(1))).map(|r| r.0.to_string().into_bytes()),
            "read" => h.read(id(1)).map(String::into_bytes),
            "write" => h.write(id(1), &text(arg(2))).map(|_| Vec::new()),
            "close" => Ok(h.close(id(1))).map(|_| Vec::new()),
            "read_bytes" => h.read_bytes(&text(arg(1))),
            "write_bytes" => h.write_bytes(&text(arg(1)), &unescape(arg(2))).map(|_| Vec::new()),
            "list_dir" => h.list_dir(&text(arg(1))).map(|entries| {
                let shown: Vec<String> = entries
                    .iter()
                    .map(|e| format!("{} {} {}", e.name, e.kind, e.size_bytes.map_or("-".to_owned(), |n| n.to_string())))
                    .collect();
                shown.join(", ").into_bytes()
            }),
            "input" => h.input().map(String::into_bytes),
            "print" => Ok(h.print(&text(arg(1)))).map(|_| Vec::new()),
            "print_many" => {
                for _ in 0..arg(1).parse::<u64>().expect("a count") {
                    h.print(&text(arg(2)));
                }
                Ok(Vec::new())
            }
            "defer" => Ok(h.defer_error(&text(arg(1)))).map(|_| Vec::new()),
            "flush" => Ok(h.flush()).map(|_| Vec::new()),
            "output_failed" => Ok(h.output_failed().to_string().into_bytes()),
            other => panic!("unknown operation `{other}`"),
        };
        answers.push_str(&format!("{} => {}\n", line, answer(result)));
    }
    drop(host);
    std::fs::write(&args[2], answers).expect("a writable answer file");
}
