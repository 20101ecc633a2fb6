#!/bin/sh
# Runs the C++ value, data, codec and text-format benchmarks of a release
# build and the Rust value core's timings on the same inputs, one after the
# other.
#
# usage: benchmarks/rust_value/compare.sh BUILD_BENCH
#   BUILD_BENCH: a build configured with -DQUARN_BENCHMARKS=ON
#   -DCMAKE_BUILD_TYPE=Release, its benchmarks and staged crates built.
set -eu
build=${1:?usage: compare.sh BUILD_BENCH}
inputs=$(mktemp -d)
trap 'rm -rf "$inputs"' EXIT
rows='BM_(StringSplit|ArrayPush|ArrayIndex|MapInsertStrings/1000|MapLookupString)$'
echo "== C++"
"$build/benchmarks/value_bench" --benchmark_filter="$rows"
QUARN_DATA_BENCH_DUMP=$inputs "$build/benchmarks/data_bench" \
  --benchmark_filter='BM_(JsonParse|JsonWrite|TomlParse|Sha256|Sha256Portable|Base64Encode|Base64Decode)$'
QUARN_CODEC_BENCH_DUMP=$inputs "$build/benchmarks/codec_bench" \
  --benchmark_filter='BM_(GzipDecompress|DeflateFixedCompress)/'
"$build/benchmarks/json_value_bench" \
  --benchmark_filter='BM_(Stringify|TypedDecode|EnvelopeEncode|EnvelopeDecode|ReplayCall/[01])$'
# The first repetition of a findAll row is its first call; the later ones
# are the repeated figure.
"$build/benchmarks/text_format_bench" --benchmark_repetitions=3 \
  --benchmark_filter='BM_(FindAllWord|FindAllDate|FindAllExploding|UrlParse|CsvParse)$'
echo "== Rust"
RUSTC=/usr/bin/rustc CARGO_TARGET_DIR="$build/cargo-bench" /usr/bin/cargo run --release --offline --quiet \
  --manifest-path "$build/runtime/rust/bench/rust_value/Cargo.toml" -- "$inputs"
