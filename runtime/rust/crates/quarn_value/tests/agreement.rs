// Cross-engine agreement on seeded random inputs: big-integer arithmetic
// and text in radixes 2 to 36, decimal arithmetic, rounding and division,
// dates across 0000..9999 and past both ends, float text and the `Math`
// functions on floats of every class. The C++ core answers
// through its number driver (tests/oracle/number_driver.cpp), named by
// QUARN_NUMBER_DRIVER; this core must answer every request in the same
// words. Without the variable there is nothing to compare with and the test
// only says so. QUARN_AGREEMENT_SEED replaces the committed seed.
#[path = "oracle/driver.rs"]
mod driver;

use driver::{Rng, agree_with_driver};
use quarn_value::*;

const REQUESTS: usize = 4000;
const SPAN: Span = Span::new(FileId(1), 2, 3);
const MODES: [&str; 6] = ["Down", "Up", "TowardZero", "AwayFromZero", "HalfUp", "HalfEven"];
const DIGITS: &[u8] = b"0123456789abcdefghijklmnopqrstuvwxyz";

impl Rng {
    /// A length, mostly short, now and then past the split product's and
    /// the radix conversion's thresholds.
    fn length(&mut self, short: i64, long: i64) -> usize {
        (if self.chance(8) { self.range(1, long) } else { self.range(1, short) }) as usize
    }

    /// Decimal digits shaped so that carries and borrows cross limbs.
    fn digits(&mut self, n: usize) -> String {
        match self.below(10) {
            0 | 1 => "9".repeat(n),
            2 => format!("1{}", "0".repeat(n - 1)),
            3 => format!("{}{}", "9".repeat(n / 2), "0".repeat(n - n / 2)),
            _ => (0..n).map(|_| char::from(b'0' + self.below(10) as u8)).collect(),
        }
    }

    fn int(&mut self, short: i64, long: i64) -> String {
        let n = self.length(short, long);
        let sign = if self.chance(40) { "-" } else { "" };
        format!("{sign}{}", self.digits(n))
    }

    fn long_int(&mut self, lo: i64, hi: i64) -> String {
        let n = self.range(lo, hi) as usize;
        let sign = if self.chance(40) { "-" } else { "" };
        format!("{sign}{}", self.digits(n))
    }

    /// Any float: random bits (NaN payloads, infinities, subnormals
    /// included) or ordinary values, halves and zeros of either sign.
    fn float_bits(&mut self) -> u64 {
        match self.below(5) {
            0 => self.next() << 11 | self.next(),
            1 => [0.0f64, -0.0, 0.5, -0.5, 2.5, -2.5, f64::INFINITY, f64::NAN, f64::MIN_POSITIVE, 1e300][self.below(10) as usize]
                .to_bits(),
            2 => ((self.range(-4000, 4000) as f64) / 4.0).to_bits(),
            _ => ((self.range(-1_000_000, 1_000_000) as f64) * 1e-3 * (self.range(1, 1000) as f64)).to_bits(),
        }
    }

    /// Number-like text: well formed with digits near the float's limits
    /// and halfway cases, or a random run of the grammar's characters.
    fn float_text(&mut self) -> String {
        if self.chance(40) {
            let n = self.length(6, 8);
            return (0..n).map(|_| char::from(b"0123456789..eE+-"[self.below(16) as usize])).collect();
        }
        let sign = ["", "-", "+"][self.below(3) as usize];
        let n = self.length(17, 40);
        let digits = self.digits(n);
        let point = self.below(n as u64 + 1) as usize;
        let exponent = match self.below(4) {
            0 => String::new(),
            1 => format!("e{}", self.range(-30, 30)),
            2 => format!("E{}", self.range(-345, 310)),
            _ => format!("e+{}", self.range(280, 330)),
        };
        format!("{sign}{}.{}{exponent}", &digits[..point], &digits[point..])
    }

    fn decimal(&mut self) -> String {
        let int = self.int(20, 300);
        if self.chance(25) {
            return int;
        }
        let n = self.length(20, 300);
        format!("{int}.{}", self.digits(n))
    }
}

