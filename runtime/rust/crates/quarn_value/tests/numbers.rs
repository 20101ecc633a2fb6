// Behaviour of the big-number, calendar, math and path natives that one
// vector row cannot show: the split product and the long division held
// against plain methods, radix text of long numbers, every date of the range,
// and the places where a Rust shortcut (`f64::min`, `div_euclid`, an
// unchecked sum, the platform's path type) would answer differently.
use quarn_value::*;
use std::rc::Rc;

const SPAN: Span = Span::new(FileId(1), 2, 3);

/// A small deterministic generator, so that failures reproduce.
struct Lcg(u64);

impl Lcg {
    fn next(&mut self) -> u64 {
        self.0 = self.0.wrapping_mul(6_364_136_223_846_793_005).wrapping_add(1_442_695_040_888_963_407);
        self.0 >> 11
    }

    fn limbs(&mut self, n: usize) -> Vec<u32> {
        let mut out: Vec<u32> = (0..n).map(|_| (self.next() % u64::from(BIGINT_BASE)) as u32).collect();
        // Runs of extreme limbs make the quotient estimates and carries work.
        if self.next() % 3 == 0 {
            for limb in out.iter_mut().take(n / 2) {
                *limb = BIGINT_BASE - 1;
            }
        }
        if let Some(top) = out.last_mut().filter(|t| **t == 0) {
            *top = 1;
        }
        out
    }

    fn big(&mut self, n: usize) -> BigIntData {
        let sign = if self.next() % 2 == 0 { 1 } else { -1 };
        bigint_normalize(sign, self.limbs(n))
    }
}

fn trimmed(mut v: Vec<u32>) -> Vec<u32> {
    while v.last() == Some(&0) {
        v.pop();
    }
    v
}

#[test]
fn the_split_product_agrees_with_the_schoolbook_one_around_the_threshold() {
    let mut rng = Lcg(7);
    let t = KARATSUBA_THRESHOLD;
    for (n, m) in [(t - 1, t - 1), (t, t), (t + 1, t), (2 * t + 3, t), (5 * t, t + 7), (3 * t + 1, 2 * t - 1), (700, 650)] {
        let (a, b) = (rng.limbs(n), rng.limbs(m));
        assert_eq!(trimmed(mul_limbs(&a, &b)), trimmed(mul_limbs_schoolbook(&a, &b)), "{n} x {m} limbs");
    }
}

#[test]
fn division_gives_back_what_the_product_and_the_remainder_made() {
    let mut rng = Lcg(11);
    for (n, m) in [(1, 1), (2, 2), (5, 2), (40, 3), (120, 100), (300, 150), (97, 96)] {
        for _ in 0..4 {
            let (q, d) = (rng.big(n), rng.big(m));
            // A remainder below the divisor, with the dividend's sign.
            let r0 = bigint_div_mod(&rng.big(m), &d).expect("non-zero").1;
            let r = if r0.sign == 0 || r0.sign == q.sign * d.sign { r0 } else { bigint_neg(&r0) };
            let a = bigint_add(&bigint_mul(&q, &d), &r);
            assert_eq!(bigint_div_mod(&a, &d), Some((q, r)), "{n} / {m} limbs");
        }
    }
    assert_eq!(bigint_div_mod(&bigint_from_i64(5), &BigIntData::default()), None);
    // Truncation: -7 / 2 is -3 remainder -1, 7 / -2 is -3 remainder 1.
    let pair = |a, b| bigint_div_mod(&bigint_from_i64(a), &bigint_from_i64(b)).map(|(q, r)| (bigint_to_i64(&q), bigint_to_i64(&r)));
    assert_eq!(pair(-7, 2), Some((Some(-3), Some(-1))));
    assert_eq!(pair(7, -2), Some((Some(-3), Some(1))));
}

/// Digits of a magnitude in `radix`, one division by the radix per digit.
fn plain_radix_text(n: &BigIntData, radix: u32) -> String {
    let base = bigint_from_i64(i64::from(radix));
    let mut rest = bigint_normalize(1, n.limbs.clone());
    let mut digits = Vec::new();
    while rest.sign != 0 {
        let (q, r) = bigint_div_mod(&rest, &base).expect("radix");
        digits.push(char::from_digit(bigint_to_i64(&r).unwrap_or(0) as u32, radix).expect("digit"));
        rest = q;
    }
    if n.sign < 0 {
        digits.push('-');
    }
    if digits.is_empty() { "0".into() } else { digits.into_iter().rev().collect() }
}

