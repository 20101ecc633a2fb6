// The twin of math_round.qrn: the counter's arithmetic checked, every float
// result a NaN made the canonical NaN; `max` and `min` answer the second
// operand unless the first compares strictly greater (less), as the
// language's do.
fn canon(x: f64) -> f64 {
    if x.is_nan() { f64::NAN } else { x }
}

fn max(a: f64, b: f64) -> f64 {
    if a > b { a } else { b }
}

fn min(a: f64, b: f64) -> f64 {
    if a < b { a } else { b }
}

fn body() -> Result<f64, String> {
    let mut i: i64 = 0;
    let mut x = 1.0f64;
    let mut acc = 0.0f64;
    let limit = std::hint::black_box(50000000i64);
    while i < limit {
        x = canon(canon(x * 1.0001) + 0.37);
        if x > 1000.0 {
            x = canon(x - 997.5);
        }
        let m = max(canon(acc * 0.5), canon(x.floor() - canon(x * 0.5).ceil()));
        acc = canon(m + min(canon(x * 0.1).round(), 3.0));
        i = i.checked_add(1).ok_or("overflow")?;
    }
    Ok(acc)
}

pub fn run() -> String {
    format!("{:?}", body())
}