fn request(rng: &mut Rng) -> String {
    match rng.below(16) {
        0 => format!("add {} {}", rng.int(40, 3000), rng.int(40, 3000)),
        1 => format!("sub {} {}", rng.int(40, 3000), rng.int(40, 3000)),
        // Products past the split threshold on both sides, and unbalanced.
        2 if rng.chance(25) => format!("mul {} {}", rng.long_int(800, 6000), rng.long_int(800, 3000)),
        2 => format!("mul {} {}", rng.int(40, 4000), rng.int(40, 4000)),
        3 => {
            let b = if rng.chance(5) { "0".to_owned() } else { rng.long_int(1, 1500) };
            format!("divmod {} {b}", rng.long_int(1, 3000))
        }
        4 => {
            let radix = if rng.chance(5) { rng.range(-3, 40) } else { rng.range(2, 36) };
            let n = rng.length(60, 2500);
            let sign = ["", "-", "+"][rng.below(3) as usize];
            let top = radix.clamp(1, 36) as u64;
            let mut text: String = (0..n)
                .map(|_| {
                    let c = char::from(DIGITS[rng.below(top) as usize]);
                    if rng.chance(30) { c.to_ascii_uppercase() } else { c }
                })
                .collect();
            if rng.chance(5) {
                text.push(['z', '_', '.', '-'][rng.below(4) as usize]);
            }
            format!("parse {radix} {sign}{text}")
        }
        5 => {
            let radix = if rng.chance(3) { rng.range(0, 40) } else { rng.range(2, 36) };
            format!("format {radix} {}", rng.int(60, 2500))
        }
        6 => format!("round {} {} {}", rng.decimal(), rng.range(0, 40), MODES[rng.below(6) as usize]),
        7 => {
            let scale = if rng.chance(3) { 10_001 } else { rng.range(0, 80) };
            let y = if rng.chance(5) { "0.000".to_owned() } else { rng.decimal() };
            format!("div {} {y} {scale} {}", rng.decimal(), MODES[rng.below(6) as usize])
        }
        8 => format!("dec {} {} {}", ["add", "sub", "mul"][rng.below(3) as usize], rng.decimal(), rng.decimal()),
        9 => {
            let n = rng.range(1, 12);
            let text: String = (0..n).map(|_| char::from(b"0123456789..+-e"[rng.below(15) as usize])).collect();
            format!("decparse {text}")
        }
        10 => {
            let y = if rng.chance(10) { rng.range(-20, 10_020) } else { rng.range(0, 9999) };
            format!("ymd {y} {} {}", rng.range(-1, 14), rng.range(-1, 33))
        }
        11 => {
            let (y, m, d) = (rng.range(0, 10_500), rng.range(0, 13), rng.range(0, 32));
            let mut text = format!("{y:04}-{m:02}-{d:02}").into_bytes();
            if rng.chance(10) {
                let at = rng.below(text.len() as u64) as usize;
                text[at] = [b'x', b'/', b'-', b'5'][rng.below(4) as usize];
            }
            format!("iso {}", String::from_utf8_lossy(&text))
        }
        12 => format!("date {}", rng.range(DATE_MIN_DAYS, DATE_MAX_DAYS)),
        13 => format!("float {}", rng.float_text()),
        14 => {
            let names = ["sqrt", "abs", "floor", "ceil", "round", "sin", "cos", "tan", "isNaN", "isFinite", "min", "max"];
            let name = names[rng.below(names.len() as u64) as usize];
            let operands = if matches!(name, "min" | "max") { 2 } else { 1 };
            let bits: Vec<String> = (0..operands).map(|_| format!("{:x}", rng.float_bits())).collect();
            format!("math {name} {}", bits.join(" "))
        }
        _ => {
            let n = match rng.below(6) {
                0 => i64::MAX,
                1 => i64::MIN,
                _ => rng.range(-3_700_000, 3_700_000),
            };
            format!("adddays {} {n}", rng.range(DATE_MIN_DAYS, DATE_MAX_DAYS))
        }
    }
}

