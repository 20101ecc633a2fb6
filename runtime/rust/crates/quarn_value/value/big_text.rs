// Big integers as text in radix 2 to 36 and as 64-bit integers; decimal
// text, rounding to a scale and division to a scale under the six rounding
// modes. Radix 10 maps nine digits to one limb directly. Other radices work
// in chunks of k digits (radix^k the largest power not above the limb base):
// reading combines the chunks pairwise with the split product; writing first
// converts the limbs into base radix^k, splitting the number in halves and
// joining them with the same product, then prints one chunk per limb.
// Quotients whose size can be told from digit counts alone are not divided
// out: dropping more digits than a coefficient holds leaves a zero quotient
// and a remainder below half the divisor, whatever the divisor's size.
use super::*;
use std::cmp::Ordering;

/// The value of an ASCII digit or letter in radix 36, 99 for anything else.
fn ascii_digit_value(c: u8) -> u32 {
    match c {
        b'0'..=b'9' => u32::from(c - b'0'),
        b'a'..=b'z' => u32::from(c - b'a') + 10,
        b'A'..=b'Z' => u32::from(c - b'A') + 10,
        _ => 99,
    }
}

fn digit_char(d: u32) -> u8 {
    if d < 10 { b'0' + d as u8 } else { b'a' + (d - 10) as u8 }
}

/// The largest power radix^k not above the limb base, and k.
fn chunk_of(radix: u32) -> (u64, usize) {
    let (mut power, mut digits) = (u64::from(radix), 1);
    while power * u64::from(radix) <= u64::from(BIGINT_BASE) {
        power *= u64::from(radix);
        digits += 1;
    }
    (power, digits)
}

/// Limbs of a run of decimal digits (all checked), nine per limb from the end.
fn decimal_limbs(digits: &[u8]) -> Vec<u32> {
    let mut out: Vec<u32> = digits
        .rchunks(9)
        .map(|chunk| chunk.iter().fold(0u32, |limb, &c| limb * 10 + u32::from(c - b'0')))
        .collect();
    trim_limbs(&mut out);
    out
}

/// Runs of at most this many limbs convert by division alone: below it the
/// quadratic loop beats the products and the additions.
const REBASE_LEAF: usize = 32;

/// Divides by `base` once per output limb: about n² steps, for short runs.
fn limbs_in_base_by_division(a: &[u32], base: u32) -> Vec<u32> {
    let mut rest = a.to_vec();
    trim_limbs(&mut rest);
    let mut out = Vec::with_capacity(rest.len() + 1);
    while !rest.is_empty() {
        out.push(div_small_in_place(&mut rest, base));
    }
    out
}

/// powers[j] is BIGINT_BASE^(REBASE_LEAF·2^j) written in the target base;
/// each is the square of the one before, made when a run first needs it.
fn rebase_run(a: &[u32], base: u32, powers: &mut Vec<Vec<u32>>) -> Vec<u32> {
    if a.len() <= REBASE_LEAF {
        return limbs_in_base_by_division(a, base);
    }
    // a = high·BIGINT_BASE^m + low with m = REBASE_LEAF·2^j, the largest such
    // split that leaves the high part non-empty.
    let (mut j, mut m) = (0, REBASE_LEAF);
    while 2 * m < a.len() {
        m *= 2;
        j += 1;
    }
    while powers.len() <= j {
        let next = match powers.last() {
            None => {
                let mut one_then_zeros = vec![0u32; REBASE_LEAF + 1];
                one_then_zeros[REBASE_LEAF] = 1;
                limbs_in_base_by_division(&one_then_zeros, base)
            }
            Some(last) => mul_limbs_in_base(last, last, base),
        };
        powers.push(next);
    }
    let high = rebase_run(&a[m..], base, powers);
    let low = rebase_run(&a[..m], base, powers);
    add_limbs_in_base(&mul_limbs_in_base(&high, &powers[j], base), &low, base)
}

/// The same magnitude in limbs of `base` (2 to the limb base), least
/// significant first and trimmed.
fn limbs_in_base(a: &[u32], base: u32) -> Vec<u32> {
    if base == BIGINT_BASE {
        let mut out = a.to_vec();
        trim_limbs(&mut out);
        return out;
    }
    rebase_run(a, base, &mut Vec::new())
}

