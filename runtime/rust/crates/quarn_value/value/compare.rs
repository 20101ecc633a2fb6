// Equality, ordering and the stable sorts: the one definition of when two
// values are equal and how two values order. Every walk carries the
// structural budget, so cyclic and very deep values end in `CmpError::Fuel`;
// the budget also bounds the recursion depth of these walks at 129 frames.
use super::*;
use crate::{RtError, Span, codes, fault};
use std::cmp::Ordering;

/// Why two values cannot be compared, ordered or used as a key; for the
/// keyed collections' inserts, also why the entry found no room.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum CmpError {
    NotComparable(&'static str),
    RecordShape,
    Fuel,
    OutOfMemory,
}

impl From<OutOfMemory> for CmpError {
    fn from(_: OutOfMemory) -> CmpError {
        CmpError::OutOfMemory
    }
}

/// The budget rule shared by every walk: refuse at fuel 0 or below the
/// deepest level, else spend one unit.
pub(crate) fn spend(fuel: &mut u32, depth: u32) -> bool {
    if *fuel == 0 || depth > STRUCT_DEPTH {
        return false;
    }
    *fuel -= 1;
    true
}

pub fn values_equal(a: &Value, b: &Value) -> Result<bool, CmpError> {
    let mut fuel = STRUCT_FUEL;
    eq(a, b, &mut fuel, 0)
}

// Never inlined into another crate: the stable sort recognises this very
// comparator by its address, which a crate-local copy would not share.
#[inline(never)]
pub fn values_compare(a: &Value, b: &Value) -> Result<Ordering, CmpError> {
    let mut fuel = STRUCT_FUEL;
    compare(a, b, &mut fuel, 0)
}

/// The rank by which equality refuses a value's kind on either side (the
/// value-kinds table's column); `None` where equality accepts the kind.
fn equality_refusal(v: &Value) -> Option<u8> {
    EQUALITY_REFUSAL[v.variant_index()]
}

fn all_equal<'a>(
    xs: impl Iterator<Item = (&'a Value, &'a Value)>,
    fuel: &mut u32,
    depth: u32,
) -> Result<bool, CmpError> {
    for (x, y) in xs {
        if !eq(x, y, fuel, depth + 1)? {
            return Ok(false);
        }
    }
    Ok(true)
}

pub fn eq(a: &Value, b: &Value, fuel: &mut u32, depth: u32) -> Result<bool, CmpError> {
    if !spend(fuel, depth) {
        return Err(CmpError::Fuel);
    }
    let (ra, rb) = (equality_refusal(a), equality_refusal(b));
    if ra.is_some() || rb.is_some() {
        // Of two refused operands, the lower rank names the refusal.
        let named = match (ra, rb) {
            (Some(x), Some(y)) if y < x => b,
            (None, _) => b,
            _ => a,
        };
        return Err(CmpError::NotComparable(named.kind()));
    }
    Ok(match (a, b) {
        (Value::Int(x), Value::Int(y)) => x == y,
        (Value::Float(x), Value::Float(y)) => x == y,
        (Value::Str(x), Value::Str(y)) => x == y,
        (Value::Bytes(x), Value::Bytes(y)) => x == y,
        (Value::Path(x), Value::Path(y)) => x == y,
        (Value::RegexMatch(x), Value::RegexMatch(y)) => x == y,
        (Value::Url(x), Value::Url(y)) => x.canonical == y.canonical,
        (Value::Date(x), Value::Date(y)) => x == y,
        (Value::BigInt(x), Value::BigInt(y)) => x == y,
        (Value::Decimal(x), Value::Decimal(y)) => x == y,
        (Value::Bool(x), Value::Bool(y)) => x == y,
        (Value::Unit, Value::Unit) | (Value::Null, Value::Null) | (Value::None, Value::None) => true,
        (Value::Some(x), Value::Some(y)) | (Value::Ok(x), Value::Ok(y)) | (Value::Err(x), Value::Err(y)) => {
            eq(x, y, fuel, depth + 1)?
        }
        (
            Value::Enum { enum_id: xe, variant: xv, payloads: xp, .. },
            Value::Enum { enum_id: ye, variant: yv, payloads: yp, .. },
        ) => xe == ye && xv == yv && xp.len() == yp.len() && all_equal(xp.iter().zip(yp.iter()), fuel, depth)?,
        (
            Value::NominalRecord { record_id: xr, fields: xf, .. },
            Value::NominalRecord { record_id: yr, fields: yf, .. },
        ) => {
            xr == yr
                && xf.len() == yf.len()
                && all_equal(xf.iter().map(|f| &f.1).zip(yf.iter().map(|f| &f.1)), fuel, depth)?
        }
        (Value::Newtype { newtype_id: xn, inner: xi, .. }, Value::Newtype { newtype_id: yn, inner: yi, .. }) => {
            xn == yn && eq(xi, yi, fuel, depth + 1)?
        }
        (Value::Array(x), Value::Array(y)) => {
            let (xs, ys) = (x.borrow(), y.borrow());
            xs.len() == ys.len() && all_equal(xs.iter().zip(ys.iter()), fuel, depth)?
        }
        (Value::Record(x), Value::Record(y)) => {
            let same_shape =
                x.fields.len() == y.fields.len() && x.fields.iter().zip(y.fields.iter()).all(|(p, q)| p.0 == q.0);
            if !same_shape {
                return Err(CmpError::RecordShape);
            }
            all_equal(x.fields.iter().map(|f| &f.1).zip(y.fields.iter().map(|f| &f.1)), fuel, depth)?
        }
        _ => false,
    })
}

