// The twin of byte_buffer.qrn: a shared, growable byte store read and
// written through checked accessors (index and byte range faults as
// errors, never panics), the int arithmetic checked.
use std::cell::RefCell;
use std::rc::Rc;

fn get(buf: &Rc<RefCell<Vec<u8>>>, i: i64) -> Result<i64, String> {
    let i = usize::try_from(i).map_err(|_| "negative index")?;
    buf.borrow().get(i).map(|&b| i64::from(b)).ok_or_else(|| "index out of bounds".to_string())
}

fn set(buf: &Rc<RefCell<Vec<u8>>>, i: i64, v: i64) -> Result<(), String> {
    let i = usize::try_from(i).map_err(|_| "negative index")?;
    let v = u8::try_from(v).map_err(|_| "not a byte")?;
    let mut cells = buf.borrow_mut();
    let slot = cells.get_mut(i).ok_or("index out of bounds")?;
    *slot = v;
    Ok(())
}

fn churn(buf: &Rc<RefCell<Vec<u8>>>, rounds: i64) -> Result<i64, String> {
    let n = i64::try_from(buf.borrow().len()).map_err(|_| "length")?;
    let mut total: i64 = 0;
    let mut r: i64 = 0;
    while r < rounds {
        let mut i: i64 = 0;
        while i < n {
            let s = get(buf, i)?.checked_add(i).ok_or("overflow")?.checked_add(r).ok_or("overflow")?;
            set(buf, i, s.checked_rem(256).ok_or("division")?)?;
            total = total.checked_add(get(buf, i)?).ok_or("overflow")?;
            i = i.checked_add(1).ok_or("overflow")?;
        }
        r = r.checked_add(1).ok_or("overflow")?;
    }
    Ok(total)
}

pub fn run() -> String {
    let buf = Rc::new(RefCell::new(vec![0u8; std::hint::black_box(4096)]));
    format!("{:?}", churn(&buf, std::hint::black_box(5000)))
}
