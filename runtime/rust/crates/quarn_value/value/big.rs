// Big integers and decimals as far as the core leaves need them: normal
// forms, negation, exact sum, difference and product, numeric order and the
// decimal texts. Magnitudes are base-1,000,000,000 limbs, least significant
// first; every intermediate fits 64 bits.
use std::cmp::Ordering;
use std::fmt::Write as _;

pub const BIGINT_BASE: u32 = 1_000_000_000;
const BASE: u64 = BIGINT_BASE as u64;

/// Sign and magnitude. Normal form: sign 0 exactly when there are no limbs,
/// and the most significant limb is never 0; so field equality is numeric
/// equality.
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct BigIntData {
    pub sign: i8,
    pub limbs: Vec<u32>,
}

/// coeff / 10^scale. Normal form: no trailing zero fraction digits, zero is
/// (0, 0).
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub struct DecimalData {
    pub coeff: BigIntData,
    pub scale: u32,
}

fn cmp_limbs(a: &[u32], b: &[u32]) -> Ordering {
    a.len().cmp(&b.len()).then_with(|| a.iter().rev().cmp(b.iter().rev()))
}

fn add_limbs(a: &[u32], b: &[u32]) -> Vec<u32> {
    let n = a.len().max(b.len());
    let mut out = Vec::with_capacity(n + 1);
    let mut carry = 0u64;
    for i in 0..n {
        let total = carry + u64::from(*a.get(i).unwrap_or(&0)) + u64::from(*b.get(i).unwrap_or(&0));
        out.push((total % BASE) as u32);
        carry = total / BASE;
    }
    if carry != 0 {
        out.push(carry as u32);
    }
    out
}

/// a - b for a magnitude a not below b.
fn sub_limbs(a: &[u32], b: &[u32]) -> Vec<u32> {
    let mut out = Vec::with_capacity(a.len());
    let mut borrow = 0i64;
    for (i, &x) in a.iter().enumerate() {
        let mut d = i64::from(x) - i64::from(*b.get(i).unwrap_or(&0)) - borrow;
        borrow = i64::from(d < 0);
        if d < 0 {
            d += BASE as i64;
        }
        out.push(d as u32);
    }
    out
}

fn mul_limbs(a: &[u32], b: &[u32]) -> Vec<u32> {
    let mut cells = vec![0u64; a.len() + b.len()];
    for (i, &x) in a.iter().enumerate() {
        let mut carry = 0u64;
        for (j, &y) in b.iter().enumerate() {
            let total = cells[i + j] + u64::from(x) * u64::from(y) + carry;
            cells[i + j] = total % BASE;
            carry = total / BASE;
        }
        let mut k = i + b.len();
        while carry != 0 && k < cells.len() {
            let total = cells[k] + carry;
            cells[k] = total % BASE;
            carry = total / BASE;
            k += 1;
        }
    }
    cells.into_iter().map(|c| c as u32).collect()
}

fn mul_small_in_place(a: &mut Vec<u32>, factor: u64) {
    let mut carry = 0u64;
    for limb in a.iter_mut() {
        let total = u64::from(*limb) * factor + carry;
        *limb = (total % BASE) as u32;
        carry = total / BASE;
    }
    if carry != 0 {
        a.push(carry as u32);
    }
}

/// Divides in place by a small divisor, returning the remainder.
fn div_small_in_place(a: &mut [u32], divisor: u32) -> u32 {
    let mut rem = 0u64;
    for limb in a.iter_mut().rev() {
        let cur = rem * BASE + u64::from(*limb);
        *limb = (cur / u64::from(divisor)) as u32;
        rem = cur % u64::from(divisor);
    }
    rem as u32
}

pub fn bigint_normalize(sign: i8, mut limbs: Vec<u32>) -> BigIntData {
    while limbs.last() == Some(&0) {
        limbs.pop();
    }
    if limbs.is_empty() || sign == 0 {
        return BigIntData::default();
    }
    BigIntData { sign: sign.signum(), limbs }
}

pub fn bigint_from_i64(n: i64) -> BigIntData {
    let mut m = n.unsigned_abs();
    let mut limbs = Vec::new();
    while m != 0 {
        limbs.push((m % BASE) as u32);
        m /= BASE;
    }
    bigint_normalize(n.signum() as i8, limbs)
}

pub fn bigint_neg(a: &BigIntData) -> BigIntData {
    BigIntData { sign: -a.sign, limbs: a.limbs.clone() }
}

pub fn bigint_add(a: &BigIntData, b: &BigIntData) -> BigIntData {
    if a.sign == 0 {
        return b.clone();
    }
    if b.sign == 0 {
        return a.clone();
    }
    if a.sign == b.sign {
        return bigint_normalize(a.sign, add_limbs(&a.limbs, &b.limbs));
    }
    match cmp_limbs(&a.limbs, &b.limbs) {
        Ordering::Equal => BigIntData::default(),
        Ordering::Greater => bigint_normalize(a.sign, sub_limbs(&a.limbs, &b.limbs)),
        Ordering::Less => bigint_normalize(b.sign, sub_limbs(&b.limbs, &a.limbs)),
    }
}

