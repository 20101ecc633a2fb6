// The HTTP request harness is written in Rust (tests/fuzz/http_request): its
// static library defines LLVMFuzzerTestOneInput, and this program is that
// library linked with the libFuzzer driver. Nothing is compiled here.
