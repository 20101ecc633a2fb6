// Exact arithmetic on big integers and decimals: normal forms, negation,
// sum, difference, product (Karatsuba above a measured size, schoolbook
// below), truncating long division, numeric order and the decimal texts.
// Magnitudes are base-1,000,000,000 limbs, least significant first; every
// limb step fits 64 bits (a limb product is below 10^18, and adding a cell
// and a carry keeps it below 2^64); only the reciprocal of a small division
// takes a 128-bit product.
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

pub(crate) fn cmp_limbs(a: &[u32], b: &[u32]) -> Ordering {
    a.len().cmp(&b.len()).then_with(|| a.iter().rev().cmp(b.iter().rev()))
}

pub(crate) fn add_limbs(a: &[u32], b: &[u32]) -> Vec<u32> {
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

/// The schoolbook product, kept callable so that tests can hold the split
/// product against it around the threshold.
pub fn mul_limbs_schoolbook(a: &[u32], b: &[u32]) -> Vec<u32> {
    let mut out = vec![0u32; a.len() + b.len()];
    for (i, &x) in a.iter().enumerate() {
        if x == 0 {
            continue;
        }
        let mut carry = 0u64;
        for (j, &y) in b.iter().enumerate() {
            let total = u64::from(out[i + j]) + u64::from(x) * u64::from(y) + carry;
            out[i + j] = (total % BASE) as u32;
            carry = total / BASE;
        }
        let mut k = i + b.len();
        while carry != 0 {
            let total = u64::from(out[k]) + carry;
            out[k] = (total % BASE) as u32;
            carry = total / BASE;
            k += 1;
        }
    }
    out
}

/// Operand length (in limbs) from which the product splits.
pub const KARATSUBA_THRESHOLD: usize = 96;

/// The products below run in two bases: the limb base itself, whose constant
/// divisor the compiler turns into a multiplication, and any base from 2 to
/// the limb base chosen at run time (the text forms convert into base
/// radix^k with them), which divides by a 64-bit reciprocal instead.
trait LimbBase {
    fn value(&self) -> u64;
    fn quotient(&self, x: u64) -> u64;
}

struct DecimalBase;

impl LimbBase for DecimalBase {
    fn value(&self) -> u64 {
        BASE
    }
    fn quotient(&self, x: u64) -> u64 {
        x / BASE
    }
}

struct RuntimeBase {
    value: u64,
    reciprocal: u64,
}

impl RuntimeBase {
    fn new(value: u32) -> RuntimeBase {
        RuntimeBase { value: u64::from(value), reciprocal: u64::MAX / u64::from(value) }
    }
}

impl LimbBase for RuntimeBase {
    fn value(&self) -> u64 {
        self.value
    }
    // The estimate from the reciprocal is the quotient or one less, for any
    // 64-bit x, and one comparison settles it.
    fn quotient(&self, x: u64) -> u64 {
        let mut q = ((u128::from(x) * u128::from(self.reciprocal)) >> 64) as u64;
        if x - q * self.value >= self.value {
            q += 1;
        }
        q
    }
}

/// Splits a 64-bit total into the limb kept and the carry passed on.
fn keep_and_carry(base: &impl LimbBase, total: u64, carry: &mut u64) -> u32 {
    *carry = base.quotient(total);
    (total - *carry * base.value()) as u32
}

fn trimmed(mut a: &[u32]) -> &[u32] {
    while let Some((0, rest)) = a.split_last() {
        a = rest;
    }
    a
}

pub(crate) fn trim_limbs(a: &mut Vec<u32>) {
    while a.last() == Some(&0) {
        a.pop();
    }
}

/// The base case of the split product: out = a × b, out zeroed by the caller.
/// Products are summed into 64-bit cells without carrying, and the cells are
/// carried once per group of 16 rows: a carried cell is below the base (at
/// most 10^9), and 16 more products keep it below 1.6·10^19 < 2^64.
fn lazy_product_into(base: &impl LimbBase, a: &[u32], b: &[u32], out: &mut [u32]) {
    const GROUP: usize = 16;
    // Rows over the shorter operand, so that the carry passes stay few.
    let (a, b) = if a.len() < b.len() { (b, a) } else { (a, b) };
    let mut cells = vec![0u64; a.len() + b.len()];
    let carry_cells = |cells: &mut [u64]| {
        let mut carry = 0u64;
        for c in cells.iter_mut() {
            *c = u64::from(keep_and_carry(base, *c + carry, &mut carry));
        }
    };
    for (i, &y) in b.iter().enumerate() {
        let y = u64::from(y);
        for (cell, &x) in cells[i..i + a.len()].iter_mut().zip(a) {
            *cell += y * u64::from(x);
        }
        if i % GROUP == GROUP - 1 {
            carry_cells(&mut cells);
        }
    }
    carry_cells(&mut cells);
    for (o, c) in out.iter_mut().zip(&cells) {
        *o = *c as u32;
    }
}

/// acc += x × base^offset; acc is long enough to hold the sum.
fn add_at(base: &impl LimbBase, acc: &mut [u32], x: &[u32], offset: usize) {
    let mut carry = 0u64;
    for (i, &limb) in x.iter().enumerate() {
        acc[offset + i] = keep_and_carry(base, u64::from(acc[offset + i]) + u64::from(limb) + carry, &mut carry);
    }
    let mut k = offset + x.len();
    while carry != 0 {
        acc[k] = keep_and_carry(base, u64::from(acc[k]) + carry, &mut carry);
        k += 1;
    }
}

/// a -= b in place, for a not smaller than b.
fn sub_in_place(base: &impl LimbBase, a: &mut [u32], b: &[u32]) {
    let mut borrow = 0i64;
    let mut i = 0;
    while i < a.len() && (i < b.len() || borrow != 0) {
        let mut d = i64::from(a[i]) - i64::from(*b.get(i).unwrap_or(&0)) - borrow;
        borrow = i64::from(d < 0);
        if d < 0 {
            d += base.value() as i64;
        }
        a[i] = d as u32;
        i += 1;
    }
}

fn sum_of(base: &impl LimbBase, a: &[u32], b: &[u32]) -> Vec<u32> {
    let mut out = vec![0u32; a.len().max(b.len()) + 1];
    add_at(base, &mut out, a, 0);
    add_at(base, &mut out, b, 0);
    trim_limbs(&mut out);
    out
}

/// The product of two trimmed operands, a.len() + b.len() limbs long.
/// Splitting halves the longer operand, so the recursion is at most about 40
/// levels deep whatever the input.
fn karatsuba(base: &impl LimbBase, a: &[u32], b: &[u32]) -> Vec<u32> {
    let (a, b) = if a.len() < b.len() { (b, a) } else { (a, b) };
    let mut out = vec![0u32; a.len() + b.len()];
    if b.is_empty() {
        return out;
    }
    if b.len() < KARATSUBA_THRESHOLD {
        lazy_product_into(base, a, b, &mut out);
        return out;
    }
    if 2 * b.len() <= a.len() {
        // Unbalanced: slices of the longer operand as long as the shorter one.
        for (n, slice) in a.chunks(b.len()).enumerate() {
            let part = karatsuba(base, trimmed(slice), b);
            add_at(base, &mut out, trimmed(&part), n * b.len());
        }
        return out;
    }
    let m = a.len() / 2;
    let (a0, a1) = (trimmed(&a[..m]), &a[m..]);
    let (b0, b1) = (trimmed(&b[..m]), trimmed(&b[m..]));
    let z0 = karatsuba(base, a0, b0);
    let z2 = karatsuba(base, a1, b1);
    let (sa, sb) = (sum_of(base, a0, a1), sum_of(base, b0, b1));
    let mut z1 = karatsuba(base, &sa, &sb);
    sub_in_place(base, &mut z1, trimmed(&z0));
    sub_in_place(base, &mut z1, trimmed(&z2));
    add_at(base, &mut out, trimmed(&z0), 0);
    add_at(base, &mut out, trimmed(&z1), m);
    add_at(base, &mut out, trimmed(&z2), 2 * m);
    out
}

/// The exact product; Karatsuba above a measured size, schoolbook below.
pub fn mul_limbs(a: &[u32], b: &[u32]) -> Vec<u32> {
    karatsuba(&DecimalBase, trimmed(a), trimmed(b))
}

/// The product and a sum for limbs in any base from 2 to the limb base; both
/// trimmed.
pub(crate) fn mul_limbs_in_base(a: &[u32], b: &[u32], base: u32) -> Vec<u32> {
    let mut out = karatsuba(&RuntimeBase::new(base), trimmed(a), trimmed(b));
    trim_limbs(&mut out);
    out
}

pub(crate) fn add_limbs_in_base(a: &[u32], b: &[u32], base: u32) -> Vec<u32> {
    sum_of(&RuntimeBase::new(base), trimmed(a), trimmed(b))
}

/// In place; `factor` at most 10^10, so that every step fits 64 bits.
pub(crate) fn mul_small_in_place(a: &mut Vec<u32>, factor: u64) {
    let mut carry = 0u64;
    for limb in a.iter_mut() {
        let total = u64::from(*limb) * factor + carry;
        *limb = (total % BASE) as u32;
        carry = total / BASE;
    }
    while carry != 0 {
        a.push((carry % BASE) as u32);
        carry /= BASE;
    }
}

/// In place; a non-negative addend below 2^63.
pub(crate) fn add_small_in_place(a: &mut Vec<u32>, mut addend: u64) {
    let mut i = 0;
    while addend != 0 {
        if i == a.len() {
            a.push(0);
        }
        let total = u64::from(a[i]) + addend;
        a[i] = (total % BASE) as u32;
        addend = total / BASE;
        i += 1;
    }
}

/// Divides in place by a divisor in 1..2^32-1, trims the quotient and returns
/// the remainder. Each step divides cur = rem·10^9 + limb (below 2^62) by
/// multiplying with a 64-bit reciprocal: the estimate is the quotient or one
/// less, and one comparison settles it; a hardware division per limb costs
/// several times more, and formatting runs this loop once per digit group.
pub(crate) fn div_small_in_place(a: &mut Vec<u32>, divisor: u32) -> u32 {
    let d = u64::from(divisor);
    let reciprocal = u64::MAX / d;
    let mut rem = 0u64;
    for limb in a.iter_mut().rev() {
        let cur = rem * BASE + u64::from(*limb);
        let mut q = ((u128::from(cur) * u128::from(reciprocal)) >> 64) as u64;
        rem = cur - q * d;
        if rem >= d {
            q += 1;
            rem -= d;
        }
        *limb = q as u32;
    }
    trim_limbs(a);
    rem as u32
}

/// Number of decimal digits of a magnitude (0 for zero).
pub(crate) fn decimal_digit_count(a: &[u32]) -> u64 {
    let Some(&top) = a.last() else { return 0 };
    9 * (a.len() as u64 - 1) + u64::from(top.checked_ilog10().map_or(0, |d| d + 1))
}

/// Quotient and remainder of two trimmed magnitudes, the divisor not zero:
/// long division in base 1,000,000,000. Each quotient digit is estimated from
/// the top two limbs of the running remainder over a divisor scaled so that
/// its top limb is at least half the base; the estimate is at most two too
/// large, and a final add-back corrects the rare last excess.
pub(crate) fn div_mod_limbs(a: &[u32], b: &[u32]) -> (Vec<u32>, Vec<u32>) {
    match cmp_limbs(a, b) {
        Ordering::Less => return (Vec::new(), a.to_vec()),
        Ordering::Equal => return (vec![1], Vec::new()),
        Ordering::Greater => {}
    }
    if b.len() == 1 {
        let mut q = a.to_vec();
        let r = div_small_in_place(&mut q, b[0]);
        return (q, if r == 0 { Vec::new() } else { vec![r] });
    }
    // Scale both operands by f so that the divisor's top limb is at least
    // BASE / 2; the quotient is unchanged and the remainder is scaled.
    let f = (BASE / (u64::from(b[b.len() - 1]) + 1)) as u32;
    let (mut u, mut v) = (a.to_vec(), b.to_vec());
    mul_small_in_place(&mut u, u64::from(f));
    mul_small_in_place(&mut v, u64::from(f));
    if u.len() == a.len() {
        u.push(0);
    }
    let n = v.len();
    let m = u.len() - n - 1;
    let (vtop, vnext) = (u64::from(v[n - 1]), u64::from(v[n - 2]));
    let mut quotient = vec![0u32; m + 1];
    for j in (0..=m).rev() {
        let num = u64::from(u[j + n]) * BASE + u64::from(u[j + n - 1]);
        let mut qhat = num / vtop;
        let mut rhat = num % vtop;
        if qhat >= BASE {
            qhat = BASE - 1;
            rhat = num - qhat * vtop;
        }
        while rhat < BASE && qhat * vnext > rhat * BASE + u64::from(u[j + n - 2]) {
            qhat -= 1;
            rhat += vtop;
        }
        // u[j .. j + n] -= qhat × v.
        let (mut carry, mut borrow) = (0u64, 0i64);
        for i in 0..n {
            let p = qhat * u64::from(v[i]) + carry;
            carry = p / BASE;
            let mut d = i64::from(u[i + j]) - (p % BASE) as i64 - borrow;
            borrow = i64::from(d < 0);
            if d < 0 {
                d += BASE as i64;
            }
            u[i + j] = d as u32;
        }
        let mut top = i64::from(u[j + n]) - carry as i64 - borrow;
        if top < 0 {
            // One too many: add the divisor back once.
            qhat -= 1;
            let mut c = 0u64;
            for i in 0..n {
                let s = u64::from(u[i + j]) + u64::from(v[i]) + c;
                u[i + j] = (s % BASE) as u32;
                c = s / BASE;
            }
            // The carry out of the top cancels the negative top limb exactly.
            top += c as i64;
        }
        u[j + n] = top as u32;
        quotient[j] = qhat as u32;
    }
    trim_limbs(&mut quotient);
    u.truncate(n);
    trim_limbs(&mut u);
    div_small_in_place(&mut u, f);
    (quotient, u)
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
    if a.sign == 0 || exponent == 0 {
        return a.clone();
    }
    // Whole limbs of nine zeros first, then the remaining power at once.
    let mut limbs = vec![0u32; (exponent / 9) as usize];
    limbs.extend_from_slice(&a.limbs);
    let factor = 10u64.pow(exponent % 9);
    if factor > 1 {
        mul_small_in_place(&mut limbs, factor);
    }
    bigint_normalize(a.sign, limbs)
}

/// Truncating division: (quotient, remainder), the quotient rounded toward
/// zero and the remainder with the dividend's sign; None for a zero divisor.
pub fn bigint_div_mod(a: &BigIntData, b: &BigIntData) -> Option<(BigIntData, BigIntData)> {
    if b.sign == 0 {
        return None;
    }
    if a.sign == 0 {
        return Some((BigIntData::default(), BigIntData::default()));
    }
    let (q, r) = div_mod_limbs(&a.limbs, &b.limbs);
    Some((bigint_normalize(a.sign * b.sign, q), bigint_normalize(a.sign, r)))
}

/// None outside the signed 64-bit range.
pub fn bigint_to_i64(n: &BigIntData) -> Option<i64> {
    // Three limbs reach 10^27, beyond any 64-bit magnitude.
    if n.limbs.len() > 3 {
        return None;
    }
    let magnitude = n.limbs.iter().rev().fold(0u128, |acc, &l| acc * u128::from(BASE) + u128::from(l));
    if n.sign < 0 {
        0i128.checked_sub_unsigned(magnitude).and_then(|v| i64::try_from(v).ok())
    } else {
        i64::try_from(magnitude).ok()
    }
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
    let (sign, mut limbs, mut scale) = (coeff.sign, coeff.limbs, scale);
    // Whole zero limbs stand for nine trailing zero digits each.
    let zero_limbs = limbs.iter().take_while(|&&l| l == 0).count().min((scale / 9) as usize);
    if zero_limbs > 0 {
        limbs.drain(..zero_limbs);
        scale -= 9 * zero_limbs as u32;
    }
    while scale > 0 && limbs[0] % 10 == 0 {
        div_small_in_place(&mut limbs, 10);
        scale -= 1;
    }
    DecimalData { coeff: BigIntData { sign, limbs }, scale }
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