#[test]
fn radix_text_of_long_numbers_matches_digit_by_digit_conversion_and_reads_back() {
    let mut rng = Lcg(3);
    for radix in 2..=36 {
        // Past the length where writing splits the number in halves.
        let n = rng.big(if radix % 5 == 0 { 90 } else { 12 });
        let text = bigint_to_string_radix(&n, radix);
        assert_eq!(text, plain_radix_text(&n, radix), "radix {radix}");
        assert_eq!(bigint_parse_radix(&text.to_uppercase(), i64::from(radix)), Some(n), "radix {radix}");
    }
    assert_eq!(bigint_parse_radix("10", 37), None);
    assert_eq!(bigint_parse_radix("-0", 10), Some(BigIntData::default()));
    assert_eq!(bigint_to_string_radix(&bigint_from_i64(5), 1), "");
}

#[test]
fn a_million_digits_read_and_write_on_a_small_stack() {
    // Generated programs run on 2 MiB threads: nothing here may recurse
    // deeply or overflow the stack on long input.
    let worker = std::thread::Builder::new().stack_size(2 << 20).spawn(|| {
        let text: String = (0..1_000_000).map(|i| char::from(b'1' + (i % 9) as u8)).collect();
        let n = bigint_parse_radix(&text, 10).expect("digits");
        assert_eq!(bigint_to_string_radix(&n, 10), text);
        let hex: String = text[..60_000].chars().map(|c| if c == '9' { 'f' } else { c }).collect();
        let h = bigint_parse_radix(&hex, 16).expect("hex digits");
        assert_eq!(bigint_to_string_radix(&h, 16), hex);
        let d = decimal_parse(&format!("{}.{}", &text[..1000], &text[1000..3000])).expect("decimal");
        assert_eq!(d.scale, 2000);
    });
    worker.expect("spawn").join().expect("no panic on a 2 MiB stack");
}

fn float(x: f64) -> Value {
    Value::Float(x)
}

fn bits(v: Result<Value, RtError>) -> u64 {
    match v {
        Ok(Value::Float(x)) => x.to_bits(),
        other => panic!("not a float: {other:?}"),
    }
}

#[test]
fn min_and_max_answer_the_second_operand_on_nan_and_on_equality() {
    // `f64::min` and `f64::max` would answer the operand that is not NaN.
    let nan = f64::NAN;
    assert!(f64::from_bits(bits(builtin_math_min(float(1.0), float(nan), SPAN))).is_nan());
    assert_eq!(bits(builtin_math_min(float(nan), float(1.0), SPAN)), 1.0f64.to_bits());
    assert!(f64::from_bits(bits(builtin_math_max(float(1.0), float(nan), SPAN))).is_nan());
    assert_eq!(bits(builtin_math_max(float(nan), float(1.0), SPAN)), 1.0f64.to_bits());
    assert_eq!(bits(builtin_math_min(float(0.0), float(-0.0), SPAN)), (-0.0f64).to_bits());
    assert_eq!(bits(builtin_math_max(float(-0.0), float(0.0), SPAN)), 0.0f64.to_bits());
    // A NaN the platform makes is the canonical one.
    assert_eq!(bits(builtin_math_sin(float(f64::INFINITY), SPAN)), CANONICAL_ARITHMETIC_NAN_BITS);
}

#[test]
fn every_date_of_the_range_reads_back_and_follows_the_one_before() {
    // Truncating division on negative counts is what puts year 0 and the
    // years before 1970 in place; floor division would shift whole eras.
    let mut prev = civil_from_days(DATE_MIN_DAYS);
    assert_eq!(prev, (0, 1, 1));
    assert_eq!(days_from_civil(0, 1, 1), DATE_MIN_DAYS);
    for days in DATE_MIN_DAYS + 1..=DATE_MAX_DAYS {
        let (y, m, d) = civil_from_days(days);
        let follows = (y, m, d) == (prev.0, prev.1, prev.2 + 1)
            || (d == 1 && ((y, m) == (prev.0, prev.1 + 1) || (y, m, prev.1) == (prev.0 + 1, 1, 12)));
        assert!(follows, "{prev:?} then {:?}", (y, m, d));
        assert_eq!(days_from_civil(y, m, d), days);
        prev = (y, m, d);
    }
    assert_eq!(prev, (9999, 12, 31));
    assert!(is_valid_ymd(0, 2, 29) && !is_valid_ymd(1900, 2, 29) && !is_valid_ymd(i64::MIN, i64::MAX, 1));
}

#[test]
fn adding_days_past_either_end_stops_without_overflowing() {
    let cases = [(DATE_MAX_DAYS, i64::MAX), (DATE_MIN_DAYS, i64::MIN), (0, DATE_MAX_DAYS + 1), (1, -719_530)];
    for (base, delta) in cases {
        let e = builtin_date_add_days(&Value::Date(base), &Value::Int(delta), SPAN).expect_err("out of range");
        assert_eq!((e.code, e.message.as_str()), (codes::FAULT_OVERFLOW, "Date.addDays overflowed the supported date range"));
    }
    assert!(matches!(builtin_date_add_days(&Value::Date(DATE_MAX_DAYS), &Value::Int(-1), SPAN), Ok(Value::Date(d)) if d == DATE_MAX_DAYS - 1));
}

