// The harness's seeds, replayed as the other harnesses' seeds are: each
// file of the directory named by QUARN_FUZZ_SEEDS is one input (a failed
// check panics, naming the file).
#[test]
fn seeds_pass_the_harness() {
    let dir = std::env::var("QUARN_FUZZ_SEEDS").expect("QUARN_FUZZ_SEEDS names the seed directory");
    let mut paths: Vec<_> = std::fs::read_dir(&dir).unwrap().map(|entry| entry.unwrap().path()).collect();
    paths.sort();
    assert!(paths.len() >= 10, "only {} seeds in {dir}", paths.len());
    for path in paths {
        let input = std::fs::read(&path).unwrap();
        let outcome = std::panic::catch_unwind(|| quarn_http_request_fuzz::one_input(&input));
        assert!(outcome.is_ok(), "seed {} fails the harness", path.display());
    }
}