fn compare_all<'a>(
    xs: impl Iterator<Item = (&'a Value, &'a Value)>,
    fuel: &mut u32,
    depth: u32,
) -> Result<Ordering, CmpError> {
    for (x, y) in xs {
        let o = compare(x, y, fuel, depth + 1)?;
        if o != Ordering::Equal {
            return Ok(o);
        }
    }
    Ok(Ordering::Equal)
}

pub fn compare(a: &Value, b: &Value, fuel: &mut u32, depth: u32) -> Result<Ordering, CmpError> {
    if !spend(fuel, depth) {
        return Err(CmpError::Fuel);
    }
    Ok(match (a, b) {
        (Value::Int(x), Value::Int(y)) => x.cmp(y),
        (Value::Float(x), Value::Float(y)) => x.partial_cmp(y).unwrap_or(Ordering::Equal),
        (Value::Str(x), Value::Str(y)) => x.as_bytes().cmp(y.as_bytes()),
        (Value::Bytes(x), Value::Bytes(y)) => x.as_slice().cmp(y.as_slice()),
        (Value::Path(x), Value::Path(y)) => x.as_bytes().cmp(y.as_bytes()),
        (Value::Url(x), Value::Url(y)) => x.canonical.as_bytes().cmp(y.canonical.as_bytes()),
        (Value::Date(x), Value::Date(y)) => x.cmp(y),
        (Value::BigInt(x), Value::BigInt(y)) => bigint_cmp(x, y),
        (Value::Decimal(x), Value::Decimal(y)) => decimal_cmp(x, y),
        (
            Value::Enum { enum_id: xe, variant_index: xi, payloads: xp, .. },
            Value::Enum { enum_id: ye, variant_index: yi, payloads: yp, .. },
        ) => {
            if &**xe == "RoundingMode" || &**ye == "RoundingMode" {
                return Err(CmpError::NotComparable("RoundingMode"));
            }
            if xe != ye {
                return Err(CmpError::NotComparable("enum"));
            }
            match xi.cmp(yi) {
                Ordering::Equal => match compare_all(xp.iter().zip(yp.iter()), fuel, depth)? {
                    Ordering::Equal => xp.len().cmp(&yp.len()),
                    o => o,
                },
                o => o,
            }
        }
        (
            Value::NominalRecord { record_id: xr, fields: xf, .. },
            Value::NominalRecord { record_id: yr, fields: yf, .. },
        ) => {
            if xr != yr {
                return Err(CmpError::NotComparable("record"));
            }
            let values = xf.iter().map(|f| &f.1).zip(yf.iter().map(|f| &f.1));
            match compare_all(values, fuel, depth)? {
                Ordering::Equal => xf.len().cmp(&yf.len()),
                o => o,
            }
        }
        (Value::Newtype { newtype_id: xn, inner: xi, .. }, Value::Newtype { newtype_id: yn, inner: yi, .. }) => {
            if xn != yn {
                return Err(CmpError::NotComparable("newtype"));
            }
            compare(xi, yi, fuel, depth + 1)?
        }
        _ => return Err(CmpError::NotComparable(a.kind())),
    })
}

/// The `QRN5007` stop of a refused comparison or key (an insert without
/// room is the out-of-memory stop).
pub fn cmp_guard(e: CmpError, span: Span) -> RtError {
    let message = match e {
        CmpError::NotComparable(kind) => format!("`{kind}` values are not comparable"),
        CmpError::RecordShape => "records with different field sets are not comparable".to_owned(),
        CmpError::Fuel => {
            "comparison exceeded the structural budget: more than 100000 values, or nesting deeper than 128 levels"
                .to_owned()
        }
        CmpError::OutOfMemory => return OutOfMemory.into(),
    };
    fault(codes::GUARD_COMPARE, message, span)
}

const INSERTION_LIMIT: usize = 20;
const RUN: usize = 16;