fn text_of(r: Result<Value, RtError>) -> String {
    match r {
        Ok(Value::Str(ref t)) => t.to_string(),
        Ok(other) => format!("not a string: {}", render(&other)),
        Err(e) => format!("stop {}", e.message),
    }
}

fn big(decimal: &str) -> Value {
    match builtin_bigint_parse(Value::str(decimal), Value::Int(10), SPAN) {
        Ok(Value::Some(ref v)) => (**v).clone(),
        other => panic!("not a decimal integer: {decimal}: {other:?}"),
    }
}

fn big_text(v: &Value) -> String {
    text_of(builtin_bigint_to_string(v, &Value::Int(10), SPAN))
}

fn dec(text: &str) -> Value {
    match builtin_decimal_parse(Value::str(text), SPAN) {
        Ok(Value::Some(ref v)) => (**v).clone(),
        other => panic!("not a decimal: {text}: {other:?}"),
    }
}

fn dec_text(v: &Value) -> String {
    text_of(builtin_decimal_to_string(v, SPAN))
}

fn mode(name: &str) -> Value {
    rounding_mode_value(rounding_mode_variant(name).expect("a mode"))
}

fn int(text: &str) -> i64 {
    text.parse().expect("an int")
}

fn date_answer(r: Result<Value, RtError>) -> String {
    match r {
        Ok(Value::Err(ref e)) => format!("err {}", text_of(Ok((**e).clone()))),
        Ok(Value::Ok(ref d)) => match &**d {
            Value::Date(days) => format!("ok {days}"),
            other => format!("not a date: {}", render(other)),
        },
        Ok(other) => format!("not a result: {}", render(&other)),
        Err(e) => format!("stop {}", e.message),
    }
}

fn operator(name: &str) -> BinaryOp {
    match name {
        "add" => BinaryOp::Add,
        "sub" => BinaryOp::Sub,
        _ => BinaryOp::Mul,
    }
}

/// A value in the driver's words, or the stop.
fn shown(r: Result<Value, RtError>, show: fn(&Value) -> String) -> String {
    r.map_or_else(|e| format!("stop {}", e.message), |v| show(&v))
}

/// "none", or the value inside `Some`, or the stop.
fn option_answer(r: Result<Value, RtError>, show: fn(&Value) -> String) -> String {
    match r {
        Ok(Value::None) => "none".into(),
        Ok(Value::Some(ref v)) => show(v),
        Ok(other) => format!("not an option: {}", render(&other)),
        Err(e) => format!("stop {}", e.message),
    }
}

/// A Math result as the driver shows it: a float by its bits, a bool as
/// itself, `Ok`/`Err` around a float or a message.
fn show_math(r: Result<Value, RtError>) -> String {
    match r {
        Ok(Value::Float(x)) => format!("{:x}", x.to_bits()),
        Ok(Value::Bool(b)) => b.to_string(),
        Ok(Value::Ok(ref v)) => match &**v {
            Value::Float(x) => format!("ok {:x}", x.to_bits()),
            _ => "unexpected".into(),
        },
        Ok(Value::Err(ref e)) => format!("err {}", text_of(Ok((**e).clone()))),
        Ok(_) => "unexpected".into(),
        Err(e) => format!("stop {}", e.message),
    }
}

