#!/usr/bin/env python3
"""Times programs whose native code crosses the boxed boundary on every
iteration (an interpolated string, a library call, a receiver method)
against the same program's boxed build: each program here is emitted twice,
with `--backend native` (which must select the native module) and without,
into one bench crate over the carried runtime crates, built `--release`
once; every program runs native then boxed, best of a few runs. Prints one
line per program: both times, boxed/native, and both results.

usage: boundary_bench.py QUARN RUNTIME_STAGE WORK_DIR [--runs N]
(RUNTIME_STAGE is the build tree's runtime/rust, which holds crates/.)
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ["interpolate", "library_call"]

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "scalar"))
import scalar_bench  # noqa: E402  (the same bench crate manifest)

MANIFEST = scalar_bench.MANIFEST.replace("quarn_scalar_bench", "quarn_boundary_bench")

MAIN = """#![allow(unused, unreachable_code, unused_braces, non_snake_case)]
use std::rc::Rc;
{mods}
fn main() {{
    let which = std::env::args().nth(1).expect("a program");
    let host = Rc::new(quarn_host_native::NativeHost::new());
    let outcome = match which.as_str() {{
{arms}        _ => panic!("no such program"),
    }};
    match outcome {{
        quarn_rt::RunOutcome::Completed(v) => println!("{{:?}}", v),
        quarn_rt::RunOutcome::Faulted(e) => println!("fault {{}}", e.message),
    }}
}}
"""


def main():
    quarn, stage, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 3
    os.makedirs(os.path.join(work, "src"), exist_ok=True)
    mods, arms = [], []
    for p in PROGRAMS:
        source = os.path.join(HERE, p + ".qrn")
        for kind, flags in (("native", ["--backend", "native"]), ("boxed", [])):
            emitted = subprocess.run([quarn, "emit", *flags, source], capture_output=True, text=True,
                                     check=True).stdout
            if kind == "native" and "NATIVE backend" not in emitted:
                sys.exit(f"{p}: the native backend declined it")
            with open(os.path.join(work, "src", f"{kind}_{p}.rs"), "w") as f:
                f.write(emitted)
            mods.append(f"mod {kind}_{p};\n")
            arms.append(f'        "{kind}_{p}" => {kind}_{p}::run_with_host(host.clone()),\n')
    with open(os.path.join(work, "Cargo.toml"), "w") as f:
        f.write(MANIFEST.format(crates=os.path.join(stage, "crates")))
    with open(os.path.join(work, "src", "main.rs"), "w") as f:
        f.write(MAIN.format(mods="".join(mods), arms="".join(arms)))
    env = dict(os.environ, RUSTC="/usr/bin/rustc", CARGO_HOME=os.path.join(work, "cargo-home"))
    subprocess.run(["/usr/bin/cargo", "build", "--offline", "--release", "-q", "--manifest-path",
                    os.path.join(work, "Cargo.toml")], env=env, check=True)
    binary = os.path.join(work, "target", "release", "quarn_boundary_bench")
    print(f"{'program':<14} {'native s':>9} {'boxed s':>9} {'boxed/native':>13}  result")
    for p in PROGRAMS:
        best, out = {}, {}
        for kind in ("native", "boxed"):
            for _ in range(runs):
                start = time.perf_counter()
                out[kind] = subprocess.run([binary, f"{kind}_{p}"], capture_output=True, text=True,
                                           check=True).stdout.strip()
                took = time.perf_counter() - start
                best[kind] = min(best.get(kind, took), took)
        print(f"{p:<14} {best['native']:>9.3f} {best['boxed']:>9.3f} {best['boxed'] / best['native']:>13.2f}  "
              f"{out['native']} / {out['boxed']}")


if __name__ == "__main__":
    main()