#[test]
fn an_invalid_date_names_its_fields_with_the_sign_inside_the_width() {
    let err = |y, m, d| match builtin_date_from_ymd(Value::Int(y), Value::Int(m), Value::Int(d), SPAN) {
        Ok(Value::Err(ref e)) => format!("{}", render(e)),
        other => panic!("{other:?}"),
    };
    assert_eq!(err(-1, 1, 1), "Date.fromYmd: invalid date -001-01-01");
    assert_eq!(err(12, -3, 0), "Date.fromYmd: invalid date 0012--3-00");
    assert_eq!(err(i64::MIN, 1, 1), "Date.fromYmd: invalid date -9223372036854775808-01-01");
}

fn dec(text: &str) -> DecimalData {
    decimal_parse(text).expect("decimal")
}

#[test]
fn rounding_modes_down_and_up_go_toward_the_infinities() {
    use RoundingMode::*;
    let cases = [
        ("-2.5", Down, "-3"), ("-2.5", Up, "-2"), ("2.5", Down, "2"), ("2.5", Up, "3"),
        ("-2.5", TowardZero, "-2"), ("-2.5", AwayFromZero, "-3"), ("-2.5", HalfUp, "-3"), ("-2.5", HalfEven, "-2"),
        ("-3.5", HalfEven, "-4"), ("0.001", Up, "1"), ("-0.001", Down, "-1"), ("-0.001", Up, "0"),
    ];
    for (text, mode, want) in cases {
        assert_eq!(decimal_to_string(&decimal_round(&dec(text), 0, mode)), want, "{text} {mode:?}");
    }
    // Rounding never adds digits: 1.5 to four places stays 1.5.
    assert_eq!(decimal_round(&dec("1.5"), 4, HalfEven), dec("1.5"));
    assert_eq!(decimal_round(&dec("-1.23456"), u32::MAX, Down).scale, 5);
    // Dropping far more digits than the coefficient has.
    assert_eq!(decimal_to_string(&decimal_round(&dec("-0.000000000000000000000000000001"), 2, Down)), "-0.01");
}

#[test]
fn decimal_division_checks_every_argument_before_the_divisor() {
    let (one, zero) = (Value::Decimal(Rc::new(dec("1"))), Value::Decimal(Rc::new(dec("0"))));
    let half_even = rounding_mode_value(RoundingMode::HalfEven);
    let stop = builtin_decimal_div(&one, &zero, &Value::Int(2), &Value::Int(0), SPAN).expect_err("mode checked first");
    assert_eq!(stop.message, "`Decimal.div` mode must be `RoundingMode`, found `int`");
    let stop = builtin_decimal_div(&one, &zero, &Value::Int(-1), &half_even, SPAN).expect_err("scale checked first");
    assert_eq!(stop.message, "`Decimal.div` scale must be non-negative");
    let answer = |scale: i64, by: &Value| render(&builtin_decimal_div(&one, by, &Value::Int(scale), &half_even, SPAN).expect("a value"));
    assert_eq!(answer(10_001, &zero), "Err(Decimal.div: scale must be at most 10000)");
    assert_eq!(answer(2, &zero), "Err(Decimal.div: division by zero)");
    assert_eq!(answer(1000, &Value::Decimal(Rc::new(dec("3")))).len(), "Ok(Decimal(0.))".len() + 1000);
    // The divisor's scale plus the requested one must fit 32 bits.
    let tiny = DecimalData { coeff: bigint_from_i64(1), scale: u32::MAX - 5 };
    assert_eq!(decimal_div(&dec("1"), &tiny, 6, RoundingMode::HalfEven), Err(DecimalDivError::ScaleOverflow));
}

fn path(text: &str) -> String {
    match builtin_path_from(Value::str(text), SPAN) {
        Ok(Value::Ok(ref p)) => render(p),
        Ok(Value::Err(ref e)) => render(e),
        other => panic!("{other:?}"),
    }
}

#[test]
fn paths_are_logical_text_not_the_platforms_paths() {
    // The platform's path type would keep ".", treat "C:" by platform and
    // let ".." climb above the start.
    assert_eq!(path("a/./b//c/"), "Path(a/b/c)");
    assert_eq!(path("a/../.."), "Path.from: path escapes the project root");
    assert_eq!(path("./C:/x"), "Path.from: absolute paths are not allowed");
    assert_eq!(path("a/../b:c"), "Path.from: absolute paths are not allowed");
    assert_eq!(path("x/a:b"), "Path(x/a:b)");
    assert_eq!(path("a\0b"), "Path.from: path contains NUL");
    let long = vec!["seg"; 10_000].join("/");
    assert_eq!(path(&format!("{long}/{}", vec![".."; 10_000].join("/"))), "Path(.)");
    assert_eq!(path(&long).len(), long.len() + "Path()".len());
}
