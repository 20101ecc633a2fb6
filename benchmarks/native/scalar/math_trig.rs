// The twin of math_trig.qrn: the counter's arithmetic checked, every float
// result a NaN made the canonical NaN as the language's float arithmetic does.
fn canon(x: f64) -> f64 {
    if x.is_nan() { f64::NAN } else { x }
}

fn body() -> Result<f64, String> {
    let mut i: i64 = 0;
    let mut x = 0.5f64;
    let mut acc = 0.0f64;
    let limit = std::hint::black_box(20000000i64);
    while i < limit {
        x = canon(canon(x.sin() * 0.75) + canon(acc.cos() * 0.25));
        acc = canon(acc + canon(x.abs() * 0.001));
        i = i.checked_add(1).ok_or("overflow")?;
    }
    Ok(acc)
}

pub fn run() -> String {
    format!("{:?}", body())
}
