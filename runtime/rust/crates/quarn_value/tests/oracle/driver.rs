// What the cross-engine tests share: a seeded generator, and the exchange
// with a C++ driver that answers one line per request line.
use std::io::{BufRead, BufReader, Write};
use std::process::{Command, Stdio};

/// The committed seed; QUARN_AGREEMENT_SEED replaces it.
pub const SEED: u64 = 20_261_213;

pub struct Rng(pub u64);

impl Rng {
    pub fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_mul(6_364_136_223_846_793_005).wrapping_add(1_442_695_040_888_963_407);
        self.0 >> 11
    }

    pub fn below(&mut self, n: u64) -> u64 {
        self.next() % n
    }

    pub fn range(&mut self, lo: i64, hi: i64) -> i64 {
        lo + self.below((hi - lo + 1) as u64) as i64
    }

    pub fn chance(&mut self, percent: u64) -> bool {
        self.below(100) < percent
    }
}

/// Sends `count` requests made by `request` to the driver named by the
/// environment variable `driver_var` and checks that `answer` gives the
/// driver's words for each. Returns the driver's answers, or None (saying
/// so) when the variable is not set.
pub fn agree_with_driver(
    driver_var: &str,
    count: usize,
    mut request: impl FnMut(&mut Rng) -> String,
    answer: impl Fn(&str) -> String,
) -> Option<Vec<String>> {
    let Some(driver) = std::env::var_os(driver_var) else {
        println!("{driver_var} is not set: no C++ answers to compare with");
        return None;
    };
    let seed = std::env::var("QUARN_AGREEMENT_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or(SEED);
    let mut rng = Rng(seed);
    let requests: Vec<String> = (0..count).map(|_| request(&mut rng)).collect();
    let mut child = Command::new(&driver)
        .stdin(Stdio::piped())
        .stdout(Stdio::piped())
        .spawn()
        .unwrap_or_else(|e| panic!("cannot start {}: {e}", driver.to_string_lossy()));
    let mut stdin = child.stdin.take().expect("the driver's input");
    let text: String = requests.iter().map(|r| format!("{r}\n")).collect();
    // Written beside the reading, so that neither pipe fills up and stalls.
    let writer = std::thread::spawn(move || stdin.write_all(text.as_bytes()));
    let answers: Vec<String> =
        BufReader::new(child.stdout.take().expect("the driver's output")).lines().map_while(Result::ok).collect();
    writer.join().expect("writer").expect("requests written");
    assert!(child.wait().expect("the driver ends").success());
    assert_eq!(answers.len(), requests.len(), "one answer a request");
    let differing: Vec<String> = requests
        .iter()
        .zip(&answers)
        .filter_map(|(request, cpp)| {
            let rust = answer(request);
            let shorten = |s: &str| s.chars().take(300).collect::<String>();
            (rust != *cpp).then(|| format!("{}\n  C++:  {}\n  Rust: {}", shorten(request), shorten(cpp), shorten(&rust)))
        })
        .take(10)
        .collect();
    assert!(differing.is_empty(), "seed {seed}:\n{}", differing.join("\n"));
    Some(answers)
}