/// An optional single sign, then one or more digits below the radix (either
/// case), nothing else; None for a radix outside 2..36. "-0" is zero.
pub fn bigint_parse_radix(text: &str, radix: i64) -> Option<BigIntData> {
    let radix = u32::try_from(radix).ok().filter(|r| (2..=36).contains(r))?;
    let (sign, digits) = match text.as_bytes() {
        [b'-', rest @ ..] => (-1, rest),
        [b'+', rest @ ..] => (1, rest),
        all => (1, all),
    };
    if digits.is_empty() || digits.iter().any(|&c| ascii_digit_value(c) >= radix) {
        return None;
    }
    if radix == 10 {
        return Some(bigint_normalize(sign, decimal_limbs(digits)));
    }
    // Chunks of k digits from the least significant end (the most
    // significant one may be shorter), then pairs combined level by level,
    // the low one plus the high one times radix^(k·2^level), with the split
    // product: about log n rounds of fast products instead of one pass per
    // chunk.
    let (chunk_power, chunk_digits) = chunk_of(radix);
    let mut parts: Vec<Vec<u32>> = digits
        .rchunks(chunk_digits)
        .map(|chunk| {
            let value = chunk.iter().fold(0u64, |v, &c| v * u64::from(radix) + u64::from(ascii_digit_value(c)));
            let mut limb = Vec::new();
            add_small_in_place(&mut limb, value);
            limb
        })
        .collect();
    let mut power = Vec::new();
    add_small_in_place(&mut power, chunk_power);
    while parts.len() > 1 {
        let mut next = Vec::with_capacity(parts.len() / 2 + 1);
        for pair in parts.chunks(2) {
            match pair {
                [low, high] => {
                    let mut high = mul_limbs(high, &power);
                    trim_limbs(&mut high);
                    next.push(add_limbs(&high, low));
                }
                [last] => next.push(last.clone()),
                _ => {}
            }
        }
        parts = next;
        if parts.len() > 1 {
            power = mul_limbs(&power, &power);
            trim_limbs(&mut power);
        }
    }
    Some(bigint_normalize(sign, parts.pop().unwrap_or_default()))
}

/// Lowercase digits, a leading '-' when negative, no prefix; the empty text
/// for a radix outside 2..36.
pub fn bigint_to_string_radix(n: &BigIntData, radix: u32) -> String {
    if !(2..=36).contains(&radix) {
        return String::new();
    }
    if n.sign == 0 {
        return "0".into();
    }
    let (chunk_power, chunk_digits) = chunk_of(radix);
    let limbs = limbs_in_base(&n.limbs, chunk_power as u32);
    // Least significant first, reversed at the end.
    let mut digits = Vec::with_capacity(limbs.len() * chunk_digits + 1);
    for (i, &limb) in limbs.iter().enumerate() {
        let mut limb = limb;
        // Every chunk but the most significant keeps its leading zeros.
        let top = i + 1 == limbs.len();
        for _ in 0..chunk_digits {
            if top && limb == 0 {
                break;
            }
            digits.push(digit_char(limb % radix));
            limb /= radix;
        }
    }
    if n.sign < 0 {
        digits.push(b'-');
    }
    digits.reverse();
    digits.into_iter().map(char::from).collect()
}

/// Digits with at most one '.', at least one digit, and one after a '.' when
/// there is one; an optional single sign; no trimming, no exponent.
pub fn decimal_parse(text: &str) -> Option<DecimalData> {
    let (sign, body) = match text.as_bytes() {
        [b'-', rest @ ..] => (-1, rest),
        [b'+', rest @ ..] => (1, rest),
        all => (1, all),
    };
    let mut digits = Vec::with_capacity(body.len());
    let mut point = None;
    for (i, &c) in body.iter().enumerate() {
        match c {
            b'.' if point.is_none() => point = Some(i),
            b'0'..=b'9' => digits.push(c),
            _ => return None,
        }
    }
    if digits.is_empty() || point.is_some_and(|p| p + 1 == body.len()) {
        return None;
    }
    let scale = u32::try_from(point.map_or(0, |p| body.len() - p - 1)).ok()?;
    Some(decimal_normalize(bigint_normalize(sign, decimal_limbs(&digits)), scale))
}

/// The canonical text: no exponent, no '+', no trailing fraction zeros.
pub fn decimal_to_string(d: &DecimalData) -> String {
    let mut out = String::new();
    append_decimal_text(&mut out, d);
    out
}

/// Only integral values in the signed 64-bit range.
pub fn decimal_to_i64(d: &DecimalData) -> Option<i64> {
    if d.scale != 0 {
        return None;
    }
    bigint_to_i64(&d.coeff)
}

