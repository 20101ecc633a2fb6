// The twin of loop_float.qrn: the counter's arithmetic checked, a NaN
// result made the canonical NaN as the language's float arithmetic does.
fn body() -> Result<f64, String> {
    let mut i: i64 = 0;
    let mut x = 0.0f64;
    let limit = std::hint::black_box(100000000i64);
    while i < limit {
        let m = x * 0.999;
        let m = if m.is_nan() { f64::NAN } else { m };
        let a = m + 1.5;
        x = if a.is_nan() { f64::NAN } else { a };
        i = i.checked_add(1).ok_or("overflow")?;
    }
    Ok(x)
}

pub fn run() -> String {
    format!("{:?}", body())
}