/// Orders `perm` stably by `less(x, y)`, which takes x as the left operand.
/// Insertion sort up to 20 positions, runs of 16 merged bottom-up above;
/// either begins with the second position against the first, and any
/// comparator, however inconsistent, leaves every position exactly once.
fn stable_sort_positions(perm: &mut Vec<usize>, less: &mut dyn FnMut(usize, usize) -> bool) {
    let n = perm.len();
    let mut insertion = |perm: &mut Vec<usize>, lo: usize, hi: usize| {
        for i in lo + 1..hi {
            let x = perm[i];
            let mut j = i;
            while j > lo && less(x, perm[j - 1]) {
                perm[j] = perm[j - 1];
                j -= 1;
            }
            perm[j] = x;
        }
    };
    if n <= INSERTION_LIMIT {
        insertion(perm, 0, n);
        return;
    }
    let mut lo = 0;
    while lo < n {
        insertion(perm, lo, n.min(lo + RUN));
        lo += RUN;
    }
    let mut buf = vec![0usize; n];
    let mut width = RUN;
    while width < n {
        let mut lo = 0;
        while lo < n {
            let mid = n.min(lo + width);
            let hi = n.min(lo + 2 * width);
            let (mut i, mut j, mut k) = (lo, mid, lo);
            while i < mid && j < hi {
                if less(perm[j], perm[i]) {
                    buf[k] = perm[j];
                    j += 1;
                } else {
                    buf[k] = perm[i];
                    i += 1;
                }
                k += 1;
            }
            buf[k..k + (mid - i)].copy_from_slice(&perm[i..mid]);
            k += mid - i;
            buf[k..k + (hi - j)].copy_from_slice(&perm[j..hi]);
            lo += 2 * width;
        }
        std::mem::swap(perm, &mut buf);
        width = width.saturating_mul(2);
    }
}

/// Values that are all ints or all strings order totally and never fail.
/// Two such values that compare Equal are indistinguishable (the same
/// integer; the same immutable bytes), so any sort gives the one order a
/// stable sort gives: these skip the budgeted walk and take the faster
/// unstable sort.
fn uniform_sort(xs: &mut [Value]) -> bool {
    if xs.iter().all(|v| matches!(v, Value::Int(_))) {
        let mut ints: Vec<i64> = xs.iter().map(|v| if let Value::Int(n) = v { *n } else { 0 }).collect();
        ints.sort_unstable();
        for (v, n) in xs.iter_mut().zip(ints) {
            *v = Value::Int(n);
        }
        return true;
    }
    if xs.iter().all(|v| matches!(v, Value::Str(_))) {
        xs.sort_unstable_by(|a, b| match (a, b) {
            (Value::Str(x), Value::Str(y)) => x.as_bytes().cmp(y.as_bytes()),
            _ => Ordering::Equal,
        });
        return true;
    }
    false
}

/// Reorders `xs` in place so that position k holds the value that was at
/// `order[k]` (`order` a permutation of the positions), following each
/// cycle of the permutation once.
fn permute(xs: &mut [Value], mut order: Vec<usize>) {
    const DONE: usize = usize::MAX;
    for start in 0..order.len() {
        if order[start] == DONE {
            continue;
        }
        let mut k = start;
        loop {
            let from = order[k];
            order[k] = DONE;
            if from == start || from >= xs.len() {
                break;
            }
            xs.swap(k, from);
            k = from;
        }
    }
}

/// A comparator of the stable sort.
pub type ValueComparator = fn(&Value, &Value) -> Result<Ordering, CmpError>;

/// Sorts in place, stably; a failed comparison counts as Equal and the first
/// one is returned as the `QRN5007` stop after the sort, the values then in
/// an unspecified order.
pub fn sort_values_stable(out: &mut Vec<Value>, span: Span, cmp: ValueComparator) -> Result<(), RtError> {
    if out.len() < 2 {
        return Ok(());
    }
    if cmp as usize == values_compare as ValueComparator as usize && uniform_sort(out) {
        return Ok(());
    }
    let mut first_error = None;
    let mut perm: Vec<usize> = (0..out.len()).collect();
    {
        let values: &[Value] = out;
        let mut less = |x: usize, y: usize| match cmp(&values[x], &values[y]) {
            Ok(o) => o == Ordering::Less,
            Err(e) => {
                first_error.get_or_insert(e);
                false
            }
        };
        stable_sort_positions(&mut perm, &mut less);
    }
    if let Some(e) = first_error {
        return Err(cmp_guard(e, span));
    }
    permute(out, perm);
    Ok(())
}

/// The items ordered stably by their projected keys (`keys[i]` belongs to
/// `items[i]`).
pub fn sorted_by_keys(items: &[Value], keys: &[Value], span: Span) -> Result<Vec<Value>, RtError> {
    let mut first_error = None;
    let mut perm: Vec<usize> = (0..items.len()).collect();
    {
        let mut less = |x: usize, y: usize| match (keys.get(x), keys.get(y)) {
            (Some(a), Some(b)) => match values_compare(a, b) {
                Ok(o) => o == Ordering::Less,
                Err(e) => {
                    first_error.get_or_insert(e);
                    false
                }
            },
            _ => false,
        };
        stable_sort_positions(&mut perm, &mut less);
    }
    if let Some(e) = first_error {
        return Err(cmp_guard(e, span));
    }
    Ok(perm.into_iter().map(|i| items[i].clone()).collect())
}
