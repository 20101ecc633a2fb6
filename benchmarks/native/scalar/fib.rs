// The twin of fib.qrn: checked arithmetic and a call-depth count.
fn fib(n: i64, depth: &mut u32) -> Result<i64, String> {
    *depth += 1;
    if *depth >= 1000 {
        return Err("call depth exceeded the recursion limit of 1000".into());
    }
    let r = if n < 2 {
        Ok(n)
    } else {
        let a = fib(n.checked_sub(1).ok_or("overflow")?, depth)?;
        let b = fib(n.checked_sub(2).ok_or("overflow")?, depth)?;
        a.checked_add(b).ok_or_else(|| "overflow".to_string())
    };
    *depth -= 1;
    r
}

pub fn run() -> String {
    let mut depth = 0;
    format!("{:?}", fib(std::hint::black_box(30), &mut depth))
}
