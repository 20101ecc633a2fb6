//! Times the carried native host beside the toolchain's own (the C++ program
//! named by the first argument) and, for printing, lua5.4: the best of three
//! runs of each measurement, on one scratch tree.
use quarn_host_native::{NativeHost, StdFiles};
use quarn_value::value::Host;
use std::fs::{self, File};
use std::path::Path;
use std::process::Command;
use std::time::Instant;

fn best_of_three(mut run: impl FnMut() -> f64) -> f64 {
    (0..3).map(|_| run()).fold(f64::INFINITY, f64::min)
}

fn millis(start: Instant) -> f64 {
    start.elapsed().as_secs_f64() * 1000.0
}

/// The time of one host operation that must succeed.
fn timed(op: impl FnOnce() -> Result<(), String>) -> f64 {
    let start = Instant::now();
    op().expect("the host operation");
    millis(start)
}

fn print_lines(path: &Path) -> f64 {
    let out = File::create(path).expect("a writable scratch file");
    let start = Instant::now();
    {
        let host = NativeHost::on_streams(StdFiles { input: None, out: Some(out), err: None });
        for _ in 0..1_000_000 {
            host.print("hello, world");
        }
    }
    millis(start)
}

fn cpp(bench: &str, mode: &str, path: &Path) -> f64 {
    let out = Command::new(bench).arg(mode).arg(path).output().expect("the C++ host's timing program");
    assert!(out.status.success(), "{}", String::from_utf8_lossy(&out.stderr));
    String::from_utf8_lossy(&out.stdout).trim().parse().expect("milliseconds")
}

fn lua_print(path: &Path) -> f64 {
    best_of_three(|| {
        let out = File::create(path).expect("a writable scratch file");
        let start = Instant::now();
        let status = Command::new("lua5.4")
            .args(["-e", "for i = 1, 1000000 do print(\"hello, world\") end"])
            .stdout(out)
            .status();
        if status.is_ok_and(|s| s.success()) { millis(start) } else { f64::NAN }
    })
}

fn row(what: &str, rust: f64, cpp: f64, lua: Option<f64>) {
    let lua = lua.map_or(String::new(), |l| format!("   lua5.4 {l:9.1} ms   Rust/lua {:.2}", rust / l));
    println!("{what:<28} Rust {rust:9.1} ms   C++ {cpp:9.1} ms   Rust/C++ {:.2}{lua}", rust / cpp);
}

fn main() {
    let bench = std::env::args().nth(1).expect("usage: quarn_host_bench HOST_NATIVE_BENCH");
    let scratch = std::env::temp_dir().join(format!("quarn-host-bench-{}", std::process::id()));
    fs::create_dir_all(scratch.join("many")).expect("a scratch directory");

    let printed = scratch.join("printed.txt");
    let rust = best_of_three(|| print_lines(&printed));
    row("10^6 printed lines", rust, cpp(&bench, "print", &printed), Some(lua_print(&printed)));

    let big = scratch.join("big.bin");
    fs::write(&big, vec![b'x'; 100 << 20]).expect("a 100 MB file");
    let host = NativeHost::new();
    let target = big.to_str().expect("a UTF-8 scratch path");
    let rust = best_of_three(|| timed(|| host.read_bytes(target).map(|_| ())));
    row("read_bytes of 100 MB", rust, cpp(&bench, "read", &big), None);

    let many = scratch.join("many");
    for k in 0..100_000 {
        File::create(many.join(format!("entry-{k:06}"))).expect("a directory entry");
    }
    let target = many.to_str().expect("a UTF-8 scratch path");
    let rust = best_of_three(|| timed(|| host.list_dir(target).map(|_| ())));
    row("list_dir of 100,000 entries", rust, cpp(&bench, "list", &many), None);
    let _ = fs::remove_dir_all(&scratch);
}
