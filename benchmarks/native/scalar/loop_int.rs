// The twin of loop_int.qrn: checked arithmetic.
fn body() -> Result<i64, String> {
    let mut i: i64 = 0;
    let mut acc: i64 = 0;
    let limit = std::hint::black_box(200000000i64);
    while i < limit {
        let t = i.checked_mul(3).ok_or("overflow")?;
        let s = acc.checked_add(t).ok_or("overflow")?;
        acc = s.checked_rem(1000003).ok_or("division")?;
        i = i.checked_add(1).ok_or("overflow")?;
    }
    Ok(acc)
}

pub fn run() -> String {
    format!("{:?}", body())
}