pub fn bigint_sub(a: &BigIntData, b: &BigIntData) -> BigIntData {
    bigint_add(a, &bigint_neg(b))
}

pub fn bigint_mul(a: &BigIntData, b: &BigIntData) -> BigIntData {
    if a.sign == 0 || b.sign == 0 {
        return BigIntData::default();
    }
    bigint_normalize(a.sign * b.sign, mul_limbs(&a.limbs, &b.limbs))
}

/// The value times 10^exponent.
pub fn bigint_mul_pow10(a: &BigIntData, exponent: u32) -> BigIntData {
    if a.sign == 0 {
        return BigIntData::default();
    }
    let mut limbs = a.limbs.clone();
    let mut left = exponent;
    while left >= 9 {
        // A whole limb of zeros.
        limbs.insert(0, 0);
        left -= 9;
    }
    if left > 0 {
        mul_small_in_place(&mut limbs, 10u64.pow(left));
    }
    bigint_normalize(a.sign, limbs)
}

pub fn bigint_cmp(a: &BigIntData, b: &BigIntData) -> Ordering {
    if a.sign != b.sign {
        return a.sign.cmp(&b.sign);
    }
    let m = cmp_limbs(&a.limbs, &b.limbs);
    if a.sign < 0 { m.reverse() } else { m }
}

/// The decimal digits of a magnitude.
fn magnitude_digits(limbs: &[u32]) -> String {
    let mut out = String::new();
    match limbs.split_last() {
        None => out.push('0'),
        Some((top, rest)) => {
            let _ = write!(out, "{top}");
            for limb in rest.iter().rev() {
                let _ = write!(out, "{limb:09}");
            }
        }
    }
    out
}

pub fn append_bigint_decimal(out: &mut String, n: &BigIntData) {
    if n.sign < 0 {
        out.push('-');
    }
    out.push_str(&magnitude_digits(&n.limbs));
}

pub fn decimal_normalize(coeff: BigIntData, scale: u32) -> DecimalData {
    if coeff.sign == 0 {
        return DecimalData::default();
    }
    let mut limbs = coeff.limbs;
    let mut scale = scale;
    while scale > 0 {
        let mut probe = limbs.clone();
        if div_small_in_place(&mut probe, 10) != 0 {
            break;
        }
        limbs = probe;
        scale -= 1;
    }
    DecimalData { coeff: bigint_normalize(coeff.sign, limbs), scale }
}

pub fn decimal_neg(a: &DecimalData) -> DecimalData {
    DecimalData { coeff: bigint_neg(&a.coeff), scale: a.scale }
}

/// Both coefficients at the larger scale.
fn aligned(a: &DecimalData, b: &DecimalData) -> (BigIntData, BigIntData, u32) {
    let scale = a.scale.max(b.scale);
    (bigint_mul_pow10(&a.coeff, scale - a.scale), bigint_mul_pow10(&b.coeff, scale - b.scale), scale)
}

pub fn decimal_add(a: &DecimalData, b: &DecimalData) -> DecimalData {
    let (x, y, scale) = aligned(a, b);
    decimal_normalize(bigint_add(&x, &y), scale)
}

pub fn decimal_sub(a: &DecimalData, b: &DecimalData) -> DecimalData {
    let (x, y, scale) = aligned(a, b);
    decimal_normalize(bigint_sub(&x, &y), scale)
}

/// None when the sum of the scales does not fit 32 bits.
pub fn decimal_mul(a: &DecimalData, b: &DecimalData) -> Option<DecimalData> {
    let scale = a.scale.checked_add(b.scale)?;
    Some(decimal_normalize(bigint_mul(&a.coeff, &b.coeff), scale))
}

pub fn decimal_cmp(a: &DecimalData, b: &DecimalData) -> Ordering {
    if a.coeff.sign != b.coeff.sign {
        return a.coeff.sign.cmp(&b.coeff.sign);
    }
    let (x, y, _) = aligned(a, b);
    bigint_cmp(&x, &y)
}

/// The canonical decimal text: the digits with a point `scale` places from
/// the right, at least one digit before it.
pub fn append_decimal_text(out: &mut String, d: &DecimalData) {
    if d.coeff.sign < 0 {
        out.push('-');
    }
    let digits = magnitude_digits(&d.coeff.limbs);
    let scale = d.scale as usize;
    if scale == 0 {
        out.push_str(&digits);
        return;
    }
    if digits.len() > scale {
        let (int, frac) = digits.split_at(digits.len() - scale);
        out.push_str(int);
        out.push('.');
        out.push_str(frac);
    } else {
        out.push_str("0.");
        out.extend(std::iter::repeat_n('0', scale - digits.len()));
        out.push_str(&digits);
    }
}
