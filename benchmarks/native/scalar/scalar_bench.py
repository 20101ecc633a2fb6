#!/usr/bin/env python3
"""Times the native backend's generated code against hand-written safe Rust:
each scalar program here is emitted with `--backend native` into one bench
crate over the carried runtime crates, beside its twin (`NAME.rs`, the same
computation with checked arithmetic and, for calls, a depth count); the crate
is built `--release` once and every program runs in turn, native then twin,
best of a few runs. Prints one line per program: both times and their ratio.

usage: scalar_bench.py QUARN RUNTIME_STAGE WORK_DIR [--runs N]
(RUNTIME_STAGE is the build tree's runtime/rust, which holds crates/.)
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ["fib", "loop_int", "loop_float", "math_trig", "math_round", "byte_buffer"]
# Programs whose native code is a function of the boxed module (hybrid): a
# byte buffer is made by a library call, which the whole unit cannot hold.
HYBRID = {"byte_buffer"}

MANIFEST = """[package]
name = "quarn_scalar_bench"
version = "0.0.0"
edition = "2024"
publish = false

[dependencies]
quarn_rt = {{ path = "{crates}/quarn_rt" }}
quarn_host_native = {{ path = "{crates}/quarn_host_native" }}

[profile.release]
debug = false

[workspace]
"""

MAIN = """#![allow(unused, unreachable_code, unused_braces, non_snake_case)]
use std::rc::Rc;
{mods}
fn main() {{
    let which = std::env::args().nth(1).expect("a program");
    let host = Rc::new(quarn_host_native::NativeHost::new());
    let out = match which.as_str() {{
{arms}        _ => panic!("no such program"),
    }};
    println!("{{}}", out);
}}
"""


def main():
    quarn, stage, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 3
    os.makedirs(os.path.join(work, "src"), exist_ok=True)
    mods, arms = [], []
    for p in PROGRAMS:
        emitted = subprocess.run([quarn, "emit", "--backend", "native", os.path.join(HERE, p + ".qrn")],
                                 capture_output=True, text=True, check=True).stdout
        native = "async fn __quarn_hybrid_" in emitted if p in HYBRID else emitted.startswith("#![forbid(unsafe_code)]")
        if not native:
            sys.exit(f"{p}: the native backend declined it")
        with open(os.path.join(work, "src", f"native_{p}.rs"), "w") as f:
            f.write(emitted)
        with open(os.path.join(HERE, p + ".rs")) as src, open(os.path.join(work, "src", f"twin_{p}.rs"), "w") as f:
            f.write(src.read())
        mods.append(f"mod native_{p};\nmod twin_{p};\n")
        arms.append(f'        "native_{p}" => match native_{p}::run_with_host(host.clone()) {{ '
                    f'quarn_rt::RunOutcome::Completed(v) => format!("{{:?}}", v), '
                    f'quarn_rt::RunOutcome::Faulted(e) => format!("fault {{}}", e.message) }},\n')
        arms.append(f'        "twin_{p}" => twin_{p}::run(),\n')
    with open(os.path.join(work, "Cargo.toml"), "w") as f:
        f.write(MANIFEST.format(crates=os.path.join(stage, "crates")))
    with open(os.path.join(work, "src", "main.rs"), "w") as f:
        f.write(MAIN.format(mods="".join(mods), arms="".join(arms)))
    env = dict(os.environ, RUSTC="/usr/bin/rustc", CARGO_HOME=os.path.join(work, "cargo-home"))
    subprocess.run(["/usr/bin/cargo", "build", "--offline", "--release", "-q", "--manifest-path",
                    os.path.join(work, "Cargo.toml")], env=env, check=True)
    binary = os.path.join(work, "target", "release", "quarn_scalar_bench")
    print(f"{'program':<12} {'native s':>9} {'twin s':>9} {'ratio':>7}  result")
    for p in PROGRAMS:
        best = {}
        for kind in ("native", "twin"):
            for _ in range(runs):
                start = time.perf_counter()
                out = subprocess.run([binary, f"{kind}_{p}"], capture_output=True, text=True, check=True).stdout
                took = time.perf_counter() - start
                best[kind] = min(best.get(kind, took), took)
            best[kind + "_out"] = out.strip()
        print(f"{p:<12} {best['native']:>9.3f} {best['twin']:>9.3f} {best['native'] / best['twin']:>7.2f}  "
              f"{best['native_out']} / {best['twin_out']}")


if __name__ == "__main__":
    main()