/// This core's answer, in the driver's words.
fn answer(line: &str) -> String {
    let f: Vec<&str> = line.split(' ').collect();
    match f[0] {
        "add" | "sub" | "mul" => shown(binary_value(operator(f[0]), big(f[1]), big(f[2]), SPAN), big_text),
        "divmod" => {
            let (a, b) = (big(f[1]), big(f[2]));
            match (builtin_bigint_div(&a, &b, SPAN), builtin_bigint_mod(&a, &b, SPAN)) {
                (Ok(Value::Ok(ref q)), Ok(Value::Ok(ref r))) => format!("{} {}", big_text(q), big_text(r)),
                (Ok(_), Ok(_)) => "zero".into(),
                _ => "stop".into(),
            }
        }
        "parse" => option_answer(builtin_bigint_parse(Value::str(f[2]), Value::Int(int(f[1])), SPAN), big_text),
        "format" => text_of(builtin_bigint_to_string(&big(f[2]), &Value::Int(int(f[1])), SPAN)),
        "round" => shown(builtin_decimal_round(&dec(f[1]), &Value::Int(int(f[2])), &mode(f[3]), SPAN), dec_text),
        "div" => match builtin_decimal_div(&dec(f[1]), &dec(f[2]), &Value::Int(int(f[3])), &mode(f[4]), SPAN) {
            Ok(Value::Err(ref e)) => format!("err {}", text_of(Ok((**e).clone()))),
            Ok(Value::Ok(ref q)) => dec_text(q),
            Ok(other) => format!("not a result: {}", render(&other)),
            Err(e) => format!("stop {}", e.message),
        },
        "dec" => shown(binary_value(operator(f[1]), dec(f[2]), dec(f[3]), SPAN), dec_text),
        "decparse" => option_answer(builtin_decimal_parse(Value::str(f[1]), SPAN), dec_text),
        "ymd" => date_answer(builtin_date_from_ymd(Value::Int(int(f[1])), Value::Int(int(f[2])), Value::Int(int(f[3])), SPAN)),
        "iso" => date_answer(builtin_date_parse_iso(Value::str(f[1]), SPAN)),
        "date" => {
            let date = Value::Date(int(f[1]));
            let field = |r: Result<Value, RtError>| match r {
                Ok(Value::Int(n)) => n.to_string(),
                other => format!("{other:?}"),
            };
            format!(
                "{} {} {} {}",
                text_of(builtin_date_to_iso(&date, SPAN)),
                field(builtin_date_year(&date, SPAN)),
                field(builtin_date_month(&date, SPAN)),
                field(builtin_date_day(&date, SPAN))
            )
        }
        "float" => match builtin_math_parse_float(Value::str(f[1]), SPAN) {
            Ok(Value::Ok(ref x)) => match &**x {
                Value::Float(x) => format!("ok {:x}", x.to_bits()),
                other => format!("not a float: {}", render(other)),
            },
            Ok(Value::Err(ref e)) => format!("err {}", text_of(Ok((**e).clone()))),
            Ok(other) => format!("not a result: {}", render(&other)),
            Err(e) => format!("stop {}", e.message),
        },
        "math" => {
            let floats: Vec<Value> =
                f[2..].iter().map(|b| Value::Float(f64::from_bits(u64::from_str_radix(b, 16).expect("bits")))).collect();
            let r = match f[1] {
                "sqrt" => builtin_math_sqrt(floats[0].clone(), SPAN),
                "abs" => builtin_math_abs(floats[0].clone(), SPAN),
                "floor" => builtin_math_floor(floats[0].clone(), SPAN),
                "ceil" => builtin_math_ceil(floats[0].clone(), SPAN),
                "round" => builtin_math_round(floats[0].clone(), SPAN),
                "sin" => builtin_math_sin(floats[0].clone(), SPAN),
                "cos" => builtin_math_cos(floats[0].clone(), SPAN),
                "tan" => builtin_math_tan(floats[0].clone(), SPAN),
                "isNaN" => builtin_math_is_nan(floats[0].clone(), SPAN),
                "isFinite" => builtin_math_is_finite(floats[0].clone(), SPAN),
                "min" => builtin_math_min(floats[0].clone(), floats[1].clone(), SPAN),
                _ => builtin_math_max(floats[0].clone(), floats[1].clone(), SPAN),
            };
            show_math(r)
        }
        "adddays" => match builtin_date_add_days(&Value::Date(int(f[1])), &Value::Int(int(f[2])), SPAN) {
            Ok(Value::Date(days)) => days.to_string(),
            Ok(other) => format!("not a date: {}", render(&other)),
            Err(e) => format!("stop {}", e.message),
        },
        other => panic!("no request {other}"),
    }
}

#[test]
fn the_cpp_core_and_this_one_answer_the_same_random_requests_alike() {
    agree_with_driver("QUARN_NUMBER_DRIVER", REQUESTS, request, answer);
}