/// Whether a truncated quotient grows by one under `mode`: `sign` is the
/// exact result's, `inexact` whether a non-zero remainder was dropped and
/// `half` how twice that remainder compares with the divisor. `Down` rounds
/// toward negative infinity and `Up` toward positive infinity.
pub fn should_round_increment(sign: i8, quotient_odd: bool, inexact: bool, half: Ordering, mode: RoundingMode) -> bool {
    if !inexact {
        return false;
    }
    match mode {
        RoundingMode::Down => sign < 0,
        RoundingMode::Up => sign > 0,
        RoundingMode::TowardZero => false,
        RoundingMode::AwayFromZero => true,
        RoundingMode::HalfUp => half != Ordering::Less,
        RoundingMode::HalfEven => half == Ordering::Greater || (half == Ordering::Equal && quotient_odd),
    }
}

/// The exact quotient N / D of two magnitudes as a truncated quotient,
/// whether anything was dropped, and how twice the dropped part compares with
/// D.
struct Split {
    quotient: Vec<u32>,
    inexact: bool,
    half: Ordering,
}

/// A zero quotient with a remainder below half the divisor.
const SMALL_REMAINDER: Split = Split { quotient: Vec::new(), inexact: true, half: Ordering::Less };

fn split_quotient(numerator: &[u32], denominator: &[u32]) -> Split {
    // N has fewer digits than D minus one: N < D / 10, so the quotient is 0
    // and 2N < D.
    if decimal_digit_count(numerator) + 2 <= decimal_digit_count(denominator) {
        return Split { inexact: !numerator.is_empty(), ..SMALL_REMAINDER };
    }
    let (quotient, remainder) = div_mod_limbs(numerator, denominator);
    let inexact = !remainder.is_empty();
    let half = if inexact { cmp_limbs(&add_limbs(&remainder, &remainder), denominator) } else { Ordering::Less };
    Split { quotient, inexact, half }
}

/// The rounded quotient with `sign`, at `scale`, in normal form.
fn finish(sign: i8, mut s: Split, mode: RoundingMode, scale: u32) -> DecimalData {
    let odd = s.quotient.first().is_some_and(|q| q % 2 == 1);
    if should_round_increment(sign, odd, s.inexact, s.half, mode) {
        add_small_in_place(&mut s.quotient, 1);
    }
    decimal_normalize(bigint_normalize(sign, s.quotient), scale)
}

fn pow10_limbs(exponent: u32) -> Vec<u32> {
    bigint_mul_pow10(&bigint_from_i64(1), exponent).limbs
}

fn magnitude(n: &BigIntData) -> BigIntData {
    bigint_normalize(1, n.limbs.clone())
}

/// At most `scale` fraction digits; a value that has no more is returned as
/// it is (rounding never adds zeros).
pub fn decimal_round(d: &DecimalData, scale: u32, mode: RoundingMode) -> DecimalData {
    if d.scale <= scale || d.coeff.sign == 0 {
        return d.clone();
    }
    let drop = d.scale - scale;
    let s = if decimal_digit_count(&d.coeff.limbs) + 1 >= u64::from(drop) {
        split_quotient(&d.coeff.limbs, &pow10_limbs(drop))
    } else {
        SMALL_REMAINDER
    };
    finish(d.coeff.sign, s, mode, scale)
}

/// Why `decimal_div` gave no quotient.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum DecimalDivError {
    DivisionByZero,
    ScaleOverflow,
}

/// a / b rounded to `scale` fraction digits. A zero divisor is tested first;
/// then the divisor's scale plus `scale` must fit 32 bits.
pub fn decimal_div(a: &DecimalData, b: &DecimalData, scale: u32, mode: RoundingMode) -> Result<DecimalData, DecimalDivError> {
    if b.coeff.sign == 0 {
        return Err(DecimalDivError::DivisionByZero);
    }
    if b.scale.checked_add(scale).is_none() {
        return Err(DecimalDivError::ScaleOverflow);
    }
    if a.coeff.sign == 0 {
        return Ok(DecimalData::default());
    }
    let sign = if a.coeff.sign == b.coeff.sign { 1 } else { -1 };
    // |a|·10^(b.scale + scale) over |b|·10^a.scale, with the common power of
    // ten taken out of both: the quotient and the rounding are unchanged.
    let shift = i64::from(b.scale) + i64::from(scale) - i64::from(a.scale);
    let (mut numerator, mut denominator) = (a.coeff.limbs.clone(), b.coeff.limbs.clone());
    if shift > 0 {
        numerator = bigint_mul_pow10(&magnitude(&a.coeff), shift as u32).limbs;
    } else if shift < 0 {
        let digits = decimal_digit_count(&denominator) + shift.unsigned_abs();
        if decimal_digit_count(&numerator) + 2 <= digits {
            return Ok(finish(sign, SMALL_REMAINDER, mode, scale));
        }
        denominator = bigint_mul_pow10(&magnitude(&b.coeff), shift.unsigned_abs() as u32).limbs;
    }
    Ok(finish(sign, split_quotient(&numerator, &denominator), mode, scale))
}
